#include "cli/boardcommands.h"

#include "board/codememory.h"
#include "board/bootloader.h"
#include "board/chipreport.h"
#include "board/configure.h"
#include "board/internaleeprom.h"
#include "cli/consoleplatform.h"
#include "cli/consoleprogress.h"
#include "image/memimage.h"
#include "image/srecord.h"
#include "platform/appcontext.h"
#include "platform/datapaths.h"
#include "platform/messages.h"
#include "serial/seriallink.h"
#include "shell/settingsstore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <memory>

namespace holvar::cli {

namespace {

constexpr int kBlockSize = 64;
constexpr int kDifferencesShown = 8;

QString hex4(int32_t value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }
QString hex2(int32_t value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

// Loads the S1 records of path into image, blank (fill) elsewhere, the way
// the program's Program command does. Empty: loaded; else what is wrong.
QString loadS19(const QString &path, ImageState &image, uint8_t fill)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    FillBuffer(image, 0, 0xFFFF, fill);
    bool readFailed = false;
    SRecordReader reader([&](char *dst, std::size_t max) -> std::size_t {
        const qint64 n = file.read(dst, qint64(max));
        readFailed = readFailed || n < 0;
        return n > 0 ? std::size_t(n) : 0;
    });
    const uint8_t result = loadS19Records(image, reader);
    if (readFailed)
        return file.errorString();
    if (result != 0) {
        QString line = QString::fromLatin1(reader.RecordLine).simplified();
        if (line.size() > 40)
            line = line.left(40) + QStringLiteral("...");
        return QStringLiteral("stopped at a line that is no S-record: \"%1\"").arg(line);
    }
    if (image.MainBufStart > image.MainBufEnd)
        return QStringLiteral("holds no S1 data records");
    return {};
}

struct Difference {
    int32_t address;
    uint8_t board, file;
};

class Session {
public:
    Session(const Options &options, const QString &programFolder, std::FILE *out, std::FILE *err)
        : m_o(options), m_out(out), m_err(err), m_platform(options.yes, stdin, err),
          m_ctx(m_platform), m_progress(m_ctx.link, progressStyleFor(err, options.quiet), err)
    {
        m_ctx.ProgramFolder = programFolder;
        m_ctx.progress = &m_progress;
        // Only the test suite stretches the byte time-out, for a virtual
        // board that a busy machine keeps waiting for the processor.
        bool stretched = false;
        const int ticks = qEnvironmentVariableIntValue("HOLVAR_TEST_TIMEOUT_TICKS", &stretched);
        if (stretched && ticks > m_ctx.link.TimeoutTicks)
            m_ctx.link.TimeoutTicks = ticks;
    }

    int run()
    {
        m_progress.catchInterrupts();
        switch (m_o.command) {
        case Command::Program: return program();
        case Command::Read: return read();
        case Command::Verify: return verify();
        case Command::Config: return config();
        case Command::EepromRead: return eepromRead();
        case Command::EepromWrite: return eepromWrite();
        case Command::EepromErase: return eepromErase();
        case Command::None: break;
        }
        return fail(kExitUsage, QStringLiteral("no command given"));
    }

private:
    int program();
    int read();
    int verify();
    int config();
    int eepromRead();
    int eepromWrite();
    int eepromErase();

    int fail(int code, const QString &text)
    {
        m_progress.hide();
        std::fprintf(m_err, "holvar-cli: %s: %s\n", qPrintable(commandName(m_o.command)), qPrintable(text));
        std::fflush(m_err);
        return code;
    }
    void note(const QString &text)
    {
        if (m_o.quiet)
            return;
        std::fprintf(m_err, "%s\n", qPrintable(text));
        std::fflush(m_err);
    }
    void result(const QString &text)
    {
        std::fprintf(m_out, "%s\n", qPrintable(text));
        std::fflush(m_out);
    }

    // The first thing the board code said about a failure, in brackets.
    QString reason() const
    {
        const QStringList &n = m_platform.notices();
        return n.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(n.first());
    }

    int checkLoader(const QString &name)
    {
        const QString path = dataFilePath(m_ctx.ProgramFolder, name);
        if (QFileInfo(path).isFile())
            return kExitOk;
        return fail(kExitUsage, QStringLiteral("the loader %1 is missing (looked for %2)").arg(name, path));
    }

    // The port as the options or the program's settings name it, open at
    // 9600 baud as after the program's start-up.
    int openLink()
    {
        LinkState &l = m_ctx.link;
        if (!m_o.port.isEmpty()) {
            l.PortPaths[0] = m_o.port;
            l.PortIndex = QStringLiteral("0");
        } else {
            const Settings s = SettingsStore().read();
            l.PortPaths = s.Ports;
            l.PortIndex = m_o.com != 0 ? QString::number(m_o.com - 1) : s.PortSetting;
        }
        m_link = std::make_unique<SerialLink>(m_ctx);
        m_link->configurePort();
        if (m_link->portPath().isEmpty())
            return fail(kExitUsage, QStringLiteral("no serial device is set for COM%1").arg(l.PortIndex.toInt() + 1));
        // Nothing has been sent: a device error, like a file that cannot be read.
        if (m_link->OpenPort(QStringLiteral("9600")) != 0) {
            if (!m_link->portInUse().isEmpty())
                return fail(kExitUsage, m_link->portInUse());
            return fail(kExitUsage, QStringLiteral("cannot open the serial port %1 (%2)")
                                        .arg(m_link->portPath(), m_link->Comm1().errorString()));
        }
        m_link->ClearRxRing();
        l.TermActive = 0;
        return kExitOk;
    }

    int loaderFailure()
    {
        if (const int signo = m_progress.interruptedBy())
            return fail(128 + signo, QStringLiteral("interrupted during the loader download"));
        if (m_platform.declined())
            return fail(kExitRefused, QStringLiteral("stopped at the reset prompt (--yes skips it)"));
        return fail(kExitNoBoard, QStringLiteral("no answer from the board during the loader download") + reason());
    }

    int linkFailure(const QString &where, const QString &whatIsLeft = {})
    {
        const QString left = whatIsLeft.isEmpty() ? QString() : QStringLiteral("; ") + whatIsLeft;
        if (const int signo = m_progress.interruptedBy())
            return fail(128 + signo, QStringLiteral("interrupted %1%2").arg(where, left));
        return fail(kExitNoBoard, QStringLiteral("no answer from the board %1%2%3").arg(where, reason(), left));
    }

    // The chip's own ROM or EEPROM is where the command needs code memory.
    int hiddenFailure()
    {
        const QStringList &n = m_platform.notices();
        return fail(kExitRefused, n.isEmpty() ? QStringLiteral("the chip hides that code memory") : n.first());
    }

    int readFailure(const CodeTransfer &t)
    {
        if (t.outcome == CodeTransfer::LoaderFailed)
            return loaderFailure();
        if (t.outcome == CodeTransfer::Hidden)
            return hiddenFailure();
        if (t.outcome != CodeTransfer::Done)
            return linkFailure(t.address < 0 ? QStringLiteral("before the first block")
                                             : QStringLiteral("after block %1").arg(hex4(t.address)));
        return kExitOk;
    }

    // After an EEPROM operation said no: the reason decides the status.
    int eepromFailure(const QString &what, int lostBefore)
    {
        if (const int signo = m_progress.interruptedBy())
            return fail(128 + signo, QStringLiteral("interrupted while %1").arg(what));
        const QStringList &n = m_platform.notices();
        const bool noAnswer = n.isEmpty() || n.first() == messages::kTimeout
                              || m_link->lostCount() != lostBefore || !m_link->isOpen();
        if (noAnswer)
            return fail(kExitNoBoard, QStringLiteral("no answer from the board while %1").arg(what) + reason());
        return fail(kExitRefused, QStringLiteral("the board said no while %1 (%2)").arg(what, n.first()));
    }

    // The EEPROM loader, downloaded.
    int startEepromLoader()
    {
        if (const int e = checkLoader(QStringLiteral("KTR3.DAT")); e != kExitOk)
            return e;
        if (const int e = openLink(); e != kExitOk)
            return e;
        switch (SendEepromLoader(m_ctx)) {
        case 0: return kExitOk;
        case 2: return hiddenFailure(); // the E2's EEPROM is elsewhere
        default: return loaderFailure();
        }
    }

    const Options &m_o;
    std::FILE *m_out;
    std::FILE *m_err;
    ConsolePlatform m_platform;
    AppContext m_ctx;
    ConsoleProgress m_progress;
    std::unique_ptr<SerialLink> m_link;
};

int Session::program()
{
    const QString &file = m_o.operands.at(0);
    ImageState &image = m_ctx.image;
    if (const QString why = loadS19(file, image, 0xFF); !why.isEmpty())
        return fail(kExitUsage, file + QStringLiteral(": ") + why);
    if (const int e = checkLoader(QStringLiteral("KTR2.DAT")); e != kExitOk)
        return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    int blocks = 0;
    for (int32_t a = 0; a < 0x10000; a += kBlockSize)
        blocks += blockIsBlank(image, a) ? 0 : 1;
    const CodeTransfer t = writeCodeMemory(m_ctx);
    switch (t.outcome) {
    case CodeTransfer::Done:
        note(QStringLiteral("programmed %1 blocks of %2 bytes in %3-%4, each one's checksum confirmed")
                 .arg(blocks).arg(kBlockSize).arg(hex4(image.MainBufStart), hex4(image.MainBufEnd)));
        return kExitOk;
    case CodeTransfer::LoaderFailed:
        return loaderFailure();
    case CodeTransfer::Hidden:
        return hiddenFailure();
    case CodeTransfer::LinkFailed:
        return linkFailure(t.address < 0 ? QStringLiteral("before the first block")
                                         : QStringLiteral("at block %1").arg(hex4(t.address)),
                           QStringLiteral("the blocks below it are programmed"));
    case CodeTransfer::BadChecksum:
        return fail(kExitRefused, QStringLiteral("the board's checksum for block %1 is %2, expected %3 "
                                                 "(Bad Checksum.); the blocks below it are programmed")
                                      .arg(hex4(t.address), hex2(t.boardChecksum), hex2(t.expectedChecksum)));
    }
    return kExitNoBoard;
}

int Session::read()
{
    const auto start = parseHex(m_o.operands.at(0));
    const auto end = parseHex(m_o.operands.at(1));
    const QString &file = m_o.operands.at(2);
    if (!start || !end)
        return fail(kExitUsage, QStringLiteral("START and END are hex addresses from 0 to FFFF (C000, 0xC000 or $C000)"));
    if (*start > *end)
        return fail(kExitUsage, QStringLiteral("START %1 lies above END %2").arg(hex4(*start), hex4(*end)));
    // Opened before the board is touched; replaced only once complete.
    QSaveFile saved(file);
    if (!saved.open(QIODevice::WriteOnly))
        return fail(kExitUsage, file + QStringLiteral(": ") + saved.errorString());
    if (const int e = checkLoader(QStringLiteral("KTR4.DAT")); e != kExitOk)
        return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    ImageState &image = m_ctx.image;
    FillBuffer(image, 0, 0xFFFF, 0xFF);
    image.RangeStart = *start;
    image.RangeEnd = *end;
    if (const CodeTransfer t = readCodeMemory(m_ctx); t.outcome != CodeTransfer::Done)
        return readFailure(t);   // the save file is dropped with its temporary copy

    const std::string text = formatS19Records(image, image.RangeStart, image.RangeEnd);
    if (saved.write(text.data(), qint64(text.size())) != qint64(text.size()) || !saved.commit())
        return fail(kExitUsage, file + QStringLiteral(": ") + saved.errorString());
    note(QStringLiteral("read %1-%2 into %3").arg(hex4(image.RangeStart), hex4(image.RangeEnd), file));
    return kExitOk;
}

int Session::verify()
{
    const QString &file = m_o.operands.at(0);
    // Loaded twice, over 0xFF and over 0x00: a byte that reads the same in
    // both is one the file sets, whatever its value.
    auto wanted = std::make_unique<ImageState>();
    auto probe = std::make_unique<ImageState>();
    QString why = loadS19(file, *wanted, 0xFF);
    if (why.isEmpty())
        why = loadS19(file, *probe, 0x00);
    if (!why.isEmpty())
        return fail(kExitUsage, file + QStringLiteral(": ") + why);
    std::vector<int32_t> covered;
    for (int32_t a = 0; a < 0x10000; ++a)
        if (wanted->MemBuffer[size_t(a)] == probe->MemBuffer[size_t(a)])
            covered.push_back(a);
    if (const int e = checkLoader(QStringLiteral("KTR4.DAT")); e != kExitOk)
        return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    // Only the blocks the file covers travel, in runs of neighbours.
    std::vector<BlockRange> runs;
    int blocks = 0;
    for (const int32_t a : covered) {
        const int32_t block = a & ~(kBlockSize - 1);
        if (!runs.empty() && runs.back().last >= block)
            continue;
        ++blocks;
        if (!runs.empty() && runs.back().last + 1 == block)
            runs.back().last = block + kBlockSize - 1;
        else
            runs.push_back({block, block + kBlockSize - 1});
    }
    ImageState &board = m_ctx.image;
    FillBuffer(board, 0, 0xFFFF, 0xFF);
    if (const CodeTransfer t = readCodeBlocks(m_ctx, runs); t.outcome != CodeTransfer::Done)
        return readFailure(t);

    std::vector<Difference> differences;
    for (const int32_t a : covered)
        if (board.MemBuffer[size_t(a)] != wanted->MemBuffer[size_t(a)])
            differences.push_back({a, board.MemBuffer[size_t(a)], wanted->MemBuffer[size_t(a)]});
    if (differences.empty()) {
        result(QStringLiteral("verify %1: PASSED, %2 bytes in %3 blocks match")
                   .arg(file).arg(covered.size()).arg(blocks));
        return kExitOk;
    }
    result(QStringLiteral("verify %1: FAILED, %2 of %3 bytes differ, the first at %4")
               .arg(file).arg(differences.size()).arg(covered.size()).arg(hex4(differences.front().address)));
    result(QStringLiteral("  address  board  file"));
    for (size_t i = 0; i < differences.size() && i < size_t(kDifferencesShown); ++i)
        result(QStringLiteral("  %1     %2     %3").arg(hex4(differences[i].address), hex2(differences[i].board),
                                                      hex2(differences[i].file)));
    if (differences.size() > size_t(kDifferencesShown))
        result(QStringLiteral("  ... and %1 more").arg(differences.size() - size_t(kDifferencesShown)));
    return kExitRefused;
}

QString configText(uint8_t value)
{
    const auto bit = [value](int mask) { return (value & mask) != 0 ? 1 : 0; };
    return QStringLiteral("CONFIG %1\n"
                          "  EEON  %2  on-chip EEPROM %3\n"
                          "  ROMON %4  on-chip ROM %5\n"
                          "  NOCOP %6  watchdog %7\n"
                          "  NOSEC %8  security %9")
        .arg(hex2(value))
        .arg(bit(0x01)).arg(bit(0x01) ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(bit(0x02)).arg(bit(0x02) ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(bit(0x04)).arg(bit(0x04) ? QStringLiteral("off") : QStringLiteral("on"))
        .arg(bit(0x08)).arg(bit(0x08) ? QStringLiteral("off") : QStringLiteral("on"));
}

int Session::config()
{
    std::optional<int32_t> wanted;
    if (!m_o.operands.isEmpty()) {
        wanted = parseHex(m_o.operands.at(0));
        if (!wanted || *wanted > 0x0F)
            return fail(kExitUsage, QStringLiteral("VALUE is hex from 0 to F: EEON 1, ROMON 2, NOCOP 4, NOSEC 8"));
    }
    if (const int e = checkLoader(QStringLiteral("KTR1.DAT")); e != kExitOk)
        return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    ConfigConversation talk(m_ctx);
    uint8_t value = 0;
    if (talk.begin(value) != 0) {
        if (m_progress.interruptedBy() || m_platform.declined())
            return loaderFailure();
        return fail(kExitNoBoard, QStringLiteral("no CONFIG value from the board") + reason());
    }
    if (!wanted) {
        talk.end();
        result(configText(value));
        return kExitOk;
    }
    const bool sent = talk.send(uint8_t(*wanted)) == 0;
    talk.end();
    if (!sent)
        return linkFailure(QStringLiteral("while CONFIG %1 was sent").arg(hex2(*wanted)));
    result(QStringLiteral("CONFIG was %1, sent %2; it takes effect at the board's next reset")
               .arg(hex2(value), hex2(*wanted)));
    return kExitOk;
}

int Session::eepromRead()
{
    const QString &file = m_o.operands.at(0);
    QSaveFile saved(file);
    if (!saved.open(QIODevice::WriteOnly))
        return fail(kExitUsage, file + QStringLiteral(": ") + saved.errorString());
    if (const int e = startEepromLoader(); e != kExitOk)
        return e;
    const int lostBefore = m_link->lostCount();
    if (ReadEEPROM(m_ctx) != 0)
        return eepromFailure(QStringLiteral("reading"), lostBefore);
    const auto *bytes = reinterpret_cast<const char *>(m_ctx.image.MemBuffer.data() + kEepromStart);
    if (saved.write(bytes, kEepromSize) != kEepromSize || !saved.commit())
        return fail(kExitUsage, file + QStringLiteral(": ") + saved.errorString());
    note(QStringLiteral("read the 512 bytes of the internal EEPROM into %1").arg(file));
    return kExitOk;
}

int Session::eepromWrite()
{
    const QString &file = m_o.operands.at(0);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(kExitUsage, file + QStringLiteral(": ") + in.errorString());
    const QByteArray bytes = in.read(kEepromSize + 1);
    if (bytes.size() != kEepromSize)
        return fail(kExitUsage, QStringLiteral("%1 holds %2 bytes; an EEPROM image is exactly %3")
                                    .arg(file).arg(in.size()).arg(kEepromSize));
    std::copy(bytes.begin(), bytes.end(), m_ctx.image.MemBuffer.begin() + kEepromStart);
    if (const int e = startEepromLoader(); e != kExitOk)
        return e;
    const int lostBefore = m_link->lostCount();
    if (ProgramEEPROM(m_ctx) != 0)
        return eepromFailure(QStringLiteral("programming"), lostBefore);
    note(QStringLiteral("programmed the internal EEPROM from %1, every byte read back as sent").arg(file));
    return kExitOk;
}

int Session::eepromErase()
{
    if (const int e = startEepromLoader(); e != kExitOk)
        return e;
    const int lostBefore = m_link->lostCount();
    if (EraseEEPROM(m_ctx) != 0)
        return eepromFailure(QStringLiteral("erasing"), lostBefore);
    // Read back, as the program shows it after an erase.
    FillBuffer(m_ctx.image, kEepromStart, kEepromStart + kEepromSize - 1, 0x00);
    if (ReadEEPROM(m_ctx) != 0)
        return eepromFailure(QStringLiteral("reading back after the erase"), lostBefore);
    int left = 0;
    int32_t first = -1;
    for (int32_t a = kEepromStart; a < kEepromStart + kEepromSize; ++a)
        if (m_ctx.image.MemBuffer[size_t(a)] != 0xFF) {
            ++left;
            if (first < 0)
                first = a;
        }
    if (left != 0)
        return fail(kExitRefused, QStringLiteral("%1 bytes are not erased, the first at %2").arg(left).arg(hex4(first)));
    note(QStringLiteral("erased the internal EEPROM; all 512 bytes read back as FF"));
    return kExitOk;
}

} // namespace

int runCommand(const Options &options, const QString &programFolder, std::FILE *out, std::FILE *err)
{
    Session session(options, programFolder, out, err);
    return session.run();
}

} // namespace holvar::cli

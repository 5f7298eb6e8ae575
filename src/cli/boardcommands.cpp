#include "cli/boardcommands.h"

#include "board/bootloader.h"
#include "board/chipreport.h"
#include "board/codememory.h"
#include "board/configure.h"
#include "board/internaleeprom.h"
#include "cli/consoleplatform.h"
#include "cli/consoleprogress.h"
#include "cli/termsession.h"
#include "image/memimage.h"
#include "image/srecord.h"
#include "platform/datapaths.h"
#include "platform/messages.h"
#include "platform/readbounds.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace holvar::cli {

namespace {

constexpr int kBlockSize = 64;
constexpr int kDifferencesShown = 8;

QString span(int32_t first, int32_t last)
{
    return first == last ? HexString(4, first) : HexString(4, first) + QLatin1Char('-') + HexString(4, last);
}

// "1 block", "3 blocks".
QString counted(qsizetype n, const char *thing)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(thing)).arg(n == 1 ? "" : "s");
}

// The name a message gives a file operand.
QString shownName(const QString &path)
{
    return isStdStream(path) ? QStringLiteral("standard input") : path;
}

// A file operand, or standard input for "-": read once, since standard
// input cannot be read again, and never past a bound.
struct Input {
    QFile file;
    QByteArray bytes;
    bool pastLimit = false;   // bytes then holds one byte past the limit

    // Empty: open; else what is wrong.
    QString open(const QString &path)
    {
        const bool opened = isStdStream(path) ? file.open(stdin, QIODevice::ReadOnly)
                                              : (file.setFileName(path), file.open(QIODevice::ReadOnly));
        return opened ? QString() : file.errorString();
    }
    // Reads on until the end, or until bytes holds more than limit bytes.
    // Empty: read; else what is wrong.
    QString readUpTo(int64_t limit)
    {
        const ReadEnd end = readBounded(file, limit, bytes);
        pastLimit = end == ReadEnd::PastLimit;
        return end == ReadEnd::Failed ? file.errorString() : QString();
    }
};

const QString kS19Kind = QStringLiteral("an S-record file");

// An S-record file as the commands take it: its bytes over 0xFF, which
// bytes it sets, and what the load met.
struct LoadedFile {
    std::unique_ptr<ImageState> image = std::make_unique<ImageState>();
    AddressSet covered;
    int32_t first = -1;   // first and last address it sets
    int32_t last = -1;
    int bytes = 0;
    S19LoadReport report;

    // The 64-byte blocks holding a byte of it, and of those the ones it
    // leaves bytes of.
    std::vector<int32_t> blocks() const { return blocksWhere(false); }
    std::vector<int32_t> partialBlocks() const { return blocksWhere(true); }
    // Its bytes the code memory cannot take or give back.
    OutsideCodeMemory outside() const
    {
        return dataOutsideCodeMemory(*image, [this](int32_t a) { return covered[size_t(a)]; });
    }

private:
    std::vector<int32_t> blocksWhere(bool partialOnly) const
    {
        std::vector<int32_t> found;
        for (int32_t b = 0; b < 0x10000; b += kBlockSize) {
            int n = 0;
            for (int32_t a = b; a < b + kBlockSize; ++a)
                n += covered[size_t(a)] ? 1 : 0;
            if (n > 0 && (!partialOnly || n < kBlockSize))
                found.push_back(b);
        }
        return found;
    }
};

// Loads text as the program loads a file, over 0xFF. Empty: loaded; else
// what is wrong, naming the file (name) and the line where it names one.
QString loadS19(const QByteArray &text, const QString &name, LoadedFile &f, bool ignoreChecksums)
{
    FillBuffer(*f.image, 0, 0xFFFF, 0xFF);
    SRecordReader reader(memorySource({text.constData(), std::size_t(text.size())}));
    const uint8_t result = loadS19Records(*f.image, reader, {}, &f.report, &f.covered);

    const S19LoadReport &r = f.report;
    const auto quoted = [](const std::string &line) { return QString::fromLatin1(quotedLine(line)); };
    const QString named = name + QStringLiteral(": ");
    if (r.stop == S19LoadReport::PastBound)
        return pastBoundText(name, r.bound, r.stopLine, kS19Kind);
    if (r.stop == S19LoadReport::PastEnd)
        return named + QStringLiteral("line %1 is a record that runs past FFFF: \"%2\"").arg(r.stopLine).arg(quoted(r.stopText));
    if (result != 0 && r.stopText.empty())
        return named + QStringLiteral("holds no S-records");
    if (result != 0)
        return named + QStringLiteral("line %1 is no S-record: \"%2\"").arg(r.stopLine).arg(quoted(r.stopText));
    if (r.badChecksums > 0 && !ignoreChecksums)
        return named + QStringLiteral("line %1 has a wrong checksum: \"%2\"%3 (--ignore-checksums loads %4 as %5 stand%6)")
            .arg(r.firstBadChecksumLine)
            .arg(quoted(r.firstBadChecksumText),
                 r.badChecksums == 1 ? QString() : QStringLiteral(", and %1 more records").arg(r.badChecksums - 1),
                 r.badChecksums == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                 r.badChecksums == 1 ? QStringLiteral("it") : QStringLiteral("they"),
                 r.badChecksums == 1 ? QStringLiteral("s") : QString());
    for (int32_t a = 0; a < 0x10000; ++a) {
        if (!f.covered[size_t(a)])
            continue;
        if (f.first < 0)
            f.first = a;
        f.last = a;
        ++f.bytes;
    }
    if (f.bytes == 0)
        return named + QStringLiteral("holds no S1 data records");
    return {};
}

// After a fast-line write stopped: the pages on their way when it did.
QString mayBeWritten(const CodeTransfer &t)
{
    if (t.sentAfter == 0)
        return {};
    return QStringLiteral("; the %1 sent after it may be programmed too").arg(counted(t.sentAfter, "block"));
}

// Data programming cannot place, in one line: below the code memory.
QString outsideText(const OutsideCodeMemory &outside)
{
    return QStringLiteral("the file holds data at %1, below the board's code memory (8000-FFFF); nothing was sent")
        .arg(span(outside.below.first, outside.below.last));
}

// Runs of neighbouring blocks, for one read with the read loader.
std::vector<BlockRange> blockRuns(const std::vector<int32_t> &blocks)
{
    std::vector<BlockRange> runs;
    for (const int32_t b : blocks) {
        if (!runs.empty() && runs.back().last + 1 == b)
            runs.back().last = b + kBlockSize - 1;
        else
            runs.push_back({b, b + kBlockSize - 1});
    }
    return runs;
}

// Why this account may not open path, and what to do about it; empty when
// nothing says so.
QString accessHint(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::access(name.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return {};
    const group *g = ::getgrgid(st.st_gid);
    const QString groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    return QStringLiteral("; this account may not open it: devices like it belong to the group %1 "
                          "(sudo adduser $USER %1, then log in again)")
        .arg(groupName);
}

struct Difference {
    int32_t address;
    uint8_t board, file;
};

class Session {
public:
    Session(const Options &options, const QString &programFolder, std::FILE *out, std::FILE *err,
            const LinkMaker &makeLink)
        : m_o(options), m_out(out), m_err(err), m_makeLink(makeLink), m_platform(options.yes, stdin, err),
          m_ctx(m_platform), m_progress(m_ctx.link, progressStyleFor(err, options.quiet), err)
    {
        m_ctx.ProgramFolder = programFolder;
        m_ctx.progress = &m_progress;
        m_ctx.settings.TransferBaud = options.baud;
        // Only the test suite stretches the byte time-out, for a virtual
        // board that a busy machine keeps waiting for the processor.
        bool stretched = false;
        const int ticks = qEnvironmentVariableIntValue("HOLVAR_TEST_TIMEOUT_TICKS", &stretched);
        if (stretched && ticks > m_ctx.link.TimeoutTicks)
            m_ctx.link.TimeoutTicks = ticks;
        // GetByte gives up once the 20 ms tick count passes TimeoutTicks.
        if (options.timeoutMs > 0)
            m_ctx.link.TimeoutTicks = std::max<int64_t>(m_ctx.link.TimeoutTicks, options.timeoutMs / 20 - 1);
    }
    ~Session()
    {
        if (m_tty)
            std::fclose(m_tty);
    }

    int run()
    {
        m_progress.catchInterrupts();
        if (const int e = takeAnswersFromTerminal(); e != kExitOk)
            return e;
        switch (m_o.command) {
        case Command::Program: return program();
        case Command::Read: return read();
        case Command::Verify: return verify();
        case Command::Config: return config();
        case Command::EepromRead: return eepromRead();
        case Command::EepromWrite: return eepromWrite();
        case Command::EepromErase: return eepromErase();
        case Command::Run: return program();   // then runAndWatch starts it
        case Command::Term:
        case Command::None: break;
        }
        return fail(kExitUsage, QStringLiteral("no command given"));
    }

private:
    int program();
    int read();
    int verify();
    // PASSED or FAILED for the file's bytes against what the board holds.
    int verdict(const QString &file, const LoadedFile &f, const ImageState &board, size_t blocks);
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

    // A file read from standard input leaves the reset prompt the terminal
    // itself to read its answer from.
    int takeAnswersFromTerminal()
    {
        const bool fileOnStdin = (m_o.command == Command::Program || m_o.command == Command::Verify
                                  || m_o.command == Command::EepromWrite)
                                 && isStdStream(m_o.operands.value(0));
        if (!fileOnStdin || m_o.yes)
            return kExitOk;
        m_tty = std::fopen("/dev/tty", "re");
        if (!m_tty)
            return fail(kExitUsage, QStringLiteral("the file comes from standard input and there is no terminal "
                                                   "for the reset prompt: reset the board, then give --yes"));
        m_platform.setInput(m_tty);
        return kExitOk;
    }

    // Loads an S-record operand; a note when wrong checksums were let through.
    int loadFile(const QString &path, LoadedFile &f)
    {
        Input in;
        QString why = in.open(path);
        if (why.isEmpty())
            why = in.readUpTo(kTextFileLimit);
        if (!why.isEmpty())
            return fail(kExitUsage, shownName(path) + QStringLiteral(": ") + why);
        if (in.pastLimit)
            return fail(kExitUsage, pastBoundText(shownName(path), Bound::File, 0, kS19Kind));
        return loadRecords(path, in.bytes, f);
    }
    int loadRecords(const QString &path, const QByteArray &text, LoadedFile &f)
    {
        if (const QString why = loadS19(text, shownName(path), f, m_o.ignoreChecksums); !why.isEmpty())
            return fail(kExitUsage, why);
        if (f.report.badChecksums > 0)
            note(QStringLiteral("%1: %2 with a wrong checksum, the first at line %3, loaded as %4 (--ignore-checksums)")
                     .arg(shownName(path), counted(f.report.badChecksums, "record"))
                     .arg(f.report.firstBadChecksumLine)
                     .arg(f.report.badChecksums == 1 ? QStringLiteral("it stands") : QStringLiteral("they stand")));
        return kExitOk;
    }

    // A file for the code memory: data below it is refused before anything
    // goes. B600-B7FF waits for what the chip tells of its EEPROM.
    int loadCodeFile(const QString &path, LoadedFile &f)
    {
        if (const int e = loadFile(path, f); e != kExitOk)
            return e;
        if (const OutsideCodeMemory outside = f.outside(); outside.any())
            return fail(kExitUsage, shownName(path) + QStringLiteral(": ") + outsideText(outside));
        return kExitOk;
    }

    // Blocks in B600-B7FF: refused where the chip does not tell whether its
    // EEPROM answers there, unless --force.
    EepromWindow eepromWindow() const { return m_o.force ? EepromWindow::GoOn : EepromWindow::Refuse; }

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
        const QString from = choosePort(m_o, l);
        m_link = m_makeLink ? m_makeLink(m_ctx) : std::make_unique<SerialLink>(m_ctx);
        m_link->configurePort();
        const QString path = m_link->portPath();
        if (path.isEmpty())
            return fail(kExitUsage, QStringLiteral("no serial device is set for COM%1").arg(l.PortIndex.toInt() + 1));
        const QFileInfo info(path);
        const QString target = info.isSymLink() ? QStringLiteral(", which is %1").arg(info.canonicalFilePath()) : QString();
        note(QStringLiteral("using %1 (%2%3)").arg(path, from, target));
        // Nothing has been sent: a device error, like a file that cannot be read.
        if (m_link->OpenPort(QStringLiteral("9600")) != 0) {
            if (!m_link->portInUse().isEmpty())
                return fail(kExitUsage, m_link->portInUse());
            return fail(kExitUsage, QStringLiteral("cannot open the serial port %1 (%2)%3")
                                        .arg(path, m_link->Comm1().errorString(), accessHint(path)));
        }
        m_link->ClearRxRing();
        l.TermActive = 0;
        return kExitOk;
    }

    int loaderFailure(const QString &whatIsLeft = {})
    {
        const QString left = whatIsLeft.isEmpty() ? QString() : QStringLiteral("; ") + whatIsLeft;
        if (const int signo = m_progress.interruptedBy())
            return fail(128 + signo, QStringLiteral("interrupted during the loader download") + left);
        if (m_platform.declined())
            return fail(kExitDeclined, QStringLiteral("stopped at the reset prompt (--yes skips it)") + left);
        return fail(kExitNoBoard, QStringLiteral("no answer from the board during the loader download") + reason()
                                      + left + bootstrapHint());
    }

    // Silence during the loader download is nearly always a board that is
    // not waiting in its bootstrap mode.
    QString bootstrapHint() const
    {
        const QStringList &n = m_platform.notices();
        if (n.isEmpty() || n.first() != messages::kTimeout)
            return {};
        return QStringLiteral("; is the board in its bootstrap mode (JP1, JP2 and JP10 in, JP6 on the M board) "
                              "and was it reset just before%1?")
            .arg(m_o.yes ? QStringLiteral(" the command (--yes does not wait)") : QString());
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

    // Blocks in B600-B7FF on a chip that did not tell about its EEPROM.
    int unconfirmedFailure(const QString &whatIsLeft = {})
    {
        const QString left = whatIsLeft.isEmpty() ? QString() : QStringLiteral("; ") + whatIsLeft;
        return fail(kExitRefused, m_platform.notices().value(0) + QStringLiteral(" --force sends them all the same")
                                      + left);
    }

    int readFailure(const CodeTransfer &t, const QString &whatIsLeft = {})
    {
        if (t.outcome == CodeTransfer::LoaderFailed)
            return loaderFailure(whatIsLeft);
        if (t.outcome == CodeTransfer::Hidden)
            return hiddenFailure();
        if (t.outcome == CodeTransfer::Unconfirmed)
            return unconfirmedFailure(whatIsLeft);
        if (t.outcome == CodeTransfer::Stopped)
            return fail(kExitNoBoard, m_platform.notices().value(0, QStringLiteral("the read stopped")) + whatIsLeft);
        if (t.outcome != CodeTransfer::Done)
            return linkFailure(t.address < 0 ? QStringLiteral("before the first block")
                                             : QStringLiteral("after block %1").arg(HexString(4, t.address)),
                               whatIsLeft);
        return kExitOk;
    }

    // After an EEPROM operation said no: the reason decides the status.
    int eepromFailure(const QString &what, int lostBefore, const QString &whatIsLeft = {})
    {
        const QString left = whatIsLeft.isEmpty() ? QString() : QStringLiteral("; ") + whatIsLeft;
        if (const int signo = m_progress.interruptedBy())
            return fail(128 + signo, QStringLiteral("interrupted while %1").arg(what) + left);
        const QStringList &n = m_platform.notices();
        const bool noAnswer = n.isEmpty() || n.first() == messages::kTimeout
                              || m_link->lostCount() != lostBefore || !m_link->isOpen();
        if (noAnswer)
            return fail(kExitNoBoard, QStringLiteral("no answer from the board while %1").arg(what) + reason() + left);
        return fail(kExitRefused, QStringLiteral("the board said no while %1 (%2)").arg(what, n.first()) + left);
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

    // Where results in bytes go: the file, replaced once complete, or
    // standard output for "-".
    int writeOutput(QSaveFile &saved, const QString &path, const char *data, qint64 size)
    {
        if (isStdStream(path)) {
            if (std::fwrite(data, 1, size_t(size), m_out) != size_t(size) || std::fflush(m_out) != 0)
                return fail(kExitUsage, QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return kExitOk;
        }
        if (saved.write(data, size) != size || !saved.commit())
            return fail(kExitUsage, path + QStringLiteral(": ") + saved.errorString());
        return kExitOk;
    }
    // Opened before the board is touched, so a file that cannot be written
    // costs no transfer.
    int openOutput(QSaveFile &saved, const QString &path)
    {
        if (isStdStream(path))
            return kExitOk;
        saved.setFileName(path);
        if (!saved.open(QIODevice::WriteOnly))
            return fail(kExitUsage, path + QStringLiteral(": ") + saved.errorString());
        return kExitOk;
    }
    static QString outputName(const QString &path)
    {
        return isStdStream(path) ? QStringLiteral("standard output") : path;
    }

    const Options &m_o;
    std::FILE *m_out;
    std::FILE *m_err;
    std::FILE *m_tty = nullptr;
    const LinkMaker &m_makeLink;
    ConsolePlatform m_platform;
    AppContext m_ctx;
    ConsoleProgress m_progress;
    std::unique_ptr<SerialLink> m_link;
};

int Session::program()
{
    const QString &file = m_o.operands.at(0);
    LoadedFile f;
    // Such bytes can only fail on the board, after the whole download, or
    // land in its RAM and pass for programmed.
    if (const int e = loadCodeFile(file, f); e != kExitOk)
        return e;
    const std::vector<int32_t> blocks = f.blocks();
    const std::vector<int32_t> partial = m_o.fill ? std::vector<int32_t>() : f.partialBlocks();
    if (!partial.empty())
        if (const int e = checkLoader(QStringLiteral("KTR4.DAT")); e != kExitOk)
            return e;
    if (const int e = checkLoader(QStringLiteral("KTR2.DAT")); e != kExitOk)
        return e;
    if (m_o.verify)
        if (const int e = checkLoader(QStringLiteral("KTR4.DAT")); e != kExitOk)
            return e;
    if (m_o.baud != 9600)
        if (const int e = checkLoader(QStringLiteral("KTR5.DAT")); e != kExitOk)
            return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    ImageState &image = m_ctx.image;
    FillBuffer(image, 0, 0xFFFF, 0xFF);
    if (!partial.empty()) {
        // The bytes a block holds beside the file's must go back as they are.
        m_platform.setQuestionNote(QStringLiteral("First of two resets: the board's bytes beside the file's in %1 "
                                                  "are read, to be programmed back as they are.")
                                       .arg(counted(qsizetype(partial.size()), "block")));
        m_progress.expectBlocks(int(partial.size()));
        if (const CodeTransfer t = readCodeBlocks(m_ctx, blockRuns(partial), eepromWindow());
            t.outcome != CodeTransfer::Done)
            return readFailure(t, QStringLiteral("nothing was programmed"));
        m_platform.setQuestionNote(QStringLiteral("Second reset: programming."));
    }
    for (int32_t a = 0; a < 0x10000; ++a)
        if (f.covered[size_t(a)])
            image.MemBuffer[size_t(a)] = f.image->MemBuffer[size_t(a)];
    image.MainBufStart = f.first;
    image.MainBufEnd = f.last;

    // --verify at a fast speed: the blocks go, then come back, in one run of
    // the fast loader; at 9600 (or a port that cannot make the speed) a
    // second run of the read loader follows.
    auto board = std::make_unique<ImageState>();
    FillBuffer(*board, 0, 0xFFFF, 0xFF);
    std::optional<CodeTransfer> both;
    if (m_o.verify) {
        m_progress.expectBlocks(int(2 * blocks.size()));
        both = writeCodeBlocksReadBack(m_ctx, blocks, *board, eepromWindow());
    }
    if (!both)
        m_progress.expectBlocks(int(blocks.size()));
    const CodeTransfer t = both ? *both : writeCodeBlocks(m_ctx, blocks, eepromWindow());
    switch (t.outcome) {
    case CodeTransfer::Done: {
        const qsizetype others = qsizetype(blocks.size()) * kBlockSize - f.bytes;
        QString besides;
        if (others > 0)
            besides = QStringLiteral(", and the other %1 of %2 %3")
                          .arg(counted(others, "byte"), blocks.size() == 1 ? QStringLiteral("the block") : QStringLiteral("those blocks"),
                               m_o.fill ? QStringLiteral("as FF (--fill)") : QStringLiteral("as the board had them"));
        note(QStringLiteral("programmed %1: the file's %2 at %3%4; each block's checksum confirmed%5")
                 .arg(counted(qsizetype(blocks.size()), "block"), counted(f.bytes, "byte"), span(f.first, f.last), besides,
                      t.pages ? QStringLiteral("; ") + pageCountsText(*t.pages) : QString()));
        if (!m_o.verify)
            return kExitOk;
        if (!both) {
            m_platform.setQuestionNote(QStringLiteral("Once more: the blocks are read back."));
            m_progress.expectBlocks(int(blocks.size()));
            ImageState &into = m_ctx.image;
            FillBuffer(into, 0, 0xFFFF, 0xFF);
            if (const CodeTransfer r = readCodeBlocks(m_ctx, blockRuns(blocks), eepromWindow());
                r.outcome != CodeTransfer::Done)
                return readFailure(r, QStringLiteral("the blocks are programmed, not verified"));
            *board = into;
        }
        return verdict(file, f, *board, blocks.size());
    }
    case CodeTransfer::Stopped:
        return fail(kExitRefused,
                    m_platform.notices().value(0, QStringLiteral("block %1 failed").arg(HexString(4, t.address)))
                        + (t.address == blocks.front() ? QStringLiteral("; no block before it was written")
                                                       : QStringLiteral("; the blocks before it are programmed")));
    case CodeTransfer::LoaderFailed:
        return loaderFailure(partial.empty() ? QString() : QStringLiteral("nothing was programmed"));
    case CodeTransfer::Hidden:
        return hiddenFailure();
    case CodeTransfer::Unconfirmed:
        return unconfirmedFailure(partial.empty() ? QString() : QStringLiteral("nothing was programmed"));
    case CodeTransfer::LinkFailed:
        return linkFailure(QStringLiteral("at block %1").arg(HexString(4, t.address)),
                           (t.address == blocks.front() ? QStringLiteral("the blocks before it were not sent")
                                                        : QStringLiteral("the blocks before it are programmed"))
                               + mayBeWritten(t));
    case CodeTransfer::BadChecksum:
        return fail(kExitRefused, QStringLiteral("the board's checksum for block %1 is %2, expected %3 "
                                                 "(Bad Checksum.); %4")
                                      .arg(HexString(4, t.address), HexString(2, t.boardChecksum),
                                           HexString(2, t.expectedChecksum),
                                           t.address == blocks.front() ? QStringLiteral("no block before it was sent")
                                                                       : QStringLiteral("the blocks before it are programmed")));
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
        return fail(kExitUsage, QStringLiteral("START %1 lies above END %2")
                                    .arg(HexString(4, *start), HexString(4, *end)));
    QSaveFile saved;
    if (const int e = openOutput(saved, file); e != kExitOk)
        return e;
    if (const int e = checkLoader(m_o.baud != 9600 ? QStringLiteral("KTR5.DAT") : QStringLiteral("KTR4.DAT")); e != kExitOk)
        return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    ImageState &image = m_ctx.image;
    FillBuffer(image, 0, 0xFFFF, 0xFF);
    image.RangeStart = *start;
    image.RangeEnd = *end;
    m_progress.expectBlocks(0);
    if (const CodeTransfer t = readCodeMemory(m_ctx); t.outcome != CodeTransfer::Done)
        return readFailure(t);   // the save file is dropped with its temporary copy

    const std::string text = formatS19Records(image, image.RangeStart, image.RangeEnd);
    if (const int e = writeOutput(saved, file, text.data(), qint64(text.size())); e != kExitOk)
        return e;
    note(QStringLiteral("read %1-%2 into %3")
             .arg(HexString(4, image.RangeStart), HexString(4, image.RangeEnd), outputName(file)));
    return kExitOk;
}

int Session::verify()
{
    const QString &file = m_o.operands.at(0);
    LoadedFile f;
    // The read loader reaches only the code memory: elsewhere it would read
    // the chip's RAM and registers (itself among them) or its EEPROM, and a
    // verify against those says nothing about what was programmed.
    if (const int e = loadCodeFile(file, f); e != kExitOk)
        return e;
    if (const int e = checkLoader(m_o.baud != 9600 ? QStringLiteral("KTR5.DAT") : QStringLiteral("KTR4.DAT")); e != kExitOk)
        return e;
    if (const int e = openLink(); e != kExitOk)
        return e;

    // Only the blocks the file covers travel, in runs of neighbours.
    const std::vector<int32_t> blocks = f.blocks();
    ImageState &board = m_ctx.image;
    FillBuffer(board, 0, 0xFFFF, 0xFF);
    m_progress.expectBlocks(int(blocks.size()));
    if (const CodeTransfer t = readCodeBlocks(m_ctx, blockRuns(blocks), eepromWindow());
        t.outcome != CodeTransfer::Done)
        return readFailure(t);

    return verdict(file, f, board, blocks.size());
}

int Session::verdict(const QString &file, const LoadedFile &f, const ImageState &board, size_t blocks)
{
    std::vector<Difference> differences;
    for (int32_t a = 0; a < 0x10000; ++a)
        if (f.covered[size_t(a)] && board.MemBuffer[size_t(a)] != f.image->MemBuffer[size_t(a)])
            differences.push_back({a, board.MemBuffer[size_t(a)], f.image->MemBuffer[size_t(a)]});
    const QString name = isStdStream(file) ? QStringLiteral("-") : file;
    if (differences.empty()) {
        result(QStringLiteral("verify %1: PASSED, %2 in %3 match%4")
                   .arg(name, counted(f.bytes, "byte"), counted(qsizetype(blocks), "block"),
                        f.bytes == 1 ? QStringLiteral("es") : QString()));
        return kExitOk;
    }
    result(QStringLiteral("verify %1: FAILED, %2 of %3 differ%4, the first at %5")
               .arg(name)
               .arg(differences.size())
               .arg(counted(f.bytes, "byte"), differences.size() == 1 ? QStringLiteral("s") : QString(),
                    HexString(4, differences.front().address)));
    result(QStringLiteral("  address  board  file"));
    const size_t shown = m_o.verbose ? differences.size() : std::min(differences.size(), size_t(kDifferencesShown));
    for (size_t i = 0; i < shown; ++i)
        result(QStringLiteral("  %1     %2     %3")
                   .arg(HexString(4, differences[i].address), HexString(2, differences[i].board),
                        HexString(2, differences[i].file)));
    if (differences.size() > shown)
        result(QStringLiteral("  ... and %1 more (--verbose lists them all)").arg(differences.size() - shown));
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
        .arg(HexString(2, value))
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
        if ((*wanted & 0x08) == 0 && !m_o.force)
            return fail(kExitUsage, QStringLiteral("CONFIG %1 clears NOSEC, which turns security on: on parts with the "
                                                   "security option the chip then erases its EEPROM and RAM at the next "
                                                   "bootstrap reset, and every command here starts with one; "
                                                   "--force sends it all the same")
                                        .arg(HexString(2, *wanted)));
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
        return fail(kExitNoBoard, QStringLiteral("no CONFIG value from the board") + reason() + bootstrapHint());
    }
    if (!wanted) {
        talk.end();
        result(configText(value));
        return kExitOk;
    }
    const bool sent = talk.send(uint8_t(*wanted)) == 0;
    talk.end();
    if (!sent)
        return linkFailure(QStringLiteral("while CONFIG %1 was sent").arg(HexString(2, *wanted)));
    result(QStringLiteral("CONFIG was %1, sent %2; it takes effect at the board's next reset")
               .arg(HexString(2, value), HexString(2, *wanted)));
    return kExitOk;
}

int Session::eepromRead()
{
    const QString &file = m_o.operands.at(0);
    QSaveFile saved;
    if (const int e = openOutput(saved, file); e != kExitOk)
        return e;
    if (const int e = startEepromLoader(); e != kExitOk)
        return e;
    const int lostBefore = m_link->lostCount();
    if (ReadEEPROM(m_ctx) != 0)
        return eepromFailure(QStringLiteral("reading"), lostBefore);
    const auto *bytes = reinterpret_cast<const char *>(m_ctx.image.MemBuffer.data() + kEepromStart);
    if (const int e = writeOutput(saved, file, bytes, kEepromSize); e != kExitOk)
        return e;
    note(QStringLiteral("read the 512 bytes of the internal EEPROM into %1").arg(outputName(file)));
    return kExitOk;
}

// S-records are told from a binary image by their first line; a binary
// image that happens to begin like one still loads as binary when the text
// does not hold up as S-records.
int Session::eepromWrite()
{
    const QString &file = m_o.operands.at(0);
    const auto looksLikeS19 = [](const QByteArray &bytes) {
        const QByteArray text = QByteArray(bytes).replace('\r', '\n').trimmed();
        return text.size() >= 2 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9';
    };
    // An image is read no further than its 512 bytes; text that may be
    // S-records reads on as far as S-records do.
    Input in;
    QString why = in.open(file);
    if (why.isEmpty())
        why = in.readUpTo(kEepromFileLimit);
    if (why.isEmpty() && in.pastLimit && (looksLikeS19(in.bytes) || in.bytes.trimmed().isEmpty()))
        why = in.readUpTo(kTextFileLimit);
    if (!why.isEmpty())
        return fail(kExitUsage, shownName(file) + QStringLiteral(": ") + why);
    const QByteArray &bytes = in.bytes;
    const bool records = looksLikeS19(bytes);
    if (records && bytes.size() > kTextFileLimit)
        return fail(kExitUsage, pastBoundText(shownName(file), Bound::File, 0, kS19Kind));
    ImageState &image = m_ctx.image;
    LoadedFile f;
    bool fromRecords = false;
    if (records && bytes.size() == kEepromSize) {
        fromRecords = loadS19(bytes, shownName(file), f, m_o.ignoreChecksums).isEmpty();
    } else if (records) {
        if (const int e = loadRecords(file, bytes, f); e != kExitOk)
            return e;
        fromRecords = true;
    } else if (bytes.size() != kEepromSize) {
        // Past the limit, a regular file still says its size.
        const QString size = !in.pastLimit           ? counted(bytes.size(), "byte")
                             : in.file.isSequential() ? QStringLiteral("more than %1 bytes").arg(kEepromSize)
                                                      : counted(in.file.size(), "byte");
        return fail(kExitUsage, QStringLiteral("%1 holds %2; the EEPROM takes exactly %3, or S-records with data "
                                               "in B600-B7FF")
                                    .arg(shownName(file), size)
                                    .arg(kEepromSize));
    }
    const int32_t eepromEnd = kEepromStart + kEepromSize - 1;
    int32_t outFirst = -1, outLast = -1;
    if (fromRecords) {
        for (int32_t a = 0; a < 0x10000; ++a)
            if (f.covered[size_t(a)] && (a < kEepromStart || a > eepromEnd)) {
                outFirst = outFirst < 0 ? a : outFirst;
                outLast = a;
            }
        if (outFirst >= 0)
            return fail(kExitUsage, QStringLiteral("%1: the file holds data at %2, outside the chip's EEPROM "
                                                   "(B600-B7FF); nothing was sent")
                                        .arg(shownName(file), span(outFirst, outLast)));
    } else {
        std::copy(bytes.begin(), bytes.end(), image.MemBuffer.begin() + kEepromStart);
    }
    if (const int e = startEepromLoader(); e != kExitOk)
        return e;
    const int lostBefore = m_link->lostCount();
    const int others = fromRecords ? kEepromSize - f.bytes : 0;
    if (fromRecords) {
        FillBuffer(image, kEepromStart, eepromEnd, 0xFF);
        // The bytes the file leaves out go back as the board holds them.
        if (others > 0 && !m_o.fill && ReadEEPROM(m_ctx) != 0)
            return eepromFailure(QStringLiteral("reading the bytes the file leaves out"), lostBefore,
                                 QStringLiteral("nothing was programmed"));
        for (int32_t a = kEepromStart; a <= eepromEnd; ++a)
            if (f.covered[size_t(a)])
                image.MemBuffer[size_t(a)] = f.image->MemBuffer[size_t(a)];
    }
    if (ProgramEEPROM(m_ctx) != 0)
        return eepromFailure(QStringLiteral("programming"), lostBefore);
    QString what = shownName(file);
    if (fromRecords) {
        what += QStringLiteral(": its %1 at %2").arg(counted(f.bytes, "byte"), span(f.first, f.last));
        if (others > 0)
            what += m_o.fill ? QStringLiteral(", the other %1 as FF (--fill)").arg(others)
                             : QStringLiteral(", the other %1 as the board had them").arg(others);
    }
    note(QStringLiteral("programmed the internal EEPROM from %1; every byte read back as sent").arg(what));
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
        return fail(kExitRefused, QStringLiteral("%1 %2 not erased, the first at %3")
                                      .arg(left)
                                      .arg(left == 1 ? QStringLiteral("byte is") : QStringLiteral("bytes are"),
                                           HexString(4, first)));
    note(QStringLiteral("erased the internal EEPROM; all 512 bytes read back as FF"));
    return kExitOk;
}

} // namespace

int runCommand(const Options &options, const QString &programFolder, std::FILE *out, std::FILE *err,
               const LinkMaker &makeLink)
{
    if (options.command == Command::Term)
        return runTerm(options, out, err);
    if (options.command == Command::Run)
        return runAndWatch(
            options,
            [&](const Options &o) {
                Session session(o, programFolder, out, err, makeLink);
                return session.run();
            },
            out, err);
    Session session(options, programFolder, out, err, makeLink);
    return session.run();
}

} // namespace holvar::cli

#include "board/fastline.h"

#include "board/bootloader.h"
#include "board/chipreport.h"
#include "image/memimage.h"
#include "platform/datapaths.h"
#include "platform/eventwait.h"
#include "platform/getfile.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileDevice>
#include <QTimer>
#include <algorithm>

namespace holvar {

namespace {

constexpr int32_t kBlockSize = 64;
// The boot ROM's speed when the first 0xFF comes at it: E/16/16. A port
// takes whole numbers; a UART is a few percent tolerant.
constexpr int kDownloadBaud = 7812;
// Packet lengths, which are also what the loader takes for their kinds.
constexpr uint8_t kWritePacket = 3 + kBlockSize + 2;
constexpr uint8_t kReadPacket = 3 + 2;
constexpr int kWriteAnswer = 2;
constexpr int kReadAnswer = kBlockSize + 2;
// Packets ahead of the answers: enough to cover a USB adapter's latency
// both ways, few enough that the answers owed fit the receive ring.
constexpr size_t kWritesInFlight = 8;
constexpr size_t kReadsInFlight = 16;
// The loader's buffer starts over only once it has taken everything; it
// holds 24 KiB. The PC lets it empty well before.
constexpr qint64 kBufferBudget = 16 * 1024;
// Each block may go this many times: at 1 % noise a block's packet and
// answer are spoiled about every other time, and a page that does not take
// fails every time.
constexpr int kMaxTries = 8;
// Enough to finish a packet begun under the loader, whatever its kind; the
// loader drops 0x00 where a packet would start.
constexpr int kFillerBytes = kWritePacket + 1;
// The idle line after the download that starts an E part's loader: its
// four character times with room for an adapter that holds bytes back.
constexpr int kBootIdleMs = 20;
// Downloads whose echoes came back wrong are tried again from a reset.
constexpr int kDownloadTries = 5;
constexpr int kHandshakeTries = 2;
constexpr uint8_t kEPartBprot = 0x1F;

uint8_t baudValue(int baud)
{
    // BAUD at E = 2 MHz: SCP = 00 (/1), SCR = 0, 1 or 2.
    switch (baud) {
    case 125000: return 0x00;
    case 62500: return 0x01;
    default: return 0x02;   // 31250
    }
}

} // namespace

bool isTransferBaud(int baud)
{
    return std::find(kTransferBauds.begin(), kTransferBauds.end(), baud) != kTransferBauds.end();
}

bool isFastBaud(int baud) { return baud != kStandardBaud && isTransferBaud(baud); }

void Fletcher16::add(uint8_t b)
{
    s1 = uint8_t(s1 + b);
    const unsigned v = unsigned(s2) + s1;
    s2 = uint8_t(v > 255 ? v - 255 : v);
}

FastLine::FastLine(AppContext &ctx, int baud) : m_ctx(ctx), m_baud(baud) {}

FastLine::~FastLine()
{
    if (m_ctx.serial && m_ctx.serial->isOpen())
        m_ctx.serial->setLineSpeed(kStandardBaud);
}

void FastLine::showError(const QString &text)
{
    m_ctx.platform.messageBox({text, QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
}

bool FastLine::moveTo(int baud)
{
    return m_ctx.serial->setLineSpeed(baud);
}

FastLine::Outcome FastLine::start()
{
    SerialLink &link = *m_ctx.serial;
    if (m_ctx.shuttingDown)
        return LoaderFailed;
    if (link.OpenPort(QString::number(kStandardBaud)) != 0)
        return LoaderFailed;
    // Both speeds first, before the prompt: a port that cannot make them
    // leaves the board to the standard conversation, which asks for the
    // reset itself.
    for (const int baud : {m_baud, kDownloadBaud}) {
        if (!moveTo(baud)) {
            link.setLineSpeed(kStandardBaud);
            m_ctx.platform.message(
                QStringLiteral("The serial port %1 cannot run at %2 baud, which the fast transfer needs: the "
                               "transfer goes at 9600 baud instead.")
                    .arg(link.portPath(), baud == kDownloadBaud ? QStringLiteral("7812.5") : QString::number(baud)),
                MsgIcon::Exclamation);
            return Refused;
        }
    }
    link.setLineSpeed(kStandardBaud);

    const MsgResult answer =
        m_ctx.platform.messageBox({resetPromptText(), kAppTitle, MsgIcon::None, MsgButtons::OkCancel});
    m_ctx.dialog.ButtonCode = answer == MsgResult::Ok ? 1 : 2;
    if (m_ctx.dialog.ButtonCode == 2 || m_ctx.shuttingDown)
        return LoaderFailed;
    m_ctx.link.LoaderMidCommand = false;
    m_ctx.link.LoaderOwes = 0;

    const QString loaderFile = QStringLiteral("KTR5.DAT");
    QByteArray loader;
    if (!readLoader(loaderFile, loader))
        return LoaderFailed;
    // Echoes that came back wrong may be the line's doing either way: the
    // board is reset and the loader sent again, a few times.
    int handshakes = 0;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) {
            const MsgResult again = m_ctx.platform.messageBox(
                {resetPromptText(), kAppTitle, MsgIcon::None, MsgButtons::OkCancel});
            if (again != MsgResult::Ok || m_ctx.shuttingDown) {
                link.setLineSpeed(kStandardBaud);
                return LoaderFailed;
            }
            link.setLineSpeed(kStandardBaud);
        }
        // The download speed set anew, after the reset (on the virtual
        // board the switch is the reset).
        if (!moveTo(kDownloadBaud)) {
            link.setLineSpeed(kStandardBaud);
            return LoaderFailed;
        }
        const Download d = download(loaderFile, loader, attempt == kDownloadTries);
        hideProgress(m_ctx);
        if (d == Download::Failed || (d == Download::Garbled && attempt == kDownloadTries)) {
            link.setLineSpeed(kStandardBaud);
            return LoaderFailed;
        }
        if (d == Download::Garbled)
            continue;
        // A spoiled byte can fail the handshake too: once more from a reset
        // before the speed is blamed.
        ++handshakes;
        const bool lastTry = handshakes == kHandshakeTries || attempt == kDownloadTries;
        if (handshake(lastTry))
            return Done;
        if (lastTry || m_ctx.link.CancelFlag || !link.isOpen()) {
            link.setLineSpeed(kStandardBaud);
            return HandshakeFailed;
        }
    }
}

bool FastLine::readLoader(const QString &loaderFile, QByteArray &loader)
{
    QString path = dataFilePath(m_ctx.ProgramFolder, loaderFile);
    if (GetFile(m_ctx, 0, path) == 0 || !m_ctx.files.File)
        return false;
    loader = m_ctx.files.File->readAll();
    const bool readOk = m_ctx.files.File->error() == QFileDevice::NoError;
    const QString readError = m_ctx.files.File->errorString();
    CloseFile(m_ctx);
    if (!readOk || loader.isEmpty()) {
        // A loader cut short would leave the board running half a program.
        m_ctx.platform.message(readOk ? fileErrorText(path, QStringLiteral("empty"), false) : readError,
                               MsgIcon::Exclamation);
        return false;
    }
    return true;
}

FastLine::Download FastLine::download(const QString &loaderFile, const QByteArray &loader, bool lastTry)
{
    SerialLink &link = *m_ctx.serial;
    ShowProgress(m_ctx, 10, 0, int32_t(loader.size()), QStringLiteral("Sending Instructions... "), 0);
    link.ClearRxRing();
    // All at once: the boot ROM echoes each byte as it stores it, at the
    // same speed, and an E part's ROM would take a pause of four character
    // times (5 ms here) for the end of the download.
    if (!link.writeBytes(QByteArray(1, char(0xFF)) + loader))
        return Download::Failed;
    for (int i = 0; i < loader.size(); ++i) {
        std::vector<uint8_t> one;
        if (!takeAnswer(1, one)) {
            // Echoes that stop part way: a byte lost one way or the other.
            if (i > 0 && !lastTry && !m_ctx.link.CancelFlag && link.isOpen()) {
                waitQuiet();
                return Download::Garbled;
            }
            if (!m_ctx.link.CancelFlag && link.isOpen())
                showError(QString(messages::kTimeout) + QStringLiteral("\n\nNo echo from the board during the "
                                                                       "loader download. Is the board in bootstrap "
                                                                       "mode? Set the jumper to Boot (JP1 and JP2 "
                                                                       "installed), cycle reset and try again."));
            return Download::Failed;
        }
        const auto sent = uint8_t(loader[i]);
        if (one[0] != sent) {
            if (!lastTry) {
                // The rest of this download is still on its way back.
                waitQuiet();
                return Download::Garbled;
            }
            showError(QString(messages::kLoaderEcho)
                          .arg(HexString(2, one[0]))
                          .arg(i)
                          .arg(loaderFile, HexString(2, sent)));
            return Download::Failed;
        }
        setProgressValue(m_ctx, i + 1);
    }
    // An E boot ROM starts the loader once the line has been idle for four
    // character times (5 ms); a byte sent before would become part of the
    // download. A byte time-out stretched for a busy machine (the test
    // suite) stretches this too: a board kept waiting for the processor is
    // given as long.
    const bool stretched = m_ctx.link.TimeoutTicks > LinkState{}.TimeoutTicks;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setTimerType(Qt::PreciseTimer);
    idle.start(int(stretched ? (m_ctx.link.TimeoutTicks + 1) * 20 : kBootIdleMs));
    while (idle.isActive() && !m_ctx.link.CancelFlag)
        yieldToEvents();
    return m_ctx.link.CancelFlag ? Download::Failed : Download::Done;
}

bool FastLine::handshake(bool lastTry)
{
    SerialLink &link = *m_ctx.serial;
    link.ClearRxRing();
    const uint8_t value = baudValue(m_baud);
    std::vector<uint8_t> one;
    if (!link.writeBytes(QByteArray(1, char(value))) || !takeAnswer(1, one) || one[0] != value) {
        if (!lastTry) {
            waitQuiet();
            return false;
        }
        if (!m_ctx.link.CancelFlag && link.isOpen())
            showError(QStringLiteral("The loader did not answer at 7812.5 baud after the download. Cycle reset "
                                     "on the board and try again."));
        return false;
    }
    // The loader switches once the echo has left; the PC has it whole by now.
    one.clear();
    if (!moveTo(m_baud) || !link.writeBytes(QByteArray(1, char(0x55))) || !takeAnswer(3, one) || one[0] != 0xAA) {
        if (m_ctx.link.CancelFlag || !link.isOpen())
            return false;
        if (!lastTry) {
            link.setLineSpeed(kDownloadBaud);
            waitQuiet();
            return false;
        }
        showError(QStringLiteral("The board and the PC did not meet at %1 baud: the serial adapter most likely "
                                 "does not really make %1 baud (it may round it to a speed of its own). Reset "
                                 "the board and use 9600 baud (Options > Transfer speed, or --baud 9600), or an "
                                 "adapter that makes %1 baud exactly.")
                      .arg(m_baud));
        return false;
    }
    // BPROT tells an E part (0x1F out of reset) from an A part (no such
    // register, 0); CONFIG then what its ROM or EEPROM hides.
    m_chip = {one[1] == kEPartBprot ? ChipReport::EPart : ChipReport::APart, one[2]};
    m_hidden = hiddenCodeFor(m_chip);
    return true;
}

bool FastLine::takeAnswer(int length, std::vector<uint8_t> &answer)
{
    SerialLink &link = *m_ctx.serial;
    const int lostAtStart = link.lostCount();
    // A write's answer waits for its page write (10 ms at most) behind the
    // packets before it; a busy machine gets the byte time-out's stretch.
    const qint64 quietMs = std::max<qint64>(250, (m_ctx.link.TimeoutTicks + 1) * 60);
    QElapsedTimer quiet;
    quiet.start();
    while (int(answer.size()) < length) {
        uint8_t b = 0;
        if (rxTake(m_ctx.link, b)) {
            answer.push_back(b);
            quiet.restart();
            continue;
        }
        if (m_ctx.link.CancelFlag || !link.isOpen() || link.lostCount() != lostAtStart
            || quiet.hasExpired(quietMs))
            return false;
        yieldToEvents();
    }
    return true;
}

void FastLine::resync()
{
    // Whatever the loader has begun is completed and refused; then the line
    // goes quiet once everything owed has come.
    m_ctx.serial->writeBytes(QByteArray(kFillerBytes, char(0x00)));
    waitQuiet();
}

void FastLine::waitQuiet()
{
    SerialLink &link = *m_ctx.serial;
    const qint64 settleMs = std::max<qint64>(120, (m_ctx.link.TimeoutTicks + 1) * 30);
    QElapsedTimer quiet;
    quiet.start();
    while (!quiet.hasExpired(settleMs) && !m_ctx.link.CancelFlag && link.isOpen()) {
        uint8_t b = 0;
        if (rxTake(m_ctx.link, b)) {
            quiet.restart();
            continue;
        }
        yieldToEvents();
    }
    link.ClearRxRing();
}

FastLine::Outcome FastLine::run(const std::vector<FastBlock> &blocks,
                                const std::function<void(int32_t, const uint8_t *)> &onRead,
                                const std::function<void(int)> &progress)
{
    SerialLink &link = *m_ctx.serial;
    const ImageState &image = m_ctx.image;
    auto packet = [&image](const FastBlock &b) {
        QByteArray p;
        p.reserve(kWritePacket);
        p.append(char(b.write ? kWritePacket : kReadPacket));
        p.append(char(b.address >> 8));
        p.append(char(b.address & 0xFF));
        if (b.write)
            for (int32_t i = 0; i < kBlockSize; ++i)
                p.append(char(image.MemBuffer[size_t(b.address + i)]));
        Fletcher16 f;
        for (const char c : p)
            f.add(uint8_t(c));
        // Two bytes that bring the sums over the packet to 0xFF (s1) and 0
        // modulo 255 (s2): c1 leaves s1 at what takes s2 to 0, c2 then s1
        // to 0xFF, which adds nothing to s2 modulo 255.
        const unsigned s1AfterC1 = (255 - f.s2 % 255) % 255;
        p.append(char(uint8_t(s1AfterC1 - f.s1)));
        p.append(char(uint8_t(255 - s1AfterC1)));
        return p;
    };

    std::vector<int> tries(blocks.size(), 0);
    // The block owed: its answers so far all the same wrong check (a page
    // that does not take reads back alike each time; noise varies).
    std::vector<uint8_t> wrong;
    bool alike = true;
    size_t done = 0;
    size_t sent = 0;
    qint64 sinceEmpty = 0;
    while (done < blocks.size()) {
        if (m_ctx.link.CancelFlag)
            return LinkFailed;
        const size_t window = blocks[done].write ? kWritesInFlight : kReadsInFlight;
        while (sent < blocks.size() && sent - done < window) {
            const QByteArray p = packet(blocks[sent]);
            if (sinceEmpty + p.size() > kBufferBudget)
                break;
            if (!link.writeBytes(p))
                return LinkFailed;
            sinceEmpty += p.size();
            ++sent;
        }
        if (sent == done) {
            // Everything answered: the loader has started its buffer over.
            sinceEmpty = 0;
            continue;
        }

        const FastBlock &b = blocks[done];
        std::vector<uint8_t> answer;
        bool good = false;
        if (takeAnswer(b.write ? kWriteAnswer : kReadAnswer, answer)) {
            // The board's check starts from the address (s1 its low byte,
            // s2 its high byte): an answer that went missing cannot let the
            // next one pass for it.
            Fletcher16 f{uint8_t(b.address), uint8_t(b.address >> 8)};
            if (b.write) {
                for (int32_t i = 0; i < kBlockSize; ++i)
                    f.add(image.MemBuffer[size_t(b.address + i)]);
            } else {
                for (int32_t i = 0; i < kBlockSize; ++i)
                    f.add(answer[size_t(i)]);
            }
            good = answer[answer.size() - 2] == f.s1 && answer[answer.size() - 1] == f.s2;
        } else if (m_ctx.link.CancelFlag || !link.isOpen()) {
            return LinkFailed;
        }
        if (!good) {
            alike = alike && int(answer.size()) == kWriteAnswer && (wrong.empty() || wrong == answer);
            wrong = answer;
        }
        if (good) {
            if (!b.write && onRead)
                onRead(b.address, answer.data());
            wrong.clear();
            alike = true;
            ++done;
            if (progress)
                progress(int(done));
            continue;
        }
        if (++tries[done] >= kMaxTries) {
            m_failedAt = b.address;
            m_notTaken = b.write && alike;
            return BlockFailed;
        }
        // A spoiled byte may have moved the loader off the packets' edges,
        // or the PC off the answers': start again from the block owed.
        resync();
        sent = done;
        sinceEmpty = 0;
    }
    return Done;
}

QString FastLine::blockFailedText() const
{
    if (m_notTaken)
        return QStringLiteral("The code memory page at %1 did not take: after %2 writes it still reads back "
                              "otherwise. The part may be worn out or write-protected.")
            .arg(HexString(4, m_failedAt))
            .arg(kMaxTries);
    return QStringLiteral("The block at %1 did not get through after %2 tries: the line is too poor at %3 baud. "
                          "Try again at a lower speed.")
        .arg(HexString(4, m_failedAt))
        .arg(kMaxTries)
        .arg(m_baud);
}

} // namespace holvar

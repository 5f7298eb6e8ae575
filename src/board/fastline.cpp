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
#include <QFileDevice>
#include <algorithm>

namespace holvar {

namespace {

constexpr int32_t kBlockSize = 64;
// The boot ROM's speed when the first 0xFF comes at it: E/16/16. A port
// takes whole numbers; a UART is a few percent tolerant.
constexpr int kDownloadBaud = 7812;
// What the boot ROM takes; the rest of the loader file is the second stage.
constexpr int kStage1Size = 256;
constexpr uint8_t kStage2Start = 0x5A;
// Packets ahead of the answers: enough to cover a USB adapter's latency
// both ways, few enough that the answers owed fit the receive ring.
constexpr size_t kWritesInFlight = 8;
constexpr size_t kReadsInFlight = 16;
// The loader's buffer starts over only once it has taken and answered
// everything; it holds 24 KiB. The PC lets it empty well before.
constexpr qint64 kBufferBudget = 16 * 1024;
// Each block may go this many times: at 1 % noise a block's packet and
// answer are spoiled about every other time, and a page that does not take
// fails every time.
constexpr int kMaxTries = 8;
// The second stage is long (over 700 bytes): on a poor line it is often spoiled,
// and sending it again costs little.
constexpr int kStage2Tries = 10;
// Enough to finish a packet begun under the loader, whatever its kind; the
// loader drops 0x00 where a packet would start.
constexpr int kFillerBytes = fast::kWritePacket + 1;
// The idle line after the download that starts an E part's loader: its
// four character times with room for an adapter that holds bytes back.
constexpr int kBootIdleMs = 20;
// Downloads whose echoes came back wrong are tried again from a reset.
constexpr int kDownloadTries = 5;
constexpr int kHandshakeTries = 2;
// A line that never goes quiet (a board that keeps sending) is given up on.
constexpr qint64 kQuietDeadlineMs = 3000;
constexpr qint64 kNsPerMs = 1'000'000;

uint8_t baudValue(int baud)
{
    // BAUD at E = 2 MHz: SCP = 00 (/1), SCR = 0, 1 or 2.
    switch (baud) {
    case 125000: return 0x00;
    case 62500: return 0x01;
    default: return 0x02;   // 31250
    }
}

QByteArray bigEndian(uint16_t v)
{
    QByteArray b;
    b.append(char(v >> 8));
    b.append(char(v & 0xFF));
    return b;
}

// The loader's two tables in one: T[i] is i shifted through eight times.
constexpr std::array<uint16_t, 256> crcTable()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i << 8;
        for (int k = 0; k < 8; ++k)
            v = v & 0x8000 ? (v << 1) ^ 0x1021 : v << 1;
        t[i] = uint16_t(v);
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = crcTable();

} // namespace

bool isTransferBaud(int baud)
{
    return std::find(kTransferBauds.begin(), kTransferBauds.end(), baud) != kTransferBauds.end();
}

bool isFastBaud(int baud) { return baud != kStandardBaud && isTransferBaud(baud); }

void Crc16::add(uint8_t b)
{
    value = uint16_t((value << 8) ^ kCrcTable[(value >> 8) ^ b]);
}

void Crc16::add(const QByteArray &bytes)
{
    for (const char c : bytes)
        add(uint8_t(c));
}

void appendCheck(QByteArray &frame)
{
    Crc16 crc;
    crc.add(frame);
    frame.append(bigEndian(crc.value));
    frame.append(char(kMark1));
    frame.append(char(kMark2));
}

bool frameChecks(const QByteArray &frame)
{
    if (frame.size() < 4 || uint8_t(frame[frame.size() - 2]) != kMark1 || uint8_t(frame[frame.size() - 1]) != kMark2)
        return false;
    Crc16 crc;
    crc.add(frame.left(frame.size() - 2));
    return crc.value == 0;
}

namespace fast {

QByteArray packet(int32_t address, const uint8_t *data)
{
    QByteArray p;
    p.reserve(kWritePacket);
    p.append(char(data ? kWritePacket : kReadPacket));
    p.append(bigEndian(uint16_t(address)));
    if (data)
        p.append(reinterpret_cast<const char *>(data), kBlockSize);
    appendCheck(p);
    return p;
}

uint16_t writtenCheck(int32_t address, const uint8_t *data, uint8_t status)
{
    Crc16 crc;
    crc.add(status);
    crc.add(bigEndian(uint16_t(address)));
    crc.add(QByteArray::fromRawData(reinterpret_cast<const char *>(data), kBlockSize));
    return crc.value;
}

} // namespace fast

FastLine::FastLine(AppContext &ctx, int baud) : m_ctx(ctx), m_baud(baud) {}

FastLine::~FastLine()
{
    if (m_ctx.serial && m_ctx.serial->isOpen())
        m_ctx.serial->setLineSpeed(kStandardBaud);
}

void FastLine::showError(BoardResult::Kind kind, const QString &text)
{
    m_result = tell(m_ctx, BoardResult::failed(kind, text));
}

BoardResult FastLine::lineStopped() const
{
    return m_ctx.link.CancelFlag ? BoardResult::failed(BoardResult::Kind::Cancelled) : m_ctx.serial->lineLost();
}

FastLine::Outcome FastLine::linkFailed()
{
    m_result = lineStopped();
    return LinkFailed;
}

FastLine::Outcome FastLine::blockFailed()
{
    // A page that did not take and an address refused are the board's no;
    // a block the line spoils every time is one the board never answered.
    const bool no = m_notTaken || m_addressRefused;
    m_result = BoardResult::failed(no ? BoardResult::Kind::Refused : BoardResult::Kind::NoAnswer, blockFailedText());
    m_result.address = m_failedAt;
    return BlockFailed;
}

bool FastLine::moveTo(int baud)
{
    return m_ctx.serial->setLineSpeed(baud);
}

FastLine::Outcome FastLine::start()
{
    SerialLink &link = *m_ctx.serial;
    if (m_ctx.shuttingDown) {
        m_result = BoardResult::failed(BoardResult::Kind::Cancelled);
        return LoaderFailed;
    }
    // A port that cannot be opened again has gone from under the operation.
    if (m_result = link.open(QString::number(kStandardBaud)); !m_result.ok()) {
        m_result.kind = BoardResult::Kind::LineLost;
        return LoaderFailed;
    }
    // Both speeds first, before the prompt: a port that cannot make them
    // leaves the board to the standard conversation, which asks for the
    // reset itself.
    for (const int baud : {m_baud, kDownloadBaud}) {
        if (!moveTo(baud)) {
            link.setLineSpeed(kStandardBaud);
            m_result = tell(
                m_ctx, BoardResult::failed(
                           BoardResult::Kind::Refused,
                           QStringLiteral("The serial port %1 cannot run at %2 baud, which the fast transfer needs: "
                                          "the transfer goes at 9600 baud instead.")
                               .arg(link.portPath(),
                                    baud == kDownloadBaud ? QStringLiteral("7812.5") : QString::number(baud)),
                           MsgIcon::Exclamation));
            return Refused;
        }
    }
    link.setLineSpeed(kStandardBaud);

    if (m_result = askForReset(m_ctx); !m_result.ok())
        return LoaderFailed;
    m_ctx.link.LoaderMidCommand = false;
    m_ctx.link.LoaderOwes = 0;

    const QString loaderFile = QStringLiteral("KTR5.DAT");
    QByteArray loader;
    if (!readLoader(loaderFile, loader))
        return LoaderFailed;
    if (loader.size() <= kStage1Size) {
        m_result = tell(m_ctx, BoardResult::failed(BoardResult::Kind::FileError,
                                                   fileErrorText(dataFilePath(m_ctx.ProgramFolder, loaderFile),
                                                                 QStringLiteral("cut short"), false),
                                                   MsgIcon::Exclamation));
        return LoaderFailed;
    }
    m_stage2 = loader.mid(kStage1Size);
    loader.truncate(kStage1Size);
    // Echoes that came back wrong may be the line's doing either way: the
    // board is reset and the loader sent again, a few times.
    int handshakes = 0;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) {
            if (m_result = askForReset(m_ctx); !m_result.ok())
                return LoaderFailed;
            link.setLineSpeed(kStandardBaud);
        }
        // The download speed set anew, after the reset (on the virtual
        // board the switch is the reset).
        if (!moveTo(kDownloadBaud)) {
            m_result = m_ctx.serial->lineLost();
            return LoaderFailed;
        }
        const Download d = download(loaderFile, loader, attempt == kDownloadTries);
        if (d == Download::Failed)
            dropOutput();   // a garbled download dropped its rest already
        if (d == Download::Failed || (d == Download::Garbled && attempt == kDownloadTries))
            return LoaderFailed;
        if (d == Download::Garbled)
            continue;
        // A spoiled byte can fail the handshake too: once more from a reset
        // before the speed is blamed.
        ++handshakes;
        const bool lastTry = handshakes == kHandshakeTries || attempt == kDownloadTries;
        if (handshake(lastTry))
            return sendStage2() ? Done : HandshakeFailed;
        if (m_ctx.link.CancelFlag || !link.isOpen())
            m_result = lineStopped();
        if (lastTry || m_ctx.link.CancelFlag || !link.isOpen())
            return HandshakeFailed;
    }
}

bool FastLine::readLoader(const QString &loaderFile, QByteArray &loader)
{
    m_result = BoardResult::failed(BoardResult::Kind::FileError, {}, MsgIcon::Exclamation);
    const std::unique_ptr<QFileDevice> file = openLoader(m_ctx, loaderFile, &m_result.text);
    if (!file)
        return false;
    loader = file->readAll();
    const bool readOk = file->error() == QFileDevice::NoError;
    if (!readOk || loader.isEmpty()) {
        // A loader cut short would leave the board running half a program.
        m_result.text = readOk ? fileErrorText(dataFilePath(m_ctx.ProgramFolder, loaderFile), QStringLiteral("empty"),
                                               false)
                               : file->errorString();
        show(m_ctx, m_result);
        return false;
    }
    m_result = BoardResult::done();
    return true;
}

FastLine::Download FastLine::download(const QString &loaderFile, const QByteArray &loader, bool lastTry)
{
    SerialLink &link = *m_ctx.serial;
    const ShownProgress progress(m_ctx, 10, 0, int32_t(loader.size()), QStringLiteral("Sending Instructions... "),
                                 0);
    link.ClearRxRing();
    // All at once: the boot ROM echoes each byte as it stores it, at the
    // same speed, and an E part's ROM would take a pause of four character
    // times (5 ms here) for the end of the download.
    if (!link.writeBytes(QByteArray(1, char(0xFF)) + loader)) {
        m_result = link.lineLost();
        return Download::Failed;
    }
    for (int i = 0; i < loader.size(); ++i) {
        QByteArray one;
        if (!takeAnswer(1, one)) {
            // Echoes that stop part way: a byte lost one way or the other.
            if (i > 0 && !lastTry && !m_ctx.link.CancelFlag && link.isOpen()) {
                dropOutput();
                waitQuiet();
                return Download::Garbled;
            }
            if (!m_ctx.link.CancelFlag && link.isOpen())
                showError(BoardResult::Kind::NoAnswer,
                          QString(messages::kTimeout) + QStringLiteral("\n\nNo echo from the board during the "
                                                                       "loader download. Is the board in bootstrap "
                                                                       "mode? Set the jumper to Boot (JP1 and JP2 "
                                                                       "installed), cycle reset and try again."));
            else
                m_result = lineStopped();
            return Download::Failed;
        }
        const auto sent = uint8_t(loader[i]);
        if (uint8_t(one[0]) != sent) {
            // The rest of the download must not reach the boot ROM at
            // another speed, and it would jump into it.
            dropOutput();
            if (!lastTry) {
                // The rest of this download is still on its way back.
                waitQuiet();
                return Download::Garbled;
            }
            showError(BoardResult::Kind::WrongEcho,
                      QString(messages::kLoaderEcho)
                          .arg(HexString(2, uint8_t(one[0])))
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
    const Deadline idleEnd =
        Deadline::after(m_ctx, kNsPerMs * (stretched ? (m_ctx.link.TimeoutTicks + 1) * 20 : kBootIdleMs));
    waitUntil(m_ctx, [] { return Look::notYet(); }, idleEnd, Stops().onCancel());
    if (m_ctx.link.CancelFlag) {
        m_result = lineStopped();
        return Download::Failed;
    }
    return Download::Done;
}

bool FastLine::handshake(bool lastTry)
{
    SerialLink &link = *m_ctx.serial;
    link.ClearRxRing();
    const uint8_t value = baudValue(m_baud);
    QByteArray one;
    if (!link.writeBytes(QByteArray(1, char(value))) || !takeAnswer(1, one) || uint8_t(one[0]) != value) {
        if (!lastTry) {
            waitQuiet();
            return false;
        }
        if (!m_ctx.link.CancelFlag && link.isOpen())
            showError(BoardResult::Kind::NoAnswer,
                      QStringLiteral("The loader did not answer at 7812.5 baud after the download. Cycle reset "
                                     "on the board and try again."));
        else
            m_result = lineStopped();
        return false;
    }
    // The loader switches once the echo has left; the PC has it whole by
    // now. Its chip report comes under the check, so a spoiled bit cannot
    // hide an E9's ROM.
    QByteArray report;
    const bool met = moveTo(m_baud) && link.writeBytes(QByteArray(1, char(0x55)))
        && takeAnswer(fast::kShortAnswer, report) && uint8_t(report[0]) == 0xAA && frameChecks(report);
    if (!met) {
        if (m_ctx.link.CancelFlag || !link.isOpen()) {
            m_result = lineStopped();
            return false;
        }
        if (!lastTry) {
            link.setLineSpeed(kDownloadBaud);
            waitQuiet();
            return false;
        }
        showError(BoardResult::Kind::NoAnswer,
                  QStringLiteral("The board and the PC did not meet at %1 baud: the serial adapter most likely "
                                 "does not really make %1 baud (it may round it to a speed of its own). Reset "
                                 "the board and use 9600 baud (Options > Transfer speed, or --baud 9600), or an "
                                 "adapter that makes %1 baud exactly.")
                      .arg(m_baud));
        return false;
    }
    // PACTL as read back tells an E part from an A part; CONFIG then what
    // its ROM or EEPROM hides.
    m_chip = chipReportFrom(uint8_t(report[1]), uint8_t(report[2]));
    m_hidden = hiddenCodeFor(m_chip);
    return true;
}

bool FastLine::sendStage2()
{
    SerialLink &link = *m_ctx.serial;
    // The start byte lets the loader find the frame; the check covers the rest.
    QByteArray frame = m_stage2;
    appendCheck(frame);
    frame.prepend(char(kStage2Start));
    for (int attempt = 1; attempt <= kStage2Tries; ++attempt) {
        QByteArray answer;
        if (!link.writeBytes(frame)) {
            m_result = link.lineLost();
            return false;
        }
        if (takeAnswer(5, answer) && frameChecks(answer) && uint8_t(answer[0]) == fast::kStageTaken)
            return true;
        if (m_ctx.link.CancelFlag || !link.isOpen()) {
            m_result = lineStopped();
            return false;
        }
        // A frame begun under the loader is completed and refused; it then
        // looks for the start again.
        resync(int(frame.size()) + 1);
    }
    showError(BoardResult::Kind::NoAnswer,
              QStringLiteral("The loader's second stage did not get through at %1 baud after %2 tries: the "
                             "line is too poor. Reset the board and try again at a lower speed.")
                  .arg(m_baud)
                  .arg(kStage2Tries));
    return false;
}

bool FastLine::takeAnswer(int length, QByteArray &answer)
{
    SerialLink &link = *m_ctx.serial;
    // A write's answer waits for its page write (10 ms at most) behind the
    // packets before it; a busy machine gets the byte time-out's stretch.
    const qint64 quietNs = kNsPerMs * std::max<qint64>(250, (m_ctx.link.TimeoutTicks + 1) * 60);
    Deadline quietEnd = Deadline::after(m_ctx, quietNs);
    const auto whole = [&] {
        uint8_t b = 0;
        while (int(answer.size()) < length && rxTake(m_ctx.link, b)) {
            answer.append(char(b));
            quietEnd = Deadline::after(m_ctx, quietNs);
        }
        return Look{int(answer.size()) >= length};
    };
    const Stops stops = Stops().onCancel().onPortLost([&link] { return !link.isOpen(); });
    return waitUntil(m_ctx, whole, quietEnd, stops) == WaitEnd::Met;
}

void FastLine::resync(int filler)
{
    // Whatever the loader has begun is completed and refused; then the line
    // goes quiet once everything owed has come.
    m_ctx.serial->writeBytes(QByteArray(filler, char(0x00)));
    waitQuiet();
}

bool FastLine::waitQuiet()
{
    SerialLink &link = *m_ctx.serial;
    const qint64 settleNs = kNsPerMs * std::max<qint64>(120, (m_ctx.link.TimeoutTicks + 1) * 30);
    const Deadline deadline = Deadline::after(m_ctx, std::max<qint64>(kNsPerMs * kQuietDeadlineMs, 10 * settleNs));
    qint64 quietEnd = nowNs(m_ctx) + settleNs;
    // Stops first: a line cancelled or closed has not settled.
    const auto quiet = [&] {
        const qint64 at = nowNs(m_ctx);
        if (at >= quietEnd)
            return Look::done();
        uint8_t b = 0;
        if (!deadline.passed(m_ctx))
            while (rxTake(m_ctx.link, b))
                quietEnd = at + settleNs;
        return Look::notYet(quietEnd);
    };
    const Stops stops = Stops().onCancel().onPortLost([&link] { return !link.isOpen(); });
    const bool settled = waitUntil(m_ctx, quiet, deadline, stops, LookOrder::StopsFirst) == WaitEnd::Met;
    link.ClearRxRing();
    return settled;
}

void FastLine::dropOutput()
{
    if (m_ctx.serial)
        m_ctx.serial->discardOutput();
}

FastLine::Outcome FastLine::run(const std::vector<FastBlock> &blocks,
                                const std::function<void(int32_t, const uint8_t *)> &onRead,
                                const std::function<void(int)> &progress)
{
    SerialLink &link = *m_ctx.serial;
    const ImageState &image = m_ctx.image;
    auto dataOf = [&image](const FastBlock &b) { return image.MemBuffer.data() + b.address; };
    auto stopAt = [&](size_t failed, size_t sentSoFar) {
        m_failedAt = blocks[failed].address;
        m_sentAfter = 0;
        for (size_t i = failed + 1; i < sentSoFar; ++i)
            m_sentAfter += blocks[i].write ? 1 : 0;
    };

    std::vector<int> tries(blocks.size(), 0);
    // The block owed: answered 'N' every time (a page that does not take).
    bool alike = true;
    size_t done = 0;
    size_t sent = 0;
    // Every block sent since the last one that was written for sure.
    size_t sentHigh = 0;
    qint64 sinceEmpty = 0;
    while (done < blocks.size()) {
        if (m_ctx.link.CancelFlag) {
            dropOutput();
            stopAt(done, sentHigh);
            return linkFailed();
        }
        const size_t window = blocks[done].write ? kWritesInFlight : kReadsInFlight;
        while (sent < blocks.size() && sent - done < window) {
            const FastBlock &b = blocks[sent];
            const QByteArray p = fast::packet(b.address, b.write ? dataOf(b) : nullptr);
            if (sinceEmpty + p.size() > kBufferBudget)
                break;
            if (!link.writeBytes(p)) {
                stopAt(done, sentHigh);
                return linkFailed();
            }
            sinceEmpty += p.size();
            ++sent;
            sentHigh = std::max(sentHigh, sent);
        }
        if (sent == done) {
            // Everything answered: the loader has started its buffer over.
            sinceEmpty = 0;
            continue;
        }

        const FastBlock &b = blocks[done];
        // The status says how long the answer is; its check covers the
        // status and the address, and a write's also the page as it reads
        // back (or, skipped, as it was found), which must be the PC's.
        QByteArray answer;
        bool good = false;
        bool notTaken = false;
        if (takeAnswer(1, answer)) {
            const auto status = uint8_t(answer[0]);
            const int length = status == fast::kRead ? fast::kReadAnswer : fast::kShortAnswer;
            const bool whole = takeAnswer(length, answer) && int(answer.size()) == length
                && answer.mid(1, 2) == bigEndian(uint16_t(b.address));
            if (whole && b.write && (status == fast::kWritten || status == fast::kSkipped)) {
                // Marks, and the check the page must give as the PC sent it.
                good = uint8_t(answer[5]) == kMark1 && uint8_t(answer[6]) == kMark2
                    && answer.mid(3, 2) == bigEndian(fast::writtenCheck(b.address, dataOf(b), status));
                if (good)
                    ++(status == fast::kWritten ? m_pages.written : m_pages.skipped);
            } else if (whole && frameChecks(answer)) {
                if (!b.write && status == fast::kRead) {
                    good = true;
                } else if (b.write && status == fast::kNotTaken) {
                    notTaken = true;
                } else if (status == fast::kRefusedAddress) {
                    // Only a PC fault sends such a block: trying again
                    // changes nothing.
                    m_addressRefused = true;
                    stopAt(done, sentHigh);
                    dropOutput();
                    return blockFailed();
                }
            }
        }
        if (!good && (m_ctx.link.CancelFlag || !link.isOpen())) {
            dropOutput();
            stopAt(done, sentHigh);
            return linkFailed();
        }
        if (good) {
            if (!b.write && onRead)
                onRead(b.address, reinterpret_cast<const uint8_t *>(answer.constData()) + 3);
            alike = true;
            ++done;
            if (progress)
                progress(int(done));
            continue;
        }
        alike = alike && notTaken;
        if (++tries[done] >= kMaxTries) {
            stopAt(done, sentHigh);
            m_notTaken = b.write && alike;
            dropOutput();
            return blockFailed();
        }
        // A spoiled byte may have moved the loader off the packets' edges,
        // or the PC off the answers': start again from the block owed.
        resync(kFillerBytes);
        sent = done;
        sinceEmpty = 0;
    }
    return Done;
}

QString FastLine::blockFailedText() const
{
    QString text;
    if (m_addressRefused)
        text = QStringLiteral("The loader refused the block at %1 for its address: the code memory is 8000-FFFF, "
                              "in blocks of 64 bytes that start at a multiple of 40.")
                   .arg(HexString(4, m_failedAt));
    else if (m_notTaken)
        text = QStringLiteral("The code memory page at %1 did not take: after %2 writes it still reads back "
                              "otherwise. The part may be worn out or write-protected.")
                   .arg(HexString(4, m_failedAt))
                   .arg(kMaxTries);
    else
        text = QStringLiteral("The block at %1 did not get through after %2 tries: the line is too poor at %3 "
                              "baud. Try again at a lower speed.")
                   .arg(HexString(4, m_failedAt))
                   .arg(kMaxTries)
                   .arg(m_baud);
    return text + writtenSoFarText();
}

QString FastLine::writtenSoFarText() const
{
    if (m_sentAfter == 0)
        return {};
    return QStringLiteral(" The blocks before %1 are written; the %2 sent after it may be written too.")
        .arg(HexString(4, m_failedAt))
        .arg(m_sentAfter);
}

} // namespace holvar

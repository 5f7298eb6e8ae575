#include "loaderlink.h"

#include <QFile>

namespace holvar::test {

namespace {
// The boot ROM starts at its own speed and switches to 1200 baud once it has
// seen the first character; the program gives it two to three 20 ms ticks.
constexpr int kSpeedSwitchPauseMs = 50;
constexpr quint8 kEepromPrefix = 0xB6;
} // namespace

LoaderLink::LoaderLink(SerialPeer &peer, int timeoutMs) : m_peer(peer), m_timeoutMs(timeoutMs) {}

QString LoaderLink::loaderPath(int n)
{
    return qEnvironmentVariable("HOLVAR_BIN_DIR") + QStringLiteral("/KTR%1.DAT").arg(n);
}

QByteArray LoaderLink::loaderImage(int n)
{
    QFile f(loaderPath(n));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint8 LoaderLink::blockChecksum(quint16 address, const QByteArray &data)
{
    quint8 sum = quint8((address >> 8) + (address & 0xFF));
    for (char c : data)
        sum = quint8(sum + quint8(c));
    return quint8(0xFF - sum);
}

quint8 LoaderLink::complementedSum(const QByteArray &data)
{
    quint8 sum = 0;
    for (char c : data)
        sum = quint8(sum + quint8(c));
    return quint8(0xFF - sum);
}

bool LoaderLink::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool LoaderLink::sendByte(quint8 value)
{
    return m_peer.write(QByteArray(1, char(value))) || fail(QStringLiteral("cannot write to the line"));
}

std::optional<quint8> LoaderLink::getByte(const char *what)
{
    const QByteArray got = m_peer.read(1, m_timeoutMs);
    if (got.size() != 1) {
        fail(QStringLiteral("no %1 within %2 ms").arg(QLatin1String(what)).arg(m_timeoutMs));
        return std::nullopt;
    }
    return quint8(got.at(0));
}

bool LoaderLink::download(const QByteArray &image, bool highBaud)
{
    if (image.isEmpty())
        return fail(QStringLiteral("empty loader image"));
    if (!m_peer.setSpeed(kLowBaud))
        return fail(QStringLiteral("cannot set 1200 baud"));
    m_peer.discardInput();
    if (!sendByte(0xFF))
        return false;
    // The pause doubles as a check: the boot ROM does not echo the 0xFF.
    const QByteArray early = m_peer.read(1, kSpeedSwitchPauseMs);
    if (!early.isEmpty())
        return fail(QStringLiteral("unexpected byte 0x%1 after 0xFF").arg(quint8(early.at(0)), 2, 16, QLatin1Char('0')));
    for (qsizetype i = 0; i < image.size(); ++i) {
        const quint8 sent = quint8(image.at(i));
        if (!sendByte(sent))
            return false;
        const auto echo = getByte("download echo");
        if (!echo)
            return fail(m_error + QStringLiteral(" (byte %1)").arg(i));
        if (*echo != sent)
            return fail(QStringLiteral("echo of byte %1: sent 0x%2, got 0x%3")
                            .arg(i)
                            .arg(sent, 2, 16, QLatin1Char('0'))
                            .arg(*echo, 2, 16, QLatin1Char('0')));
    }
    if (!highBaud)
        return true;
    if (!m_peer.setSpeed(kHighBaud))
        return fail(QStringLiteral("cannot set 9600 baud"));
    m_peer.discardInput();
    return sendByte(0x00) && getByte("answer to the 9600-baud 0x00").has_value();
}

std::optional<quint8> LoaderLink::programBlock(quint16 address, const QByteArray &data)
{
    if (data.size() != kBlockSize) {
        fail(QStringLiteral("a block holds 64 bytes"));
        return std::nullopt;
    }
    QByteArray frame;
    frame.append(char(address >> 8)).append(char(address & 0xFF)).append(data);
    if (!m_peer.write(frame)) {
        fail(QStringLiteral("cannot write to the line"));
        return std::nullopt;
    }
    return getByte("block checksum");
}

bool LoaderLink::sendRange(quint16 start, quint16 end)
{
    const char frame[] = {char(start >> 8), char(start & 0xFF), char(end >> 8), char(end & 0xFF)};
    return m_peer.write(QByteArray(frame, sizeof frame)) || fail(QStringLiteral("cannot write to the line"));
}

std::optional<LoaderLink::Block> LoaderLink::readBlock()
{
    QByteArray bytes;
    for (int i = 0; i < 2 + kBlockSize; ++i) {
        const auto b = getByte(i < 2 ? "block address" : "block data");
        if (!b || !sendByte(*b))
            return std::nullopt;
        bytes.append(char(*b));
    }
    if (!sendByte(0x00))
        return std::nullopt;
    return Block{quint16(quint8(bytes.at(0)) << 8 | quint8(bytes.at(1))), bytes.mid(2)};
}

std::optional<QList<LoaderLink::Block>> LoaderLink::readRange(quint16 start, quint16 end)
{
    if (!sendRange(start, end))
        return std::nullopt;
    QList<Block> blocks;
    // A board that never reaches end would keep us here for ever: no range
    // holds more blocks than the address space.
    while (blocks.size() < 0x10000 / kBlockSize) {
        auto block = readBlock();
        if (!block)
            return std::nullopt;
        blocks.append(*block);
        if (block->address + kBlockSize - 1 >= end)
            return rangeComplete() ? std::optional(blocks) : std::nullopt;
    }
    fail(QStringLiteral("the board went on past the end of the range"));
    return std::nullopt;
}

bool LoaderLink::rangeComplete()
{
    const auto b = getByte("end of range");
    if (b && *b != 0x00)
        return fail(QStringLiteral("end of range 0x%1, not 0x00").arg(*b, 2, 16, QLatin1Char('0')));
    return b.has_value();
}

bool LoaderLink::sendEepromCommand(quint8 code)
{
    return sendByte(kEepromPrefix) && sendByte(code);
}

std::optional<QByteArray> LoaderLink::readEeprom()
{
    if (!sendEepromCommand(1))
        return std::nullopt;
    // 513 bytes take over 4 s on the line, longer on a busy machine: only a
    // byte time-out without any byte ends the wait.
    QByteArray bytes;
    while (bytes.size() < kEepromSize + 1) {
        const QByteArray more = m_peer.read(kEepromSize + 1 - int(bytes.size()), m_timeoutMs);
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() != kEepromSize + 1) {
        fail(QStringLiteral("EEPROM read gave %1 of 513 bytes").arg(bytes.size()));
        return std::nullopt;
    }
    const QByteArray data = bytes.left(kEepromSize);
    if (quint8(bytes.back()) != complementedSum(data)) {
        fail(QStringLiteral("EEPROM read: checksum 0x%1, the bytes give 0x%2")
                 .arg(quint8(bytes.back()), 2, 16, QLatin1Char('0'))
                 .arg(complementedSum(data), 2, 16, QLatin1Char('0')));
        return std::nullopt;
    }
    return data;
}

std::optional<QByteArray> LoaderLink::programEeprom(const QByteArray &bytes)
{
    if (bytes.size() != kEepromSize) {
        fail(QStringLiteral("the EEPROM holds 512 bytes"));
        return std::nullopt;
    }
    if (!sendEepromCommand(2))
        return std::nullopt;
    QByteArray answers;
    for (char c : bytes) {
        if (!sendByte(quint8(c)))
            return std::nullopt;
        const auto answer = getByte("answer to an EEPROM byte");
        if (!answer)
            return std::nullopt;
        answers.append(char(*answer));
    }
    return answers;
}

std::optional<quint8> LoaderLink::eraseEeprom()
{
    if (!sendEepromCommand(3))
        return std::nullopt;
    return getByte("answer to the EEPROM erase");
}

std::optional<quint8> LoaderLink::readConfig()
{
    const auto value = getByte("CONFIG value");
    if (!value)
        return std::nullopt;
    const auto check = getByte("CONFIG complement");
    if (!check)
        return std::nullopt;
    if (*check != quint8(~*value)) {
        fail(QStringLiteral("CONFIG 0x%1 came with 0x%2").arg(*value, 2, 16, QLatin1Char('0')).arg(*check, 2, 16, QLatin1Char('0')));
        return std::nullopt;
    }
    return value;
}

bool LoaderLink::writeConfig(quint8 value)
{
    if (!sendByte(value) || !sendByte(quint8(~value)))
        return false;
    const auto answer = getByte("answer to the new CONFIG value");
    if (answer && *answer != value)
        return fail(QStringLiteral("CONFIG 0x%1 answered 0x%2").arg(value, 2, 16, QLatin1Char('0')).arg(*answer, 2, 16, QLatin1Char('0')));
    return answer.has_value();
}

} // namespace holvar::test

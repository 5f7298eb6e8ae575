#include "fakeboard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace holvar::test {

namespace {

int speedOf(speed_t s)
{
    switch (s) {
    case B1200: return 1200;
    case B9600: return 9600;
    default: return int(s);
    }
}

} // namespace

FakeBoard::FakeBoard(Loader loader, QObject *parent) : QObject(parent), m_loader(loader)
{
    memory.fill(0xFF);
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    // Our own slave descriptor keeps the master readable while the program
    // has the port closed (between two OpenPort calls).
    m_slaveKeep = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_master, TCSANOW, &tio);
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FakeBoard::onReadable);
}

FakeBoard::~FakeBoard()
{
    hangUp();
}

void FakeBoard::hangUp()
{
    m_notifier.reset();
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
    if (m_master >= 0)
        ::close(m_master);
    m_slaveKeep = m_master = -1;
}

int FakeBoard::lineSpeed() const
{
    termios tio{};
    if (::tcgetattr(m_master, &tio) != 0)
        return 0;
    return speedOf(::cfgetospeed(&tio));
}

void FakeBoard::onReadable()
{
    uint8_t buf[256];
    for (;;) {
        if (m_master < 0)
            return;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            return;
        const int speed = lineSpeed();
        for (ssize_t i = 0; i < n && m_master >= 0; ++i) {
            received.append(char(buf[i]));
            take(buf[i], speed);
            if (onByte)
                onByte(int(received.size()));
        }
    }
}

void FakeBoard::send(uint8_t b)
{
    if (m_master >= 0 && ::write(m_master, &b, 1) != 1)
        faults << QStringLiteral("write to the line failed");
}

void FakeBoard::take(uint8_t b, int speed)
{
    if (m_loader == Loader::Mute)
        return;
    const auto expectSpeed = [&](int want) {
        if (speed != want)
            faults << QStringLiteral("byte 0x%1 at %2 baud, expected %3")
                          .arg(b, 2, 16, QLatin1Char('0')).arg(speed).arg(want);
    };
    switch (m_phase) {
    case Phase::Boot:
        // The boot ROM starts a download on 0xFF; anything else is line noise.
        if (b == 0xFF) {
            expectSpeed(1200);
            m_phase = Phase::Download;
        }
        return;
    case Phase::Download:
        expectSpeed(1200);
        send(downloaded == badEchoAt ? uint8_t(b ^ 0x01) : b);
        if (++downloaded < downloadSize)
            return;
        if (m_loader == Loader::Config) {
            send(config);
            send(uint8_t(~config ^ (garbleConfig ? 0x10 : 0)));
            m_phase = Phase::ConfigReply;
        } else {
            m_phase = Phase::Sync;
        }
        return;
    case Phase::Sync:
        expectSpeed(9600);
        if (b != 0x00) {
            faults << QStringLiteral("sync byte 0x%1").arg(b, 2, 16, QLatin1Char('0'));
            return;
        }
        synced = true;
        send(0x5A);
        m_phase = m_loader == Loader::Program ? Phase::Blocks : Phase::Range;
        return;
    case Phase::Blocks: {
        expectSpeed(9600);
        m_frame.append(char(b));
        if (m_frame.size() < 66)
            return;
        const int addr = (uint8_t(m_frame[0]) << 8) | uint8_t(m_frame[1]);
        unsigned sum = uint8_t(m_frame[0]) + uint8_t(m_frame[1]);
        for (int j = 0; j < 64; ++j) {
            memory[size_t(addr + j) & 0xFFFF] = uint8_t(m_frame[2 + j]);
            sum += uint8_t(m_frame[2 + j]);
        }
        uint8_t answer = uint8_t(~sum);
        if (m_blockCount++ == badChecksumBlock)
            answer ^= 0x01;
        blocksProgrammed << addr;
        m_frame.clear();
        send(answer);
        return;
    }
    case Phase::Range:
        expectSpeed(9600);
        m_frame.append(char(b));
        if (m_frame.size() < 4)
            return;
        rangeRequested = {(uint8_t(m_frame[0]) << 8) | uint8_t(m_frame[1]),
                          (uint8_t(m_frame[2]) << 8) | uint8_t(m_frame[3])};
        m_toSend = readBlockAddresses;
        if (m_toSend.isEmpty())
            for (int a = rangeRequested[0]; a <= rangeRequested[1] - 63; a += 64)
                m_toSend << a;
        m_frame.clear();
        m_phase = Phase::Sending;
        sendNextReadByte();
        return;
    case Phase::Sending:
        expectSpeed(9600);
        if (!m_awaitClose) {
            const uint8_t sent = uint8_t(m_frame[m_sendPos - 1]);
            if (b != sent)
                faults << QStringLiteral("echo 0x%1 for 0x%2")
                              .arg(b, 2, 16, QLatin1Char('0')).arg(sent, 2, 16, QLatin1Char('0'));
            if (m_sendPos < m_frame.size())
                sendNextReadByte();
            else
                m_awaitClose = true;
            return;
        }
        if (b != 0x00)
            faults << QStringLiteral("block closed with 0x%1").arg(b, 2, 16, QLatin1Char('0'));
        m_awaitClose = false;
        {
            // The block that reaches the end of the range is confirmed.
            const int addr = (uint8_t(m_frame[0]) << 8) | uint8_t(m_frame[1]);
            m_frame.clear();
            if (addr + 63 >= rangeRequested[1]) {
                send(0x00);
                m_phase = Phase::Done;
                return;
            }
        }
        sendNextReadByte();
        return;
    case Phase::ConfigReply:
        // The new value and its complement; the answer is the value when
        // they agree.
        expectSpeed(1200);
        m_frame.append(char(b));
        if (m_frame.size() < 2)
            return;
        if (uint8_t(m_frame[1]) == uint8_t(~uint8_t(m_frame[0]))) {
            configWritten = uint8_t(m_frame[0]);
            send(uint8_t(configWritten ^ (garbleConfigAnswer ? 0x01 : 0)));
        } else {
            faults << QStringLiteral("CONFIG pair %1").arg(QString::fromLatin1(m_frame.toHex()));
            send(uint8_t(~uint8_t(m_frame[0])));
        }
        m_frame.clear();
        m_phase = Phase::Done;
        return;
    case Phase::Done:
        faults << QStringLiteral("byte 0x%1 after the end").arg(b, 2, 16, QLatin1Char('0'));
        return;
    }
}

void FakeBoard::sendNextReadByte()
{
    if (m_frame.isEmpty()) {
        if (m_toSend.isEmpty()) {
            m_phase = Phase::Done;
            return;
        }
        const int addr = m_toSend.takeFirst();
        m_frame.append(char(addr >> 8)).append(char(addr & 0xFF));
        for (int j = 0; j < 64; ++j)
            m_frame.append(char(memory[size_t(addr + j) & 0xFFFF]));
        m_sendPos = 0;
    }
    send(uint8_t(m_frame[m_sendPos++]));
}

} // namespace holvar::test

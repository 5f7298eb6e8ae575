#pragma once
// The PC's end of a serial line for tests that speak to a board without the
// program: plain POSIX termios on a tty path (a virtual board's link), raw
// 8N1 at a given speed. Reads block in poll() with a time-out.
//
//     SerialPeer peer;
//     QVERIFY(peer.open(board.linkPath(), 1200));
//     QVERIFY(peer.write(QByteArray(1, '\xFF')));
//     peer.setSpeed(9600);                        // applies to the next byte written
//     QCOMPARE(peer.read(1, 2000), QByteArray(1, '\x00'));

#include <QByteArray>
#include <QString>

namespace holvar::test {

class SerialPeer {
public:
    SerialPeer() = default;
    ~SerialPeer();
    SerialPeer(const SerialPeer &) = delete;
    SerialPeer &operator=(const SerialPeer &) = delete;

    bool open(const QString &path, int baud);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    bool setSpeed(int baud);
    bool write(const QByteArray &bytes);
    // Up to n bytes; returns early with what came when timeoutMs passes
    // without the rest.
    QByteArray read(int n, int timeoutMs);
    // Throws away whatever has arrived so far.
    void discardInput();

private:
    int m_fd = -1;
};

} // namespace holvar::test

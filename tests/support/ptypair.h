#pragma once
// A pseudo-terminal for tests: the program opens slavePath() (or a symbolic
// link to it) as its serial device, the test plays the far end on the master.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

namespace holvar::test {

class PtyPair {
public:
    PtyPair();   // master in raw mode, our own slave descriptor held open
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    bool write(const QByteArray &bytes);   // blocks until the kernel took them
    QByteArray readAvailable();            // what the program sent so far, no waiting
    // Reads until `count` bytes came or `ms` passed without progress,
    // running the program's events meanwhile.
    QByteArray readExactly(qsizetype count, int ms = 5000);
    // The line speed the program set on its end (e.g. 9600), 0 if unknown.
    int speed() const;
    // The line flags the program set (termios c_cflag: CS8, PARENB, CRTSCTS...).
    unsigned lineFlags() const;
    // The far end hangs up: master and our slave descriptor closed.
    void close();

    // Writes `total` bytes of `pattern` repeated from a thread (the pty
    // holds only a few KiB); waitFlood() joins it.
    void startFlood(QByteArray pattern, qint64 total);
    qint64 waitFlood();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    std::thread m_flood;
    std::atomic<qint64> m_flooded{0};
};

} // namespace holvar::test

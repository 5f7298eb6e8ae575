// The board's end of the pseudo-terminal: what the PC does to its line
// (settings, openings) reaches the board in the order the PC did it.

#include "ptyhost.h"
#include "serialpeer.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using holvar::test::SerialPeer;

namespace {

enum class Event { Speed, Opening };

// Bytes the master could read now (status packets not counted).
int waiting(const vb::PtyHost &host)
{
    int n = 0;
    return ioctl(host.masterFd(), FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

class TestVBoardPty : public QObject {
    Q_OBJECT

private slots:
    void changeKeepsItsPlace_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("speed switch") << int(Event::Speed) << QByteArray() << QByteArray("\xFF\x01");
        QTest::newRow("bytes ahead of a speed switch") << int(Event::Speed) << QByteArray("ab") << QByteArray("\xFF");
        QTest::newRow("opening") << int(Event::Opening) << QByteArray() << QByteArray("\xFF");
    }

    // The board reacts to a change (a switch to 1200 baud resets it) when
    // lineChanged() reports it: a byte the PC wrote after the change must
    // not reach the board before that, even when the change and the byte
    // are read from the master together.
    void changeKeepsItsPlace()
    {
        QFETCH(int, event);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::string error;
        const auto host = vb::PtyHost::open(dir.filePath(QStringLiteral("board")).toStdString(), error);
        QVERIFY2(host, error.c_str());
        SerialPeer peer;
        QVERIFY(peer.open(dir.filePath(QStringLiteral("board")), 9600));
        QVERIFY(host->lineChanged());
        QVERIFY(!host->lineChanged());
        // What the board has read already came before the change.
        QVERIFY(peer.write(before));
        QTRY_COMPARE(waiting(*host), int(before.size()));
        host->pump();

        int other = -1;
        if (event == int(Event::Speed)) {
            QVERIFY(peer.setSpeed(1200));
            QVERIFY(peer.write(after));
        } else {
            other = ::open(host->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(other >= 0);
            QCOMPARE(::write(other, after.constData(), size_t(after.size())), ssize_t(after.size()));
        }
        QTRY_COMPARE(waiting(*host), int(after.size()));

        QByteArray got;
        while (auto c = host->take())
            got.append(char(c->value));
        QCOMPARE(got, before);
        QVERIFY(host->hasInput());
        QVERIFY(host->lineChanged());
        while (auto c = host->take()) {
            got.append(char(c->value));
            QCOMPARE(c->format.bitTime, vb::bitTimeOf(event == int(Event::Speed) ? 1200 : 9600));
        }
        QCOMPARE(got, before + after);
        QVERIFY(!host->lineChanged());
        if (other >= 0)
            ::close(other);
    }
};

QTEST_GUILESS_MAIN(TestVBoardPty)
#include "tst_vbpty.moc"

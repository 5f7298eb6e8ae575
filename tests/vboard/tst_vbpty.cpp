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

    // Noise on both directions: every byte hit at rate 1, each fault one of
    // a single flipped bit, a lost byte or a framing error (a 0x00 for the
    // PC, a flagged frame for the board); the same seed replays the same
    // faults.
    void noiseSpoilsEachByteOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray sent = QByteArray(200, '\x5A');
        auto run = [&](uint64_t seed, QByteArray &toBoard, QList<bool> &framed, QByteArray &toPc) {
            std::string error;
            const auto host = vb::PtyHost::open(dir.filePath(QStringLiteral("board")).toStdString(), error);
            QVERIFY2(host, error.c_str());
            SerialPeer peer;
            QVERIFY(peer.open(dir.filePath(QStringLiteral("board")), 9600));
            host->faults().setSeed(seed);
            host->faults().setRate(1.0);
            QVERIFY(host->lineChanged());
            QVERIFY(peer.write(sent));
            QTRY_COMPARE(waiting(*host), int(sent.size()));
            while (auto c = host->take()) {
                toBoard.append(char(c->value));
                framed.append(c->framingError);
            }
            for (char c : sent)
                host->deliver(quint8(c));
            toPc = peer.read(sent.size(), 500);
        };
        QByteArray toBoard, toPc;
        QList<bool> framed;
        run(7, toBoard, framed, toPc);
        auto oneBitOff = [](char c) {
            const int diff = quint8(c) ^ 0x5A;
            return diff != 0 && (diff & (diff - 1)) == 0;
        };
        for (const QByteArray &got : {toBoard, toPc}) {
            QVERIFY(got.size() < sent.size());          // some were lost
            QVERIFY(got.size() > sent.size() / 2);      // not all
        }
        for (int i = 0; i < toBoard.size(); ++i)
            QVERIFY(framed[i] ? toBoard[i] == '\x5A' : oneBitOff(toBoard[i]));
        for (char c : toPc)
            QVERIFY(c == '\0' || oneBitOff(c));
        QVERIFY(framed.contains(true) && framed.contains(false));
        QVERIFY(toPc.contains('\0'));

        QByteArray again, againPc;
        QList<bool> againFramed;
        run(7, again, againFramed, againPc);
        QCOMPARE(again, toBoard);
        QCOMPARE(againFramed, framed);
        QCOMPARE(againPc, toPc);
        QByteArray other, otherPc;
        QList<bool> otherFramed;
        run(8, other, otherFramed, otherPc);
        QVERIFY(other != toBoard || otherFramed != framed);
    }

    // Latency holds a burst back in each direction and lets it go whole.
    void latencyHoldsBursts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::string error;
        const auto host = vb::PtyHost::open(dir.filePath(QStringLiteral("board")).toStdString(), error);
        QVERIFY2(host, error.c_str());
        SerialPeer peer;
        QVERIFY(peer.open(dir.filePath(QStringLiteral("board")), 9600));
        QVERIFY(host->lineChanged());
        // Long enough that no test machine gets there before the first checks.
        host->setLatency(std::chrono::seconds(2));

        QVERIFY(peer.write("abc"));
        QTRY_COMPARE(waiting(*host), 3);
        host->pump();
        QVERIFY(host->hasInput());
        QVERIFY(!host->take());
        QVERIFY(host->nextRelease() > vb::PtyHost::Clock::now());
        host->deliver('x');
        host->deliver('y');
        QVERIFY(!host->outputPending());
        QCOMPARE(peer.read(1, 100), QByteArray());

        host->setLatency(std::chrono::microseconds(0));   // later bytes: at once,
        host->deliver('z');
        QCOMPARE(peer.read(1, 100), QByteArray());        // but behind the held burst

        QTRY_VERIFY_WITH_TIMEOUT(host->nextRelease() == vb::PtyHost::Clock::time_point::max(), 10000);
        QByteArray got;
        while (auto c = host->take())
            got.append(char(c->value));
        QCOMPARE(got, QByteArray("abc"));
        host->flushOutput();
        QCOMPARE(peer.read(3, 1000), QByteArray("xyz"));
    }
};

QTEST_GUILESS_MAIN(TestVBoardPty)
#include "tst_vbpty.moc"

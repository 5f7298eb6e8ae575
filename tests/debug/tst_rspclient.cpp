// The debugger's end of the remote protocol against a scripted board on a
// local TCP port: framing and checksums, acknowledgements until no-ack mode,
// a garbled packet asked again, answers in order with a stop reply between
// them; and the stop replies and register answers as the session reads them.

#include "debug/debugsession.h"
#include "debug/rspclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace holvar;

class TestRspClient : public QObject {
    Q_OBJECT

private slots:
    void conversation()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        RspClient rsp;
        QSignalSpy connected(&rsp, &RspClient::connected);
        QSignalSpy stops(&rsp, &RspClient::stopReply);
        QSignalSpy lost(&rsp, &RspClient::lost);
        rsp.connectTo(server.serverPort());
        QTRY_VERIFY(server.hasPendingConnections() && connected.size() == 1);
        std::unique_ptr<QTcpSocket> board(server.nextPendingConnection());
        QByteArray in;
        const auto received = [&](const QByteArray &bytes) {
            return QTest::qWaitFor([&] { return (in += board->readAll()).size() >= bytes.size(); }, 5000)
                   && in.left(bytes.size()) == bytes && (in.remove(0, bytes.size()), true);
        };

        QList<QByteArray> answers;
        rsp.request("QStartNoAckMode", [&](const QByteArray &a) { answers << a; });
        QVERIFY(received("$QStartNoAckMode#b0"));
        // A garbled answer is asked again; the good one is acknowledged.
        board->write("+$OK#00");
        QVERIFY(received("-"));
        board->write("$OK#9a");
        QVERIFY(received("+"));
        QCOMPARE(answers, QList<QByteArray>{"OK"});

        // No more acknowledgements. Two requests and a run; the run stops
        // before the second answer comes.
        rsp.request("g", [&](const QByteArray &a) { answers << a; });
        rsp.send("c");
        rsp.request("m8000,2", [&](const QByteArray &a) { answers << a; });
        QVERIFY(received("$g#67$c#63$m8000,2#93"));
        board->write(RspClient::frame("0102000300040005000600") + RspClient::frame("T05swbreak:;")
                     + RspClient::frame("86ff"));
        QTRY_COMPARE(answers.size(), 3);
        QCOMPARE(answers, (QList<QByteArray>{"OK", "0102000300040005000600", "86ff"}));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops[0][0].toByteArray(), QByteArray("T05swbreak:;"));
        QCOMPARE(rsp.waiting(), 0);

        rsp.interrupt();
        QVERIFY(received("\x03"));
        QCOMPARE(lost.size(), 0);
        board->close();
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!rsp.isConnected());
    }

    void stopEvents_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("text");
        using K = StopEvent::Kind;
        QTest::newRow("breakpoint") << QByteArray("T05swbreak:;") << int(K::Breakpoint) << 0 << "Breakpoint";
        QTest::newRow("step") << QByteArray("T05") << int(K::Step) << 0 << "Step";
        QTest::newRow("write") << QByteArray("T05watch:0040;") << int(K::Watch) << 0x40 << "Write to $0040";
        QTest::newRow("read") << QByteArray("T05rwatch:b5ff;") << int(K::ReadWatch) << 0xB5FF << "Read of $B5FF";
        QTest::newRow("halt") << QByteArray("T02") << int(K::Halted) << 0 << "Halted";
        QTest::newRow("illegal opcode") << QByteArray("T04") << int(K::Illegal) << 0 << "Illegal opcode";
        QTest::newRow("watchdog") << QByteArray("T0e") << int(K::Watchdog) << 0 << "Watchdog reset";
        QTest::newRow("power off") << QByteArray("X0f") << int(K::PowerOff) << 0 << "Power off";
        QTest::newRow("other signal") << QByteArray("T0b") << int(K::Unknown) << 0 << "Stopped";
        QTest::newRow("not a stop") << QByteArray("OK") << int(K::Unknown) << 0 << "Stopped";
    }
    void stopEvents()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        QFETCH(int, address);
        QFETCH(QString, text);
        const StopEvent e = StopEvent::parse(reply);
        QCOMPARE(int(e.kind), kind);
        QCOMPARE(int(e.address), address);
        QCOMPARE(e.text(), text);
    }

    void registers_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("valid");
        QTest::newRow("g answer") << QByteArray("61f21000200000ff8029d4") << true;
        QTest::newRow("upper case") << QByteArray("61F21000200000FF8029D4") << true;
        QTest::newRow("short") << QByteArray("61f21000200000ff8029d") << false;
        QTest::newRow("not hex") << QByteArray("61f21000200000ff8029zz") << false;
        QTest::newRow("error") << QByteArray("E01") << false;
    }
    void registers()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, valid);
        const std::optional<CpuRegisters> r = CpuRegisters::parse(hex);
        QCOMPARE(r.has_value(), valid);
        if (valid) {
            CpuRegisters expected;
            expected.a = 0x61;
            expected.b = 0xF2;
            expected.x = 0x1000;
            expected.y = 0x2000;
            expected.sp = 0x00FF;
            expected.pc = 0x8029;
            expected.ccr = 0xD4;
            QVERIFY(*r == expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestRspClient)
#include "tst_rspclient.moc"

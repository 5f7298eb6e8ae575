// The debug port's protocol against the board in this process: packets in,
// answers and stop replies out, the board run between them as the tool
// runs it.

#include "debugstub.h"
#include "vbrig.h"

#include <QTest>

using namespace vb;
using vbtest::Rig;

namespace {

// In code memory at 0xE000, reached through the reset, COP failure and illegal-opcode vectors:
//   E000 LDAA #$41 / E002 LDAB #$42 / E004 STAA $10 / E006 LDAA $11 / E008 BRA E000
//   E00A an illegal opcode
const uint8_t kProgram[] = {0x86, 0x41, 0xC6, 0x42, 0x97, 0x10, 0x96, 0x11, 0x20, 0xF6, 0x41};

void loadProgram(Board &board)
{
    auto &rom = board.codeMemory().data;
    std::copy(std::begin(kProgram), std::end(kProgram), rom.begin() + 0x6000);
    for (int vector : {0x7FF8, 0x7FFA, 0x7FFE}) {
        rom[size_t(vector)] = 0xE0;
        rom[size_t(vector + 1)] = 0x00;
    }
}

std::string framed(const QString &body)
{
    const QByteArray b = body.toLatin1();
    uint8_t sum = 0;
    for (char c : b)
        sum = uint8_t(sum + uint8_t(c));
    return "$" + b.toStdString() + "#" + QByteArray::number(sum | 0x100, 16).mid(1).toStdString();
}

// The data of the one packet in `out`, its checksum checked; "?" when there is none.
QString unframe(const std::string &out)
{
    const size_t start = out.find('$');
    const size_t end = out.find('#', start);
    if (start == std::string::npos || end == std::string::npos || end + 3 != out.size())
        return "?" + QString::fromStdString(out);
    const QByteArray data = QByteArray::fromStdString(out.substr(start + 1, end - start - 1));
    uint8_t sum = 0;
    for (char c : data)
        sum = uint8_t(sum + uint8_t(c));
    if (out.substr(end + 1) != QByteArray::number(sum | 0x100, 16).mid(1).toStdString())
        return "?bad checksum";
    return QString::fromLatin1(data);
}

struct Session {
    Session() : stub((loadProgram(rig.board), rig.board.powerOn(), rig.board)) {}

    // A stop ends the run early.
    void runFor(uint64_t cycles)
    {
        rig.board.serviceHost();
        rig.board.run(rig.board.now() + cycles);
        stub.poll();
    }
    // One command and its answer; a continue runs the board to its stop.
    QString exchange(const QString &command)
    {
        stub.receive(framed(command));
        std::string out = stub.takeOutput();
        if (out.empty() || out[0] != '+')
            return "?not acked";
        for (int i = 0; i < 1000 && !stub.halted(); ++i)
            runFor(100);
        out += stub.takeOutput();
        return unframe(out.substr(1));
    }

    Rig rig{{Jumper::Run}};
    DebugStub stub;
};

} // namespace

class TestVBoardDebug : public QObject {
    Q_OBJECT

private slots:
    // Each row: commands sent in turn, and the answer to each.
    void session_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("answers");
        QTest::newRow("halted on attach") << QStringList{"?"} << QStringList{"T02"};
        QTest::newRow("all registers")
            << QStringList{"G0102030405060708e00ad1", "g"} << QStringList{"OK", "0102030405060708e00ad1"};
        QTest::newRow("each register")
            << QStringList{"G0102030405060708e00ad1", "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}
            << QStringList{"OK", "01", "02", "0304", "0506", "0708", "e00a", "d1", "E01"};
        QTest::newRow("register written")
            << QStringList{"P2=beef", "p2", "P0=1234", "p6"} << QStringList{"OK", "beef", "E01", "d0"};
        QTest::newRow("step") << QStringList{"p5", "s", "p5", "p0"} << QStringList{"e000", "T05", "e002", "41"};
        QTest::newRow("ram") << QStringList{"M10,2:abcd", "m10,2", "m0f,4"}
                             << QStringList{"OK", "abcd", "00abcd00"};
        QTest::newRow("register block") << QStringList{"m103d,1"} << QStringList{"01"};
        QTest::newRow("code memory") << QStringList{"me000,4"} << QStringList{"8641c642"};
        QTest::newRow("breakpoint, passed when continuing from it")
            << QStringList{"Z0,e000,1", "Z0,e004,1", "c", "p5", "c", "p5", "z0,e000,1", "c", "p5"}
            << QStringList{"OK", "OK", "T05swbreak:;", "e004", "T05swbreak:;", "e000", "OK", "T05swbreak:;", "e004"};
        QTest::newRow("write watchpoint") << QStringList{"Z2,10,1", "c", "p5"}
                                          << QStringList{"OK", "T05watch:0010;", "e006"};
        QTest::newRow("read watchpoint") << QStringList{"Z3,11,1", "c", "p5"}
                                         << QStringList{"OK", "T05rwatch:0011;", "e008"};
        QTest::newRow("watchpoints run out") << QStringList{"Z2,1,1", "Z2,2,1", "Z3,3,1", "Z3,4,1", "Z2,5,1", "z2,1,1", "Z2,5,1"}
                                             << QStringList{"OK", "OK", "OK", "OK", "E02", "OK", "OK"};
        QTest::newRow("illegal opcode") << QStringList{"P4=00ff", "P5=e00a", "c", "p5"}
                                        << QStringList{"OK", "OK", "T04", "e000"};
        QTest::newRow("debugger writes trip no watchpoint")
            << QStringList{"Z2,10,1", "M10,1:55", "s", "p5"} << QStringList{"OK", "OK", "T05", "e002"};
        QTest::newRow("features") << QStringList{"qSupported:swbreak+", "vMustReplyEmpty", "Z1,e000,1"}
                                  << QStringList{"PacketSize=4096;QStartNoAckMode+;swbreak+", "", ""};
    }
    void session()
    {
        QFETCH(QStringList, commands);
        QFETCH(QStringList, answers);
        Session s;
        for (int i = 0; i < commands.size(); ++i)
            QCOMPARE(s.exchange(commands[i]), answers[i]);
    }

    void interruptHalts()
    {
        Session s;
        s.stub.receive(framed("c"));
        QCOMPARE(s.stub.takeOutput(), "+");
        s.runFor(1000);
        QVERIFY(!s.stub.halted());
        s.stub.receive("\x03");
        QVERIFY(s.stub.halted());
        QCOMPARE(unframe(s.stub.takeOutput()), "T02");
        QCOMPARE(s.exchange("?"), "T02");
    }

    // A packet with a bad checksum is refused and the next one served.
    void malformedPacket()
    {
        Session s;
        s.stub.receive("$g#00");
        QCOMPARE(s.stub.takeOutput(), "-");
        s.stub.receive("$p5#zz");
        QCOMPARE(s.stub.takeOutput(), "-");
        QCOMPARE(s.exchange("p5"), "e000");
        QCOMPARE(s.exchange("QStartNoAckMode"), "OK");
        s.stub.receive(framed("p0"));
        QCOMPARE(unframe(s.stub.takeOutput()), "00");
    }

    // The program never serves the watchdog.
    void watchdogReset()
    {
        Session s;
        s.rig.board.eeprom().configCell = 0x09; // NOCOP clear
        s.rig.board.powerOn();
        QCOMPARE(s.exchange("c"), "T0e");
        QCOMPARE(s.exchange("p5"), "e000");
        QCOMPARE(s.rig.board.stats().copResets, 1u);
    }

    void detach()
    {
        Session s;
        QCOMPARE(s.exchange("D"), "OK");
        QVERIFY(s.stub.finished());
    }
};

QTEST_GUILESS_MAIN(TestVBoardDebug)
#include "tst_vbdebug.moc"

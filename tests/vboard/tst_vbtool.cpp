// The hc11-vboard tool as the program meets it: a pseudo-terminal link, the
// bootstrap download, its state files and its errors.

#include "hc11asm.h"
#include "loaderlink.h"
#include "serial/boardcontrol.h"
#include "serialpeer.h"
#include "vboardprocess.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using holvar::test::LoaderLink;
using holvar::test::SerialPeer;
using holvar::test::VBoardProcess;

namespace {

// Answers every character with the next one up, at whatever speed the SCI runs.
const char *const kIncrementer = R"(
        .globl _start
_start: ldx #0x1000
rx:     brclr 0x2e,x #0x20 rx   ; RDRF
        ldaa 0x2f,x
        inca
tx:     brclr 0x2e,x #0x80 tx   ; TDRE
        staa 0x2f,x
        bra rx
)";

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

QMap<QString, QByteArray> stateFiles(const QString &dir)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(dir).entryList(QDir::Files)) {
        QFile f(QDir(dir).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            files.insert(name, f.readAll());
    }
    return files;
}

// 0xFF at 1200 baud, then each byte with its echo; empty when all went well.
QString download(SerialPeer &peer, const QByteArray &image)
{
    if (!peer.write(QByteArray(1, '\xFF')))
        return QStringLiteral("cannot write");
    for (int i = 0; i < image.size(); ++i) {
        if (!peer.write(image.mid(i, 1)))
            return QStringLiteral("cannot write byte %1").arg(i);
        const QByteArray echo = peer.read(1, 3000);
        if (echo != image.mid(i, 1))
            return QStringLiteral("byte %1: echo %2").arg(i).arg(QString::fromLatin1(echo.toHex()));
    }
    return {};
}

// The same through QSerialPort, as the program talks to a board.
QString download(QSerialPort &port, const QByteArray &image)
{
    const QByteArray bytes = QByteArray(1, '\xFF') + image;
    for (int i = 0; i < bytes.size(); ++i) {
        if (port.write(bytes.mid(i, 1)) != 1 || !port.waitForBytesWritten(3000))
            return QStringLiteral("cannot write byte %1").arg(i);
        if (i == 0)
            continue; // the speed byte is not echoed
        QByteArray echo;
        while (echo.isEmpty() && port.waitForReadyRead(3000))
            echo = port.read(1);
        if (echo != bytes.mid(i, 1))
            return QStringLiteral("byte %1: echo %2").arg(i).arg(QString::fromLatin1(echo.toHex()));
    }
    return {};
}

// A TCP port nobody listens at now.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Sends a debugger's packet; its answer's data, or what went wrong.
QByteArray debugExchange(QTcpSocket &socket, const QByteArray &data)
{
    uint8_t sum = 0;
    for (char c : data)
        sum = uint8_t(sum + uint8_t(c));
    socket.write("$" + data + "#" + QByteArray::number(sum | 0x100, 16).mid(1));
    QByteArray in;
    while (!(in.indexOf('#') >= 0 && in.size() >= in.indexOf('#') + 3)) {
        if (!socket.waitForReadyRead(10000))
            return "no answer: " + in;
        in += socket.readAll();
    }
    return in.mid(in.indexOf('$') + 1, in.indexOf('#') - in.indexOf('$') - 1);
}

// Code memory holding `program` at 0xE000, where the reset vector points.
QByteArray codeStartingAtE000(const QByteArray &program)
{
    QByteArray code(32768, '\xFF');
    code.replace(0x6000, program.size(), program);
    code[0x7FFE] = '\xE0';
    code[0x7FFF] = '\x00';
    return code;
}

} // namespace

class TestVBoardTool : public QObject {
    Q_OBJECT

private slots:
    void bootstrapDownloadRunsTheProgram()
    {
        QString error;
        const QByteArray image = vbtest::assemble(QString::fromLatin1(kIncrementer), 0x0000, 256, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));

        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), 1200));
        const QString failure = download(peer, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // The program runs with the SCI still at 1200 baud.
        QVERIFY(peer.write("A"));
        QCOMPARE(peer.read(1, 3000), QByteArray("B"));

        // A byte at 9600 baud means nothing to the SCI at 1200: the start
        // bit is gone before the receiver checks it.
        QVERIFY(peer.setSpeed(9600));
        QVERIFY(peer.write("\xFE"));
        QCOMPARE(peer.read(1, 500), QByteArray());
        QCOMPARE(board.stats().value("garbled_rx"), 1u);

        // The PC going to 1200 baud again stands for the reset button: a
        // second download is accepted.
        QVERIFY(peer.setSpeed(1200));
        const QString again = download(peer, image);
        QVERIFY2(again.isEmpty(), qPrintable(again));
        QVERIFY(peer.write("x"));
        QCOMPARE(peer.read(1, 3000), QByteArray("y"));

        const auto stats = board.stats();
        QCOMPARE(stats.value("boot_downloads"), 2u);
        QCOMPARE(stats.value("garbled_rx"), 1u);
        QCOMPARE(stats.value("garbled_tx"), 0u);
        QCOMPARE(stats.value("overruns"), 0u);
    }

    // The program opens the port anew at 1200 baud for each download, even
    // when it was at 1200 already: each opening is a reset.
    void reopeningAt1200Resets()
    {
        QString error;
        const QByteArray image = vbtest::assemble(QString::fromLatin1(kIncrementer), 0x0000, 256, &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        for (int round = 0; round < 2; ++round) {
            QSerialPort port;
            port.setPortName(board.linkPath());
            port.setBaudRate(1200);
            QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
            const QString failure = download(port, image);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(port.write("a"), 1);
            QVERIFY(port.waitForReadyRead(3000));
            QCOMPARE(port.read(1), QByteArray("b"));
        }
        QCOMPARE(board.stats().value("boot_downloads"), 2u);
    }

    void runModeStartsTheProgram_data()
    {
        QTest::addColumn<bool>("fast");
        QTest::newRow("fast") << true;
        QTest::newRow("real time") << false;
    }

    // Run jumper: a reset starts the program in code memory (normal expanded
    // mode, reset vector at 0xFFFE), which talks through the SCI at 9600:
    // a greeting, then each character answered with the next one up.
    void runModeStartsTheProgram()
    {
        QFETCH(bool, fast);
        QString error;
        const QByteArray program = vbtest::assemble(QStringLiteral(R"(
        .globl _start
_start: ldx #0x1000
        ldaa #0x30      ; 9600 baud
        staa 0x2b,x
        ldaa #0x0c      ; TE RE
        staa 0x2d,x
        ldaa #'H
t1:     brclr 0x2e,x #0x80 t1
        staa 0x2f,x
        ldaa #'i
t2:     brclr 0x2e,x #0x80 t2
        staa 0x2f,x
rx:     brclr 0x2e,x #0x20 rx
        ldaa 0x2f,x
        inca
t3:     brclr 0x2e,x #0x80 t3
        staa 0x2f,x
        bra rx
)"), 0xE000, 0x100, &error);
        QVERIFY2(!program.isEmpty(), qPrintable(error));
        const QByteArray code = codeStartingAtE000(program);

        VBoardProcess board;
        board.setCode(code);
        QVERIFY2(board.start(VBoardProcess::Mode::Run, {}, fast), qPrintable(board.errorOutput()));
        // What it says at power-on nobody hears at this speed: let it finish
        // before the line is opened and cleared.
        QVERIFY(board.settle());
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), 9600));
        peer.discardInput();
        QVERIFY(board.command(QStringLiteral("reset")));
        QCOMPARE(peer.read(2, 3000), QByteArray("Hi"));
        for (char c : QByteArray("abc")) {
            QVERIFY(peer.write(QByteArray(1, c)));
            QCOMPARE(peer.read(1, 3000), QByteArray(1, char(c + 1)));
        }
        QCOMPARE(board.stats().value("garbled_rx"), 0u);
    }

    void failingRomPage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("fails");
        QTest::newRow("--rom-fail") << QStringList{"--rom-fail", "0xE000"} << QStringList() << true;
        QTest::newRow("romfail, an address inside the page") << QStringList() << QStringList{"E03F"} << true;
        QTest::newRow("romfail, then off") << QStringList() << QStringList{"E000", "off"} << false;
    }

    // The code memory loader programs a failing page: the memory's write
    // cycle ends as usual, and the checksum of what it read back, the old
    // blank page, tells the PC the block did not take. Its neighbour does.
    void failingRomPage()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, commands);
        QFETCH(bool, fails);

        VBoardProcess board;
        QVERIFY2(board.start(VBoardProcess::Mode::Boot, args), qPrintable(board.errorOutput()));
        for (const QString &c : commands)
            QVERIFY(c == QLatin1String("off") ? board.failRomPage() : board.failRomPage(quint16(c.toUInt(nullptr, 16))));
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), LoaderLink::kLowBaud));
        LoaderLink link(peer);
        QVERIFY2(link.download(2), qPrintable(link.error()));

        const QByteArray data = pattern(LoaderLink::kBlockSize, 5);
        const QByteArray blank(LoaderLink::kBlockSize, '\xFF');
        const auto answer = link.programBlock(0xE000, data);
        QVERIFY2(answer, qPrintable(link.error()));
        QCOMPARE(*answer, LoaderLink::blockChecksum(0xE000, fails ? blank : data));
        const auto neighbour = link.programBlock(0xE040, data);
        QVERIFY2(neighbour, qPrintable(link.error()));
        QCOMPARE(*neighbour, LoaderLink::blockChecksum(0xE040, data));

        const QByteArray code = board.codeMemory();
        QCOMPARE(code.mid(0x6000, LoaderLink::kBlockSize), fails ? blank : data);
        QCOMPARE(code.mid(0x6040, LoaderLink::kBlockSize), data);
        const auto stats = board.stats();
        QCOMPARE(stats.value("rom_pages_failed"), fails ? 1u : 0u);
        QCOMPARE(stats.value("rom_pages_written"), fails ? 1u : 2u);
    }

    void failingEepromCell_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("fails");
        QTest::newRow("--eep-fail") << QStringList{"--eep-fail", "B605"} << QStringList() << true;
        QTest::newRow("eepfail") << QStringList() << QStringList{"eepfail 0xB605"} << true;
        QTest::newRow("eepfail, then off") << QStringList() << QStringList{"eepfail B605", "eepfail off"} << false;
    }

    // The EEPROM loader programs every byte: the failing cell keeps its old
    // value, and the loader's read-back answer shows it; the others take.
    void failingEepromCell()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, commands);
        QFETCH(bool, fails);

        VBoardProcess board;
        const QByteArray before(512, '\xF3');
        board.setEeprom(before);
        QVERIFY2(board.start(VBoardProcess::Mode::Boot, args), qPrintable(board.errorOutput()));
        for (const QString &c : commands)
            QVERIFY(board.set(c));
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), LoaderLink::kLowBaud));
        LoaderLink link(peer);
        QVERIFY2(link.download(3), qPrintable(link.error()));

        const QByteArray wanted(512, '\x31');   // bits cleared only: no erase needed
        QByteArray expected = wanted;
        if (fails)
            expected[5] = before[5];
        const auto answers = link.programEeprom(wanted);
        QVERIFY2(answers, qPrintable(link.error()));
        QCOMPARE(*answers, expected);
        QCOMPARE(board.eeprom(), expected);
        QCOMPARE(board.stats().value("eeprom_programs_failed"), fails ? 1u : 0u);
    }

    // What the chip's reserved register addresses read, given as an option
    // or on standard input; BPROT is one only on the A1.
    void reservedRegisters_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::newRow("a1: 1035 as shipped") << "a1" << QStringList() << QString() << 0x1035 << 0x00;
        QTest::newRow("a1: --reserved") << "a1" << QStringList{"--reserved", "0xFF"} << QString() << 0x1035 << 0xFF;
        QTest::newRow("a1: reserved on stdin") << "a1" << QStringList() << "reserved 5a" << 0x1001 << 0x5A;
        QTest::newRow("e9: BPROT is no reserved address") << "e9" << QStringList{"--reserved", "FF"} << QString()
                                                        << 0x1035 << 0x1F;
        QTest::newRow("e9: 1037 is") << "e9" << QStringList{"--reserved", "FF"} << QString() << 0x1037 << 0xFF;
    }
    void reservedRegisters()
    {
        QFETCH(QString, chip);
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QFETCH(int, address);
        QFETCH(int, value);

        VBoardProcess board;
        board.setChip(chip);
        QVERIFY2(board.start(VBoardProcess::Mode::Boot, args), qPrintable(board.errorOutput()));
        if (!command.isEmpty())
            QVERIFY(board.set(command));
        QVERIFY(!board.set(QStringLiteral("reserved 100")));
        QCOMPARE(board.peek(quint16(address), 1), QByteArray(1, char(value)));
    }

    // hold N stops the board's answer at an exact byte, for a test to act
    // there: the PC gets N bytes, the tool says "held", and the rest follows
    // in order after hold off.
    void holdStopsTheAnswerAtAByte()
    {
        VBoardProcess board;
        const QByteArray eeprom = pattern(512, 5);
        board.setEeprom(eeprom);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), LoaderLink::kLowBaud));
        LoaderLink link(peer);
        QVERIFY2(link.download(3), qPrintable(link.error()));
        QVERIFY(!board.set(QStringLiteral("hold many")));

        QVERIFY(board.set(QStringLiteral("hold 300")));
        QVERIFY2(link.sendEepromCommand(1), qPrintable(link.error()));   // read
        QCOMPARE(board.waitForLine(QStringLiteral("held")), QStringLiteral("held"));
        QCOMPARE(peer.read(300, 10000), eeprom.left(300));
        QCOMPARE(peer.read(1, 0), QByteArray());   // "held" comes after the 300 went out, and no more
        QVERIFY(board.set(QStringLiteral("hold off")));
        QCOMPARE(peer.read(213, 10000), eeprom.mid(300) + char(LoaderLink::complementedSum(eeprom)));
        QVERIFY(board.settle());
    }

    // The control channel beside the link takes the lines standard input
    // takes and answers each there; "held" and "settled" go to whoever
    // asked, once they hold. Clients come one after another; the socket
    // goes with the tool, and a second board on the same link is refused
    // without touching the first one's link.
    void controlChannel()
    {
        VBoardProcess board;
        const QByteArray eeprom = pattern(512, 7);
        board.setEeprom(eeprom);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        const std::optional<QString> path = holvar::boardControlPath(board.linkPath());
        QCOMPARE(path.value_or(QString()), board.linkPath() + QStringLiteral(".ctl"));
        const QDeadlineTimer deadline(30000);
        {
            holvar::BoardControl first(*path);
            QCOMPARE(first.ask(QStringLiteral("mode boot"), deadline).value_or(first.errorString()), u"mode boot");
            QCOMPARE(first.ask(QStringLiteral("frobnicate"), deadline).value_or(first.errorString()),
                     u"unknown command: frobnicate");
        }
        holvar::BoardControl control(*path);
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), LoaderLink::kLowBaud));
        LoaderLink link(peer);
        QVERIFY2(link.download(3), qPrintable(link.error()));
        QCOMPARE(control.ask(QStringLiteral("hold 100"), deadline).value_or(control.errorString()), u"hold 100");
        QVERIFY2(link.sendEepromCommand(1), qPrintable(link.error()));   // read
        QCOMPARE(control.answer(deadline).value_or(control.errorString()), u"held");
        QCOMPARE(peer.read(100, 10000), eeprom.left(100));
        control.ask(QStringLiteral("settle"), QDeadlineTimer(0));   // sent; owed until the held bytes are out
        QVERIFY(board.set(QStringLiteral("hold off")));
        QCOMPARE(control.answer(deadline).value_or(control.errorString()), u"settled");
        // Settled: the rest of the answer is already on the PC's side.
        QCOMPARE(peer.read(413, 0), eeprom.mid(100) + char(LoaderLink::complementedSum(eeprom)));

        VBoardProcess second;
        QVERIFY(!second.start(VBoardProcess::Mode::Boot, {QStringLiteral("--link"), board.linkPath()}));
        QVERIFY2(second.errorOutput().contains(QLatin1String("another board answers there")),
                 qPrintable(second.errorOutput()));
        QVERIFY(QFileInfo(board.linkPath()).isSymLink());

        QVERIFY(board.stop());
        QVERIFY(!QFile::exists(*path));
        QVERIFY(!holvar::boardControlPath(board.linkPath()));
    }

    // A debugger at the TCP port holds the board; the line's bytes wait for
    // it to continue. A second debugger is turned away.
    void debugPort()
    {
        QString error;
        const QByteArray program = vbtest::assemble(QStringLiteral(R"(
        .globl _start
_start: ldx #0x1000
        ldaa #0x30      ; 9600 baud
        staa 0x2b,x
        ldaa #0x0c      ; TE RE
        staa 0x2d,x
rx:     brclr 0x2e,x #0x20 rx
        ldaa 0x2f,x
        inca
tx:     brclr 0x2e,x #0x80 tx
        staa 0x2f,x
        bra rx
)"), 0xE000, 0x100, &error);
        QVERIFY2(!program.isEmpty(), qPrintable(error));
        const QByteArray code = codeStartingAtE000(program);
        const quint16 port = freePort();
        QVERIFY(port != 0);
        VBoardProcess board;
        board.setCode(code);
        QVERIFY2(board.start(VBoardProcess::Mode::Run, {QStringLiteral("--debug"), QString::number(port)}),
                 qPrintable(board.errorOutput()));
        QVERIFY(board.settle()); // its receiver on
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), 9600));

        // The program learns the port through the control channel.
        holvar::BoardControl control(board.linkPath() + QStringLiteral(".ctl"));
        QCOMPARE(control.ask(QStringLiteral("debug"), QDeadlineTimer(10000)).value_or(control.errorString()),
                 QStringLiteral("debug %1").arg(port));

        QTcpSocket debugger;
        debugger.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(debugger.waitForConnected(10000));
        QCOMPARE(debugExchange(debugger, "?"), "T02");
        const QByteArray pc = debugExchange(debugger, "p5");
        QVERIFY2(pc.size() == 4 && pc.startsWith("e0"), pc.constData());

        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(second.state() == QAbstractSocket::UnconnectedState || second.waitForDisconnected(10000));

        QVERIFY(peer.write("a"));
        QCOMPARE(debugExchange(debugger, "p5"), pc); // still where it stopped
        debugger.write("$c#63");
        QVERIFY(debugger.waitForBytesWritten(10000));
        QCOMPARE(peer.read(1, 3000), QByteArray("b"));
        debugger.write("\x03");
        QByteArray stop;
        QTRY_VERIFY_WITH_TIMEOUT((stop += debugger.readAll()).contains("$T02#"), 10000);
        QCOMPARE(debugExchange(debugger, "D"), "OK");
        QVERIFY(peer.write("x"));
        QCOMPARE(peer.read(1, 3000), QByteArray("y")); // detached, it runs on
        QVERIFY(board.stop());

        // Without --debug, "debug" opens the port on a free one.
        VBoardProcess plain;
        QVERIFY2(plain.start(VBoardProcess::Mode::Run), qPrintable(plain.errorOutput()));
        holvar::BoardControl plainControl(plain.linkPath() + QStringLiteral(".ctl"));
        const QString answer = plainControl.ask(QStringLiteral("debug"), QDeadlineTimer(10000))
                                   .value_or(plainControl.errorString());
        QVERIFY2(answer.startsWith(u"debug ") && answer.mid(6).toUInt() > 0, qPrintable(answer));
        QCOMPARE(plainControl.ask(QStringLiteral("debug"), QDeadlineTimer(10000)).value_or(QString()), answer);
        QTcpSocket attached;
        attached.connectToHost(QHostAddress::LocalHost, quint16(answer.mid(6).toUInt()));
        QVERIFY(attached.waitForConnected(10000));
        QCOMPARE(debugExchange(attached, "?"), "T02");
        QVERIFY(plain.stop());
    }

    void stateRoundTrip()
    {
        VBoardProcess board;
        const QByteArray code = pattern(32768, 3);
        const QByteArray eeprom = pattern(512, 11);
        board.setCode(code);
        board.setEeprom(eeprom);
        board.setConfig(0x05);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QCOMPARE(board.codeMemory(), code);
        QCOMPARE(board.eeprom(), eeprom);
        QCOMPARE(board.config(), 0x05);
        QVERIFY(board.stop());
        QCOMPARE(board.exitCode(), 0);
        QCOMPARE(board.codeMemory(), code);
        QVERIFY(!QFile::exists(board.linkPath()));
    }

    // --chip: the part in `status`, the EEPROM file's size, the factory
    // CONFIG, and the state kept across a restart.
    void chipOption_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("eepromSize");
        QTest::addColumn<int>("config");
        QTest::newRow("a1") << "a1" << 512 << 0x0D;
        QTest::newRow("e1") << "e1" << 512 << 0x0D;
        QTest::newRow("e9") << "e9" << 512 << 0x0F;
        QTest::newRow("e2") << "e2" << 2048 << 0xFF;
    }

    void chipOption()
    {
        QFETCH(QString, chip);
        QFETCH(int, eepromSize);
        QFETCH(int, config);
        VBoardProcess board;
        board.setChip(chip);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QVERIFY(board.command(QStringLiteral("status")));
        QVERIFY(board.waitForLine(QStringLiteral("status ")).startsWith(QStringLiteral("status chip=") + chip + " "));
        QCOMPARE(board.eeprom(), QByteArray(eepromSize, '\xFF'));
        QCOMPARE(board.config(), config);
        QVERIFY(board.stop());

        // What it wrote is what it starts from.
        const QByteArray eeprom = pattern(eepromSize, 4);
        board.setEeprom(eeprom);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QCOMPARE(board.eeprom(), eeprom);
    }

    void missingStateMeansErasedMemory()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QCOMPARE(board.codeMemory(), QByteArray(32768, '\xFF'));
        QCOMPARE(board.eeprom(), QByteArray(512, '\xFF'));
        QCOMPARE(board.config(), 0x0D);
    }

    // Real time: each EEPROM byte keeps the loader in its 10 ms programming
    // loop (an erase first where a bit must rise), serving the watchdog when
    // it runs. Every answer must still come, and be the byte as programmed.
    void eepromProgramInRealTime_data()
    {
        QTest::addColumn<bool>("watchdog");
        QTest::newRow("no watchdog") << false;
        QTest::newRow("watchdog") << true;
    }

    void eepromProgramInRealTime()
    {
        QFETCH(bool, watchdog);
        constexpr int kBytes = 40;
        VBoardProcess board;
        // Cells that need an erase, cells already right, cells only programmed.
        const QByteArray before = pattern(LoaderLink::kEepromSize, 0x21);
        QByteArray wanted = before;
        for (int i = 0; i < kBytes; ++i)
            wanted[i] = i % 3 == 0 ? before[i] : i % 3 == 1 ? char(~before[i]) : char(before[i] & 0x0F);
        board.setEeprom(before);
        QStringList args;
        if (watchdog) {
            board.setConfig(0x09); // NOCOP clear
            args << QStringLiteral("--cop");
        }
        QVERIFY2(board.start(VBoardProcess::Mode::Boot, args, /*fast=*/false), qPrintable(board.errorOutput()));
        SerialPeer peer;
        QVERIFY(peer.open(board.linkPath(), LoaderLink::kLowBaud));
        LoaderLink link(peer);
        QVERIFY2(link.download(3), qPrintable(link.error()));
        QVERIFY2(link.sendEepromCommand(2), qPrintable(link.error()));
        for (int i = 0; i < kBytes; ++i) {
            QVERIFY2(link.sendByte(quint8(wanted[i])), qPrintable(link.error()));
            const auto answer = link.getByte("answer to an EEPROM byte");
            QVERIFY2(answer, qPrintable(QStringLiteral("byte %1: %2").arg(i).arg(link.error())));
            QCOMPARE(*answer, quint8(wanted[i]));
        }
        QCOMPARE(board.eeprom(), wanted);
        const auto stats = board.stats();
        QCOMPARE(stats.value("eeprom_early_ends"), 0u);
        QCOMPARE(stats.value("cop_resets"), 0u);
        QCOMPARE(stats.value("overruns"), 0u);
    }

    void badStart_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");

        QTest::newRow("code too short") << "code.bin" << 100 << "" << "" << "code.bin: expected 32768 bytes";
        QTest::newRow("eeprom too long") << "eeprom.bin" << 513 << "" << "" << "eeprom.bin: expected 512 bytes";
        QTest::newRow("config empty") << "config.bin" << 0 << "" << "" << "config.bin: expected 1 bytes";
        QTest::newRow("state folder missing") << "" << 0 << "--state" << "nowhere" << "state directory";
        QTest::newRow("link folder missing") << "" << 0 << "--link" << "nowhere/board" << "cannot create link";
        QTest::newRow("link path is a file") << "" << 0 << "--link" << "plainfile" << "not a symbolic link";
        QTest::newRow("EEPROM cell outside the EEPROM") << "" << 0 << "--eep-fail" << "B800" << "B600-B7FF";
        QTest::newRow("noise rate above one") << "" << 0 << "--noise" << "150%" << "--noise wants a rate";
        QTest::newRow("unknown chip") << "" << 0 << "--chip" << "a8" << "--chip wants a1, e1, e9 or e2";
        QTest::newRow("reserved value above a byte") << "" << 0 << "--reserved" << "100" << "--reserved wants a byte";
    }

    void badStart()
    {
        QFETCH(QString, file);
        QFETCH(int, size);
        QFETCH(QString, argument);
        QFETCH(QString, value);
        QFETCH(QString, message);

        VBoardProcess board;
        board.setEeprom(pattern(512, 1));
        board.setConfig(0x0F);
        if (!file.isEmpty()) {
            QFile f(QDir(board.stateDir()).filePath(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(pattern(size, 2)), qint64(size));
        }
        const QString base = QFileInfo(board.stateDir()).path();
        QFile plain(base + QStringLiteral("/plainfile"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const auto before = stateFiles(board.stateDir());

        QStringList args;
        if (!argument.isEmpty())
            args << argument
                 << (argument == QLatin1String("--state") || argument == QLatin1String("--link")
                         ? base + QLatin1Char('/') + value
                         : value);
        QVERIFY(!board.start(VBoardProcess::Mode::Boot, args));
        QVERIFY(!board.isRunning());
        QVERIFY(board.exitCode() != 0);
        QVERIFY2(board.errorOutput().contains(message), qPrintable(board.errorOutput()));
        QCOMPARE(stateFiles(board.stateDir()), before);
        QCOMPARE(QFileInfo(plain.fileName()).size(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestVBoardTool)
#include "tst_vbtool.moc"

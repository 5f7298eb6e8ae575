#include "fakeplatform.h"
#include "ptypair.h"
#include "sentbytes.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <termios.h>

using namespace holvar;

namespace {
const QString kPortMissing =
    QStringLiteral("COM PORT not available. Change the CommPort property to another port.");
const QString kTimeout = QStringLiteral("Timeout waiting to receive data.");

// A context whose COM1 is the given device.
struct Rig {
    explicit Rig(const QString &path = QString())
    {
        ctx.link.PortPaths[0] = path;
        link.configurePort();
    }
    test::FakePlatform platform;
    AppContext ctx{platform};
    SerialLink link{ctx};
};

} // namespace

class TestSerialLink : public QObject {
    Q_OBJECT
private slots:
    void ringWrapsAndOverflows();
    void openFails_data();
    void openFails();
    void ptyBothWaysAndSpeeds();
    void secondOwnerRefused();
    void secondOwnerByAnotherName();
    void portLostAndReopened();
    void portLostDuringGetByte();
    void getByteOrderTimeoutCancel();
    void sendOnWire_data();
    void sendOnWire();
    void sendClosedOrCancelled();
    void pacedWriteStalls();
    void waitForCountsTicks();
    void heldLine_data();
    void heldLine();
};

void TestSerialLink::ringWrapsAndOverflows()
{
    Rig rig;
    LinkState &l = rig.ctx.link;
    l.RxWriteIndex = l.RxReadIndex = 4094;
    for (uint8_t b : {1, 2, 3})
        rxStore(l, b);
    QCOMPARE(l.RxWriteIndex, int16_t(1));
    QCOMPARE(l.RxCount, int16_t(3));
    uint8_t b = 0;
    QByteArray taken;
    while (rxTake(l, b))
        taken.append(char(b));
    QCOMPARE(taken, QByteArray("\x01\x02\x03"));
    QCOMPARE(l.RxReadIndex, int16_t(1));

    // Full ring: the 4097th byte replaces the one at the write index, the
    // count and the read index stay.
    rig.link.ClearRxRing();
    for (int i = 0; i < kRxRingSize; ++i)
        rxStore(l, uint8_t(i));
    QCOMPARE(l.RxCount, int16_t(kRxRingSize));
    QCOMPARE(l.RxWriteIndex, int16_t(0));
    rxStore(l, 0xAA);
    QCOMPARE(l.RxCount, int16_t(kRxRingSize));
    QCOMPARE(l.RxWriteIndex, int16_t(1));
    QCOMPARE(l.RxReadIndex, int16_t(0));
    QVERIFY(rxTake(l, b));
    QCOMPARE(b, uint8_t(0xAA));
    QVERIFY(rxTake(l, b));
    QCOMPARE(b, uint8_t(1));

    rig.link.ClearRxRing();
    QCOMPARE(l.RxCount, int16_t(0));
    QVERIFY(!rxTake(l, b));
}

void TestSerialLink::openFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("portIndex");
    QTest::addColumn<QString>("speed");
    QTest::newRow("missing device") << "/dev/holvar-no-such-tty" << "0" << "9600";
    QTest::newRow("not a serial device") << "/dev/null" << "0" << "9600";
    QTest::newRow("regular file") << "<file>" << "0" << "9600";
    QTest::newRow("folder") << "<dir>" << "0" << "9600";
    QTest::newRow("index out of range") << "<pty>" << "4" << "9600";
    QTest::newRow("index not a number") << "<pty>" << "one" << "9600";
    QTest::newRow("speed not a number") << "<pty>" << "0" << "fast";
}

void TestSerialLink::openFails()
{
    QFETCH(QString, path);
    QFETCH(QString, portIndex);
    QFETCH(QString, speed);
    QTemporaryDir dir;
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    if (path == "<file>") {
        path = dir.filePath("plain");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("data") == 4);
    } else if (path == "<dir>") {
        path = dir.path();
    } else if (path == "<pty>") {
        path = pty.slavePath();
    }
    Rig rig;
    rig.ctx.link.PortPaths[0] = path;
    rig.ctx.link.PortIndex = portIndex;
    rig.link.configurePort();

    QCOMPARE(rig.link.OpenPort(speed), uint8_t(1));
    QVERIFY(!rig.link.isOpen());
    QCOMPARE(rig.platform.messageTexts(), QStringList{kPortMissing});
    QVERIFY(rig.link.portInUse().isEmpty());   // nobody else holds these
    QCOMPARE(rig.platform.messages[0].title, QString("Holvar"));
    QCOMPARE(rig.platform.messages[0].icon, MsgIcon::None);
    QCOMPARE(rig.platform.messages[0].buttons, MsgButtons::Ok);
}

void TestSerialLink::ptyBothWaysAndSpeeds()
{
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig(pty.slavePath());
    QString shown;
    rig.link.setTerminalSink([&](const QString &s) { shown += s; });

    QCOMPARE(rig.link.OpenPort("1200"), uint8_t(0));
    QCOMPARE(pty.speed(), 1200);
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    QVERIFY(rig.link.isOpen());
    QCOMPARE(pty.speed(), 9600);
    const unsigned flags = pty.lineFlags();
    QCOMPARE(flags & CSIZE, unsigned(CS8));
    QCOMPARE(flags & (PARENB | CSTOPB), 0u);
    QVERIFY(flags & CRTSCTS);
    // The pty refused DTR; that was no reason to complain.
    QVERIFY(rig.platform.messages.isEmpty());

    rig.ctx.link.TermActive = 255;
    QVERIFY(pty.write(QByteArray("hi\0th\xE9re", 8)));
    QTRY_COMPARE(rig.ctx.link.RxCount, int16_t(8));
    QCOMPARE(shown, QString::fromLatin1("hith\xE9re"));   // NUL in the ring only
    QCOMPARE(rig.ctx.link.RxRing[2], uint8_t(0));

    rig.ctx.link.TermActive = 0;
    QVERIFY(pty.write("quiet"));
    QTRY_COMPARE(rig.ctx.link.RxCount, int16_t(13));
    QCOMPARE(shown, QString::fromLatin1("hith\xE9re"));

    QCOMPARE(sentUntilMarker(rig.link, pty), QByteArray());
    QVERIFY(rig.link.writeBytes(QByteArray("\x00\xFF" "ab", 4)));
    QCOMPARE(pty.readExactly(4), QByteArray("\x00\xFF" "ab", 4));
    QVERIFY(rig.platform.messages.isEmpty());
}

void TestSerialLink::secondOwnerRefused()
{
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig first(pty.slavePath());
    Rig second(pty.slavePath());
    QCOMPARE(first.link.OpenPort("9600"), uint8_t(0));
    QCOMPARE(second.link.OpenPort("9600"), uint8_t(1));
    // The holder is named after the usual text: here this very test.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
    const QString inUse = QString("%1 is in use by another program: %2 (process %3).")
                              .arg(pty.slavePath(), self)
                              .arg(QCoreApplication::applicationPid());
    QCOMPARE(second.platform.messageTexts(), QStringList{kPortMissing + "\n\n" + inUse});
    QCOMPARE(second.link.portInUse(), inUse);
    QVERIFY(first.link.isOpen());
}

// A link to the device (a by-id name) and the device's own name are one
// port: whichever opens second is refused and told who holds it.
void TestSerialLink::secondOwnerByAnotherName()
{
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString link = dir.filePath("by-id-board");
    QVERIFY(QFile::link(pty.slavePath(), link));
    for (const auto &[firstName, secondName] : {std::pair{link, pty.slavePath()}, std::pair{pty.slavePath(), link}}) {
        Rig first(firstName);
        Rig second(secondName);
        QCOMPARE(first.link.OpenPort("9600"), uint8_t(0));
        QCOMPARE(second.link.OpenPort("9600"), uint8_t(1));
        QVERIFY2(second.link.portInUse().startsWith(secondName + " is in use by another program"),
                 qPrintable(second.platform.messageTexts().join(" | ")));
        QVERIFY(first.link.isOpen());
    }
}

void TestSerialLink::portLostAndReopened()
{
    QTemporaryDir dir;
    const QString com1 = dir.filePath("COM1");
    auto pty = std::make_unique<test::PtyPair>();
    QVERIFY(pty->isValid());
    QVERIFY(QFile::link(pty->slavePath(), com1));
    Rig rig(com1);
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));

    pty->close();
    QTRY_VERIFY(!rig.link.isOpen());
    QTest::qWait(100);   // any late error of the same loss must not add a message
    QCOMPARE(rig.platform.messages.size(), 1);
    QCOMPARE(rig.platform.messages[0].icon, MsgIcon::Exclamation);
    QVERIFY(rig.platform.messages[0].text.contains(com1));
    QCOMPARE(rig.link.lostCount(), 1);

    pty = std::make_unique<test::PtyPair>();
    QVERIFY(pty->isValid());
    QVERIFY(QFile::remove(com1));
    QVERIFY(QFile::link(pty->slavePath(), com1));
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    QVERIFY(pty->write("back"));
    QTRY_COMPARE(rig.ctx.link.RxCount, int16_t(4));
    QCOMPARE(sentUntilMarker(rig.link, *pty), QByteArray());
    QCOMPARE(rig.link.SendByte(0x42), uint8_t(0));
    QCOMPARE(pty->readExactly(1), QByteArray("B"));
    QCOMPARE(rig.platform.messages.size(), 1);
}

void TestSerialLink::portLostDuringGetByte()
{
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig(pty.slavePath());
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    QObject scope;
    QTimer::singleShot(0, &scope, [&] { pty.close(); });
    // Ends with 1 and only the loss is reported, not a time-out.
    QCOMPARE(rig.link.GetByte(), uint8_t(1));
    QCOMPARE(rig.platform.messages.size(), 1);
    QVERIFY(rig.platform.messages[0].text != kTimeout);
    // Later primitives fail at once and quietly until the port is reopened.
    QCOMPARE(rig.link.GetByte(), uint8_t(1));
    QCOMPARE(rig.link.SendByte(1), uint8_t(1));
    QCOMPARE(rig.platform.messages.size(), 1);
}

void TestSerialLink::getByteOrderTimeoutCancel()
{
    Rig rig;
    LinkState &l = rig.ctx.link;
    for (uint8_t b : {0x10, 0x20, 0x30})
        rxStore(l, b);
    for (uint8_t want : {0x10, 0x20, 0x30}) {
        QCOMPARE(rig.link.GetByte(), uint8_t(0));
        QCOMPARE(l.RxByte, want);
    }
    QVERIFY(rig.platform.messages.isEmpty());

    QCOMPARE(rig.link.GetByte(), uint8_t(1));
    QVERIFY(l.TimerCount > 3);
    QCOMPARE(l.RxByte, uint8_t(0x30));
    QCOMPARE(rig.platform.messageTexts(), QStringList{kTimeout});
    QCOMPARE(rig.platform.messages[0].title, QString("ERROR"));
    QCOMPARE(rig.platform.messages[0].icon, MsgIcon::Critical);

    // Cancel: silent on an empty ring, yet a waiting byte is still taken.
    l.CancelFlag = true;
    QCOMPARE(rig.link.GetByte(), uint8_t(1));
    QCOMPARE(rig.platform.messages.size(), 1);
    rxStore(l, 0x44);
    QCOMPARE(rig.link.GetByte(), uint8_t(0));
    QCOMPARE(l.RxByte, uint8_t(0x44));

    // A cleared full ring has nothing to give.
    l.CancelFlag = false;
    for (int i = 0; i < kRxRingSize; ++i)
        rxStore(l, 0x55);
    rig.link.ClearRxRing();
    QCOMPARE(rig.link.GetByte(), uint8_t(1));
    QCOMPARE(rig.platform.messageTexts(), QStringList({kTimeout, kTimeout}));
}

enum class Send { Byte, Word, EEPCommand };

void TestSerialLink::sendOnWire_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("byte") << int(Send::Byte) << qint64(0xA5) << QByteArray("\xA5");
    QTest::newRow("byte 0") << int(Send::Byte) << qint64(0) << QByteArray(1, '\0');
    QTest::newRow("word high first") << int(Send::Word) << qint64(0x1234) << QByteArray("\x12\x34");
    QTest::newRow("word low 16 bits") << int(Send::Word) << qint64(0x7ABCDE01)
                                      << QByteArray("\xDE\x01");
    QTest::newRow("word negative") << int(Send::Word) << qint64(-2) << QByteArray("\xFF\xFE");
    QTest::newRow("EEPROM program") << int(Send::EEPCommand) << qint64(2) << QByteArray("\xB6\x02");
}

void TestSerialLink::sendOnWire()
{
    QFETCH(int, op);
    QFETCH(qint64, value);
    QFETCH(QByteArray, wire);
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig(pty.slavePath());
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    uint8_t result = 9;
    switch (Send(op)) {
    case Send::Byte: result = rig.link.SendByte(uint8_t(value)); break;
    case Send::Word: result = rig.link.SendWord(int32_t(value)); break;
    case Send::EEPCommand: result = rig.link.SendEEPCommand(uint8_t(value)); break;
    }
    QCOMPARE(result, uint8_t(0));
    // Sent means handed over, not still queued in the program.
    QCOMPARE(rig.link.Comm1().pendingOutput(), qint64(0));
    QCOMPARE(pty.readAvailable(), wire);
    QVERIFY(rig.platform.messages.isEmpty());
}

void TestSerialLink::sendClosedOrCancelled()
{
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig(pty.slavePath());
    QCOMPARE(rig.link.SendByte(0x11), uint8_t(1));
    QCOMPARE(rig.link.SendWord(0x1122), uint8_t(1));
    QCOMPARE(rig.link.SendEEPCommand(1), uint8_t(1));
    QVERIFY(!rig.link.writeBytes("x"));

    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    rig.ctx.link.CancelFlag = true;
    // Cancelled: nothing more goes out (a loader mid-command would take it
    // as data), and the result says stop.
    QCOMPARE(rig.link.SendWord(0x3344), uint8_t(1));
    QCOMPARE(rig.link.SendEEPCommand(1), uint8_t(1));
    rig.ctx.link.CancelFlag = false;
    QCOMPARE(sentUntilMarker(rig.link, pty), QByteArray());
    QVERIFY(rig.platform.messages.isEmpty());
}

// A far end that takes nothing ends a paced write instead of holding it
// for ever; what was still held is dropped and the port stays usable.
void TestSerialLink::pacedWriteStalls()
{
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig(pty.slavePath());
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    QString error;
    const QByteArray line(1 << 20, 'x');   // far more than the kernel holds
    QCOMPARE(rig.link.writePaced(line, error, 300), SerialLink::Paced::Failed);
    QCOMPARE(error, QString("The serial port has accepted no data for 0.3 seconds."));
    QCOMPARE(rig.link.Comm1().pendingOutput(), 0);
    QVERIFY(rig.link.isOpen());
    QVERIFY(rig.platform.messages.isEmpty());

    pty.readAvailable();
    QCOMPARE(rig.link.writePaced("ok\r", error), SerialLink::Paced::Sent);
    QCOMPARE(sentUntilMarker(rig.link, pty).right(3), QByteArray("ok\r"));
}

void TestSerialLink::waitForCountsTicks()
{
    Rig rig;
    QCOMPARE(rig.link.Timer1().objectName(), QString("Timer1"));
    QCOMPARE(rig.link.Comm1().objectName(), QString("Comm1"));
    for (int16_t wait : {int16_t(0), int16_t(2)}) {
        rig.link.WaitFor(wait);
        QVERIFY(rig.ctx.link.TimerCount > wait);
    }
    // The count runs on while nobody waits.
    const int64_t before = rig.ctx.link.TimerCount;
    QTRY_VERIFY(rig.ctx.link.TimerCount > before + 1);
}

enum class Held { Send, Reopen, ReopenCancelled };

void TestSerialLink::heldLine_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("messages");
    QTest::newRow("send") << int(Held::Send) << 1;
    QTest::newRow("reopen") << int(Held::Reopen) << 0;
    QTest::newRow("reopen, Cancel pressed") << int(Held::ReopenCancelled) << 0;
}

// A far end that never reads holds the output as a cable without CTS does:
// the send ends with one message naming the likely cause, a reopening ends
// its wait for a quiet line too, and neither hangs. The line works again once
// the far end reads.
void TestSerialLink::heldLine()
{
    QFETCH(int, action);
    QFETCH(int, messages);
    test::PtyPair pty;
    QVERIFY(pty.isValid());
    Rig rig(pty.slavePath());
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    // A pseudo-terminal refuses the low-latency mode; the port works all the same.
    QVERIFY(!rig.link.lowLatency());
    QVERIFY(rig.link.writeBytes(QByteArray(64 * 1024, 'x')));   // far more than the line buffers

    switch (Held(action)) {
    case Held::Send:
        QCOMPARE(rig.link.SendByte(0x55), uint8_t(1));
        QCOMPARE(rig.link.stallCount(), 1);
        break;
    case Held::Reopen:
        QCOMPARE(rig.link.OpenPort("1200"), uint8_t(0));
        break;
    case Held::ReopenCancelled:
        rig.ctx.link.CancelFlag = true;
        QCOMPARE(rig.link.OpenPort("1200"), uint8_t(0));
        rig.ctx.link.CancelFlag = false;
        break;
    }
    QCOMPARE(rig.platform.messages.size(), messages);
    if (messages) {
        const MessageRequest &m = rig.platform.messages.first();
        QVERIFY2(m.text.contains(QLatin1String("CTS")), qPrintable(m.text));
        QCOMPARE(m.icon, MsgIcon::Critical);
    }

    while (!pty.readAvailable().isEmpty()) {
    }
    QCOMPARE(rig.link.SendByte(0x66), uint8_t(0));
    QByteArray tail = pty.readExactly(1);
    while (!tail.isEmpty() && tail.back() == 'x')
        tail = pty.readExactly(1);   // what the pseudo-terminal kept of the held bytes
    QCOMPARE(tail, QByteArray("\x66"));
    QCOMPARE(rig.platform.messages.size(), messages);
}

QTEST_MAIN(TestSerialLink)
#include "tst_seriallink.moc"

// What the Debug Board window shows, without the window: the register
// block's names against the emulator's own table, and where the
// disassembly starts.

#include "debug/debugview.h"
#include "hc11regs.h"

#include <QtTest>
#include <map>

using namespace holvar;

namespace {

// 8000 LDAA #$61, 8002 CMPA #$CE, 8004 BLO 8008, 8006 SUBA #$20, 8008 BRA
// 8000; nothing read past 800A. From 8003, CMPA's operand, decoding takes
// LDX #$2502 and passes over 8004.
const std::map<quint16, quint8> kCode = {{0x8000, 0x86}, {0x8001, 0x61}, {0x8002, 0x81}, {0x8003, 0xCE},
                                         {0x8004, 0x25}, {0x8005, 0x02}, {0x8006, 0x80}, {0x8007, 0x20},
                                         {0x8008, 0x20}, {0x8009, 0xF6}};

std::optional<quint8> peekCode(quint16 a)
{
    const auto it = kCode.find(a);
    return it == kCode.end() ? std::nullopt : std::optional<quint8>(it->second);
}

// A line table as the assembler script writes it, one row per address.
LineMap lineMap(const QList<quint16> &starts)
{
    QByteArray text = "CU: prog.asm:\nFile name    Line number    Starting address    View    Stmt\n";
    int line = 1;
    for (quint16 a : starts)
        text += "prog.asm    " + QByteArray::number(line++) + "    0x" + QByteArray::number(a, 16) + "    x\n";
    if (!starts.isEmpty())
        text += "prog.asm    -    0x800a\n";
    return LineMap::parse(text, QStringLiteral("/src"));
}

} // namespace

class TestDebugView : public QObject {
    Q_OBJECT

private slots:
    // Every register the emulator names sits at its offset under its name.
    void registerNames()
    {
        const std::map<quint8, const char *> emulator = {
            {vb::reg::PORTA, "PORTA"}, {vb::reg::PIOC, "PIOC"},     {vb::reg::PORTC, "PORTC"},
            {vb::reg::PORTB, "PORTB"}, {vb::reg::PORTCL, "PORTCL"}, {vb::reg::DDRC, "DDRC"},
            {vb::reg::PORTD, "PORTD"}, {vb::reg::DDRD, "DDRD"},     {vb::reg::PORTE, "PORTE"},
            {vb::reg::CFORC, "CFORC"}, {vb::reg::OC1M, "OC1M"},     {vb::reg::OC1D, "OC1D"},
            {vb::reg::TCNTH, "TCNT"},  {vb::reg::TIC1, "TIC1"},     {vb::reg::TOC1, "TOC1"},
            {vb::reg::TOC5, "TOC5"},   {vb::reg::TCTL1, "TCTL1"},   {vb::reg::TCTL2, "TCTL2"},
            {vb::reg::TMSK1, "TMSK1"}, {vb::reg::TFLG1, "TFLG1"},   {vb::reg::TMSK2, "TMSK2"},
            {vb::reg::TFLG2, "TFLG2"}, {vb::reg::PACTL, "PACTL"},   {vb::reg::PACNT, "PACNT"},
            {vb::reg::SPCR, "SPCR"},   {vb::reg::SPSR, "SPSR"},     {vb::reg::SPDR, "SPDR"},
            {vb::reg::BAUD, "BAUD"},   {vb::reg::SCCR1, "SCCR1"},   {vb::reg::SCCR2, "SCCR2"},
            {vb::reg::SCSR, "SCSR"},   {vb::reg::SCDR, "SCDR"},     {vb::reg::ADCTL, "ADCTL"},
            {vb::reg::ADR1, "ADR1"},   {vb::reg::ADR4, "ADR4"},     {vb::reg::BPROT, "BPROT"},
            {vb::reg::OPTION, "OPTION"}, {vb::reg::COPRST, "COPRST"}, {vb::reg::PPROG, "PPROG"},
            {vb::reg::HPRIO, "HPRIO"}, {vb::reg::INIT, "INIT"},     {vb::reg::TEST1, "TEST1"},
            {vb::reg::CONFIG, "CONFIG"}};
        std::map<quint8, QString> ours;
        int next = 0;
        for (const BlockRegister &r : registerBlock()) {
            QVERIFY2(r.offset >= next, r.name);   // in order, no two on one byte
            next = r.offset + r.size;
            ours[r.offset] = QString::fromLatin1(r.name);
        }
        QVERIFY(next <= kRegisterBlockSize);
        for (const auto &[offset, name] : emulator)
            QCOMPARE(ours[offset], QString::fromLatin1(name));
    }

    // The listing starts at the lowest line start from which decoding lands
    // on PC; a start that passes over PC, or none, gives PC.
    // The RAM view's size from the board's status line.
    void ramSize_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("size");
        QTest::newRow("a1") << "status chip=a1 power=on" << 256;
        QTest::newRow("e9") << "status chip=e9 power=on" << 512;
        QTest::newRow("e1") << "status chip=e1" << 512;
        QTest::newRow("e2") << "status chip=e2" << 256;
        QTest::newRow("no answer") << "" << 256;
        QTest::newRow("another key ending in chip") << "status pcchip=e9" << 256;
    }
    void ramSize()
    {
        QFETCH(QString, status);
        QFETCH(int, size);
        QCOMPARE(ramSizeFromStatus(status), size);
    }

    void listingStart_data()
    {
        QTest::addColumn<QList<quint16>>("lineStarts");
        QTest::addColumn<quint16>("pc");
        QTest::addColumn<quint16>("first");
        QTest::newRow("from the first line") << QList<quint16>{0x8000, 0x8002, 0x8004} << quint16(0x8004)
                                             << quint16(0x8000);
        QTest::newRow("no line map") << QList<quint16>{} << quint16(0x8004) << quint16(0x8004);
        QTest::newRow("an operand as a line start") << QList<quint16>{0x8003} << quint16(0x8004) << quint16(0x8004);
    }
    void listingStart()
    {
        QFETCH(QList<quint16>, lineStarts);
        QFETCH(quint16, pc);
        QFETCH(quint16, first);
        const QList<DisasmRow> rows = disassemblyRows(peekCode, lineMap(lineStarts), pc);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.first().address, first);
        QVERIFY(std::any_of(rows.begin(), rows.end(), [pc](const DisasmRow &r) { return r.address == pc; }));
        // Up to the last byte read, and no further.
        QCOMPARE(rows.last().address, quint16(0x8008));
        QCOMPARE(rows.last().bytes, QByteArray("\x20\xF6"));
    }

    // A row tells its source line where the map has one.
    void rowSource()
    {
        const QList<DisasmRow> rows = disassemblyRows(peekCode, lineMap({0x8000, 0x8002, 0x8004}), 0x8002);
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[1].text, QString("CMPA #$CE"));
        QCOMPARE(rows[1].source, (SourceLine{QStringLiteral("/src/prog.asm"), 2}));
        QCOMPARE(rows[4].source, (SourceLine{QStringLiteral("/src/prog.asm"), 3}));
    }
};

QTEST_MAIN(TestDebugView)
#include "tst_debugview.moc"

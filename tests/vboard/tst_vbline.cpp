// The SCI on its wires: timing from the E clock, what a receiver makes of a
// character sent at another speed or format, and the flag-clearing sequences.

#include "hc11regs.h"
#include "sci.h"

#include <QTest>

using namespace vb;

namespace {

struct Line {
    Wire rxd;
    Wire txd;
    Sci sci{rxd, txd};
    uint64_t now = 0;

    explicit Line(uint8_t baud)
    {
        sci.reset(0);
        sci.write(reg::BAUD, baud, 0);
        sci.write(reg::SCCR2, bits::TE | bits::RE, 0);
    }
    uint8_t scsr() { return sci.read(reg::SCSR, now); }
    uint8_t scdr() { return sci.read(reg::SCDR, now); }
    // Polls like a program would, every 20 E cycles, until `until`; each
    // character as two hex digits, "!" after one with a framing error.
    QString receiveAll(uint64_t until)
    {
        QStringList got;
        for (; now < until; now += 20) {
            const uint8_t s = scsr();
            if (s & bits::RDRF) {
                const uint8_t c = scdr();
                got << QString::asprintf("%02X", c) + ((s & bits::FE) ? QStringLiteral("!") : QString());
            }
        }
        return got.join(QLatin1Char(' '));
    }
};

LineFormat pcFormat(int baud, int dataBits = 8, Parity parity = Parity::None)
{
    LineFormat f;
    f.bitTime = bitTimeOf(baud);
    f.dataBits = uint8_t(dataBits);
    f.parity = parity;
    return f;
}

} // namespace

class TestVBoardLine : public QObject {
    Q_OBJECT

private slots:
    // Expectations worked out by sampling the sender's waveform by hand at
    // the receiver's bit centres (see the comments on the rows).
    void receiveFromPc_data()
    {
        QTest::addColumn<int>("pcBaud");
        QTest::addColumn<int>("pcDataBits");
        QTest::addColumn<int>("pcParity");
        QTest::addColumn<int>("baudRegister");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("received");
        QTest::addColumn<int>("garbled");

        // 9600 against the SCI's 9615 is well inside the tolerance.
        QTest::newRow("9600 into 9615") << 9600 << 8 << 0 << 0x30 << 0xA5 << "A5" << 0;
        QTest::newRow("1200 into 1202") << 1200 << 8 << 0 << 0x33 << 0x3C << "3C" << 0;
        // A 1200-baud 0xFF seen at 7812: bits 0-5 sampled inside the long
        // start bit, 6 and 7 in the data: the boot ROM's speed test.
        QTest::newRow("1200 into 7812") << 1200 << 8 << 0 << 0x22 << 0xFF << "C0" << 1;
        // Slow into fast: 0x00 keeps the line low past the stop sample.
        QTest::newRow("1200 into 9600, 0x00") << 1200 << 8 << 0 << 0x30 << 0x00 << "00!" << 1;
        QTest::newRow("1200 into 9600, 0xFF") << 1200 << 8 << 0 << 0x30 << 0xFF << "80" << 1;
        // Fast into slow: the start-bit check lands on data bit 2; if it is
        // high the start is false and, with no later falling edge, nothing comes.
        QTest::newRow("9600 into 1200, 0xFE") << 9600 << 8 << 0 << 0x33 << 0xFE << "" << 1;
        QTest::newRow("9600 into 1200, 0x41") << 9600 << 8 << 0 << 0x33 << 0x41 << "FF" << 1;
        // Formats: the parity bit lands where the SCI wants its stop bit.
        QTest::newRow("8E1, parity 1") << 9600 << 8 << int(Parity::Even) << 0x30 << 0x01 << "01" << 0;
        QTest::newRow("8E1, parity 0") << 9600 << 8 << int(Parity::Even) << 0x30 << 0x03 << "03!" << 1;
        QTest::newRow("7N1: stop read as bit 7") << 9600 << 7 << 0 << 0x30 << 0x41 << "C1" << 1;
    }

    void receiveFromPc()
    {
        QFETCH(int, pcBaud);
        QFETCH(int, pcDataBits);
        QFETCH(int, pcParity);
        QFETCH(int, baudRegister);
        QFETCH(int, value);
        QFETCH(QString, received);
        QFETCH(int, garbled);

        Line line{uint8_t(baudRegister)};
        const LineFormat f = pcFormat(pcBaud, pcDataBits, Parity(pcParity));
        line.rxd.send(1000, f.bitTime, f, uint16_t(value));
        QCOMPARE(line.receiveAll(1000 + 40'000), received);
        QCOMPARE(line.sci.garbled, uint64_t(garbled));
    }

    // At 9615 baud a bit is 208 E cycles: RDRF comes with the stop-bit sample.
    void receiveTiming()
    {
        Line line(0x30);
        line.rxd.send(1000, 208, pcFormat(9615), 0x5A);
        line.now = 1000 + 9 * 208 + 103;
        QVERIFY(!(line.scsr() & bits::RDRF));
        line.now = 1000 + 9 * 208 + 104;
        QVERIFY(line.scsr() & bits::RDRF);
        QCOMPARE(line.scdr(), uint8_t(0x5A));
    }

    // TDR goes to the shift register at once when it is idle; a second
    // character waits in TDR (TDRE clear) for the first to go out, 2080 E later.
    void transmitTiming()
    {
        Line line(0x30);
        line.now = 5000;
        line.sci.sync(line.now); // the enable's idle preamble has gone out
        QVERIFY(line.scsr() & bits::TC);
        line.sci.write(reg::SCDR, 0x11, line.now);
        QCOMPARE(line.scsr() & (bits::TDRE | bits::TC), int(bits::TDRE));
        line.sci.write(reg::SCDR, 0x22, line.now);
        QCOMPARE(line.scsr() & bits::TDRE, 0);
        line.now = 5000 + 2079;
        QCOMPARE(line.scsr() & bits::TDRE, 0);
        line.now = 5000 + 2080;
        QCOMPARE(line.scsr() & (bits::TDRE | bits::TC), int(bits::TDRE));
        line.now = 5000 + 2 * 2080;
        QCOMPARE(line.scsr() & (bits::TDRE | bits::TC), int(bits::TDRE | bits::TC));

        // The PC at the same speed gets both; at 1200 baud it gets neither right.
        for (int pcBaud : {9600, 1200}) {
            UartReceiver pc(line.txd);
            QString got;
            while (auto c = pc.next(40'000, pcFormat(pcBaud)))
                got += QString::asprintf("%02X%s ", c->value, c->clean ? "" : "?");
            QCOMPARE(got, pcBaud == 9600 ? QStringLiteral("11 22 ") : QStringLiteral("FF? "));
        }
    }

    // RDRF clears only by an SCSR read that saw it, then an SCDR read.
    void rdrfClearing()
    {
        Line line(0x30);
        line.rxd.send(100, 208, pcFormat(9615), 0x01);
        line.now = 3000;
        QCOMPARE(line.scdr(), uint8_t(0x01));
        QVERIFY(line.scsr() & bits::RDRF); // SCDR alone did not clear it
        QCOMPARE(line.scdr(), uint8_t(0x01));
        QVERIFY(!(line.scsr() & bits::RDRF));
    }

    // Writing SCDR without reading SCSR first leaves TDRE set: a program
    // that does not poll overwrites the character still waiting in TDR.
    void tdreClearing()
    {
        Line line(0x30);
        line.now = 5000;
        line.sci.sync(line.now);
        for (uint8_t c : {0x31, 0x32, 0x33})
            line.sci.write(reg::SCDR, c, line.now);
        QVERIFY(line.sci.peek(reg::SCSR) & bits::TDRE);
        line.sci.sync(40'000);
        UartReceiver pc(line.txd);
        QString got;
        while (auto c = pc.next(40'000, pcFormat(9600)))
            got += QChar(c->value);
        QCOMPARE(got, QStringLiteral("13"));
    }

    // A character that completes while RDRF is still set is lost and sets OR.
    void overrun()
    {
        Line line(0x30);
        const LineFormat f = pcFormat(9615);
        line.rxd.send(100, 208, f, 0x41);
        line.rxd.send(0, 208, f, 0x42); // right behind the first
        line.rxd.send(0, 208, f, 0x43);
        line.now = 100 + 3 * 2080;
        const uint8_t s = line.scsr();
        QCOMPARE(s & (bits::RDRF | bits::OR), int(bits::RDRF | bits::OR));
        QCOMPARE(line.scdr(), uint8_t(0x41));
        QCOMPARE(line.sci.overruns, uint64_t(2));
        QCOMPARE(line.scsr() & (bits::RDRF | bits::OR), 0);
    }
};

QTEST_GUILESS_MAIN(TestVBoardLine)
#include "tst_vbline.moc"

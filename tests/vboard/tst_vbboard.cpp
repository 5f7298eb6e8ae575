// The board around the CPU: what answers each address, the EEPROM and
// CONFIG programming rules, the 28C256, the timer, the watchdog, the boot
// ROM's download and the reset by the PC's speed switch; and what sets the
// E-series chips apart.

#include "hc11asm.h"
#include "hc11regs.h"
#include "vbrig.h"

#include <QTest>

using namespace vb;
using vbtest::Rig;

namespace {

constexpr uint16_t kEeprom = 0xB600;

// Chip-relative copy of a program assembled for 0xE000, with its reset and
// COP vectors pointing at its start, for the code memory.
QByteArray codeImage(const QString &source, QString *error)
{
    const QByteArray program = vbtest::assemble(source, 0xE000, 0x1000, error);
    if (program.isEmpty())
        return {};
    QByteArray image(0x8000, '\xFF');
    image.replace(0x6000, program.size(), program);
    for (int vector : {0x7FFA, 0x7FFE}) {
        image[vector] = '\xE0';
        image[vector + 1] = '\x00';
    }
    return image;
}

void loadCode(Board &board, const QByteArray &image)
{
    std::copy(image.begin(), image.end(), board.codeMemory().data.begin());
}

// Special test mode: expanded bus, boot ROM out of the way.
void expand(Rig &rig)
{
    rig.setReg(reg::HPRIO, uint8_t((rig.reg(reg::HPRIO) | bits::MDA) & ~bits::RBOOT));
}

} // namespace

class TestVBoardBoard : public QObject {
    Q_OBJECT

private slots:
    void memoryMap_data()
    {
        QTest::addColumn<int>("init");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("config");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("source");

        // Out of reset in bootstrap mode: single chip plus the boot ROM.
        QTest::newRow("register") << 0x01 << false << 0x0D << 0x103C << "register";
        QTest::newRow("internal RAM") << 0x01 << false << 0x0D << 0x0080 << "ram";
        QTest::newRow("boot ROM vectors") << 0x01 << false << 0x0D << 0xBFFE << "bootrom";
        QTest::newRow("single chip has no bus") << 0x01 << false << 0x0D << 0x8000 << "nothing";
        QTest::newRow("EEPROM when EEON") << 0x01 << false << 0x0D << 0xB7FF << "eeprom";
        QTest::newRow("no EEPROM without EEON") << 0x01 << true << 0x0C << 0xB600 << "rom";
        QTest::newRow("EEPROM hides code memory") << 0x01 << true << 0x0D << 0xB600 << "eeprom";
        QTest::newRow("board RAM above internal") << 0x01 << true << 0x0D << 0x0100 << "extram";
        QTest::newRow("internal RAM hides board RAM") << 0x01 << true << 0x0D << 0x00FF << "ram";
        QTest::newRow("code memory") << 0x01 << true << 0x0D << 0xFFFE << "rom";
        QTest::newRow("boot ROM area external after RBOOT=0") << 0x01 << true << 0x0D << 0xBFC0 << "rom";
        // INIT = 0x00: registers over the first 64 bytes of RAM.
        QTest::newRow("registers win over RAM") << 0x00 << false << 0x0D << 0x003C << "register";
        QTest::newRow("RAM above the registers") << 0x00 << false << 0x0D << 0x0040 << "ram";
        QTest::newRow("moved registers free 0x1000") << 0x00 << true << 0x0D << 0x103C << "extram";
        // INIT = 0x21: RAM at 0x2000.
        QTest::newRow("RAM moved") << 0x21 << true << 0x0D << 0x2010 << "ram";
        QTest::newRow("old RAM place is board RAM") << 0x21 << true << 0x0D << 0x0010 << "extram";
    }

    void memoryMap()
    {
        QFETCH(int, init);
        QFETCH(bool, expanded);
        QFETCH(int, config);
        QFETCH(int, address);
        QFETCH(QString, source);

        Rig rig;
        rig.board.eeprom().configCell = uint8_t(config);
        rig.board.powerOn();
        // Each possible source holds a different value at every address.
        rig.board.eeprom().array.fill(0xEE);
        rig.board.codeMemory().data.fill(0xC0);
        rig.board.externalRam().fill(0xBA);
        rig.board.internalRam().fill(0x1A);
        if (expanded)
            expand(rig);
        rig.setReg(reg::INIT, uint8_t(init));

        const QMap<QString, int> expected{{"register", rig.board.hprio()},
                                          {"ram", 0x1A},
                                          {"bootrom", 0xBF},
                                          {"nothing", 0xFF},
                                          {"eeprom", 0xEE},
                                          {"rom", 0xC0},
                                          {"extram", 0xBA}};
        QCOMPARE(int(rig.board.read(uint16_t(address))), expected.value(source));
    }

    // HPRIO: the mode bits change only in the special modes, SMOD only to 0.
    void modeSwitches()
    {
        Rig rig;
        rig.board.powerOn();
        QCOMPARE(rig.board.hprio(), uint8_t(0xC5));
        QCOMPARE(rig.board.cpu().vectorBase, uint16_t(0xBFC0));
        expand(rig);
        QCOMPARE(rig.board.hprio(), uint8_t(0x65));
        rig.setReg(reg::HPRIO, 0x25); // SMOD -> 0: normal expanded
        QCOMPARE(rig.board.hprio(), uint8_t(0x25));
        QCOMPARE(rig.board.cpu().vectorBase, uint16_t(0xFFC0));
        rig.setReg(reg::HPRIO, 0xE5); // no way back, MDA and RBOOT frozen
        QCOMPARE(rig.board.hprio(), uint8_t(0x25));
    }

    void eepromProgramming_data()
    {
        QTest::addColumn<QList<int>>("sequence"); // PPROG values, -1 = write the target
        QTest::addColumn<int>("target");           // offset, or -1 for CONFIG
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("offset");           // the byte to check afterwards
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("early");

        const QList<int> program{0x02, -1, 0x03};
        const QList<int> byteErase{0x16, -1, 0x17};
        const QList<int> rowErase{0x0E, -1, 0x0F};
        const QList<int> bulkErase{0x06, -1, 0x07};
        QTest::newRow("program clears bits") << program << 5 << 0x50 << 20'000 << 5 << 0x55 << 0x50 << 0;
        QTest::newRow("program cannot set bits") << program << 5 << 0x0F << 20'000 << 5 << 0xF0 << 0x00 << 0;
        QTest::newRow("program ended early") << program << 5 << 0x00 << 19'999 << 5 << 0xFF << 0xFF << 1;
        QTest::newRow("EPGM with EELAT at once") << QList<int>{-1, 0x03} << 5 << 0x00 << 20'000 << 5 << 0xFF << 0xFF << 0;
        QTest::newRow("write without EELAT") << QList<int>{-1} << 5 << 0x00 << 0 << 5 << 0xFF << 0xFF << 0;
        QTest::newRow("byte erase") << byteErase << 5 << 0x00 << 20'000 << 5 << 0x00 << 0xFF << 0;
        QTest::newRow("byte erase spares neighbour") << byteErase << 5 << 0x00 << 20'000 << 6 << 0x00 << 0x00 << 0;
        QTest::newRow("row erase") << rowErase << 0x23 << 0x00 << 20'000 << 0x2F << 0x00 << 0xFF << 0;
        QTest::newRow("row erase spares next row") << rowErase << 0x23 << 0x00 << 20'000 << 0x30 << 0x00 << 0x00 << 0;
        QTest::newRow("bulk erase") << bulkErase << 0x100 << 0x00 << 20'000 << 0x1FF << 0x00 << 0xFF << 0;
        QTest::newRow("erase ended early") << bulkErase << 0x100 << 0x00 << 10'000 << 0x1FF << 0x00 << 0x00 << 1;
        QTest::newRow("CONFIG program") << program << -1 << 0x0B << 20'000 << -1 << 0x0F << 0x0B << 0;
        QTest::newRow("CONFIG erase") << byteErase << -1 << 0x00 << 20'000 << -1 << 0x00 << 0x0F << 0;
        QTest::newRow("bulk erase spares CONFIG") << bulkErase << 0x100 << 0x00 << 20'000 << -1 << 0x0D << 0x0D << 0;
    }

    void eepromProgramming()
    {
        QFETCH(QList<int>, sequence);
        QFETCH(int, target);
        QFETCH(int, data);
        QFETCH(int, wait);
        QFETCH(int, offset);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, early);

        Rig rig;
        rig.board.eeprom().array.fill(uint8_t(offset >= 0 ? before : 0x00));
        rig.board.eeprom().configCell = uint8_t(offset < 0 ? before : 0x0D);
        rig.board.powerOn();
        const uint16_t address = target < 0 ? uint16_t(0x1000 + reg::CONFIG) : uint16_t(kEeprom + target);
        for (int i = 0; i < sequence.size(); ++i) {
            if (i > 0)
                rig.pass(10);
            if (sequence[i] < 0)
                rig.board.write(address, uint8_t(data));
            else
                rig.setReg(reg::PPROG, uint8_t(sequence[i]));
        }
        rig.pass(uint64_t(wait)); // from the last PPROG write: the pulse
        rig.setReg(reg::PPROG, 0x00);

        const int cell = offset < 0 ? rig.board.eeprom().configCell : rig.board.read(uint16_t(kEeprom + offset));
        QCOMPARE(cell, after);
        QCOMPARE(rig.board.stats().eepromEarlyEnds, uint64_t(early));
    }

    // With EELAT=1 the array cannot be read: the value is wrong and counted.
    void eepromReadWhileLatched()
    {
        Rig rig;
        rig.board.eeprom().array.fill(0x3C);
        rig.board.powerOn();
        rig.setReg(reg::PPROG, 0x02);
        QVERIFY(rig.board.read(kEeprom + 7) != 0x3C);
        QVERIFY(rig.board.read(kEeprom + 8) != 0x3C);
        rig.setReg(reg::PPROG, 0x00);
        QCOMPARE(rig.board.read(kEeprom + 7), uint8_t(0x3C));
        QCOMPARE(rig.board.stats().eepromLatchedReads, uint64_t(2));
    }

    // A new CONFIG value shows in the register only after the next reset;
    // EEON=0 then removes the EEPROM from the map.
    void configTakesEffectAtReset()
    {
        Rig rig;
        rig.board.powerOn();
        QCOMPARE(rig.reg(reg::CONFIG), uint8_t(0x0D));
        rig.setReg(reg::PPROG, 0x02);
        rig.setReg(reg::CONFIG, 0x0C);
        rig.setReg(reg::PPROG, 0x03);
        rig.pass(20'000);
        rig.setReg(reg::PPROG, 0x00);
        QCOMPARE(rig.board.eeprom().configCell, uint8_t(0x0C));
        QCOMPARE(rig.reg(reg::CONFIG), uint8_t(0x0D));
        QCOMPARE(rig.board.read(kEeprom), uint8_t(0xFF));
        rig.board.reset();
        QCOMPARE(rig.reg(reg::CONFIG), uint8_t(0x0C));
        QCOMPARE(rig.board.read(kEeprom), uint8_t(0xFF)); // now nothing: single chip, no EEPROM
        rig.board.eeprom().array.fill(0x00);
        QCOMPARE(rig.board.read(kEeprom), uint8_t(0xFF));
    }

    void pageWrite_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("gap");           // E cycles between byte loads
        QTest::addColumn<int>("stored");        // bytes that reach the memory
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("ignored");

        QTest::newRow("whole page, loop speed") << 64 << 21 << 64 << 1 << 0;
        QTest::newRow("within the 150 us window") << 8 << 300 << 8 << 1 << 0;
        QTest::newRow("window missed") << 8 << 301 << 1 << 1 << 7;
    }

    void pageWrite()
    {
        QFETCH(int, count);
        QFETCH(int, gap);
        QFETCH(int, stored);
        QFETCH(int, pages);
        QFETCH(int, ignored);

        Rig rig;
        rig.board.powerOn();
        expand(rig);
        const uint16_t base = 0xC040;
        for (int i = 0; i < count; ++i) {
            rig.board.write(uint16_t(base + i), uint8_t(i));
            rig.pass(uint64_t(gap));
        }
        // While the part writes, every read is status: bit 7 inverted, bit 6 toggling.
        const uint8_t last = uint8_t(stored - 1);
        const uint8_t first = rig.board.read(uint16_t(base + stored - 1));
        const uint8_t second = rig.board.read(uint16_t(base + stored - 1));
        QCOMPARE(first & 0x80, ~last & 0x80);
        QCOMPARE((first ^ second) & 0x40, 0x40);
        rig.pass(301);
        rig.board.write(uint16_t(base + 63), 0x00); // ignored: the write cycle runs
        rig.pass(10'000);
        for (int i = 0; i < 64; ++i)
            QCOMPARE(int(rig.board.read(uint16_t(base + i))), i < stored ? i : 0xFF);
        QCOMPARE(rig.board.stats().romPagesWritten, uint64_t(pages));
        QCOMPARE(rig.board.stats().romWritesWhileBusy, uint64_t(ignored + 1));
    }

    void timerPrescaler_data()
    {
        QTest::addColumn<int>("pr");
        QTest::addColumn<int>("divider");
        QTest::newRow("E/1") << 0 << 1;
        QTest::newRow("E/4") << 1 << 4;
        QTest::newRow("E/8") << 2 << 8;
        QTest::newRow("E/16") << 3 << 16;
    }

    void timerPrescaler()
    {
        QFETCH(int, pr);
        QFETCH(int, divider);
        Rig rig;
        rig.board.powerOn();
        const uint64_t start = rig.board.now();
        rig.setReg(reg::TMSK2, uint8_t(pr));
        rig.pass(1600);
        const uint8_t high = rig.reg(reg::TCNTH);
        const uint16_t tcnt = uint16_t(high << 8 | rig.reg(reg::TCNTL));
        QCOMPARE(int(tcnt), int((rig.board.now() - start) / uint64_t(divider)));
        QCOMPARE(rig.reg(reg::TFLG2) & bits::TOF, 0);
        rig.pass(uint64_t(65536) * uint64_t(divider));
        QCOMPARE(rig.reg(reg::TFLG2) & bits::TOF, int(bits::TOF));
        rig.setReg(reg::TFLG2, bits::TOF); // write 1 to clear
        QCOMPARE(rig.reg(reg::TFLG2) & bits::TOF, 0);
    }

    void copWatchdog_data()
    {
        QTest::addColumn<int>("config");
        QTest::addColumn<bool>("serviced");
        QTest::addColumn<bool>("resets");

        QTest::newRow("disabled by NOCOP") << 0x0D << false << false;
        QTest::newRow("enabled, never serviced") << 0x09 << false << true;
        QTest::newRow("enabled, serviced") << 0x09 << true << false;
    }

    // A program in code memory, normal expanded mode (run jumper); the
    // watchdog times out after 2^15 E cycles with CR = 0.
    void copWatchdog()
    {
        QFETCH(int, config);
        QFETCH(bool, serviced);
        QFETCH(bool, resets);

        QString error;
        const QByteArray image = codeImage(QStringLiteral(R"(
        .globl _start
_start: ldx #0x1000
loop:   ldy #1000       ; 7 E per pass: 7000 E between services
wait:   dey
        bne wait
        %1
        bra loop
)").arg(serviced ? QStringLiteral("ldaa #0x55\n staa 0x3a,x\n ldaa #0xaa\n staa 0x3a,x") : QString()),
                                           &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        Rig rig({Jumper::Run});
        rig.board.eeprom().configCell = uint8_t(config);
        loadCode(rig.board, image);
        rig.board.powerOn();
        rig.pass(200'000);
        QCOMPARE(rig.board.stats().copResets > 0, resets);
    }

    // In the special modes TEST1.DISR keeps the watchdog off unless the
    // board is told to let CONFIG decide there too.
    void copInSpecialModes_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::newRow("DISR set out of reset") << false;
        QTest::newRow("forced on") << true;
    }

    void copInSpecialModes()
    {
        QFETCH(bool, forced);
        BoardOptions options;
        options.copInSpecialModes = forced;
        Rig rig(options);
        rig.board.eeprom().configCell = 0x09;
        rig.board.powerOn();
        // A loader that never services the watchdog: BRA * at 0x0000.
        rig.host.setSpeed(1200);
        QByteArray loader(256, '\xFF');
        loader[0] = '\x20';
        loader[1] = '\xFE';
        rig.host.send(QByteArray(1, '\xFF') + loader);
        QVERIFY(rig.awaitReceived(256));
        rig.pass(100'000);
        QCOMPARE(rig.board.stats().copResets > 0, forced);
    }

    void bootFirstCharacter_data()
    {
        QTest::addColumn<int>("pcBaud");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("baudRegister");
        QTest::addColumn<int>("startPc");

        QTest::newRow("0xFF at 1200") << 1200 << 0xFF << 0x33 << 0x0000;
        QTest::newRow("0xFF at 7812") << 7812 << 0xFF << 0x22 << 0x0000;
        QTest::newRow("break: run the EEPROM") << 7812 << 0x00 << 0x22 << int(kEeprom);
    }

    // The download, then the CPU at the start address with the SCI still at
    // the download speed. Each loader here is BRA * so the PC stays put.
    void bootFirstCharacter()
    {
        QFETCH(int, pcBaud);
        QFETCH(int, first);
        QFETCH(int, baudRegister);
        QFETCH(int, startPc);

        Rig rig;
        rig.board.eeprom().array[0] = 0x20; // BRA * in the EEPROM too
        rig.board.eeprom().array[1] = 0xFE;
        rig.board.powerOn();
        rig.host.pcFormat.bitTime = bitTimeOf(pcBaud);
        QByteArray loader(256, '\0');
        for (int i = 0; i < 256; ++i)
            loader[i] = char(255 - i);
        loader[0] = '\x20';
        loader[1] = '\xFE';
        rig.host.send(QByteArray(1, char(first)) + (startPc == 0 ? loader : QByteArray()));
        if (startPc == 0) {
            QVERIFY(rig.awaitReceived(256));
            QCOMPARE(rig.host.received, loader);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.board.internalRam().data()), 256), loader);
        }
        rig.pass(50'000);
        QVERIFY(!rig.board.inBootRom());
        QCOMPARE(int(rig.board.cpu().r.pc), startPc);
        QCOMPARE(int(rig.reg(reg::BAUD)), baudRegister);
        QCOMPARE(rig.board.hprio(), uint8_t(0xC5));
        QCOMPARE(rig.board.stats().garbledRx, 0u);
    }

    // What answers an address on each chip, out of reset in bootstrap mode
    // (single chip plus the boot ROM) or after the loaders' switch to the
    // expanded bus.
    void chipMemoryMap_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("config");   // -1: the chip's factory value
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("source");

        QTest::newRow("a1: factory CONFIG") << "a1" << -1 << false << 0x103F << "0D";
        QTest::newRow("e1: factory CONFIG") << "e1" << -1 << false << 0x103F << "0D";
        QTest::newRow("e9: factory CONFIG") << "e9" << -1 << false << 0x103F << "0F";
        QTest::newRow("e2: factory CONFIG, all eight bits") << "e2" << -1 << false << 0x103F << "FF";
        QTest::newRow("a1: no BPROT") << "a1" << -1 << false << 0x1035 << "00";
        QTest::newRow("e9: BPROT all set out of reset") << "e9" << -1 << false << 0x1035 << "1F";
        QTest::newRow("e2: BPROT all set out of reset") << "e2" << -1 << false << 0x1035 << "1F";
        QTest::newRow("a1: 256 bytes RAM") << "a1" << -1 << true << 0x0100 << "extram";
        QTest::newRow("e1: 512 bytes RAM") << "e1" << -1 << true << 0x01FF << "ram";
        QTest::newRow("e2: 256 bytes RAM") << "e2" << -1 << true << 0x0100 << "extram";
        QTest::newRow("e9: ROM in bootstrap mode") << "e9" << -1 << false << 0xD000 << "rom:20";
        QTest::newRow("e9: ROM over the code memory") << "e9" << -1 << true << 0xD001 << "rom:FE";
        QTest::newRow("e9: ROM's reset vector") << "e9" << -1 << true << 0xFFFE << "rom:D0";
        QTest::newRow("e9: below the ROM") << "e9" << -1 << true << 0xCFFF << "code";
        QTest::newRow("e9: ROMON clear") << "e9" << 0x0D << true << 0xD000 << "code";
        QTest::newRow("e1: ROM off as shipped") << "e1" << -1 << true << 0xFFFE << "code";
        QTest::newRow("e1: same die, ROMON set") << "e1" << 0x0F << true << 0xD000 << "rom:20";
        QTest::newRow("a1: ROMON changes nothing") << "a1" << 0x0F << true << 0xD000 << "code";
        QTest::newRow("e9: EEPROM at B600") << "e9" << -1 << true << 0xB7FF << "eeprom";
        QTest::newRow("e2: EEPROM at F800") << "e2" << -1 << true << 0xF800 << "eeprom";
        QTest::newRow("e2: EEPROM to FFFF") << "e2" << -1 << true << 0xFFFF << "eeprom";
        QTest::newRow("e2: nothing at B600") << "e2" << -1 << true << 0xB600 << "code";
        QTest::newRow("e2: EEPROM moved by EE3..0") << "e2" << 0xBF << true << 0xB800 << "eeprom";
        QTest::newRow("e2: moved away from F800") << "e2" << 0xBF << true << 0xF800 << "code";
        QTest::newRow("e2: EEON clear") << "e2" << 0xFE << true << 0xF800 << "code";
    }

    void chipMemoryMap()
    {
        QFETCH(QString, chip);
        QFETCH(int, config);
        QFETCH(bool, expanded);
        QFETCH(int, address);
        QFETCH(QString, source);

        BoardOptions options;
        options.chip = *chipByName(chip.toStdString());
        Rig rig(options);
        if (config >= 0)
            rig.board.eeprom().configCell = uint8_t(config);
        rig.board.powerOn();
        rig.board.eeprom().array.fill(0xEE);
        rig.board.codeMemory().data.fill(0xC0);
        rig.board.externalRam().fill(0xBA);
        rig.board.internalRam().fill(0x1A);
        if (expanded)
            expand(rig);

        const QMap<QString, int> sources{{"ram", 0x1A}, {"eeprom", 0xEE}, {"code", 0xC0}, {"extram", 0xBA}};
        const int expected = source.startsWith(QLatin1String("rom:")) ? source.mid(4).toInt(nullptr, 16)
                             : sources.contains(source)                ? sources.value(source)
                                                                       : source.toInt(nullptr, 16);
        QCOMPARE(int(rig.board.read(uint16_t(address))), expected);
    }

    // The boot ROM's download on each chip: how many bytes it takes, whether
    // an idle line ends it, where a break sends the CPU.
    void chipBootDownload_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("first");    // the first character, at 1200 baud
        QTest::addColumn<int>("count");    // bytes after it
        QTest::addColumn<bool>("started"); // the CPU runs once the line has been idle 40 ms
        QTest::addColumn<int>("startPc");

        QTest::newRow("a1: 100 bytes wait for the rest") << "a1" << 0xFF << 100 << false << 0;
        QTest::newRow("a1: 256 bytes start") << "a1" << 0xFF << 256 << true << 0x0000;
        QTest::newRow("e1: 100 bytes, then idle") << "e1" << 0xFF << 100 << true << 0x0000;
        QTest::newRow("e9: 0xFF alone runs the RAM") << "e9" << 0xFF << 0 << true << 0x0000;
        QTest::newRow("e9: 512 bytes fill the RAM") << "e9" << 0xFF << 512 << true << 0x0000;
        QTest::newRow("e2: 100 bytes wait for the rest") << "e2" << 0xFF << 100 << false << 0;
        QTest::newRow("a1: break runs B600") << "a1" << 0x00 << 0 << true << 0xB600;
        QTest::newRow("e9: break runs B600") << "e9" << 0x00 << 0 << true << 0xB600;
        QTest::newRow("e2: break runs its EEPROM at F800") << "e2" << 0x00 << 0 << true << 0xF800;
    }

    void chipBootDownload()
    {
        QFETCH(QString, chip);
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(bool, started);
        QFETCH(int, startPc);

        BoardOptions options;
        options.chip = *chipByName(chip.toStdString());
        Rig rig(options);
        // BRA * wherever the CPU may start, so that it stays put.
        rig.board.eeprom().array[0] = 0x20;
        rig.board.eeprom().array[1] = 0xFE;
        rig.board.internalRam().fill(0x00);
        rig.board.internalRam()[0] = 0x20;
        rig.board.internalRam()[1] = 0xFE;
        rig.board.powerOn();
        QByteArray bytes(count, '\0');
        for (int i = 0; i < count; ++i)
            bytes[i] = char(i < 2 ? (i == 0 ? 0x20 : 0xFE) : i * 7);
        // A break is a 0x00 with the line low through its stop bit: sent at
        // the chip's 7812 baud so it arrives as one.
        rig.host.pcFormat.bitTime = bitTimeOf(first == 0x00 ? 7812 : 1200);
        rig.host.send(QByteArray(1, char(first)));
        rig.host.pcFormat.bitTime = bitTimeOf(1200);
        rig.host.send(bytes);
        QVERIFY(rig.awaitReceived(count));
        rig.pass(80'000); // 40 ms: more than four characters at 1200 baud
        QCOMPARE(!rig.board.inBootRom(), started);
        if (!started)
            return;
        QCOMPARE(int(rig.board.cpu().r.pc), startPc);
        if (startPc == 0)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.board.internalRam().data()), count), bytes);
        QCOMPARE(rig.board.stats().garbledRx, 0u);
    }

    // BPROT on the E parts: out of reset every block and CONFIG are
    // protected; bits clear in the special modes (or the first 64 cycles of
    // a normal one) and can always be set.
    void chipBprot_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("bprot");  // written first; -1: left as after reset
        QTest::addColumn<int>("target"); // EEPROM offset, or -1 for CONFIG
        QTest::addColumn<bool>("takes");

        QTest::newRow("a1: nothing to clear") << "a1" << -1 << 0x000 << true;
        QTest::newRow("e9: protected after reset") << "e9" << -1 << 0x000 << false;
        QTest::newRow("e9: CONFIG protected after reset") << "e9" << -1 << -1 << false;
        QTest::newRow("e9: cleared") << "e9" << 0x00 << 0x100 << true;
        QTest::newRow("e9: CONFIG with PTCON clear") << "e9" << 0x0F << -1 << true;
        QTest::newRow("e9: BPRT0 spares the rest") << "e9" << 0x01 << 0x020 << true;
        QTest::newRow("e9: BPRT3 guards the top") << "e9" << 0x08 << 0x1FF << false;
        QTest::newRow("e2: protected after reset") << "e2" << -1 << 0x7FF << false;
        QTest::newRow("e2: cleared") << "e2" << 0x00 << 0x7FF << true;
    }

    void chipBprot()
    {
        QFETCH(QString, chip);
        QFETCH(int, bprot);
        QFETCH(int, target);
        QFETCH(bool, takes);

        BoardOptions options;
        options.chip = *chipByName(chip.toStdString());
        Rig rig(options);
        rig.board.powerOn();
        const uint8_t config = rig.reg(reg::CONFIG);
        if (bprot >= 0)
            rig.setReg(reg::BPROT, uint8_t(bprot));
        const uint16_t base = eepromBase(rig.board.chip(), config);
        const uint16_t address = target < 0 ? uint16_t(0x1000 + reg::CONFIG) : uint16_t(base + target);
        rig.setReg(reg::PPROG, 0x02);
        rig.board.write(address, 0x00);
        rig.setReg(reg::PPROG, 0x03);
        rig.pass(20'000);
        rig.setReg(reg::PPROG, 0x00);
        const int cell = target < 0 ? rig.board.eeprom().configCell : rig.board.eeprom().array[size_t(target)];
        QCOMPARE(cell == 0x00, takes);
        QCOMPARE(rig.board.stats().eepromProtected, uint64_t(takes ? 0 : 1));
    }

    // In a normal mode BPROT's bits clear only in the first 64 cycles.
    void chipBprotTimeProtected()
    {
        BoardOptions options;
        options.chip = Chip::E9;
        options.jumper = Jumper::Run;
        Rig rig(options);
        rig.board.powerOn();
        rig.pass(64);
        rig.setReg(reg::BPROT, 0x00);
        QCOMPARE(rig.reg(reg::BPROT), uint8_t(0x1F));
        rig.board.reset();
        rig.setReg(reg::BPROT, 0x00);
        QCOMPARE(rig.reg(reg::BPROT), uint8_t(0x00));
        rig.setReg(reg::BPROT, 0x10);
        QCOMPARE(rig.reg(reg::BPROT), uint8_t(0x10));
    }

    void speedSwitchReset_data()
    {
        QTest::addColumn<bool>("bootJumper");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("resets");

        QTest::newRow("boot: 9600 to 1200") << true << 9600 << 1200 << 1;
        QTest::newRow("boot: 1200 written again") << true << 1200 << 1200 << 1;
        QTest::newRow("boot: 1200 to 9600") << true << 1200 << 9600 << 0;
        QTest::newRow("run: 9600 to 1200") << false << 9600 << 1200 << 0;
    }

    void speedSwitchReset()
    {
        QFETCH(bool, bootJumper);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, resets);

        Rig rig({bootJumper ? Jumper::Boot : Jumper::Run});
        rig.board.powerOn();
        rig.host.setSpeed(from);
        rig.pass(1000);
        const uint64_t before = rig.board.stats().resets;
        rig.host.setSpeed(to);
        rig.pass(1000);
        QCOMPARE(rig.board.stats().resets - before, uint64_t(resets));
    }

    void interrupts_data()
    {
        QTest::addColumn<int>("vector");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("acknowledge");
        QTest::addColumn<QByteArray>("fromPc");
        QTest::addColumn<int>("cycles");
        QTest::addColumn<int>("count");

        QTest::newRow("timer overflow") << 0xFFDE << "ldaa #0x80\n staa 0x24,x" << "ldaa #0x80\n staa 0x25,x"
                                        << QByteArray() << 5 * 65536 + 2000 << 5;
        QTest::newRow("real-time interrupt") << 0xFFF0 << "ldaa #0x40\n staa 0x24,x" << "ldaa #0x40\n staa 0x25,x"
                                             << QByteArray() << 10 * 8192 + 500 << 10;
        QTest::newRow("SCI receive") << 0xFFD6 << "ldaa #0x30\n staa 0x2b,x\n ldaa #0x2c\n staa 0x2d,x"
                                     << "ldaa 0x2e,x\n ldaa 0x2f,x" << QByteArray("abc") << 20'000 << 3;
    }

    // Each interrupt counts itself in RAM at 0x80 and acknowledges its flag.
    void interrupts()
    {
        QFETCH(int, vector);
        QFETCH(QString, setup);
        QFETCH(QString, acknowledge);
        QFETCH(QByteArray, fromPc);
        QFETCH(int, cycles);
        QFETCH(int, count);

        QString error;
        QByteArray image = codeImage(QStringLiteral("\t.globl _start\n_start: ldx #0x1000\n lds #0xff\n clr *0x80\n"
                                                    "%1\n cli\nloop: bra loop\n"
                                                    " .org 0x100, 0xff\nisr: inc *0x80\n%2\n rti\n")
                                         .arg(setup, acknowledge),
                                     &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        image[vector - 0x8000] = '\xE1'; // isr at 0xE100
        image[vector - 0x8000 + 1] = '\x00';
        Rig rig({Jumper::Run});
        loadCode(rig.board, image);
        rig.board.powerOn();
        rig.host.send(fromPc);
        rig.pass(uint64_t(cycles));
        QCOMPARE(int(rig.board.read(0x0080)), count);
    }

    // The board may stop emulating (idle() true) only when nothing can change
    // without the PC: a loop that changes nothing, not one that counts; with
    // the watchdog on, only one that serves it often enough on every pass.
    void idleDetection_data()
    {
        QTest::addColumn<QString>("loop");
        QTest::addColumn<bool>("watchdog");
        QTest::addColumn<bool>("idle");

        const QString serve = QStringLiteral(" ldab #0x55\n stab 0x3a,x\n comb\n stab 0x3a,x\n");
        QTest::newRow("polls RDRF") << "rx: brclr 0x2e,x #0x20 rx" << false << true;
        QTest::newRow("polls with a time-out count") << "rx: dey\n beq out\n brclr 0x2e,x #0x20 rx" << false << false;
        QTest::newRow("polls and counts in RAM") << "rx: inc *0x80\n brclr 0x2e,x #0x20 rx" << false << false;
        QTest::newRow("polls and reads the timer") << "rx: ldd 0x0e,x\n brclr 0x2e,x #0x20 rx" << false << false;
        QTest::newRow("branches to itself") << "rx: bra rx" << false << true;
        QTest::newRow("waits for an interrupt") << "rx: wai" << false << true;
        QTest::newRow("delay loop") << "rx: dey\n bne rx\n bra rx" << false << false;
        QTest::newRow("watchdog on, polls without serving it") << "rx: brclr 0x2e,x #0x20 rx" << true << false;
        QTest::newRow("watchdog on, only arms it") << "rx: ldab #0x55\n stab 0x3a,x\n brclr 0x2e,x #0x20 rx" << true
                                                   << false;
        QTest::newRow("watchdog on, served on each poll") << "rx:" + serve + " brclr 0x2e,x #0x20 rx" << true << true;
        QTest::newRow("watchdog on, served through a call")
            << " lds #0xff\nrx: jsr cop\n brclr 0x2e,x #0x20 rx\n bra out\ncop:" + serve + " rts" << true << true;
        // First poll 7,000 E after a service (the transmitter's preamble
        // has gone out); then 35,000 E per pass, the service 15,000 E into
        // it: the passes match, and the watchdog runs out 12,768 E into the
        // second.
        QTest::newRow("watchdog on, served less often than its period")
            << serve + " ldy #1000\n bra d2\nrx: ldy #2143\nd1: dey\n bne d1\n" + serve
                   + " ldy #2857\nd2: dey\n bne d2\n brclr 0x2e,x #0x20 rx"
            << true << false;
    }

    void idleDetection()
    {
        QFETCH(QString, loop);
        QFETCH(bool, watchdog);
        QFETCH(bool, idle);
        QString error;
        const QByteArray image = codeImage(QStringLiteral("\t.globl _start\n_start: ldx #0x1000\n ldy #0\n"
                                                          " ldaa #0x30\n staa 0x2b,x\n ldaa #0x0c\n staa 0x2d,x\n"
                                                          "%1\nout: bra out\n")
                                               .arg(loop),
                                           &error);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        Rig rig({Jumper::Run});
        rig.board.eeprom().configCell = watchdog ? 0x09 : 0x0D;
        loadCode(rig.board, image);
        rig.board.powerOn();
        // Looked at as often as the tool would: once taken for idle, the
        // board would not run on.
        bool everIdle = false;
        for (int i = 0; i < 120; ++i) {
            rig.pass(1000);
            everIdle = everIdle || rig.board.idle();
        }
        QCOMPARE(everIdle, idle);
        QCOMPARE(rig.board.idle(), idle);
    }
};

QTEST_GUILESS_MAIN(TestVBoardBoard)
#include "tst_vbboard.moc"

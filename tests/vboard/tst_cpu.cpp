// Instruction semantics of the CPU core, one table per instruction family.
//
// A row is: code bytes (hex, loaded at $C000), a setup and an expectation.
// Setup and expectation use the same words:
//   A= B= D= X= Y= S= PC= cc=   register values in hex
//   f=HNZVC                     the H N Z V C flags that are set (the rest clear)
//   m1234=ABCD                  bytes in memory from that address
//   cyc=N                       E cycles of the steps (expectation only)
//   steps=N                     instructions to run (setup only; default 1)
// Unless set, the CPU starts with CCR $D0 (S, X, I set), SP $01FF, PC $C000.

#include "tst_cpu_machine.h"

#include <QtTest>

using namespace vbtest;

namespace {

struct Word {
    QString key;
    QString value;
};

QList<Word> parseWords(const QString &text)
{
    QList<Word> words;
    for (const QString &w : text.split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = w.indexOf('=');
        words.append({w.left(eq), w.mid(eq + 1)});
    }
    return words;
}

uint8_t flagBits(const QString &letters)
{
    static const QString order = "HNZVC";
    static const uint8_t bits[] = {vb::ccr::H, vb::ccr::N, vb::ccr::Z, vb::ccr::V, vb::ccr::C};
    uint8_t v = 0;
    for (QChar ch : letters)
        v |= bits[order.indexOf(ch)];
    return v;
}

QString flagLetters(uint8_t ccr)
{
    QString s;
    for (auto [bit, letter] : {std::pair{vb::ccr::H, 'H'}, {vb::ccr::N, 'N'}, {vb::ccr::Z, 'Z'},
                               {vb::ccr::V, 'V'}, {vb::ccr::C, 'C'}})
        if (ccr & bit)
            s += QChar(letter);
    return s;
}

constexpr uint8_t kFlagMask = vb::ccr::H | vb::ccr::N | vb::ccr::Z | vb::ccr::V | vb::ccr::C;

QString hex(unsigned v, int digits) { return QString("%1").arg(v, digits, 16, QChar('0')).toUpper(); }

void applySetup(Machine &m, const QString &setup, int &steps)
{
    vb::Regs &r = m.cpu.r;
    for (const Word &w : parseWords(setup)) {
        const unsigned v = w.value.toUInt(nullptr, 16);
        if (w.key == "A") r.a = uint8_t(v);
        else if (w.key == "B") r.b = uint8_t(v);
        else if (w.key == "D") r.setD(uint16_t(v));
        else if (w.key == "X") r.x = uint16_t(v);
        else if (w.key == "Y") r.y = uint16_t(v);
        else if (w.key == "S") r.sp = uint16_t(v);
        else if (w.key == "PC") r.pc = uint16_t(v);
        else if (w.key == "cc") r.ccr = uint8_t(v);
        else if (w.key == "f") r.ccr = uint8_t((r.ccr & ~kFlagMask) | flagBits(w.value));
        else if (w.key == "steps") steps = w.value.toInt();
        else if (w.key.startsWith('m')) m.loadHex(uint16_t(w.key.mid(1).toUInt(nullptr, 16)), w.value);
        else qFatal("bad setup word %s", qPrintable(w.key));
    }
}

// The machine's state in the words (and order) of the expectation.
QString describe(const Machine &m, const QString &expect, int cycles)
{
    const vb::Regs &r = m.cpu.r;
    QStringList out;
    for (const Word &w : parseWords(expect)) {
        QString v;
        if (w.key == "A") v = hex(r.a, 2);
        else if (w.key == "B") v = hex(r.b, 2);
        else if (w.key == "D") v = hex(r.d(), 4);
        else if (w.key == "X") v = hex(r.x, 4);
        else if (w.key == "Y") v = hex(r.y, 4);
        else if (w.key == "S") v = hex(r.sp, 4);
        else if (w.key == "PC") v = hex(r.pc, 4);
        else if (w.key == "cc") v = hex(r.ccr, 2);
        else if (w.key == "f") v = flagLetters(r.ccr);
        else if (w.key == "cyc") v = QString::number(cycles);
        else if (w.key.startsWith('m')) {
            const auto at = uint16_t(w.key.mid(1).toUInt(nullptr, 16));
            for (int i = 0; i < w.value.size() / 2; ++i)
                v += hex(m.bus.mem[uint16_t(at + i)], 2);
        } else qFatal("bad expect word %s", qPrintable(w.key));
        out << w.key + '=' + v;
    }
    return out.join(' ');
}

QString normalized(const QString &expect)
{
    QStringList out;
    for (const Word &w : parseWords(expect))
        out << w.key + '=' + (w.key == "f" ? flagLetters(flagBits(w.value)) : w.value.toUpper());
    return out.join(' ');
}

void columns()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expect");
}

void row(const char *name, const QString &code, const char *setup, const char *expect)
{
    QTest::newRow(name) << QString(code).remove(' ') << QString(setup) << QString(expect);
}

void runRow()
{
    QFETCH(QString, code);
    QFETCH(QString, setup);
    QFETCH(QString, expect);
    Machine m;
    m.cpu.r.pc = 0xC000;
    m.cpu.r.sp = 0x01FF;
    m.loadHex(0xC000, code);
    int steps = 1;
    applySetup(m, setup, steps);
    int cycles = 0;
    for (int i = 0; i < steps; ++i)
        cycles += m.cpu.step();
    QCOMPARE(describe(m, expect, cycles), normalized(expect));
}

} // namespace

class TestCpu : public QObject {
    Q_OBJECT
private slots:
    void loadsStores_data()
    {
        columns();
        row("LDAA imm negative", "86 80", "f=ZVC", "A=80 f=NC cyc=2 PC=C002");
        row("LDAA imm zero", "86 00", "A=55", "A=00 f=Z");
        row("LDAA dir", "96 40", "m40=7F", "A=7F f= cyc=3");
        row("LDAB ext", "F6 12 34", "m1234=55", "B=55 cyc=4 PC=C003");
        row("LDAA ,X offset is unsigned", "A6 FF", "X=0001 m0100=42", "A=42 cyc=4");
        row("LDAB ,X wraps at 64K", "E6 20", "X=FFF0 m0010=99", "B=99 f=N");
        row("LDAA ,Y", "18 A6 05", "Y=2000 m2005=81", "A=81 f=N cyc=5 PC=C003");
        row("LDD ext", "FC 12 34", "m1234=8001", "D=8001 f=N cyc=5");
        row("LDD ,Y", "18 EC 00", "Y=2000 m2000=0000 f=NV", "D=0000 f=Z cyc=6");
        row("LDX imm", "CE 7F FF", "", "X=7FFF f= cyc=3");
        row("LDX ,Y", "CD EE 10", "Y=2000 m2010=0000", "X=0000 f=Z cyc=6");
        row("LDY imm", "18 CE AB CD", "", "Y=ABCD f=N cyc=4 PC=C004");
        row("LDY ,X", "1A EE 02", "X=3000 m3002=1234", "Y=1234 cyc=6");
        row("LDY dir", "18 DE 40", "m40=0102", "Y=0102 cyc=5");
        row("LDS imm", "8E 01 00", "", "S=0100 cyc=3");
        row("LDS ,Y", "18 AE 00", "Y=2000 m2000=8000", "S=8000 f=N cyc=6");
        row("STAA dir keeps C", "97 40", "A=00 f=NVC", "m40=00 f=ZC cyc=3");
        row("STAB ,Y", "18 E7 01", "B=80 Y=2000", "m2001=80 f=N cyc=5");
        row("STD ,X", "ED 00", "D=8000 X=2000", "m2000=8000 f=N cyc=5");
        row("STD dir at $FF carries into $0100", "DD FF", "D=1234", "m00FF=1234");
        row("STX ,Y", "CD EF 01", "X=FFFF Y=2000", "m2001=FFFF f=N cyc=6");
        row("STY ext", "18 FF 12 34", "Y=4321", "m1234=4321 cyc=6");
        row("STY ,X", "1A EF 00", "Y=0000 X=2000 m2000=FFFF", "m2000=0000 f=Z cyc=6");
        row("STS dir", "9F 40", "S=01FF", "m40=01FF cyc=4");
        row("TAB", "16", "A=80 f=VC", "B=80 f=NC cyc=2");
        row("TBA", "17", "B=00", "A=00 f=Z");
        row("CLRA", "4F", "A=55 f=NVC", "A=00 f=Z");
        row("CLR ext", "7F 12 34", "m1234=FF", "m1234=00 f=Z cyc=6");
    }
    void loadsStores() { runRow(); }

    void arithmetic_data()
    {
        columns();
        row("ADDA half carry and overflow", "8B 01", "A=7F", "A=80 f=HNV");
        row("ADDA carry and overflow", "8B 80", "A=80", "A=00 f=ZVC");
        row("ADDA carry, half carry", "8B 01", "A=FF", "A=00 f=HZC");
        row("ADDA clears old flags", "8B 01", "A=01 f=HNZVC", "A=02 f=");
        row("ADDB half carry only", "CB 08", "B=08", "B=10 f=H");
        row("ADCA carry in", "89 00", "A=7F f=C", "A=80 f=HNV");
        row("ADCA carry in wraps", "89 00", "A=FF f=C", "A=00 f=HZC");
        row("ADCB no carry in", "C9 0F", "B=F0", "B=FF f=N");
        row("ABA", "1B", "A=0F B=01", "A=10 f=H cyc=2");
        row("SUBA borrow", "80 01", "A=00", "A=FF f=NC");
        row("SUBA overflow", "80 01", "A=80", "A=7F f=V");
        row("SUBA overflow and borrow", "80 FF", "A=7F", "A=80 f=NVC");
        row("SUBA keeps H", "80 05", "A=05 f=H", "A=00 f=HZ");
        row("SBCA borrow in", "82 00", "A=00 f=C", "A=FF f=NC");
        row("SBCA borrow in overflow", "82 00", "A=80 f=C", "A=7F f=V");
        row("SBCB equal with borrow", "C2 10", "B=11 f=C", "B=00 f=Z");
        row("SBA", "10", "A=10 B=20", "A=F0 f=NC");
        row("CBA keeps A", "11", "A=20 B=20", "A=20 f=Z");
        row("CMPA unsigned lower", "81 20", "A=10", "A=10 f=NC");
        row("CMPB overflow", "C1 7F", "B=80", "B=80 f=V");
        row("CMPA ,Y", "18 A1 00", "A=01 Y=2000 m2000=01", "f=Z cyc=5");
        row("NEGA zero", "40", "A=00 f=NVC", "A=00 f=Z");
        row("NEGA $80", "40", "A=80", "A=80 f=NVC");
        row("NEGB one", "50", "B=01", "B=FF f=NC");
        row("NEG ,X", "60 00", "X=2000 m2000=02", "m2000=FE f=NC cyc=6");
        row("INCA overflow keeps C", "4C", "A=7F f=C", "A=80 f=NVC");
        row("INCB wraps, no carry", "5C", "B=FF", "B=00 f=Z");
        row("INC ,Y", "18 6C 00", "Y=2000 m2000=00", "m2000=01 f= cyc=7");
        row("DECA overflow", "4A", "A=80", "A=7F f=V");
        row("DECB wraps keeps C", "5A", "B=00 f=C", "B=FF f=NC");
        row("DEC ext", "7A 12 34", "m1234=01", "m1234=00 f=Z cyc=6");
        row("ADDD overflow", "C3 00 01", "D=7FFF", "D=8000 f=NV cyc=4");
        row("ADDD carry keeps H", "C3 00 01", "D=FFFF f=H", "D=0000 f=HZC");
        row("ADDD ,Y", "18 E3 00", "D=0100 Y=2000 m2000=0F00", "D=1000 f= cyc=7");
        row("SUBD borrow", "83 00 01", "D=0000", "D=FFFF f=NC cyc=4");
        row("SUBD overflow", "B3 12 34", "D=8000 m1234=0001", "D=7FFF f=V cyc=6");
        row("TSTA clears V and C", "4D", "A=80 f=VC", "A=80 f=N");
        row("TST ext zero", "7D 12 34", "m1234=00 f=NC", "f=Z cyc=6");
        row("COMA", "43", "A=55 f=V", "A=AA f=NC");
        row("COM ,X to zero", "63 00", "X=2000 m2000=FF", "m2000=00 f=ZC");
        row("ANDA keeps C", "84 0F", "A=F0 f=VC", "A=00 f=ZC");
        row("ORAB", "CA 80", "B=01", "B=81 f=N");
        row("EORA", "88 FF", "A=FF", "A=00 f=Z");
        row("BITA keeps A", "85 80", "A=C0", "A=C0 f=N");
        row("BITB ,Y zero", "18 E5 00", "B=0F Y=2000 m2000=F0", "B=0F f=Z cyc=5");
    }
    void arithmetic() { runRow(); }

    void shiftsRotates_data()
    {
        columns();
        // V is N xor C after the shift.
        row("ASLA out of bit 7", "48", "A=80", "A=00 f=ZVC");
        row("ASLA into bit 7", "48", "A=40", "A=80 f=NV");
        row("ASLA both", "48", "A=C0", "A=80 f=NC");
        row("ASRA keeps sign", "47", "A=81", "A=C0 f=NC");
        row("ASRB to zero", "57", "B=01", "B=00 f=ZVC");
        row("LSRA to zero", "44", "A=01", "A=00 f=ZVC");
        row("LSRB clears N", "54", "B=80 f=N", "B=40 f=");
        row("RORA carry into bit 7", "46", "A=01 f=C", "A=80 f=NC");
        row("RORA carry in only", "46", "A=00 f=C", "A=80 f=NV");
        row("ROLA out of bit 7", "49", "A=80", "A=00 f=ZVC");
        row("ROLB carry in", "59", "B=00 f=C", "B=01 f=");
        row("ROR ,X", "66 00", "X=2000 m2000=02 f=C", "m2000=81 f=NV cyc=6");
        row("ASL ext", "78 12 34", "m1234=81", "m1234=02 f=VC cyc=6");
        row("LSR ,Y", "18 64 00", "Y=2000 m2000=03", "m2000=01 f=VC cyc=7");
        row("ROL ,Y", "18 69 00", "Y=2000 m2000=40 f=C", "m2000=81 f=NV cyc=7");
        row("ASR ext", "77 12 34", "m1234=80", "m1234=C0 f=NV cyc=6");
        row("LSRD to zero", "04", "D=0001", "D=0000 f=ZVC cyc=3");
        row("LSRD across bytes", "04", "D=0100 f=N", "D=0080 f=");
        row("ASLD out of bit 15", "05", "D=8000", "D=0000 f=ZVC cyc=3");
        row("ASLD into bit 15", "05", "D=4080", "D=8100 f=NV");
        row("ASLD both", "05", "D=C000", "D=8000 f=NC");
    }
    void shiftsRotates() { runRow(); }

    void bitOps_data()
    {
        columns();
        row("BSET dir", "14 40 81", "m40=10", "m40=91 f=N cyc=6 PC=C003");
        row("BSET ,X keeps C", "1C 05 01", "X=2000 m2005=00 f=VC", "m2005=01 f=C cyc=7");
        row("BSET ,Y", "18 1C 05 80", "Y=2000 m2005=01", "m2005=81 f=N cyc=8 PC=C004");
        row("BCLR dir to zero", "15 40 FF", "m40=FF", "m40=00 f=Z cyc=6");
        row("BCLR ,X", "1D 00 0C", "X=2000 m2000=2C", "m2000=20 f= cyc=7");
        row("BCLR ,Y", "18 1D 00 80", "Y=2000 m2000=81", "m2000=01 cyc=8");
        row("BRSET dir taken", "12 40 81 10", "m40=83", "PC=C014 cyc=6");
        row("BRSET dir one bit clear", "12 40 81 10", "m40=01", "PC=C004");
        row("BRSET ,X backward", "1E 05 80 FC", "X=2000 m2005=80", "PC=C000 cyc=7");
        row("BRSET ,Y", "18 1E 05 80 02", "Y=2000 m2005=FF", "PC=C007 cyc=8");
        row("BRSET empty mask always", "12 40 00 10", "m40=00", "PC=C014");
        row("BRCLR dir taken", "13 40 81 10", "m40=7E", "PC=C014 cyc=6");
        row("BRCLR dir one bit set", "13 40 81 10", "m40=80", "PC=C004");
        row("BRCLR ,X keeps flags", "1F 2E 80 F0", "X=1000 m102E=00 f=NZVC", "PC=BFF4 f=NZVC cyc=7");
        row("BRCLR ,Y not taken", "18 1F 00 01 10", "Y=2000 m2000=01", "PC=C005 cyc=8");
    }
    void bitOps() { runRow(); }

    void branches_data()
    {
        columns();
        struct B {
            const char *name;
            const char *op;
            const char *taken;
            const char *notTaken;
        };
        // Flags that take each branch, and flags that do not.
        const B table[] = {
            {"BRA", "20", "f=", nullptr},       {"BRN", "21", nullptr, "f=NZVC"},
            {"BHI", "22", "f=", "f=C"},         {"BHI Z", "22", "f=N", "f=Z"},
            {"BLS", "23", "f=Z", "f=NV"},       {"BLS C", "23", "f=C", "f="},
            {"BCC", "24", "f=NZV", "f=C"},      {"BCS", "25", "f=C", "f=NZV"},
            {"BNE", "26", "f=NVC", "f=Z"},      {"BEQ", "27", "f=Z", "f=NVC"},
            {"BVC", "28", "f=NZC", "f=V"},      {"BVS", "29", "f=V", "f=NZC"},
            {"BPL", "2A", "f=ZVC", "f=N"},      {"BMI", "2B", "f=N", "f=ZVC"},
            {"BGE", "2C", "f=NV", "f=N"},       {"BGE plain", "2C", "f=", "f=V"},
            {"BLT", "2D", "f=N", "f=NV"},       {"BLT V", "2D", "f=V", "f="},
            {"BGT", "2E", "f=NV", "f=ZNV"},     {"BGT N", "2E", "f=", "f=N"},
            {"BLE", "2F", "f=Z", "f=NV"},       {"BLE N", "2F", "f=N", "f=C"},
        };
        for (const B &b : table) {
            const QString code = QString(b.op) + "10";
            if (b.taken)
                row(qPrintable(QString(b.name) + " taken"), code, b.taken, "PC=C012 cyc=3");
            if (b.notTaken)
                row(qPrintable(QString(b.name) + " not taken"), code, b.notTaken, "PC=C002 cyc=3");
        }
        row("BRA backward to itself", "20 FE", "", "PC=C000");
        row("BNE farthest back", "26 80", "", "PC=BF82");
        // Signed and unsigned views of the same comparison: $80 vs $7F.
        row("CMPA $80,$7F BHI", "81 7F 22 10", "A=80 steps=2", "PC=C014");
        row("CMPA $80,$7F BGT", "81 7F 2E 10", "A=80 steps=2", "PC=C004");
        row("CMPA $80,$7F BLT", "81 7F 2D 10", "A=80 steps=2", "PC=C014");
        row("CMPA $7F,$80 BLO", "81 80 25 10", "A=7F steps=2", "PC=C014");
        row("CPX $8000,$7FFF BGE", "8C 7F FF 2C 10", "X=8000 steps=2", "PC=C005");
        row("CPX $8000,$7FFF BHS", "8C 7F FF 24 10", "X=8000 steps=2", "PC=C015");
    }
    void branches() { runRow(); }

    void stack_data()
    {
        columns();
        row("PSHA", "36", "A=AB", "m01FF=AB S=01FE cyc=3");
        row("PSHB", "37", "B=CD S=0100", "m0100=CD S=00FF cyc=3");
        row("PULA", "32", "S=01FE m01FF=12 f=NZ", "A=12 S=01FF f=NZ cyc=4");
        row("PULB", "33", "S=01FE m01FF=CD", "B=CD S=01FF cyc=4");
        row("PSHX low byte first", "3C", "X=1234", "m01FE=1234 S=01FD cyc=4");
        row("PSHY", "18 3C", "Y=ABCD", "m01FE=ABCD S=01FD cyc=5");
        row("PULX", "38", "S=01FD m01FE=BEEF", "X=BEEF S=01FF cyc=5");
        row("PULY", "18 38", "S=01FD m01FE=ABCD", "Y=ABCD S=01FF cyc=6");
        row("JSR ext", "BD 20 00", "", "PC=2000 S=01FD m01FE=C003 cyc=6");
        row("JSR dir", "9D 40", "", "PC=0040 m01FE=C002 cyc=5");
        row("JSR ,X", "AD 10", "X=2000", "PC=2010 m01FE=C002 cyc=6");
        row("JSR ,Y", "18 AD 10", "Y=2000", "PC=2010 m01FE=C003 cyc=7");
        row("BSR", "8D 10", "", "PC=C012 S=01FD m01FE=C002 cyc=6");
        row("BSR back", "8D FE", "", "PC=C000 m01FE=C002");
        row("RTS", "39", "S=01FD m01FE=1234", "PC=1234 S=01FF cyc=5");
        row("JMP ext", "7E 12 34", "", "PC=1234 S=01FF cyc=3");
        row("JMP ,X", "6E 10", "X=2000", "PC=2010 cyc=3");
        row("JMP ,Y", "18 6E 10", "Y=2000", "PC=2010 cyc=4");
        row("SWI stacks everything", "3F",
            "A=11 B=22 X=3344 Y=5566 cc=C5 mFFF6=2000",
            "PC=2000 S=01F6 m01F7=C5221133445566C001 cc=D5 cyc=14");
        row("RTI restores everything", "3B",
            "S=01F6 m01F7=C5221133445566C001 cc=D0",
            "PC=C001 S=01FF A=11 B=22 X=3344 Y=5566 cc=C5 cyc=12");
        row("RTI cannot set X", "3B", "S=01F6 m01F7=D0221133445566C001 cc=80",
            "cc=90");
        row("RTI clears X", "3B", "S=01F6 m01F7=80221133445566C001 cc=D0", "cc=80");
        row("SWI then RTI", "3F 01", "mFFF6=C010 mC010=3B A=5A cc=C9 steps=3",
            "PC=C002 A=5A cc=C9 S=01FF cyc=28");
        row("TSX", "30", "S=01FF", "X=0200 cyc=3");
        row("TSY", "18 30", "S=00FF", "Y=0100 cyc=4");
        row("TXS", "35", "X=0200", "S=01FF cyc=3");
        row("TYS", "18 35", "Y=0000", "S=FFFF cyc=4");
        row("INS", "31", "S=FFFF f=Z", "S=0000 f=Z cyc=3");
        row("DES", "34", "S=0000", "S=FFFF f= cyc=3");
    }
    void stack() { runRow(); }

    void indexArithmetic_data()
    {
        columns();
        row("ABX unsigned B", "3A", "X=00FF B=FF f=NZVC", "X=01FE f=NZVC cyc=3");
        row("ABY wraps", "18 3A", "Y=FFFF B=02", "Y=0001 cyc=4");
        row("INX wraps to zero, only Z", "08", "X=FFFF f=NVC", "X=0000 f=NZVC cyc=3");
        row("INX clears Z", "08", "X=0000 f=Z", "X=0001 f=");
        row("DEX to zero", "09", "X=0001", "X=0000 f=Z cyc=3");
        row("INY", "18 08", "Y=7FFF f=Z", "Y=8000 f= cyc=4");
        row("DEY to zero", "18 09", "Y=0001", "Y=0000 f=Z cyc=4");
        row("XGDX", "8F", "D=1234 X=ABCD f=NZ", "D=ABCD X=1234 f=NZ cyc=3");
        row("XGDY", "18 8F", "D=1234 Y=ABCD", "D=ABCD Y=1234 cyc=4");
        row("CPX imm equal", "8C 12 34", "X=1234", "X=1234 f=Z cyc=4");
        row("CPX overflow", "8C 00 01", "X=8000", "f=V");
        row("CPX borrow", "9C 40", "X=0000 m40=0001", "f=NC cyc=5");
        row("CPX ,Y", "CD AC 00", "X=0001 Y=2000 m2000=0002", "f=NC cyc=7");
        row("CPY imm", "18 8C 00 01", "Y=0002", "f= cyc=5");
        row("CPY ,X", "1A AC 00", "Y=8000 X=2000 m2000=0001", "f=V cyc=7");
        row("CPY ext", "18 BC 12 34", "Y=1234 m1234=1234", "f=Z cyc=7");
        row("CPD imm", "1A 83 80 00", "D=7FFF", "D=7FFF f=NVC cyc=5");
        row("CPD dir", "1A 93 40", "D=0000 m40=0000", "f=Z cyc=6");
        row("CPD ,X", "1A A3 00", "D=1000 X=2000 m2000=0FFF", "f= cyc=7");
        row("CPD ,Y", "CD A3 00", "D=0FFF Y=2000 m2000=1000", "f=NC cyc=7");
        row("CPD ext", "1A B3 12 34", "D=FFFF m1234=0001", "f=N cyc=7");
    }
    void indexArithmetic() { runRow(); }

    void mulDiv_data()
    {
        columns();
        row("MUL largest", "3D", "A=FF B=FF f=NZV", "D=FE01 f=NZV cyc=10");
        row("MUL C from bit 7 of B", "3D", "A=0C B=0B", "D=0084 f=C");
        row("MUL by zero", "3D", "A=00 B=FF f=C", "D=0000 f=");
        row("IDIV", "02", "D=0007 X=0002 f=VC", "X=0003 D=0001 f= cyc=41");
        row("IDIV keeps N", "02", "D=FFFF X=0001 f=N", "X=FFFF D=0000 f=N");
        row("IDIV zero quotient", "02", "D=0001 X=0002", "X=0000 D=0001 f=Z");
        row("IDIV by zero", "02", "D=1234 X=0000 f=ZV", "X=FFFF f=C");
        row("FDIV one half", "03", "D=0001 X=0002", "X=8000 D=0000 f= cyc=41");
        row("FDIV thirds", "03", "D=0001 X=0003", "X=5555 D=0001 f=");
        row("FDIV zero numerator", "03", "D=0000 X=0005 f=VC", "X=0000 D=0000 f=Z");
        row("FDIV overflow", "03", "D=0002 X=0002", "X=FFFF f=V");
        row("FDIV by zero", "03", "D=0000 X=0000", "X=FFFF f=VC");
        row("FDIV largest", "03", "D=FFFE X=FFFF", "X=FFFE D=FFFE f=");
    }
    void mulDiv() { runRow(); }

    void daa_data()
    {
        columns();
        row("DAA low digit", "19", "A=0A", "A=10 f= cyc=2");
        row("DAA half carry", "19", "A=12 f=H", "A=18 f=H");
        row("DAA high digit", "19", "A=A0", "A=00 f=ZC");
        row("DAA both digits", "19", "A=9A", "A=00 f=ZC");
        row("DAA carry in", "19", "A=30 f=C", "A=90 f=NC");
        row("DAA no change", "19", "A=45", "A=45 f=");
    }
    void daa() { runRow(); }

    // ADDA then DAA (and ADCA then DAA) over every pair of BCD bytes gives the
    // decimal sum and carry.
    void daaAllBcdSums()
    {
        Machine m;
        QStringList wrong;
        for (int carryIn = 0; carryIn < 2; ++carryIn) {
            for (int x = 0; x < 100; ++x) {
                for (int y = 0; y < 100; ++y) {
                    const int bx = (x / 10) << 4 | x % 10, by = (y / 10) << 4 | y % 10;
                    QByteArray code("\x89\x00\x19", 3); // ADCA #by, DAA
                    code[1] = char(by);
                    m.load(0xC000, code);
                    m.cpu.r.pc = 0xC000;
                    m.cpu.r.a = uint8_t(bx);
                    m.cpu.r.ccr = uint8_t(0xD0 | carryIn);
                    m.cpu.step();
                    m.cpu.step();
                    const int sum = x + y + carryIn;
                    const int want = (sum % 100 / 10) << 4 | sum % 10;
                    const bool carry = m.cpu.r.ccr & vb::ccr::C;
                    if (m.cpu.r.a != want || carry != (sum >= 100))
                        wrong << QString("%1+%2+%3").arg(x).arg(y).arg(carryIn);
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(' ')));
    }

    void ccrRules_data()
    {
        columns();
        row("TAP cannot set X", "06", "A=FF cc=00", "cc=BF cyc=2");
        row("TAP clears X, sets S", "06", "A=80 cc=50", "cc=80");
        row("TPA", "07", "cc=D5 A=00", "A=D5 cc=D5 cyc=2");
        row("CLI", "0E", "cc=D0", "cc=C0 cyc=2");
        row("SEI", "0F", "cc=C0", "cc=D0 cyc=2");
        row("SEC", "0D", "", "f=C cyc=2");
        row("CLC", "0C", "f=NZVC", "f=NZV cyc=2");
        row("SEV", "0B", "", "f=V cyc=2");
        row("CLV", "0A", "f=NZVC", "f=NZC cyc=2");
        row("STOP with S set is a NOP", "CF", "cc=D0", "PC=C001 cc=D0 cyc=2");
    }
    void ccrRules() { runRow(); }

    // Page 0: illegal at 0x41; pages 1-3: prebyte plus undefined second byte.
    void illegalOpcodeTraps_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("cycles");
        QTest::newRow("page 0") << "41" << 14;
        QTest::newRow("TEST outside test mode") << "00" << 14;
        QTest::newRow("STAA immediate") << "87" << 14;
        QTest::newRow("page 2") << "1886" << 15;
        QTest::newRow("page 3") << "1A86" << 15;
        QTest::newRow("page 4") << "CDA6" << 15;
        QTest::newRow("prebyte after prebyte") << "1818" << 15;
    }
    void illegalOpcodeTraps()
    {
        QFETCH(QString, code);
        QFETCH(int, cycles);
        Machine m;
        m.loadHex(0xC000, code);
        m.setWord(0xFFF8, 0x3000);
        m.cpu.r.pc = 0xC000;
        m.cpu.r.sp = 0x01FF;
        m.cpu.r.ccr = 0xC0;
        QCOMPARE(m.cpu.step(), cycles);
        QCOMPARE(m.cpu.r.pc, uint16_t(0x3000));
        QCOMPARE(m.word(0x01FE), uint16_t(0xC000)); // the first byte, prebyte included
        QCOMPARE(m.cpu.r.sp, uint16_t(0x01F6));
        QCOMPARE(m.cpu.r.ccr, uint8_t(0xD0));
    }

    void interruptStacksAndVectors()
    {
        Machine m;
        m.loadHex(0xC000, "01 01");
        m.setWord(0xFFD6, 0x2000);
        m.cpu.r = {0x11, 0x22, 0x3344, 0x5566, 0x01FF, 0xC000, 0xC9};
        int polls = 0;
        int pending = -1;
        m.cpu.pendingInterrupt = [&] { ++polls; return pending; };
        QCOMPARE(m.cpu.step(), 2); // polled, nothing pending
        pending = 0x16;
        QCOMPARE(m.cpu.step(), vb::Cpu::kInterruptCycles);
        QCOMPARE(m.cpu.r.pc, uint16_t(0x2000));
        QCOMPARE(m.cpu.r.sp, uint16_t(0x01F6));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&m.bus.mem[0x01F7]), 9).toHex(),
                 QByteArray("c9221133445566c001"));
        QCOMPARE(m.cpu.r.ccr, uint8_t(0xD9)); // I set, X untouched
        // Masked now: the request stays pending and the handler runs.
        polls = 0;
        m.loadHex(0x2000, "3B");
        QCOMPARE(m.cpu.step(), 12); // RTI
        QCOMPARE(polls, 0);
        QCOMPARE(m.cpu.r.pc, uint16_t(0xC001));
        QCOMPARE(m.cpu.r.ccr, uint8_t(0xC9));
        QCOMPARE(m.cpu.cycles, uint64_t(2 + 14 + 12));
    }

    void xirqPriorityAndMask()
    {
        Machine m;
        m.loadHex(0xC000, "01 01");
        m.setWord(0xBFF4, 0x2400);
        m.setWord(0xBFF2, 0x2200);
        m.cpu.vectorBase = 0xBFC0;
        m.cpu.r.pc = 0xC000;
        m.cpu.r.sp = 0x01FF;
        m.cpu.r.ccr = 0xD0; // X set: XIRQ masked
        m.cpu.pendingInterrupt = [] { return 0x32; };
        m.cpu.xirqLine = true;
        QCOMPARE(m.cpu.step(), 2);
        QCOMPARE(m.cpu.r.pc, uint16_t(0xC001));
        m.cpu.r.ccr = 0x00; // both unmasked: XIRQ wins
        QCOMPARE(m.cpu.step(), vb::Cpu::kInterruptCycles);
        QCOMPARE(m.cpu.r.pc, uint16_t(0x2400));
        QCOMPARE(m.cpu.r.ccr, uint8_t(0x50));
        QCOMPARE(m.bus.mem[0x01F7], uint8_t(0x00)); // the CCR as it was
    }

    void waiPrestacksAndWakes()
    {
        Machine m;
        m.loadHex(0xC000, "3E");
        m.setWord(0xFFF2, 0x2000);
        m.cpu.r.pc = 0xC000;
        m.cpu.r.sp = 0x01FF;
        m.cpu.r.ccr = 0xD0;
        int pending = 0x32;
        m.cpu.pendingInterrupt = [&] { return pending; };
        QCOMPARE(m.cpu.step(), vb::Cpu::kWaiCycles);
        QVERIFY(m.cpu.waiting());
        QCOMPARE(m.cpu.r.sp, uint16_t(0x01F6));
        QCOMPARE(m.word(0x01FE), uint16_t(0xC001));
        // I set: the pending IRQ does not end the wait.
        QCOMPARE(m.cpu.step(), vb::Cpu::kIdleCycles);
        QVERIFY(m.cpu.waiting());
        m.cpu.r.ccr = 0xC0;
        QCOMPARE(m.cpu.step(), vb::Cpu::kWaiVectorCycles);
        QVERIFY(!m.cpu.waiting());
        QCOMPARE(m.cpu.r.pc, uint16_t(0x2000));
        QCOMPARE(m.cpu.r.sp, uint16_t(0x01F6)); // not stacked twice
        QCOMPARE(m.cpu.r.ccr, uint8_t(0xD0));
    }

    void stopAndRecovery_data()
    {
        QTest::addColumn<uint8_t>("ccr");
        QTest::addColumn<bool>("xirq");
        QTest::addColumn<int>("irq");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<uint16_t>("pc");
        QTest::addColumn<uint16_t>("sp");
        QTest::newRow("masked IRQ does not wake") << uint8_t(0x10) << false << 0x32 << true << uint16_t(0xC001) << uint16_t(0x01FF);
        QTest::newRow("IRQ wakes into its handler") << uint8_t(0x00) << false << 0x32 << false << uint16_t(0x2200) << uint16_t(0x01F6);
        QTest::newRow("masked XIRQ continues after STOP") << uint8_t(0x50) << true << -1 << false << uint16_t(0xC001) << uint16_t(0x01FF);
        QTest::newRow("XIRQ wakes into its handler") << uint8_t(0x10) << true << -1 << false << uint16_t(0x2400) << uint16_t(0x01F6);
    }
    void stopAndRecovery()
    {
        QFETCH(uint8_t, ccr);
        QFETCH(bool, xirq);
        QFETCH(int, irq);
        QFETCH(bool, stays);
        QFETCH(uint16_t, pc);
        QFETCH(uint16_t, sp);
        Machine m;
        m.loadHex(0xC000, "CF 01");
        m.setWord(0xFFF2, 0x2200);
        m.setWord(0xFFF4, 0x2400);
        m.cpu.r.pc = 0xC000;
        m.cpu.r.sp = 0x01FF;
        m.cpu.r.ccr = ccr;
        QCOMPARE(m.cpu.step(), 2);
        QVERIFY(m.cpu.stopped());
        QCOMPARE(m.cpu.step(), vb::Cpu::kIdleCycles);
        m.cpu.xirqLine = xirq;
        m.cpu.pendingInterrupt = [irq] { return irq; };
        m.cpu.step();
        QCOMPARE(m.cpu.stopped(), stays);
        QCOMPARE(m.cpu.r.pc, pc);
        QCOMPARE(m.cpu.r.sp, sp);
    }

    void resetUsesVectorBase_data()
    {
        QTest::addColumn<uint16_t>("base");
        QTest::newRow("normal") << uint16_t(0xFFC0);
        QTest::newRow("special") << uint16_t(0xBFC0);
    }
    void resetUsesVectorBase()
    {
        QFETCH(uint16_t, base);
        Machine m;
        m.setWord(0xFFFE, 0xE000);
        m.setWord(0xBFFE, 0xBF40);
        m.loadHex(0xC000, "3E");
        m.cpu.r.pc = 0xC000;
        m.cpu.r.sp = 0x01FF;
        m.cpu.r.ccr = 0x00;
        m.cpu.step(); // WAI
        m.cpu.vectorBase = base;
        m.cpu.reset();
        QCOMPARE(m.cpu.r.pc, m.word(uint16_t(base + 0x3E)));
        QCOMPARE(m.cpu.r.ccr & 0xD0, 0xD0);
        QVERIFY(!m.cpu.waiting());
    }

    // Every opcode once: its E cycles against the manual's opcode map (typed
    // in independently of the CPU's table), and the bytes it consumed against
    // the disassembler's length.
    void cyclesOfEveryOpcode()
    {
        // One string per high nibble; '.' undefined (traps), '-' prebyte.
        // WAI counts its vector fetch once an interrupt ends the wait.
        static const char *const page0[16] = {
            " . 2 41 41 3 3 2 2 3 3 2 2 2 2 2 2",
            " 2 2 6 6 6 6 2 2 - 2 - 2 7 7 7 7",
            " 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3",
            " 3 3 4 4 3 3 3 3 5 5 3 12 4 10 14 14",
            " 2 . . 2 2 . 2 2 2 2 2 . 2 2 . 2",
            " 2 . . 2 2 . 2 2 2 2 2 . 2 2 . 2",
            " 6 . . 6 6 . 6 6 6 6 6 . 6 6 3 6",
            " 6 . . 6 6 . 6 6 6 6 6 . 6 6 3 6",
            " 2 2 2 4 2 2 2 . 2 2 2 2 4 6 3 3",
            " 3 3 3 5 3 3 3 3 3 3 3 3 5 5 4 4",
            " 4 4 4 6 4 4 4 4 4 4 4 4 6 6 5 5",
            " 4 4 4 6 4 4 4 4 4 4 4 4 6 6 5 5",
            " 2 2 2 4 2 2 2 . 2 2 2 2 3 - 3 2",
            " 3 3 3 5 3 3 3 3 3 3 3 3 4 4 4 4",
            " 4 4 4 6 4 4 4 4 4 4 4 4 5 5 5 5",
            " 4 4 4 6 4 4 4 4 4 4 4 4 5 5 5 5",
        };
        static const char *const none = " . . . . . . . . . . . . . . . .";
        static const char *const page18[16] = {
            " . . . . . . . . 4 4 . . . . . .",
            " . . . . . . . . . . . . 8 8 8 8",
            none,
            " 4 . . . . 4 . . 6 . 4 . 5 . . .",
            none, none,
            " 7 . . 7 7 . 7 7 7 7 7 . 7 7 4 7",
            none,
            " . . . . . . . . . . . . 5 . . 4",
            " . . . . . . . . . . . . 6 . . .",
            " 5 5 5 7 5 5 5 5 5 5 5 5 7 7 6 6",
            " . . . . . . . . . . . . 7 . . .",
            " . . . . . . . . . . . . . . 4 .",
            " . . . . . . . . . . . . . . 5 5",
            " 5 5 5 7 5 5 5 5 5 5 5 5 6 6 6 6",
            " . . . . . . . . . . . . . . 6 6",
        };
        static const char *const page1A[16] = {
            none, none, none, none, none, none, none, none,
            " . . . 5 . . . . . . . . . . . .",
            " . . . 6 . . . . . . . . . . . .",
            " . . . 7 . . . . . . . . 7 . . .",
            " . . . 7 . . . . . . . . . . . .",
            none, none,
            " . . . . . . . . . . . . . . 6 6",
            none,
        };
        static const char *const pageCD[16] = {
            none, none, none, none, none, none, none, none, none, none,
            " . . . 7 . . . . . . . . 7 . . .",
            none, none, none,
            " . . . . . . . . . . . . . . 6 6",
            none,
        };
        const char *const *const maps[4] = {page0, page18, page1A, pageCD};

        QStringList wrong;
        int defined = 0;
        for (int page = 0; page < 4; ++page) {
            for (int hi = 0; hi < 16; ++hi) {
                const QStringList cells = QString(maps[page][hi]).split(' ', Qt::SkipEmptyParts);
                QCOMPARE(cells.size(), 16);
                for (int lo = 0; lo < 16; ++lo) {
                    const QString &cell = cells[lo];
                    if (cell == "-")
                        continue;
                    const bool illegal = cell == ".";
                    const int want = illegal ? (page == 0 ? 14 : 15) : cell.toInt();
                    defined += illegal ? 0 : 1;

                    const auto opcode = uint8_t(hi << 4 | lo);
                    Machine m;
                    QByteArray code;
                    if (page)
                        code += char(vb::prebyteOfPage(page));
                    code += char(opcode);
                    code += QByteArray(4, '\0'); // offsets 0: branches land on the next opcode
                    m.load(0xC000, code);
                    m.cpu.r = {0x12, 0x34, 0x4000, 0x4000, 0x01FF, 0xC000, 0xC0};
                    bool armed = false;
                    m.cpu.pendingInterrupt = [&] { return armed ? 0x32 : -1; };
                    int got = m.cpu.step();
                    if (m.cpu.waiting()) {
                        armed = true;
                        got += m.cpu.step();
                    }
                    const vb::Disassembly d =
                        vb::disassemble([&](uint16_t a) { return m.bus.mem[a]; }, 0xC000);
                    const QString name = QString("%1%2 %3")
                                             .arg(page ? hex(vb::prebyteOfPage(page), 2) + ":" : "")
                                             .arg(hex(opcode, 2))
                                             .arg(QString::fromStdString(d.text));
                    if (got != want)
                        wrong << QString("%1: %2 cycles, expected %3").arg(name).arg(got).arg(want);
                    const QString mnemonic = QString::fromStdString(d.text).section(' ', 0, 0);
                    const bool jumps = illegal || QStringList{"JMP", "JSR", "RTS", "RTI", "SWI", "WAI"}.contains(mnemonic);
                    if (!jumps && m.cpu.r.pc != 0xC000 + d.length)
                        wrong << QString("%1: took %2 bytes, listed as %3")
                                     .arg(name).arg(m.cpu.r.pc - 0xC000).arg(d.length);
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        QCOMPARE(defined, 307);
    }

    // What a debugger is told of a branch before it runs agrees with where
    // the CPU then goes: every conditional branch, every combination of N Z
    // V C, BRSET and BRCLR on operands that match their mask or not.
    void branchPrediction()
    {
        const QStringList codes = {"22 10", "23 10", "24 10", "25 10", "26 10", "27 10", "28 10", "29 10",
                                   "2A 10", "2B 10", "2C 10", "2D 10", "2E 10", "2F 10",
                                   "12 40 0C 10", "13 40 0C 10", "1E 08 0C 10", "1F 08 0C 10",
                                   "18 1E 08 0C 10", "18 1F 08 0C 10"};
        QStringList wrong;
        for (const QString &code : codes) {
            for (int flags = 0; flags < 16; ++flags) {
                for (const uint8_t operand : {0x00, 0x04, 0x0C, 0xFF}) {
                    Machine m;
                    m.loadHex(0xC000, QString(code).remove(' '));
                    m.bus.mem[0x40] = operand;
                    m.cpu.r = {0, 0, 0x0038, 0x0038, 0x01FF, 0xC000, uint8_t(0xC0 | flags)};
                    const auto peek = [&](uint16_t a) { return m.bus.mem[a]; };
                    const std::optional<bool> said = vb::branchTaken(peek, 0xC000, m.cpu.r.ccr, m.cpu.r.x, m.cpu.r.y);
                    const int length = vb::disassemble(peek, 0xC000).length;
                    m.cpu.step();
                    const bool taken = m.cpu.r.pc != 0xC000 + length;
                    if (!said || *said != taken)
                        wrong << QString("%1 CCR=%2 operand=%3: said %4, CPU %5")
                                     .arg(code).arg(m.cpu.r.ccr, 2, 16).arg(operand, 2, 16)
                                     .arg(said ? (*said ? "taken" : "not taken") : "no branch")
                                     .arg(taken ? "took it" : "did not");
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join('\n')));
        // Unconditional ones are no question.
        for (const char *code : {"20 10", "21 10", "8D 10", "7E C0 00", "86 01"}) {
            Machine m;
            m.loadHex(0xC000, QString(code).remove(' '));
            QVERIFY(!vb::branchTaken([&](uint16_t a) { return m.bus.mem[a]; }, 0xC000, 0, 0, 0));
        }
    }

    void disassembly_data()
    {
        QTest::addColumn<uint16_t>("pc");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("cycles");
        QTest::newRow("indexed") << uint16_t(0) << "A6 10" << "LDAA $10,X" << 2 << 4;
        QTest::newRow("bit branch") << uint16_t(0) << "1F 2E 80 00" << "BRCLR $2E,X #$80 $0004" << 4 << 7;
        QTest::newRow("bit branch Y back") << uint16_t(0x0100) << "18 1E 01 02 FB" << "BRSET $01,Y #$02 $0100" << 5 << 8;
        QTest::newRow("bit set direct") << uint16_t(0) << "14 28 0C" << "BSET $28 #$0C" << 3 << 6;
        QTest::newRow("immediate 16") << uint16_t(0) << "18 CE 12 34" << "LDY #$1234" << 4 << 4;
        QTest::newRow("immediate 8") << uint16_t(0) << "86 41" << "LDAA #$41" << 2 << 2;
        QTest::newRow("direct") << uint16_t(0) << "96 10" << "LDAA $10" << 2 << 3;
        QTest::newRow("extended") << uint16_t(0) << "B6 00 10" << "LDAA $0010" << 3 << 4;
        QTest::newRow("page 4") << uint16_t(0) << "CD A3 05" << "CPD $05,Y" << 3 << 7;
        QTest::newRow("page 3") << uint16_t(0) << "1A 83 FF FF" << "CPD #$FFFF" << 4 << 5;
        QTest::newRow("branch wraps") << uint16_t(0xFFF0) << "20 7F" << "BRA $0071" << 2 << 3;
        QTest::newRow("inherent") << uint16_t(0) << "3F" << "SWI" << 1 << 14;
        QTest::newRow("undefined") << uint16_t(0) << "41" << "FCB $41" << 1 << 14;
        QTest::newRow("undefined paged") << uint16_t(0) << "18 86 01" << "FCB $18,$86" << 2 << 15;
    }
    void disassembly()
    {
        QFETCH(uint16_t, pc);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(int, cycles);
        Machine m;
        m.loadHex(pc, code.remove(' '));
        const vb::Disassembly d = vb::disassemble([&](uint16_t a) { return m.bus.mem[a]; }, pc);
        QCOMPARE(QString::fromStdString(d.text), text);
        QCOMPARE(d.length, length);
        QCOMPARE(d.cycles, cycles);
    }
};

QTEST_APPLESS_MAIN(TestCpu)
#include "tst_cpu.moc"

// The CPU against the 68HC11 cross tools: every opcode's length and name
// against m68hc11-objdump, and small programs assembled with m68hc11-as whose
// results the test computes on its own.

#include "tst_cpu_machine.h"

#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace vbtest;

namespace {

// Programs load at 0x0100; data live at 0x2000, variables in the direct page.
constexpr uint16_t kOrigin = 0x0100;
constexpr uint16_t kData = 0x2000;

const char kLinkerScript[] = R"(MEMORY { ram (rwx) : ORIGIN = 0x0100, LENGTH = 0x1F00 }
SECTIONS { .text : { *(.text) } > ram }
)";

const char kCrcSource[] = R"(
; CRC-16/CCITT (polynomial 0x1021, initial value 0xFFFF) of the *len bytes
; from 0x2000, left in *crc.
crc = 0x10
len = 0x12
end = 0x14
        .sect .text
        .globl _start
_start: lds #0x1fff
        ldx #0x2000
        xgdx
        addd *len
        std *end
        ldx #0x2000
        ldd #0xffff
next:   cpx *end
        beq done
        bsr crcbyte
        inx
        bra next
done:   std *crc
        wai

; D = CRC so far, 0,x = the next byte
crcbyte: pshy
        eora 0,x
        ldy #8
bit:    asld
        bcc nopoly
        eora #0x10
        eorb #0x21
nopoly: dey
        bne bit
        puly
        rts
)";

const char kSortSource[] = R"(
; Sorts the *count signed words from 0x2000 into ascending order.
count = 0x10
swapped = 0x11
left = 0x12
        .sect .text
        .globl _start
_start: ldab *count
        cmpb #2
        blo done
pass:   clr *swapped
        ldx #0x2000
        decb
        stab *left
pair:   ldd 0,x
        cpd 2,x
        ble inorder
        ldy 2,x
        std 2,x
        sty 0,x
        inc *swapped
inorder: inx
        inx
        dec *left
        bne pair
        ldab *count
        tst *swapped
        bne pass
done:   wai
)";

const char kMultiplySource[] = R"(
; 32-bit product of the unsigned words at *a and *b, left at *p, from four
; 8x8 MULs.
a = 0x10
b = 0x12
p = 0x14
        .sect .text
        .globl _start
_start: ldaa *a+1
        ldab *b+1
        mul
        std *p+2
        ldaa *a
        ldab *b
        mul
        std *p
        ldaa *a+1
        ldab *b
        mul
        addd *p+1
        std *p+1
        bcc n1
        inc *p
n1:     ldaa *a
        ldab *b+1
        mul
        addd *p+1
        std *p+1
        bcc n2
        inc *p
n2:     wai
)";

QString runTool(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForFinished(60000);
    *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    QString out = QString::fromLocal8Bit(p.readAll());
    if (!*ok)
        out = program + " " + args.join(' ') + ": " + (finished ? out : p.errorString());
    return out;
}

QByteArray crc16Ccitt(const QByteArray &data)
{
    uint16_t crc = 0xFFFF;
    for (char ch : data) {
        crc ^= uint16_t(uint8_t(ch) << 8);
        for (int i = 0; i < 8; ++i)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return QByteArray::number(crc, 16);
}

// Runs from kOrigin until the program's final WAI.
bool runToWai(Machine &m, int maxSteps = 2'000'000)
{
    m.cpu.r.pc = kOrigin;
    m.cpu.r.sp = 0x1FFF;
    m.cpu.r.ccr = 0xD0;
    for (int i = 0; i < maxSteps && !m.cpu.waiting(); ++i)
        m.cpu.step();
    return m.cpu.waiting();
}

} // namespace

class TestCpuToolchain : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QHash<QString, QByteArray> m_images;

    // Assembles and links a program at kOrigin; empty on failure (the error in *error).
    QByteArray assemble(const QString &name, const char *source, QString *error)
    {
        if (m_images.contains(name))
            return m_images[name];
        const QString base = m_dir.filePath(name);
        QFile s(base + ".s");
        QFile ld(m_dir.filePath("ram.ld"));
        if (!s.open(QIODevice::WriteOnly) || s.write(source) < 0 || !ld.open(QIODevice::WriteOnly)
            || ld.write(kLinkerScript) < 0) {
            *error = "cannot write the sources";
            return {};
        }
        s.close();
        ld.close();
        bool ok = false;
        *error = runTool("m68hc11-as", {"-S", "-o", base + ".o", base + ".s"}, &ok);
        if (ok)
            *error = runTool("m68hc11-ld", {"--no-warn-rwx-segments", "-T", ld.fileName(), "-o",
                                            base + ".elf", base + ".o"}, &ok);
        if (ok)
            *error = runTool("m68hc11-objcopy", {"-O", "binary", base + ".elf", base + ".bin"}, &ok);
        if (!ok)
            return {};
        QFile bin(base + ".bin");
        if (!bin.open(QIODevice::ReadOnly)) {
            *error = "no binary";
            return {};
        }
        return m_images[name] = bin.readAll();
    }

    // Empty on success, else the tool's complaint.
    QString loadProgram(Machine &m, const QString &name, const char *source)
    {
        QString error;
        const QByteArray image = assemble(name, source, &error);
        if (image.isEmpty())
            return error.isEmpty() ? "empty image" : error;
        m.load(kOrigin, image);
        return {};
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // One image holding every defined opcode, operand bytes filled with NOPs
    // so a disagreement shows at the very opcode. objdump's names are the
    // assembler's, which for the 6811 are the manual's in lower case.
    void lengthsAgreeWithObjdump()
    {
        QByteArray image;
        QHash<int, const vb::OpDef *> starts;
        for (const vb::OpDef &d : vb::opcodeDefs()) {
            if (d.mode == vb::Mode::Prebyte)
                continue;
            starts.insert(int(image.size()), &d);
            QByteArray bytes;
            if (d.page)
                bytes += char(d.page);
            bytes += char(d.opcode);
            image += bytes.leftJustified(d.length, char(0x01));
        }
        QCOMPARE(starts.size(), 307);
        QFile f(m_dir.filePath("all.bin"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        f.close();
        bool ok = false;
        const QString listing =
            runTool("m68hc11-objdump", {"-D", "-b", "binary", "-m", "m68hc11", f.fileName()}, &ok);
        QVERIFY2(ok, qPrintable(listing));

        // "  1dd:\t18 1e 01 01 \tbrset\t..." ; objdump continues long ones on a
        // line of bytes alone.
        static const QRegularExpression line(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*(?:\t(\S+).*)?$)");
        QHash<int, QPair<int, QString>> decoded;
        int last = -1;
        for (const QString &l : listing.split('\n')) {
            const auto mt = line.match(l);
            if (!mt.hasMatch())
                continue;
            const int addr = mt.captured(1).toInt(nullptr, 16);
            const int count = int(mt.captured(2).split(' ', Qt::SkipEmptyParts).size());
            if (mt.captured(3).isEmpty() && last >= 0) {
                decoded[last].first += count;
            } else {
                decoded.insert(addr, {count, mt.captured(3)});
                last = addr;
            }
        }
        QStringList wrong;
        for (auto it = starts.cbegin(); it != starts.cend(); ++it) {
            const vb::OpDef &d = *it.value();
            const QString name = QString("%1%2 %3")
                                     .arg(d.page ? QString::number(d.page, 16) + ":" : "")
                                     .arg(d.opcode, 2, 16, QChar('0'))
                                     .arg(d.mnemonic);
            const auto got = decoded.value(it.key(), {0, "(not an instruction start)"});
            if (got.first != d.length || got.second != QString(d.mnemonic).toLower())
                wrong << QString("%1: objdump %2 bytes %3, table %4 bytes")
                             .arg(name).arg(got.first).arg(got.second).arg(d.length);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }

    void crc16_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        // The published check value of this CRC.
        QTest::newRow("check string") << QByteArray("123456789") << QByteArray("29b1");
        QTest::newRow("empty") << QByteArray() << QByteArray("ffff");
        QByteArray random(1000, '\0');
        QRandomGenerator gen(11);
        for (char &ch : random)
            ch = char(gen.bounded(256));
        QTest::newRow("1000 random bytes") << random << crc16Ccitt(random);
    }
    void crc16()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(crc16Ccitt(data), expected);
        Machine m;
        const QString error = loadProgram(m, "crc", kCrcSource);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m.load(kData, data);
        m.setWord(0x12, uint16_t(data.size()));
        QVERIFY(runToWai(m));
        QCOMPARE(QByteArray::number(m.word(0x10), 16), expected);
    }

    void sortWords_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("signed edges") << QList<int>{0, -1, 32767, -32768, 1, -32767, 32766};
        QTest::newRow("already sorted") << QList<int>{-3, -2, -1, 0, 1, 2};
        QTest::newRow("one") << QList<int>{5};
        QList<int> random;
        QRandomGenerator gen(7);
        for (int i = 0; i < 100; ++i)
            random << gen.bounded(-32768, 32768);
        QTest::newRow("100 random") << random;
    }
    void sortWords()
    {
        QFETCH(QList<int>, values);
        Machine m;
        const QString error = loadProgram(m, "sort", kSortSource);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (int i = 0; i < values.size(); ++i)
            m.setWord(uint16_t(kData + 2 * i), uint16_t(values[i]));
        m.bus.mem[0x10] = uint8_t(values.size());
        QVERIFY(runToWai(m));
        QList<int> sorted;
        for (int i = 0; i < values.size(); ++i)
            sorted << int(int16_t(m.word(uint16_t(kData + 2 * i))));
        std::sort(values.begin(), values.end());
        QCOMPARE(sorted, values);
    }

    void multiply32_data()
    {
        QTest::addColumn<uint32_t>("a");
        QTest::addColumn<uint32_t>("b");
        QTest::newRow("largest") << 0xFFFFu << 0xFFFFu;
        QTest::newRow("zero") << 0u << 0xFFFFu;
        QTest::newRow("carry from both middle sums") << 0x80FFu << 0xFF80u;
        QTest::newRow("small") << 3u << 7u;
        QRandomGenerator gen(3);
        for (int i = 0; i < 8; ++i)
            QTest::newRow(qPrintable(QString("random %1").arg(i))) << gen.bounded(0x10000u) << gen.bounded(0x10000u);
    }
    void multiply32()
    {
        QFETCH(uint32_t, a);
        QFETCH(uint32_t, b);
        Machine m;
        const QString error = loadProgram(m, "multiply", kMultiplySource);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m.setWord(0x10, uint16_t(a));
        m.setWord(0x12, uint16_t(b));
        QVERIFY(runToWai(m));
        QCOMPARE(uint32_t(m.word(0x14)) << 16 | m.word(0x16), a * b);
    }
};

QTEST_APPLESS_MAIN(TestCpuToolchain)
#include "tst_cpu_toolchain.moc"

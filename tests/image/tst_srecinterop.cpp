// Agreement with the field's tools: srec_cat writes files we read, reads
// files we write (checksums checked), and the HC11 binutils' S-records load.
#include "fakeplatform.h"
#include "image/s19file.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace holvar;

namespace {

struct Segment {
    int address;
    QByteArray data;
};

// Runs a tool to its end; the test fails if it cannot start.
int run(const QString &program, const QStringList &args, QByteArray *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(60000)) {
        qWarning("%s did not run", qPrintable(program));
        return -1;
    }
    if (errors)
        *errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

struct Rig {
    test::FakePlatform platform;
    std::unique_ptr<AppContext> ctx = std::make_unique<AppContext>(platform);
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

    Rig() { ctx->image.MemBuffer.fill(0xA5); }
};

} // namespace

class TestSRecInterop : public QObject {
    Q_OBJECT
private slots:
    void srecCatFilesLoad_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<QStringList>("options");
        const QStringList bare = {"-disable=header", "-disable=data-count"};
        QTest::newRow("1 byte per line, bare") << 1 << 1 << bare;
        QTest::newRow("7, header and count") << 2 << 7 << QStringList();
        QTest::newRow("16, end record") << 3 << 16 << (bare + QStringList{"-execution-start-address=0xE000"});
        QTest::newRow("31, everything, CR LF")
            << 4 << 31 << QStringList{"-execution-start-address=0x0100", "-crlf"};
        QTest::newRow("32, no end, CR LF") << 5 << 32 << (bare + QStringList{"-crlf"});
        QTest::newRow("32, header only") << 6 << 32 << QStringList{"-disable=data-count"};
        QTest::newRow("13, count record last") << 7 << 13 << QStringList{"-disable=header"};
    }
    void srecCatFilesLoad()
    {
        QFETCH(int, seed);
        QFETCH(int, bytesPerLine);
        QFETCH(QStringList, options);
        Rig rig;
        QRandomGenerator rng{uint32_t(seed)};

        // A few blocks of random bytes at random places with gaps between;
        // at one byte per line they stay well inside the line limit.
        QList<Segment> segments;
        QStringList args;
        int address = int(rng.bounded(0x4000));
        for (int n = int(rng.bounded(1, 5)); n > 0 && address < 0xF000; --n) {
            const int length = int(rng.bounded(1, std::min(2000, 0x10000 - address)));
            QByteArray data(length, Qt::Uninitialized);
            for (char &c : data)
                c = char(rng.bounded(256));
            const QString bin = rig.path(QStringLiteral("seg%1.bin").arg(segments.size()));
            QVERIFY(writeAll(bin, data));
            args << bin << "-binary" << "-offset" << QStringLiteral("0x%1").arg(address, 0, 16);
            segments.append({address, data});
            address += length + int(rng.bounded(1, 0x3000));
        }
        const QString s19 = rig.path("in.s19");
        args << "-o" << s19 << QStringLiteral("-obs=%1").arg(bytesPerLine) << "-address-length=2" << options;
        QCOMPARE(run("srec_cat", args), 0);
        const QString ref = rig.path("ref.bin");
        QCOMPARE(run("srec_cat", {s19, "-o", ref, "-binary"}), 0);
        const QByteArray reference = readAll(ref);

        rig.platform.fileAnswers << s19;
        QCOMPARE(int(ReadS19File(*rig.ctx)), 0);
        const ImageState &image = rig.ctx->image;
        QCOMPARE(image.MainBufStart, segments.first().address);
        const Segment &top = segments.last();
        QCOMPARE(image.MainBufEnd, (top.address + int(top.data.size()) - 1) | 0xF);
        for (int a = 0; a <= 0xFFFF; ++a) {
            bool isData = false;
            for (const Segment &s : segments)
                isData = isData || (a >= s.address && a < s.address + s.data.size());
            if (isData)
                QVERIFY2(a < reference.size() && image.MemBuffer[a] == uint8_t(reference[a]),
                         qPrintable(QString::number(a, 16)));
            else
                QVERIFY2(image.MemBuffer[a] == 0xA5, qPrintable(QString::number(a, 16)));
        }
        // The reference is what was generated, so the comparison means something.
        for (const Segment &s : segments)
            QCOMPARE(reference.mid(s.address, s.data.size()), s.data);
    }

    void writtenFilesPassSrecCat_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("page") << 0xE000 << 0xE7FF;
        QTest::newRow("shortened last record") << 0xE000 << 0xE024;
        QTest::newRow("unaligned, one short record") << 0x0105 << 0x0110;
        QTest::newRow("end of the image, shortened") << 0xFF01 << 0xFFFF;
        QTest::newRow("whole image") << 0 << 0xFFFF;
    }
    void writtenFilesPassSrecCat()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        Rig rig;
        QRandomGenerator rng(uint32_t(from * 31 + to));
        for (auto &b : rig.ctx->image.MemBuffer)
            b = uint8_t(rng.bounded(256));
        const QString s19 = rig.path("out.s19");
        rig.platform.fileAnswers << s19;
        WriteS19File(*rig.ctx, from, to);

        const QString back = rig.path("back.bin");
        QByteArray errors;
        QCOMPARE(run("srec_cat", {s19, "-o", back, "-binary"}, &errors), 0);
        QVERIFY2(!errors.contains("checksum"), errors.constData());
        const QByteArray bytes = readAll(back);
        QCOMPARE(bytes.size(), to + 1);   // nothing past the range
        const auto *mem = reinterpret_cast<const char *>(rig.ctx->image.MemBuffer.data());
        QCOMPARE(bytes.mid(from), QByteArray(mem + from, to - from + 1));

        // The oracle does check: one wrong checksum digit is refused.
        QByteArray text = readAll(s19);
        const qsizetype eol = text.indexOf('\r');
        text[eol - 1] = text[eol - 1] == '0' ? '1' : '0';
        QVERIFY(writeAll(s19, text));
        QVERIFY(run("srec_cat", {s19, "-o", back, "-binary"}) != 0);
    }

    void binutilsOutputLoads_data()
    {
        QTest::addColumn<QStringList>("objcopyOptions");
        QTest::newRow("default record length") << QStringList();
        QTest::newRow("32 bytes per record") << QStringList{"--srec-len=32"};
        QTest::newRow("5 bytes per record") << QStringList{"--srec-len=5"};
    }
    void binutilsOutputLoads()
    {
        QFETCH(QStringList, objcopyOptions);
        Rig rig;
        const QString src = rig.path("p.s"), obj = rig.path("p.o"), elf = rig.path("p.elf");
        QVERIFY(writeAll(src, "        .globl _start\n"
                              "        .text\n"
                              "_start: lds #0x00FF\n"
                              "        ldaa #0x55\n"
                              "        staa 0x1000\n"
                              "loop:   bra loop\n"
                              "table:  .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n"
                              "msg:    .ascii \"loaded from an S-record file\"\n"
                              "        .word _start\n"));
        QCOMPARE(run("m68hc11-as", {"-o", obj, src}), 0);
        QCOMPARE(run("m68hc11-ld", {"-Ttext", "0xE000", "-o", elf, obj}), 0);
        const QString s19 = rig.path("p.s19"), bin = rig.path("p.bin");
        QCOMPARE(run("m68hc11-objcopy", QStringList{"-O", "srec"} + objcopyOptions + QStringList{elf, s19}), 0);
        QCOMPARE(run("m68hc11-objcopy", {"-O", "binary", elf, bin}), 0);
        const QByteArray program = readAll(bin);
        QCOMPARE(program.size(), 60);

        rig.platform.fileAnswers << s19;
        QCOMPARE(int(ReadS19File(*rig.ctx)), 0);
        const ImageState &image = rig.ctx->image;
        QCOMPARE(image.MainBufStart, 0xE000);
        QCOMPARE(image.MainBufEnd, (0xE000 + int(program.size()) - 1) | 0xF);
        const auto *mem = reinterpret_cast<const char *>(image.MemBuffer.data());
        QCOMPARE(QByteArray(mem + 0xE000, program.size()), program);
        QCOMPARE(image.MemBuffer[0xE000 + program.size()], uint8_t(0xA5));
        QCOMPARE(image.MemBuffer[0xDFFF], uint8_t(0xA5));
    }
};

QTEST_MAIN(TestSRecInterop)
#include "tst_srecinterop.moc"

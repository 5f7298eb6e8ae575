#include "endlessfifo.h"
#include "fakeplatform.h"
#include "image/s19file.h"
#include "image/srecord.h"
#include "platform/progress.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace holvar;

namespace {

const QString kFilter = "SRecord (*.S19)|*.s19|Hex Files (*.HEX)|*.hex|All Files (*.*)|*.*";

struct Rig {
    test::FakePlatform platform;
    std::unique_ptr<AppContext> ctx = std::make_unique<AppContext>(platform);
    QTemporaryDir dir;

    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    QString label(const char *name) const
    {
        return progressWindow(*ctx)->findChild<QLabel *>(name)->text();
    }
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestS19File : public QObject {
    Q_OBJECT
private slots:
    void readCancelledChangesNothing()
    {
        Rig rig;
        rig.ctx->image.MemBuffer.fill(0x33);
        QCOMPARE(int(ReadS19File(*rig.ctx)), 1);
        QCOMPARE(rig.platform.fileRequests.size(), 1);
        QCOMPARE(rig.platform.fileRequests[0].title, QString("Select File"));
        QCOMPARE(rig.platform.fileRequests[0].filter, kFilter);
        QCOMPARE(rig.platform.fileRequests[0].forSaving, false);
        QVERIFY(!progressWindow(*rig.ctx));
        QCOMPARE(rig.ctx->image.MainBufStart, 0xE000);
        QCOMPARE(rig.ctx->image.MainBufEnd, 0xFFFF);
        QCOMPARE(rig.ctx->image.MemBuffer[0xE000], uint8_t(0x33));
    }

    void readShowsProgressAndCloses()
    {
        Rig rig;
        const QByteArray text = "S00600004844521B\r\nS105E010010207\r\nS9030000FC\r\n";
        rig.platform.fileAnswers << rig.file("prog.s19", text);
        QCOMPARE(int(ReadS19File(*rig.ctx)), 0);
        QCOMPARE(rig.ctx->image.MemBuffer[0xE010], uint8_t(0x01));
        QCOMPARE(rig.ctx->image.MemBuffer[0xE011], uint8_t(0x02));
        QCOMPARE(rig.ctx->image.MainBufStart, 0xE010);
        QCOMPARE(rig.ctx->image.MainBufEnd, 0xE01F);
        QVERIFY(!rig.ctx->files.File);
        StatFrm1 *w = progressWindow(*rig.ctx);
        QVERIFY(w && !w->isVisible());
        QCOMPARE(rig.label("Text1"), QString("Reading prog.s19"));
        QCOMPARE(rig.label("End"), QString::number(text.size(), 16).toUpper());
        QVERIFY(!w->icon(2)->isHidden());
        QCOMPARE(w->bar()->maximumF(), text.size() / 2.0);
        QCOMPARE(w->bar()->valueF(), 7.0 + 6);   // S0 with 3 data bytes, S1 with 2
        QVERIFY(rig.platform.messages.isEmpty());
    }

    // Counts that claim more than the lines hold run the position past
    // half the file length; the bar stops at its end.
    void readProgressStaysInRange()
    {
        Rig rig;
        rig.platform.fileAnswers << rig.file("lying.s19", "S1FFE000\r\nS1FFE000\r\nS9030000FC\r\n");
        QCOMPARE(int(ReadS19File(*rig.ctx)), 0);
        const StatFrm1 *w = progressWindow(*rig.ctx);
        QCOMPARE(w->bar()->valueF(), w->bar()->maximumF());
        QCOMPARE(w->bar()->value(), w->bar()->maximum());
    }

    // A file that is not what it should be is said so, in one message.
    void readTellsWhatIsWrong_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QByteArray("just a note\r\n") << 1
                              << "f.s19 holds no S-records: line 1 is \"just a note\".";
        QTest::newRow("binary") << QByteArray("\x7F" "ELF\x02\x01\x01\x00", 8) + QByteArray(100, '\x01') << 1
                                << "f.s19 holds no S-records: line 1 is \"?ELF????" + QString(32, '?') + "...\".";
        QTest::newRow("stops partway") << QByteArray("S105E010010207\r\n:100000\r\nS9030000FC\r\n") << 1
                                       << "f.s19: line 2 is no S-record: \":100000\". Only the lines before it "
                                          "were loaded.";
        QTest::newRow("past FFFF") << QByteArray("S105FFFF0102F9\r\nS9030000FC\r\n") << 1
                                   << "f.s19: the record at line 1 runs past FFFF: \"S105FFFF0102F9\". Only the "
                                      "lines before it were loaded.";
        QTest::newRow("wrong checksums") << QByteArray("S104C000010200\r\nS104C001020000\r\nS9030000FC\r\n") << 0
                                         << "f.s19: 2 records with a wrong checksum, the first at line 1: "
                                            "\"S104C000010200\". They were loaded as they stand.";
        QTest::newRow("empty") << QByteArray("\r\n") << 1 << "f.s19 holds no S-records.";
        QTest::newRow("fine") << QByteArray("S105E010010207\r\nS9030000FC\r\n") << 0 << QString();
    }
    void readTellsWhatIsWrong()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, result);
        QFETCH(QString, message);
        Rig rig;
        rig.platform.fileAnswers << rig.file("f.s19", text);
        QCOMPARE(int(ReadS19File(*rig.ctx)), result);
        QCOMPARE(rig.platform.messageTexts(), message.isEmpty() ? QStringList() : QStringList{message});
    }

    // A file that goes on past a bound, a device or a FIFO among them, loads
    // nothing: one message names it and the bound, and the image stays.
    void readPastBoundLoadsNothing_data()
    {
        QTest::addColumn<QString>("source");   // "zero", "fifo", or a file's content
        QTest::addColumn<QString>("message");
        QTest::newRow("a device that never ends")
            << "zero" << "zero: line 1 is longer than 64 KiB, the most read of one line: nothing was loaded.";
        QTest::newRow("a FIFO of endless empty lines")
            << "fifo" << "endless.s19 is longer than 64 MiB, the most read of an S-record file: nothing was loaded.";
        QTest::newRow("a record, then a line past its bound")
            << "S105E010010207\r\n" + QString(65537, 'S')
            << "f.s19: line 2 is longer than 64 KiB, the most read of one line: nothing was loaded.";
    }
    void readPastBoundLoadsNothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        Rig rig;
        rig.ctx->image.MemBuffer.fill(0x33);
        test::EndlessFifo fifo("");
        if (source == "zero")
            rig.platform.fileAnswers << "/dev/zero";
        else if (source == "fifo")
            rig.platform.fileAnswers << fifo.path;
        else
            rig.platform.fileAnswers << rig.file("f.s19", source.toLatin1());
        QVERIFY(fifo.isValid());
        QCOMPARE(int(ReadS19File(*rig.ctx)), 1);
        QCOMPARE(rig.platform.messageTexts(), QStringList{message});
        QCOMPARE(rig.platform.messages[0].icon, MsgIcon::Exclamation);
        QVERIFY(std::all_of(rig.ctx->image.MemBuffer.begin(), rig.ctx->image.MemBuffer.end(),
                            [](uint8_t b) { return b == 0x33; }));
        QCOMPARE(rig.ctx->image.MainBufStart, 0xE000);
        QCOMPARE(rig.ctx->image.MainBufEnd, 0xFFFF);
        QVERIFY(!rig.ctx->files.File);
    }

    // A read that breaks off is reported, not taken for a complete load.
    void readErrorFails()
    {
        Rig rig;
        rig.platform.fileAnswers << "/proc/self/mem";   // opens, but reading at 0 fails
        QCOMPARE(int(ReadS19File(*rig.ctx)), 1);
        QCOMPARE(rig.platform.messages.size(), 1);
        QCOMPARE(rig.platform.messages[0].icon, MsgIcon::Exclamation);
        QVERIFY(!progressWindow(*rig.ctx)->isVisible());
        QVERIFY(!rig.ctx->files.File);
    }

    void writeCancelledChangesNothing()
    {
        Rig rig;
        rig.ctx->image.RangeStart = 0x1000;
        rig.ctx->image.RangeEnd = 0x1FFF;
        WriteS19File(*rig.ctx, 0xE000, 0xE7FF);
        QCOMPARE(rig.platform.fileRequests.size(), 1);
        QCOMPARE(rig.platform.fileRequests[0].title, QString("Select file name to save S19 file as: "));
        QCOMPARE(rig.platform.fileRequests[0].filter, kFilter);
        QCOMPARE(rig.platform.fileRequests[0].forSaving, true);
        QCOMPARE(rig.ctx->image.RangeStart, 0x1000);
        QCOMPARE(rig.ctx->image.RangeEnd, 0x1FFF);
        QVERIFY(!progressWindow(*rig.ctx));
    }

    void writeReplacesFileAndSetsReadRange()
    {
        Rig rig;
        const QString path = rig.file("out.s19", "old contents\r\n");
        rig.platform.fileAnswers << path;
        ImageState &image = rig.ctx->image;
        for (int a = 0; a <= 0xFFFF; ++a)
            image.MemBuffer[a] = uint8_t(a * 7);
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE024;
        ImageState copy = image;
        const std::string expected = formatS19Records(copy, 0xE000, 0xE024);

        WriteS19File(*rig.ctx, image.MainBufStart, image.MainBufEnd);
        QCOMPARE(readAll(path), QByteArray::fromStdString(expected));
        QCOMPARE(image.RangeStart, 0xE000);
        QCOMPARE(image.RangeEnd, 0xE024);
        QCOMPARE(image.Checksum, copy.Checksum);
        QVERIFY(!rig.ctx->files.File);
        QVERIFY(!progressWindow(*rig.ctx)->isVisible());
        QCOMPARE(rig.label("Text1"), QString("Writing File... "));
        QCOMPARE(rig.label("Start"), QString("E000"));
        QCOMPARE(rig.label("End"), QString("E024"));
        QVERIFY(rig.platform.messages.isEmpty());
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList{"out.s19"});
    }
};

QTEST_MAIN(TestS19File)
#include "tst_s19file.moc"

#include "endlessfifo.h"
#include "fakeplatform.h"
#include "platform/getfile.h"
#include "platform/readbounds.h"
#include "state/appcontext.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

class TestGetFile : public QObject {
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void writerReplacesOnlyWhenCommitted();
    void folderKeptPerKind();
    void readBounded_data();
    void readBounded();
    void textLines_data();
    void textLines();
};

namespace {

// A device opened for reading: "/dev/zero", the endless FIFO ("fifo"), or
// a file holding content.
std::unique_ptr<QFile> openSource(const QString &source, const QByteArray &content, QTemporaryDir &dir,
                                  test::EndlessFifo &fifo)
{
    QString path = source;
    if (source == "fifo") {
        path = fifo.path;
    } else if (source == "file") {
        path = dir.filePath("f");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return {};
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return {};
    return file;
}

} // namespace

// Names: "<have>" an existing file, "<new>" a file not there yet,
// "<under file>" a path below a plain file, "<no dir>" a path in a missing folder.
void TestGetFile::cases_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("dialog");     // answers, "" = Cancel
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("dialogs");            // how often the dialog came up
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("opened");         // FileName afterwards

    QTest::newRow("bytes, given, exists")
        << 0 << "<have>" << QStringList{} << 1 << 0 << QStringList{} << "<have>";
    QTest::newRow("text, chosen")
        << 1 << "" << QStringList{"<have>"} << 1 << 1 << QStringList{} << "<have>";
    QTest::newRow("text, missing, then picked")
        << 1 << "<new>" << QStringList{"<have>"} << 1 << 1
        << QStringList{"<new> not found!"} << "<have>";
    QTest::newRow("bytes, chosen missing, then cancel")
        << 0 << "" << QStringList{"<new>", ""} << 0 << 2
        << QStringList{"<new> not found!"} << "<new>";
    QTest::newRow("cancel") << 0 << "" << QStringList{""} << 0 << 1 << QStringList{} << "";
    QTest::newRow("write text creates")
        << 2 << "" << QStringList{"<new>"} << 1 << 1 << QStringList{} << "<new>";
    QTest::newRow("write bytes, given")
        << 3 << "<new>" << QStringList{} << 1 << 0 << QStringList{} << "<new>";
    QTest::newRow("look-up fails")
        << 0 << "<under file>" << QStringList{} << 0 << 0 << QStringList{"Cannot read <under file>: Not a directory."}
        << "<under file>";
    QTest::newRow("cannot create")
        << 2 << "<no dir>" << QStringList{} << 0 << 0 << QStringList{"Cannot write <no dir>: *"} << "<no dir>";
}

void TestGetFile::cases()
{
    QFETCH(int, method);
    QFETCH(QString, given);
    QFETCH(QStringList, dialog);
    QFETCH(int, result);
    QFETCH(int, dialogs);
    QFETCH(QStringList, messages);
    QFETCH(QString, opened);
    QTemporaryDir dir;
    QFile have(dir.filePath("have.s19"));
    QVERIFY(have.open(QIODevice::WriteOnly));
    QVERIFY(have.write("S9030000FC\r\n") == 12);
    have.close();
    const auto resolve = [&](QString s) {
        s.replace("<have>", have.fileName());
        s.replace("<new>", dir.filePath("new.txt"));
        s.replace("<under file>", have.fileName() + "/x");
        s.replace("<no dir>", dir.filePath("nodir/x.bin"));
        return s;
    };

    test::FakePlatform platform;
    AppContext ctx(platform);
    ctx.files.DialogTitle = "Pick";
    ctx.files.DialogFilter = "All Files (*.*)|*.*";
    ctx.files.FileNum = 7;
    for (const QString &a : dialog)
        platform.fileAnswers.enqueue(resolve(a));
    QString name = resolve(given);

    QCOMPARE(int(GetFile(ctx, int16_t(method), name)), result);
    QCOMPARE(platform.fileRequests.size(), dialogs);
    for (const FileRequest &r : std::as_const(platform.fileRequests)) {
        QCOMPARE(r.title, QString("Pick"));
        QCOMPARE(r.forSaving, method >= 2);
    }
    QCOMPARE(platform.messages.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        QCOMPARE(platform.messages[i].icon, MsgIcon::Exclamation);
        // "*" at the end: any text after what comes before it.
        const QString want = resolve(messages[i]);
        if (want.endsWith('*'))
            QVERIFY2(platform.messages[i].text.startsWith(want.chopped(1)), qPrintable(platform.messages[i].text));
        else
            QCOMPARE(platform.messages[i].text, want);
    }
    QCOMPARE(ctx.files.FileName, resolve(opened));
    QCOMPARE(bool(ctx.files.File), result == 1);
    QCOMPARE(ctx.files.FileNum, int16_t(result == 1 ? 8 : 7));
    if (result == 1) {
        QFileDevice *f = ctx.files.File.get();
        QCOMPARE(f->openMode() & QIODevice::ReadWrite,
                 method <= 1 ? QIODevice::ReadOnly : QIODevice::WriteOnly);
        QCOMPARE(qobject_cast<QSaveFile *>(f) != nullptr, method >= 2);
        if (method <= 1)
            QCOMPARE(f->readAll(), QByteArray("S9030000FC\r\n"));   // line ends untouched
        QVERIFY(CloseFile(ctx));
        QVERIFY(QFileInfo::exists(ctx.files.FileName));
    }
    QVERIFY(!CloseFile(ctx));   // nothing left open
}

void TestGetFile::writerReplacesOnlyWhenCommitted()
{
    QTemporaryDir dir;
    QString path = dir.filePath("image.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write("old contents") == 12);
    f.close();
    test::FakePlatform platform;
    AppContext ctx(platform);
    const auto contents = [&] {
        QFile r(path);
        return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray("<unreadable>");
    };

    QCOMPARE(GetFile(ctx, 3, path), int16_t(1));
    QVERIFY(ctx.files.File->write("new") == 3);
    QCOMPARE(contents(), QByteArray("old contents"));   // still the old file while writing
    QVERIFY(CloseFile(ctx, false));
    QCOMPARE(contents(), QByteArray("old contents"));   // a dropped write leaves it alone

    QCOMPARE(GetFile(ctx, 3, path), int16_t(1));
    QVERIFY(ctx.files.File->write("new") == 3);
    QVERIFY(CloseFile(ctx));
    QCOMPARE(contents(), QByteArray("new"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"image.bin"});
}


// Each kind's dialog starts where a file of that kind was last chosen; a
// cancelled dialog or a given name leaves the folder as it was.
void TestGetFile::folderKeptPerKind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("code"));
    QVERIFY(QDir(dir.path()).mkpath("eeprom"));
    const QString code = dir.filePath("code/prog.s19");
    const QString image = dir.filePath("eeprom/cells.bin");
    test::FakePlatform fake;
    AppContext ctx(fake);
    const auto choose = [&](FileKind kind, int method, const QString &answer) {
        ctx.files.DialogKind = kind;
        fake.fileAnswers.enqueue(answer);
        QString name;
        const int16_t opened = GetFile(ctx, int16_t(method), name);
        if (opened == 1)
            CloseFile(ctx);
        return fake.fileRequests.last().folder;
    };
    QCOMPARE(choose(FileKind::SRecords, 2, code), QString());            // none yet
    QCOMPARE(choose(FileKind::EepromImage, 3, image), QString());        // another kind: its own
    QCOMPARE(choose(FileKind::SRecords, 1, ""), dir.filePath("code"));   // cancelled
    QCOMPARE(choose(FileKind::EepromImage, 0, image), dir.filePath("eeprom"));
    QCOMPARE(choose(FileKind::SRecords, 1, code), dir.filePath("code"));
    QCOMPARE(choose(FileKind::Source, 1, ""), QString());
    QCOMPARE(folderFor(ctx.settings, FileKind::SRecords), dir.filePath("code"));
    QCOMPARE(folderFor(ctx.settings, FileKind::EepromImage), dir.filePath("eeprom"));

    ctx.files.DialogKind = FileKind::SRecords;
    QString given = image;   // a given name is no choice of the user's
    QCOMPARE(GetFile(ctx, 0, given), int16_t(1));
    CloseFile(ctx);
    QCOMPARE(folderFor(ctx.settings, FileKind::SRecords), dir.filePath("code"));
}

// A whole file is read no further than one byte past its bound, whatever
// the file is; a file within it is read whole.
void TestGetFile::readBounded_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("end");
    QTest::newRow("a device that never ends") << "/dev/zero" << QByteArray() << qint64(kEepromFileLimit)
                                              << int(ReadEnd::PastLimit);
    QTest::newRow("a FIFO that never ends") << "fifo" << QByteArray() << qint64(kTextFileLimit)
                                            << int(ReadEnd::PastLimit);
    QTest::newRow("at the bound") << "file" << QByteArray(512, 'e') << qint64(kEepromFileLimit) << int(ReadEnd::End);
    QTest::newRow("past the bound") << "file" << QByteArray(513, 'e') << qint64(kEepromFileLimit)
                                    << int(ReadEnd::PastLimit);
}

void TestGetFile::readBounded()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, content);
    QFETCH(qint64, limit);
    QFETCH(int, end);
    QTemporaryDir dir;
    test::EndlessFifo fifo("S1");
    const auto file = openSource(source, content, dir, fifo);
    QVERIFY(file);
    QByteArray bytes;
    QCOMPARE(int(holvar::readBounded(*file, limit, bytes)), end);
    QCOMPARE(bytes.size(), end == int(ReadEnd::End) ? content.size() : limit + 1);
    if (source == "file")
        QCOMPARE(bytes.left(content.size()), content);
}

// Lines go by one at a time until the end, or until a line or the file goes
// past its bound; the lines before it came whole.
void TestGetFile::textLines_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("fileLimit");
    QTest::addColumn<int>("lines");   // read whole before the end
    QTest::addColumn<int>("bound");
    const QByteArray atLimit(kTextLineLimit, 'x');
    QTest::newRow("a device that never ends") << "/dev/zero" << QByteArray() << qint64(kTextFileLimit) << 0
                                              << int(Bound::Line);
    // A smaller file bound: the FIFO's writer need not fill 64 MiB.
    QTest::newRow("a FIFO that never ends") << "fifo" << QByteArray() << qint64(1 << 20) << (1 << 20) / 3
                                            << int(Bound::File);
    QTest::newRow("line at its bound") << "file" << "a\r\n" + atLimit + "\rb" << qint64(kTextFileLimit) << 3
                                       << int(Bound::None);
    QTest::newRow("line past its bound") << "file" << "a\r\n" + atLimit + "x\rb" << qint64(kTextFileLimit) << 1
                                         << int(Bound::Line);
    QTest::newRow("file at its bound") << "file" << QByteArray("ab\ncd\r\n") << qint64(7) << 2 << int(Bound::None);
    QTest::newRow("file past its bound") << "file" << QByteArray("ab\ncd\r\nef") << qint64(8) << 2
                                         << int(Bound::File);
}

void TestGetFile::textLines()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, content);
    QFETCH(qint64, fileLimit);
    QFETCH(int, lines);
    QFETCH(int, bound);
    QTemporaryDir dir;
    test::EndlessFifo fifo("S1");
    const auto file = openSource(source, content, dir, fifo);
    QVERIFY(file);
    TextLines reader(*file, fileLimit);
    QByteArray line;
    int whole = 0;
    TextLines::Read read = TextLines::Line;
    while ((read = reader.next(line)) == TextLines::Line) {
        QVERIFY(line.size() <= kTextLineLimit);
        ++whole;
    }
    QCOMPARE(whole, lines);
    QCOMPARE(int(read), bound == int(Bound::None) ? int(TextLines::End) : int(TextLines::PastBound));
    QCOMPARE(int(reader.bound()), bound);
    if (bound == int(Bound::Line))
        QCOMPARE(reader.lineNumber(), lines + 1);
}

QTEST_MAIN(TestGetFile)
#include "tst_getfile.moc"

// The line table as the assembler script writes it: rows by address, file
// names with spaces, relative names, sequences that end and one that starts
// where another ended.

#include "debug/linemap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

namespace {

// As the linker's output prints it: the main file, an included one named
// relative to the folder, back to the main file, then a second unit whose
// code starts where the first one's ends.
const QByteArray kTable = R"(
p.elf:     file format elf32-m68hc11

Contents of the .debug_line section:

CU: /src/my dir/echo.asm:
File name                            Line number    Starting address    View    Stmt
echo.asm                                      16              0x8000               x
echo.asm                                      17              0x8003               x
echo.asm                                      19              0x8006               x

./sub file.inc:
sub file.inc                                   1              0x8008               x
sub file.inc                                   2              0x8009               x

/src/my dir/echo.asm:
echo.asm                                      41              0x800a               x
echo.asm                                      42              0x800e               x
echo.asm                                       -              0x8010

CU: /src/my dir/more 0x9000 16.asm:
File name                            Line number    Starting address    View    Stmt
more 0x9000 16.asm                             3              0x8010               x
more 0x9000 16.asm                             4              0x8013               x
more 0x9000 16.asm                             -              0x8015
)";

const QString kEcho = QStringLiteral("/src/my dir/echo.asm");
const QString kSub = QStringLiteral("/src/my dir/sub file.inc");
const QString kMore = QStringLiteral("/src/my dir/more 0x9000 16.asm");

LineMap table() { return LineMap::parse(kTable, QStringLiteral("/src/my dir")); }

} // namespace

class TestLineMap : public QObject {
    Q_OBJECT

private slots:
    void lineAt_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("file");   // empty: no line
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("starts");
        QTest::newRow("below the code") << 0x7FFF << QString() << 0 << false;
        QTest::newRow("first instruction") << 0x8000 << kEcho << 16 << true;
        QTest::newRow("inside an instruction") << 0x8004 << kEcho << 17 << false;
        QTest::newRow("a line after an empty one") << 0x8006 << kEcho << 19 << true;
        QTest::newRow("included, relative name") << 0x8009 << kSub << 2 << true;
        QTest::newRow("back in the main file") << 0x800b << kEcho << 41 << false;
        QTest::newRow("a unit starting where one ended") << 0x8010 << kMore << 3 << true;
        QTest::newRow("last instruction's last byte") << 0x8014 << kMore << 4 << false;
        QTest::newRow("end of the sequence") << 0x8015 << QString() << 0 << false;
        QTest::newRow("far above") << 0xFFFE << QString() << 0 << false;
    }
    void lineAt()
    {
        QFETCH(int, address);
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(bool, starts);
        const LineMap map = table();
        const std::optional<SourceLine> at = map.lineAt(quint16(address));
        QCOMPARE(at.has_value(), !file.isEmpty());
        if (at)
            QCOMPARE(*at, (SourceLine{file, line}));
        QCOMPARE(map.startsLine(quint16(address)), starts);
    }

    void addressOf_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("address");   // -1: none
        QTest::newRow("first line") << kEcho << 16 << 0x8000;
        QTest::newRow("included") << kSub << 1 << 0x8008;
        QTest::newRow("name with a number in it") << kMore << 4 << 0x8013;
        QTest::newRow("a path not clean") << QStringLiteral("/src/my dir/./x/../echo.asm") << 42 << 0x800e;
        QTest::newRow("a line that made no code") << kEcho << 18 << -1;
        QTest::newRow("past the last line") << kEcho << 43 << -1;
        QTest::newRow("another file") << QStringLiteral("/src/echo.asm") << 16 << -1;
    }
    void addressOf()
    {
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(int, address);
        const std::optional<quint16> at = table().addressOf({file, line});
        QCOMPARE(at ? int(*at) : -1, address);
    }

    void filesInOrder()
    {
        QCOMPARE(table().files(), (QList<QString>{kEcho, kSub, kMore}));
        QVERIFY(LineMap::parse("garbage\n\n", QStringLiteral("/x")).isEmpty());
    }

    // A breakpoint's line through an edit of its source (lines as letters).
    void followLine_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("now");
        QTest::newRow("unchanged") << "abcde" << "abcde" << 3 << 3;
        QTest::newRow("edit below") << "abcde" << "abcXe" << 3 << 3;
        QTest::newRow("lines inserted above") << "abcde" << "aXYbcde" << 3 << 5;
        QTest::newRow("lines removed above") << "abcde" << "acde" << 4 << 3;
        QTest::newRow("the line itself edited") << "abcde" << "abXde" << 3 << 3;
        QTest::newRow("edits around it") << "abcde" << "XYcZe" << 3 << 3;
        QTest::newRow("edits around it, one line more") << "abcde" << "XYZcWe" << 3 << 4;
        QTest::newRow("the line removed: the next") << "abcde" << "abde" << 3 << 3;
        QTest::newRow("all removed") << "abcde" << "" << 3 << 0;
        QTest::newRow("past the end") << "abc" << "abc" << 9 << 3;
    }
    void followLine()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, line);
        QFETCH(int, now);
        const auto lines = [](const QString &letters) {
            QStringList l;
            for (const QChar c : letters)
                l << QString(c);
            return l;
        };
        QCOMPARE(holvar::followLine(lines(before), lines(after), line), now);
    }

    // Read from a file: names relative to its folder; a missing file says so.
    void readFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile f(dir.filePath("echo.lines"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("CU: echo.asm:\necho.asm    7    0x8000    x\n") > 0);
        f.close();
        const std::optional<LineMap> map = LineMap::read(f.fileName());
        QVERIFY(map);
        QCOMPARE(map->lineAt(0x8000), (SourceLine{dir.filePath("echo.asm"), 7}));

        QString error;
        QVERIFY(!LineMap::read(dir.filePath("none.lines"), &error));
        QVERIFY2(error.contains("none.lines"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestLineMap)
#include "tst_linemap.moc"

// The hex editor's rules on the grid model, without a window: addresses and
// find patterns from text, find with its wrap, the copy formats, paste
// through the typing path, and undo in whole steps.

#include "image/memimage.h"
#include "membuf/gridedit.h"
#include "state/appcontext.h"

#include <QtTest>

using namespace holvar;

namespace {

// The grid on E000-E0FF (16 rows), filled from an image of a known pattern.
struct Fixture {
    ImageState image;
    MemGrid grid;
    GridEdit edit{grid};
    DialogState dialog;

    explicit Fixture(const QByteArray &at = {}, int32_t where = 0xE000)
    {
        for (int a = 0; a < 0x10000; ++a)
            image.MemBuffer[size_t(a)] = uint8_t(0x10 + (a & 0x3F));
        for (int i = 0; i < at.size(); ++i)
            image.MemBuffer[size_t(where + i)] = uint8_t(at[i]);
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE0FF;
        grid.layoutCells(17);
        grid.fillData(image, 0xE000, 256);
    }
    QByteArray bytes(int32_t first, int n) const
    {
        return QByteArray(reinterpret_cast<const char *>(image.MemBuffer.data()) + first, n);
    }
    // The current cell on at, the selection corner on corner.
    void selectCells(int32_t at, int32_t corner)
    {
        QVERIFY(edit.goTo(image, at));
        const int o = corner - 0xE000;
        grid.Grid1.setRowSel(o / 16 + 1);
        grid.Grid1.setColSel(o % 16 < 8 ? o % 16 + 1 : o % 16 + 2);
    }
    void type(int32_t address, const char *keys)
    {
        QVERIFY(edit.goTo(image, address));
        for (const char *k = keys; *k; ++k)
            edit.keyPress(image, dialog, int16_t(*k));
    }
    // Every hex cell shows the image's byte.
    QString gridMismatch() const
    {
        for (int32_t a = 0xE000; a <= 0xE0FF; ++a) {
            const int o = a - 0xE000;
            const int col = o % 16 < 8 ? o % 16 + 1 : o % 16 + 2;
            const QString shown = grid.Grid1.cell(o / 16 + 1, col);
            if (shown != HexString(2, image.MemBuffer[size_t(a)]))
                return QStringLiteral("%1 shows %2").arg(HexString(4, a), shown);
        }
        return {};
    }
};

QByteArray hexBytes(const char *hex) { return QByteArray::fromHex(hex); }

} // namespace

class TestGridEdit : public QObject {
    Q_OBJECT

private slots:
    void address_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");   // -1: refused
        QTest::newRow("plain") << "C000" << 0xC000;
        QTest::newRow("0x") << "0xC000" << 0xC000;
        QTest::newRow("0X lower digits") << "0Xc0de" << 0xC0DE;
        QTest::newRow("dollar") << "$C000" << 0xC000;
        QTest::newRow("short, spaces") << "  e0 " << 0xE0;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("prefix alone") << "0x" << -1;
        QTest::newRow("not hex") << "G000" << -1;
        QTest::newRow("five digits") << "12345" << -1;
        QTest::newRow("sign") << "+C00" << -1;
        QTest::newRow("inner space") << "C0 00" << -1;
    }
    void address()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        const auto parsed = parseHexAddress(text);
        QCOMPARE(parsed.value_or(-1), value);
    }

    void pattern_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");   // empty: refused
        QTest::newRow("spaced") << "A5 5A" << hexBytes("a55a");
        QTest::newRow("run together") << "A55A" << hexBytes("a55a");
        QTest::newRow("lower case, mixed") << " a5 5a01 " << hexBytes("a55a01");
        QTest::newRow("text") << "\"LOAD\"" << QByteArray("LOAD");
        QTest::newRow("text with a space") << "\"A B\"" << QByteArray("A B");
        QTest::newRow("odd digit") << "A5 5" << QByteArray();
        QTest::newRow("split byte") << "A 5" << QByteArray();
        QTest::newRow("not hex") << "LOAD" << QByteArray();
        QTest::newRow("empty quotes") << "\"\"" << QByteArray();
        QTest::newRow("open quote") << "\"LOAD" << QByteArray();
        QTest::newRow("nothing") << "" << QByteArray();
    }
    void pattern()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::vector<uint8_t> got = parseFindPattern(text);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())), bytes);
    }

    // Two matches, at E010 and E080; a third lies past the rows shown.
    void find_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("found");      // -1: not found
        QTest::addColumn<QString>("how");
        QTest::newRow("next after the cell") << 0xE000 << true << "A5 5A" << 0xE010 << "yes";
        QTest::newRow("not the match under the cell") << 0xE010 << true << "A55A" << 0xE080 << "yes";
        QTest::newRow("wraps at the end") << 0xE080 << true << "A55A" << 0xE010 << "wrapped";
        QTest::newRow("backward") << 0xE080 << false << "A55A" << 0xE010 << "yes";
        QTest::newRow("backward wraps") << 0xE010 << false << "A55A" << 0xE080 << "wrapped";
        QTest::newRow("across a row end") << 0xE000 << true << "\"LOAD\"" << 0xE0CE << "yes";
        QTest::newRow("only past the rows") << 0xE000 << true << "C3 3C" << -1 << "no";
        QTest::newRow("nowhere") << 0xE000 << true << "01 02 03 04" << -1 << "no";
    }
    void find()
    {
        QFETCH(int, from);
        QFETCH(bool, forward);
        QFETCH(QString, pattern);
        QFETCH(int, found);
        QFETCH(QString, how);
        Fixture f;
        for (const int32_t a : {0xE010, 0xE080})
            std::memcpy(f.image.MemBuffer.data() + a, "\xA5\x5A", 2);
        std::memcpy(f.image.MemBuffer.data() + 0xE0CE, "LOAD", 4);
        std::memcpy(f.image.MemBuffer.data() + 0xE100, "\xC3\x3C", 2);
        QVERIFY(f.edit.goTo(f.image, from));
        const std::vector<uint8_t> p = parseFindPattern(pattern);
        const GridEdit::Found r = f.edit.find(f.image, p, forward);
        const char *names[] = {"yes", "wrapped", "no"};
        QCOMPARE(QString::fromLatin1(names[int(r)]), how);
        const GridEdit::Span sel = f.edit.selection(f.image);
        if (found < 0) {
            QCOMPARE(sel.first, from);   // the cell stays
            QCOMPARE(sel.size(), 1);
        } else {
            QCOMPARE(sel.first, found);
            QCOMPARE(sel.size(), int(p.size()));
            QCOMPARE(f.edit.currentAddress(f.image), found);
        }
    }

    void copy_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("srec");   // "": not checked literally
        QTest::newRow("one byte") << 0xE000 << 0xE000 << "01" << "S104E000011A\r\nS9030000FC\r\n";
        QTest::newRow("three bytes") << 0xE000 << 0xE002 << "01 02 03" << "S106E00001020313\r\nS9030000FC\r\n";
        QTest::newRow("selected backwards") << 0xE002 << 0xE000 << "01 02 03" << "S106E00001020313\r\nS9030000FC\r\n";
        QTest::newRow("17 bytes: two lines")
            << 0xE000 << 0xE010 << "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n11" << "";
    }
    void copy()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, hex);
        QFETCH(QString, srec);
        Fixture f(hexBytes("0102030405060708090a0b0c0d0e0f1011"));
        f.selectCells(first, last);
        QCOMPARE(f.edit.copyHex(f.image), hex);
        const QString records = QString::fromStdString(f.edit.copySRecords(f.image));
        if (!srec.isEmpty())
            QCOMPARE(records, srec);
        // Whatever the length, the records paste back to the same bytes.
        const PasteText back = parsePasteText(records);
        QVERIFY(back.ok);
        QByteArray joined;
        int32_t next = std::min(first, last);
        for (const PasteRun &run : back.runs) {
            QCOMPARE(run.address, next);
            joined += QByteArray(reinterpret_cast<const char *>(run.bytes.data()), qsizetype(run.bytes.size()));
            next += int32_t(run.bytes.size());
        }
        QCOMPARE(joined, f.bytes(std::min(first, last), std::abs(last - first) + 1));
    }

    // A 40-byte selection gives a full record and a short one.
    void copyLongSelectionAsRecords()
    {
        Fixture f;
        f.edit.select(f.image, 0xE00F, 0xE036);
        const QString records = QString::fromStdString(f.edit.copySRecords(f.image));
        const QStringList lines = records.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(QStringLiteral("S123E00F")));
        QVERIFY(lines[1].startsWith(QStringLiteral("S10BE02F")));
        QCOMPARE(lines[2], QStringLiteral("S9030000FC"));
    }

    void paste_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("where");         // first byte written (outcome "done")
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("spaced hex") << 0xE005 << "41 42 43" << "done" << 0xE005 << QByteArray("ABC");
        QTest::newRow("hex over lines") << 0xE00F << "41\r\n4243\n" << "done" << 0xE00F << QByteArray("ABC");
        QTest::newRow("S-records go to their address")
            << 0xE000 << "S106E04041424313\r\nS9030000FC\r\n" << "done" << 0xE040 << QByteArray("ABC");
        QTest::newRow("to the last byte shown") << 0xE0FE << "41 42" << "done" << 0xE0FE << QByteArray("AB");
        QTest::newRow("not hex") << 0xE005 << "hello" << "not hex" << 0 << QByteArray();
        QTest::newRow("half a byte") << 0xE005 << "41 4" << "not hex" << 0 << QByteArray();
        QTest::newRow("record with a bad checksum")
            << 0xE000 << "S106E04041424314\r\n" << "not hex" << 0 << QByteArray();
        QTest::newRow("past the rows shown") << 0xE0FE << "41 42 43" << "outside" << 0 << QByteArray();
        QTest::newRow("record outside the rows")
            << 0xE000 << "S106D00041424363\r\n" << "outside" << 0 << QByteArray();
        QTest::newRow("24-bit record") << 0xE000 << "S207000040414243F2\r\n" << "outside" << 0 << QByteArray();
        QTest::newRow("empty") << 0xE005 << " \n" << "nothing" << 0 << QByteArray();
    }
    void paste()
    {
        QFETCH(int, at);
        QFETCH(QString, text);
        QFETCH(QString, outcome);
        QFETCH(int, where);
        QFETCH(QByteArray, bytes);
        Fixture f;
        const auto before = f.image.MemBuffer;
        QVERIFY(f.edit.goTo(f.image, at));
        const GridEdit::Pasted r = f.edit.paste(f.image, text);
        const char *names[] = {"done", "not hex", "outside", "nothing"};
        QCOMPARE(QString::fromLatin1(names[int(r)]), outcome);
        auto expected = before;
        for (int i = 0; i < bytes.size(); ++i)
            expected[size_t(where + i)] = uint8_t(bytes[i]);
        QVERIFY(f.image.MemBuffer == expected);
        QCOMPARE(f.gridMismatch(), QString());
        if (r == GridEdit::Pasted::Done) {
            // The character cells followed, as with typing.
            const int o = where - 0xE000;
            QCOMPARE(f.grid.Grid1.cell(o / 16 + 1, 19 + o % 16), QString(QChar(bytes[0])));
            QCOMPARE(f.edit.selection(f.image).first, where);
            QCOMPARE(f.edit.selection(f.image).size(), int(bytes.size()));
            QVERIFY(f.edit.canUndo());
        } else {
            QVERIFY(!f.edit.canUndo());
        }
    }

    // Steps: "t ADDR KEYS" types keys at a cell, "p ADDR HEX" pastes there,
    // "u" undoes, "r" redoes, "f" refills the grid (a Read does).
    void undoSteps_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("after");   // E000-E003 at the end
        QTest::addColumn<QString>("left");       // undo and redo still possible
        const QByteArray start = hexBytes("10111213");
        QTest::newRow("two digits are one step") << QStringList{"t E000 ab", "u"} << start << "redo";
        QTest::newRow("a lone digit is a step") << QStringList{"t E001 7", "u"} << start << "redo";
        QTest::newRow("a third digit starts another")
            << QStringList{"t E000 124", "u"} << hexBytes("12111213") << "undo redo";
        QTest::newRow("steps in two cells")
            << QStringList{"t E000 ab", "t E001 cd", "u"} << hexBytes("AB111213") << "undo redo";
        QTest::newRow("undo all, redo one")
            << QStringList{"t E000 ab", "t E001 cd", "u", "u", "r"} << hexBytes("AB111213") << "undo redo";
        QTest::newRow("a digit that changes nothing")
            << QStringList{"t E000 10", "u"} << start << "none";
        QTest::newRow("a paste is one step") << QStringList{"p E001 A1 A2 A3", "u"} << start << "redo";
        QTest::newRow("redo a paste") << QStringList{"p E001 A1 A2 A3", "u", "r"} << hexBytes("10A1A2A3") << "undo";
        QTest::newRow("typing after undo drops redo")
            << QStringList{"t E000 ab", "u", "t E003 ff"} << hexBytes("101112FF") << "undo";
        QTest::newRow("a refill clears the history") << QStringList{"t E000 ab", "f"} << hexBytes("AB111213") << "none";
        QTest::newRow("undo with nothing done") << QStringList{"u", "r"} << start << "none";
    }
    void undoSteps()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, after);
        QFETCH(QString, left);
        Fixture f;
        for (const QString &step : steps) {
            const QStringList w = step.split(QLatin1Char(' '));
            if (w[0] == "t") {
                f.type(*parseHexAddress(w[1]), qPrintable(w[2]));
            } else if (w[0] == "p") {
                QVERIFY(f.edit.goTo(f.image, *parseHexAddress(w[1])));
                QCOMPARE(int(f.edit.paste(f.image, w.mid(2).join(' '))), int(GridEdit::Pasted::Done));
            } else if (w[0] == "u") {
                f.edit.undo(f.image);
            } else if (w[0] == "r") {
                f.edit.redo(f.image);
            } else {
                f.grid.fillData(f.image, 0xE000, 256);
            }
        }
        QCOMPARE(f.bytes(0xE000, 4).toHex().toUpper(), after.toHex().toUpper());
        QStringList possible;
        if (f.edit.canUndo())
            possible << "undo";
        if (f.edit.canRedo())
            possible << "redo";
        QCOMPARE(possible.isEmpty() ? QStringLiteral("none") : possible.join(' '), left);
        QCOMPARE(f.gridMismatch(), QString());
    }

    void statusLine_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("corner");
        QTest::addColumn<QString>("text");
        QTest::newRow("printable")
            << 0xE000 << 0xE000 << "E000   Hex 5A   Dec 90   Bin 0101 1010   Char 'Z'   Selected 1 byte";
        QTest::newRow("control byte, a selection")
            << 0xE001 << 0xE010 << "E001   Hex 07   Dec 7   Bin 0000 0111   Char none   Selected 16 bytes, E001-E010";
    }
    void statusLine()
    {
        QFETCH(int, at);
        QFETCH(int, corner);
        QFETCH(QString, text);
        Fixture f(hexBytes("5a07"));
        f.selectCells(at, corner);
        QCOMPARE(f.edit.statusLine(f.image), text);
    }

    void marksStepAround()
    {
        Fixture f;
        f.edit.setMarks({0xE004, 0xE0F0});
        QVERIFY(f.edit.goTo(f.image, 0xE010));
        QStringList seen;
        for (const bool forward : {true, true, false, false}) {
            QVERIFY(f.edit.nextMark(f.image, forward));
            seen << HexString(4, f.edit.currentAddress(f.image));
        }
        QCOMPARE(seen, (QStringList{"E0F0", "E004", "E0F0", "E004"}));
        f.grid.fillData(f.image, 0xE000, 256);
        QVERIFY(f.edit.marks().empty());
    }
};

QTEST_MAIN(TestGridEdit)
#include "tst_gridedit.moc"

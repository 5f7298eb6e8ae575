// The memory grid's rules without a window: what the fills put in the
// cells, and what typing does to the cells and the image.

#include "membuf/memgrid.h"
#include "state/appcontext.h"

#include <QtTest>

using namespace holvar;

namespace {

QString rowText(const HexGrid &g, int row)
{
    QStringList cells;
    for (int c = 0; c < HexGrid::kCols; ++c)
        cells << g.cell(row, c);
    return cells.join(QLatin1Char('|'));
}

void fillAll(HexGrid &g, const QString &text)
{
    for (int r = 0; r < g.Rows(); ++r)
        for (int c = 0; c < HexGrid::kCols; ++c)
            g.setCell(r, c, text);
}

} // namespace

class TestMemGrid : public QObject {
    Q_OBJECT

private slots:
    void headerRow()
    {
        MemGrid m;
        m.layoutCells(33);
        QCOMPARE(rowText(m.Grid1, 0),
                 QStringLiteral(" |0|1|2|3|4|5|6|7|-|8|9|A|B|C|D|E|F|  |0|1|2|3|4|5|6|7|8|9|A|B|C|D|E|F"));
        QCOMPARE(m.LastRow, 32);
        QCOMPARE(m.Grid1.Row(), 0);
        QCOMPARE(m.Grid1.Col(), 34);
    }

    void fillWholeRange()
    {
        ImageState image;
        for (int a = 0xE000; a <= 0xFFFF; ++a)
            image.MemBuffer[size_t(a)] = uint8_t(a);
        const uint8_t firstRow[16] = {0x41, 0x7E, 0x7F, 0x1F, 0xFF, 0x20, 0x00, 0x0A,
                                      0x30, 0x39, 0x61, 0x80, 0xA0, 0x5A, 0x21, 0x7D};
        std::copy(std::begin(firstRow), std::end(firstRow), image.MemBuffer.begin() + 0xE000);
        MemGrid m;
        m.layoutCells(513);
        double raised = 0;
        m.fillData(image, 0xE000, 8192, [&raised](double by) { raised += by; });

        QCOMPARE(rowText(m.Grid1, 1),
                 QStringLiteral("E000|41|7E|7F|1F|FF|20|00|0A||30|39|61|80|A0|5A|21|7D||"
                                "A|~|||| |||0|9|a|||Z|!|}"));
        QCOMPARE(m.Grid1.cell(512, 0), QStringLiteral("FFF0"));
        QCOMPARE(m.Grid1.cell(512, 17), QStringLiteral("FF"));
        QCOMPARE(m.Grid1.cell(2, 0), QStringLiteral("E010"));
        QCOMPARE(image.MainBufStart, 0xE000);
        QCOMPARE(m.Grid1.Row(), 1);
        QCOMPARE(m.Grid1.Col(), 1);
        // One raise per row begun before the last: the bar stays in range.
        QCOMPARE(raised, 511 * 8.0);
    }

    void fillPartialRowKeepsTheRest()
    {
        ImageState image;
        for (int a = 0xE005; a < 0xE025; ++a)
            image.MemBuffer[size_t(a)] = uint8_t('A' + (a - 0xE005));
        MemGrid m;
        m.layoutCells(3);
        fillAll(m.Grid1, QStringLiteral("x"));
        m.fillData(image, 0xE005, 20);

        QCOMPARE(m.Grid1.cell(1, 0), QStringLiteral("E005"));
        QCOMPARE(m.Grid1.cell(2, 0), QStringLiteral("E015"));
        // Row 2's hex cells show E015..E024, its characters only E015..E018.
        QCOMPARE(m.Grid1.cell(2, 1), QStringLiteral("51"));
        QCOMPARE(m.Grid1.cell(2, 17), QStringLiteral("60"));
        QCOMPARE(m.Grid1.cell(2, 19), QStringLiteral("Q"));
        QCOMPARE(m.Grid1.cell(2, 22), QStringLiteral("T"));
        QCOMPARE(m.Grid1.cell(2, 23), QStringLiteral("x"));
        QCOMPARE(m.Grid1.cell(2, 34), QStringLiteral("x"));
    }

    void fillLabelsAndEdges()
    {
        ImageState image;
        MemGrid m;
        m.layoutCells(2);
        m.fillData(image, 0x0100, 16);
        QCOMPARE(m.Grid1.cell(1, 0), QStringLiteral("0100"));

        // A last row that would reach past 0xFFFF shows nothing there.
        image.MemBuffer[0xFFFF] = 0x42;
        m.fillData(image, 0xFFF5, 11);
        QCOMPARE(m.Grid1.cell(1, 12), QStringLiteral("42"));
        QCOMPARE(m.Grid1.cell(1, 13), QString());
        QCOMPARE(m.Grid1.cell(1, 29), QStringLiteral("B"));

        // An empty range touches nothing.
        const QString before = rowText(m.Grid1, 1);
        m.fillData(image, 0xE000, 0);
        m.fillFF(image, 0xE000, -5);
        QCOMPARE(rowText(m.Grid1, 1), before);
    }

    void erasedView()
    {
        ImageState image;
        image.MemBuffer.fill(0x55);
        image.MainBufEnd = 0xFFFF;
        MemGrid m;
        m.layoutCells(513);
        fillAll(m.Grid1, QStringLiteral("x"));
        m.fillFF(image, 0xE000, 8192);

        QCOMPARE(m.Grid1.cell(1, 0), QStringLiteral("E000"));
        QCOMPARE(m.Grid1.cell(512, 0), QStringLiteral("FFF0"));
        for (const int r : {1, 300, 512})
            for (const int c : {1, 8, 10, 17})
                QCOMPARE(m.Grid1.cell(r, c), QStringLiteral("FF"));
        QCOMPARE(m.Grid1.cell(5, 9), QStringLiteral("x"));
        QCOMPARE(m.Grid1.cell(5, 19), QStringLiteral("x"));
        QCOMPARE(image.MemBuffer[0xDFFF], uint8_t(0x55));
        QVERIFY(std::all_of(image.MemBuffer.begin() + 0xE000, image.MemBuffer.end(),
                            [](uint8_t b) { return b == 0xFF; }));
        QCOMPARE(m.Grid1.Row(), 1);
        QCOMPARE(m.Grid1.Col(), 1);
        QVERIFY(!m.Grid1.FillRepeat);
    }

    void typing_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("address");
        QTest::addColumn<QStringList>("cells");   // hex cell after each key
        QTest::addColumn<QStringList>("chars");   // its character cell after each key

        QTest::newRow("nibbles in turn") << 0xE000 << 1 << 1 << "3C" << "a74" << 0xE000
                                         << QStringList{"AC", "A7", "47"} << QStringList{" ", " ", "G"};
        QTest::newRow("control characters shown") << 0xE000 << 1 << 1 << "FF" << "124" << 0xE000
                                                  << QStringList{"1F", "12", "42"}
                                                  << QStringList{"\x1F", "\x12", "B"};
        QTest::newRow("second block") << 0xE000 << 3 << 12 << "00" << "7e" << 0xE02A
                                      << QStringList{"70", "7E"} << QStringList{"p", "~"};
        QTest::newRow("internal EEPROM's last byte") << 0xB600 << 32 << 17 << "FF" << "00" << 0xB7FF
                                                     << QStringList{"0F", "00"} << QStringList{"\x0F", QString(QChar(0))};
        QTest::newRow("separator goes to the next cell") << 0xE000 << 1 << 9 << "" << "5" << 0xE008
                                                        << QStringList{"50"} << QStringList{"P"};
    }

    void typing()
    {
        QFETCH(int, start);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QString, shown);
        QFETCH(QString, keys);
        QFETCH(int, address);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, chars);

        ImageState image;
        image.MemBuffer.fill(0x11);
        image.MainBufStart = start;
        DialogState dialog;
        MemGrid m;
        m.layoutCells(33);
        const int hexCol = col == 9 ? 10 : col;
        const int charCol = hexCol <= 8 ? hexCol + 18 : hexCol + 17;
        m.Grid1.setCell(row, hexCol, shown);
        m.Grid1.setCurrent(row, col);
        for (int i = 0; i < keys.size(); ++i) {
            m.Grid1_KeyPress(image, dialog, int16_t(keys[i].unicode()));
            QCOMPARE(m.Grid1.cell(row, hexCol), cells[i]);
            QCOMPARE(m.Grid1.cell(row, charCol), chars[i]);
            QCOMPARE(image.MemBuffer[size_t(address)], uint8_t(cells[i].toUInt(nullptr, 16)));
            QCOMPARE(m.Grid1.Row(), row);
            QCOMPARE(m.Grid1.Col(), hexCol);
        }
        int changed = 0;
        for (uint8_t b : image.MemBuffer)
            changed += b != 0x11;
        QVERIFY(changed <= 1);
    }

    void keysThatDoNotEdit()
    {
        ImageState image;
        image.MainBufStart = 0xE000;
        image.MemBuffer.fill(0x11);
        DialogState dialog;
        MemGrid m;
        m.layoutCells(33);

        // After a reopening that kept the texts the header cell is current.
        m.Grid1.setCurrent(0, 34);
        m.Grid1_KeyPress(image, dialog, '7');
        QCOMPARE(m.DigitCount, uint8_t(1));
        QCOMPARE(m.Grid1.cell(0, 34), QStringLiteral("F"));

        // A character column: only the nibble count flips.
        m.Grid1.setCurrent(1, 20);
        m.Grid1.setCell(1, 20, QStringLiteral("q"));
        m.Grid1_KeyPress(image, dialog, 'A');
        QCOMPARE(m.Grid1.cell(1, 20), QStringLiteral("q"));
        QCOMPARE(m.DigitCount, uint8_t(1));

        // No hex digit: nothing but the selection's far column.
        m.Grid1.setCurrent(2, 3);
        m.Grid1.setColSel(7);
        m.Grid1_KeyPress(image, dialog, 'g');
        QCOMPARE(m.Grid1.ColSel(), 3);
        QCOMPARE(m.Grid1.Col(), 3);

        // Past the end of the image nothing is written.
        image.MainBufStart = 0xFFF5;
        m.Grid1.setCurrent(1, 14);
        m.Grid1.setCell(1, 14, QStringLiteral("AB"));
        m.Grid1_KeyPress(image, dialog, '1');
        QCOMPARE(m.Grid1.cell(1, 14), QStringLiteral("AB"));
        QVERIFY(std::all_of(image.MemBuffer.begin(), image.MemBuffer.end(), [](uint8_t b) { return b == 0x11; }));

        // Esc asks to close; a key going down clears a stored choice first.
        dialog.ButtonCode = 5;
        m.Grid1_KeyDown(dialog);
        QCOMPARE(dialog.ButtonCode, 0);
        m.Grid1_KeyPress(image, dialog, 27);
        QCOMPARE(dialog.ButtonCode, 1);
    }

    void enterMoves_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("toRow");
        QTest::addColumn<int>("toCol");
        QTest::newRow("next column") << 4 << 2 << 4 << 3;
        QTest::newRow("over the separator") << 4 << 8 << 4 << 10;
        QTest::newRow("end of the hex part") << 4 << 17 << 5 << 1;
        QTest::newRow("end of the characters") << 4 << 34 << 5 << 1;
        QTest::newRow("last row wraps") << 32 << 17 << 1 << 1;
        QTest::newRow("spacer then on") << 4 << 18 << 4 << 20;
    }

    void enterMoves()
    {
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(int, toRow);
        QFETCH(int, toCol);
        ImageState image;
        DialogState dialog;
        MemGrid m;
        m.layoutCells(33);
        m.Grid1.setCurrent(row, col);
        m.Grid1_KeyPress(image, dialog, 13);
        QCOMPARE(m.Grid1.Row(), toRow);
        QCOMPARE(m.Grid1.Col(), toCol);
        QCOMPARE(dialog.ButtonCode, 0);
    }

    void anotherCellStartsWithTheHighNibble()
    {
        ImageState image;
        image.MainBufStart = 0xE000;
        image.MemBuffer.fill(0);
        DialogState dialog;
        MemGrid m;
        m.layoutCells(3);
        m.fillData(image, 0xE000, 32);
        m.Grid1_KeyPress(image, dialog, '9');
        QCOMPARE(m.DigitCount, uint8_t(1));
        m.Grid1.setCurrent(2, 5);   // the user clicks elsewhere
        m.Grid1_KeyPress(image, dialog, '9');
        QCOMPARE(m.Grid1.cell(2, 5), QStringLiteral("90"));
        QCOMPARE(image.MemBuffer[0xE014], uint8_t(0x90));
        QCOMPARE(image.MemBuffer[0xE000], uint8_t(0x90));
    }

    void compactCells()
    {
        MemGrid m;
        m.layoutCells(4097);
        QVERIFY(m.Grid1.cellBytes() <= 4097u * 35u * 5u);
    }
};

QTEST_GUILESS_MAIN(TestMemGrid)
#include "tst_memgrid.moc"

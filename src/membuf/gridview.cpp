#include "membuf/gridview.h"

#include "platform/twips.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

namespace holvar {

HexGridModel::HexGridModel(HexGrid &grid, QObject *parent)
    : QAbstractTableModel(parent), m_grid(grid), m_shownRows(grid.Rows() - 1)
{
    // Changes arrive in bursts (a fill sets 140,000 cells): the view hears of
    // them once, when the event loop next runs.
    m_grid.onChanged = [this] { QTimer::singleShot(0, this, &HexGridModel::sync); };
}

int HexGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shownRows;
}

int HexGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : HexGrid::kCols - 1;
}

QVariant HexGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return m_grid.cell(index.row() + 1, index.column() + 1);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

QVariant HexGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    return orientation == Qt::Horizontal ? m_grid.cell(0, section + 1) : m_grid.cell(section + 1, 0);
}

void HexGridModel::sync()
{
    const HexGrid::Changes changes = m_grid.takeChanges();
    const int rows = m_grid.Rows() - 1;
    if (changes.rowsChanged && rows != m_shownRows) {
        if (rows > m_shownRows) {
            beginInsertRows({}, m_shownRows, rows - 1);
            m_shownRows = rows;
            endInsertRows();
        } else {
            beginRemoveRows({}, rows, m_shownRows - 1);
            m_shownRows = rows;
            endRemoveRows();
        }
    }
    if (changes.firstRow < 0)
        return;
    if (changes.firstRow == 0)
        emit headerDataChanged(Qt::Horizontal, 0, HexGrid::kCols - 2);
    const int first = std::max(changes.firstRow - 1, 0);
    const int last = std::min(changes.lastRow - 1, m_shownRows - 1);
    if (last >= first) {
        emit dataChanged(index(first, 0), index(last, HexGrid::kCols - 2), {Qt::DisplayRole});
        emit headerDataChanged(Qt::Vertical, first, last);
    }
}

GridView::GridView(HexGrid &grid, QWidget *parent) : QTableView(parent), m_grid(grid)
{
    m_model = new HexGridModel(grid, this);
    setModel(m_model);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // The separator column is narrower than a header's usual minimum.
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setHighlightSections(false);

    // The program's moves show in the view; the user's come back below.
    auto previous = grid.onRowColChange;
    grid.onRowColChange = [this, previous] {
        if (previous)
            previous();
        showGridCurrent();
    };
}

void GridView::applyLayout(double dpiX, double dpiY)
{
    m_model->sync();
    verticalHeader()->setFixedWidth(twipsToPixels(m_grid.ColWidth[0], dpiX));
    horizontalHeader()->setFixedHeight(twipsToPixels(m_grid.RowHeight0, dpiY));
    for (int c = 1; c < HexGrid::kCols; ++c)
        setColumnWidth(c - 1, twipsToPixels(m_grid.ColWidth[size_t(c)], dpiX));
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
}

void GridView::applyColors(const QColor &back, const QColor &fore)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, back);
    p.setColor(QPalette::Text, fore);
    setPalette(p);
    // Styles draw header sections in shades of their own (a gradient from
    // the button colour): only a style sheet puts the grid's colours there.
    // It goes on the headers and the corner alone, as a style sheet on the
    // view would take over the palette just set. The lines between the
    // sections stay in the grid's line colour.
    const QString sheet = QStringLiteral("%1::section { background-color: %2; color: %3; border: none;"
                                         " border-right: 1px solid %4; border-bottom: 1px solid %4; }");
    const QString line = p.color(QPalette::Mid).name();
    for (QHeaderView *header : {horizontalHeader(), verticalHeader()})
        header->setStyleSheet(sheet.arg(QStringLiteral("QHeaderView"), back.name(), fore.name(), line));
    if (auto *corner = findChild<QAbstractButton *>())
        corner->setStyleSheet(sheet.arg(QStringLiteral("QTableCornerButton"), back.name(), fore.name(), line));
}

void GridView::showGridCurrent()
{
    if (m_mirroring)
        return;
    m_mirroring = true;
    m_model->sync();
    const int r = m_grid.Row();
    const int c = m_grid.Col();
    if (r >= 1 && c >= 1)
        setCurrentIndex(m_model->index(r - 1, c - 1));
    else if (selectionModel())
        selectionModel()->clearCurrentIndex();
    m_mirroring = false;
}

void GridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_mirroring || !current.isValid())
        return;
    m_mirroring = true;
    m_grid.setCurrent(current.row() + 1, current.column() + 1);
    m_mirroring = false;
}

void GridView::focusInEvent(QFocusEvent *event)
{
    // A table view makes its first cell current on focus; the grid's current
    // cell is the program's to choose.
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void GridView::keyPressEvent(QKeyEvent *event)
{
    if (onKeyDown)
        onKeyDown();
    const int key = event->key();
    int16_t ascii = 0;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        ascii = 13;
    else if (key == Qt::Key_Escape)
        ascii = 27;
    else if (!event->text().isEmpty() && event->text().at(0).unicode() < 0x100
             && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        ascii = int16_t(event->text().at(0).unicode());
    if (ascii != 0 && ascii != '\t') {   // Tab moves the focus on
        if (onKeyPress)
            onKeyPress(ascii);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace holvar

#include "membuf/gridview.h"

#include "platform/twips.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace holvar {

GridView::GridView(MemGrid &grid, QWidget *parent)
    : QTableView(parent), m_grid(grid.Grid1), m_model(&grid.model())
{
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
    auto previous = m_grid.onRowColChange;
    m_grid.onRowColChange = [this, previous] {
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
    refreshMarks();
}

namespace {

// Of two colours, the one farther from both of the grid's.
QColor standingOut(const QColor &back, const QColor &fore)
{
    const QColor candidates[] = {QColor(255, 176, 0), QColor(0, 200, 255), QColor(255, 64, 160)};
    const auto distance = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    };
    QColor best = candidates[0];
    int bestScore = -1;
    for (const QColor &c : candidates) {
        const int score = std::min(distance(c, back), distance(c, fore));
        if (score > bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

void GridView::showGridSelection()
{
    QItemSelectionModel *sm = selectionModel();
    if (!sm)
        return;
    m_model->sync();
    const int r0 = m_grid.Row(), k0 = GridModel::byteOffset(m_grid.Col());
    const int r1 = m_grid.RowSel(), k1 = GridModel::byteOffset(m_grid.ColSel());
    QItemSelection sel;
    if (r0 < 1 || k0 < 0) {
        if (r0 >= 1 && m_grid.Col() >= 1)
            sel.select(m_model->index(r0 - 1, m_grid.Col() - 1), m_model->index(r0 - 1, m_grid.Col() - 1));
        sm->select(sel, QItemSelectionModel::ClearAndSelect);
        return;
    }
    // In byte order: first (row, offset) to last, whole rows between.
    int fr = r0, fk = k0, lr = r1, lk = k1;
    if (r1 < 1 || k1 < 0) {
        lr = r0;
        lk = k0;
    } else if (r1 < r0 || (r1 == r0 && k1 < k0)) {
        std::swap(fr, lr);
        std::swap(fk, lk);
    }
    const auto addRows = [&](int rowFrom, int rowTo, int kFrom, int kTo) {
        const int a = rowFrom - 1, b = rowTo - 1;
        // Hex cells of bytes 0-7 are view columns 0-7, of 8-15 columns 9-16;
        // the characters are columns 18-33.
        if (kFrom <= 7)
            sel.select(m_model->index(a, kFrom), m_model->index(b, std::min(kTo, 7)));
        if (kTo >= 8)
            sel.select(m_model->index(a, std::max(kFrom, 8) + 1), m_model->index(b, kTo + 1));
        sel.select(m_model->index(a, kFrom + 18), m_model->index(b, kTo + 18));
    };
    if (fr == lr) {
        addRows(fr, fr, fk, lk);
    } else {
        addRows(fr, fr, fk, 15);
        if (lr - fr > 1)
            addRows(fr + 1, lr - 1, 0, 15);
        addRows(lr, lr, 0, lk);
    }
    sm->select(sel, QItemSelectionModel::ClearAndSelect);
}

void GridView::setMarks(std::function<bool(int row, int col)> marked)
{
    m_model->marked = std::move(marked);
    refreshMarks();
}

void GridView::refreshMarks()
{
    const QColor back = palette().color(QPalette::Base);
    const QColor fore = palette().color(QPalette::Text);
    m_model->markBack = standingOut(back, fore);
    m_model->markFore = qGray(m_model->markBack.rgb()) > 128 ? QColor(Qt::black) : QColor(Qt::white);
    viewport()->update();
}

QItemSelectionModel::SelectionFlags GridView::selectionCommand(const QModelIndex &, const QEvent *event) const
{
    // The view's own rectangles never reach the selection: currentChanged
    // and the mouse handlers draw the grid's linear one. A key still needs
    // a command, or the view would not move the current cell.
    if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove
                  || event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick))
        return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect;
}

void GridView::mousePressEvent(QMouseEvent *event)
{
    m_extending = event->modifiers() & Qt::ShiftModifier;
    QTableView::mousePressEvent(event);
    if (!m_extending) {
        m_grid.setRowSel(m_grid.Row());
        m_grid.setColSel(m_grid.Col());
    }
    m_extending = false;
    showGridSelection();
    if (onSelectionMoved)
        onSelectionMoved();
}

void GridView::mouseMoveEvent(QMouseEvent *event)
{
    m_extending = (event->buttons() & Qt::LeftButton) != 0;
    QTableView::mouseMoveEvent(event);
    m_extending = false;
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
    showGridSelection();
}

void GridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_mirroring || !current.isValid())
        return;
    m_mirroring = true;
    const int cornerRow = m_grid.RowSel(), cornerCol = m_grid.ColSel();
    m_grid.setCurrent(current.row() + 1, current.column() + 1);
    if (m_extending) {
        m_grid.setRowSel(cornerRow);
        m_grid.setColSel(cornerCol);
    } else {
        m_grid.setRowSel(m_grid.Row());
        m_grid.setColSel(m_grid.Col());
    }
    m_mirroring = false;
    showGridSelection();
    if (onSelectionMoved)
        onSelectionMoved();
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
    if (onCommandKey && onCommandKey(event)) {
        event->accept();
        return;
    }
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
        showGridSelection();
        if (onSelectionMoved)
            onSelectionMoved();
        event->accept();
        return;
    }
    // Shift with a move drags the selection's far end along.
    m_extending = event->modifiers() & Qt::ShiftModifier;
    QTableView::keyPressEvent(event);
    m_extending = false;
}

} // namespace holvar

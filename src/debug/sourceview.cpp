/*
 * Shows a source file as plain text with a painted margin at its left. showFile() loads the text,
 * then setCurrentLine() and setBreakpointLines() lay the marks over it; loading resets the current
 * line but leaves the breakpoint lines as last set. The margin is a separate child widget that
 * passes painting and clicks back to the view, which knows where each line lies. Lines are 1-based
 * in the interface and 0-based as text blocks.
 */
#include "debug/sourceview.h"

#include "debug/linemap.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>

namespace holvar {

// Holds no state but the view, its parent, which therefore outlives it. Its y coordinates match
// the viewport's, because both start at the same top edge.
class SourceMargin : public QWidget {
public:
    explicit SourceMargin(SourceView *view) : QWidget(view), m_view(view) {}
    QSize sizeHint() const override { return {m_view->marginWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent *event) override { m_view->paintMargin(event); }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (const int line = m_view->lineAtY(event->position().toPoint().y()); line > 0)
            emit m_view->marginClicked(line);
    }

private:
    SourceView *m_view;
};

SourceView::SourceView(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Selection by keyboard keeps a cursor that can be moved in read-only text; cursorLine() reads
    // it.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Unwrapped, a block is one row on screen, so one number fits beside it.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_margin = new SourceMargin(this);
    m_margin->setObjectName(QStringLiteral("sourceMargin"));
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(marginWidth(), 0, 0, 0); });
    // On scrolling, the margin's pixels move along and only the uncovered strip is painted;
    // otherwise just the rows that changed are.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (dy)
            m_margin->scroll(0, dy);
        else
            m_margin->update(0, rect.y(), m_margin->width(), rect.height());
    });
    // The signal above comes only when the count changes, so the first width is set here.
    setViewportMargins(marginWidth(), 0, 0, 0);
}

bool SourceView::showFile(const QString &path)
{
    // An edit saved since (and built, the next stop tells) is shown afresh.
    const QDateTime modified = QFileInfo(path).lastModified();
    if (path == m_file && modified == m_modified)
        return true;
    const std::optional<QStringList> lines = readSourceLines(path);
    // On failure the former file stays shown, with its marks.
    if (!lines)
        return false;
    m_file = path;
    m_modified = modified;
    m_current = 0;
    setPlainText(lines->join(QLatin1Char('\n')));
    return true;
}

void SourceView::setCurrentLine(int line)
{
    m_current = line;
    markCurrent();
    if (line > 0) {
        QTextCursor c(document()->findBlockByNumber(line - 1));
        // Moving the text cursor also makes cursorLine() answer with this line.
        setTextCursor(c);
        centerCursor();
    }
}

void SourceView::markCurrent()
{
    // The list is built anew each time, so the former mark goes; with no current line it stays
    // empty.
    QList<QTextEdit::ExtraSelection> marks;
    if (m_current > 0) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(255, 240, 140));
        // The cursor selects no text; this property stretches the colour over the whole row.
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(document()->findBlockByNumber(m_current - 1));
        marks.append(mark);
    }
    setExtraSelections(marks);
}

void SourceView::setBreakpointLines(const QSet<int> &lines)
{
    if (lines == m_breakpoints)
        return;
    m_breakpoints = lines;
    m_margin->update();
}

int SourceView::cursorLine() const { return textCursor().blockNumber() + 1; }

QString SourceView::lineText(int line) const { return document()->findBlockByNumber(line - 1).text(); }

// Room for the digits and one spare, plus the dot. With 120 lines, digits 8 wide and a font height
// of 16, that is 8 * 4 + 16 + 6 = 54.
int SourceView::marginWidth() const
{
    const int digits = QString::number(std::max(1, blockCount())).size();
    return fontMetrics().horizontalAdvance(QLatin1Char('9')) * (digits + 1) + fontMetrics().height() + 6;
}

void SourceView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    // Covers the strip that setViewportMargins() keeps free of text.
    m_margin->setGeometry(r.left(), r.top(), marginWidth(), r.height());
}

int SourceView::lineAtY(int y) const
{
    const QTextCursor c = cursorForPosition(QPoint(0, y));
    const QTextBlock block = c.block();
    if (!block.isValid())
        return 0;
    const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
    // cursorForPosition() gives the nearest line even for a point below the text, so the box is
    // checked: such a click yields 0. The bottom edge belongs to the next line.
    return y >= box.top() && y < box.bottom() ? block.blockNumber() + 1 : 0;
}

void SourceView::paintMargin(QPaintEvent *event)
{
    QPainter p(m_margin);
    p.fillRect(event->rect(), palette().color(QPalette::Window));
    const int dot = fontMetrics().height() - 4;
    // Starts at the first visible line and stops below the area to paint, so the cost does not
    // grow with the file.
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
        if (box.top() > event->rect().bottom())
            break;
        if (!block.isVisible() || box.bottom() < event->rect().top())
            continue;
        const int line = block.blockNumber() + 1;
        const int top = int(box.top());
        if (m_breakpoints.contains(line)) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(200, 30, 30));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRect(3, top + 2, dot, dot));
        }
        // Set for every line, as drawing a dot leaves no pen and the number would not show.
        p.setPen(line == m_current ? palette().color(QPalette::Text) : palette().color(QPalette::PlaceholderText));
        p.drawText(0, top, m_margin->width() - 3, fontMetrics().height(), Qt::AlignRight, QString::number(line));
    }
}

} // namespace holvar

#include "membuf/gridtools.h"

#include "image/memimage.h"
#include "membuf/askdialog.h"
#include "membuf/eepfrm.h"
#include "membuf/gridview.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "state/appcontext.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace holvar {

namespace {

constexpr Qt::KeyboardModifiers kModifiers = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier
                                             | Qt::MetaModifier;

bool is(const QKeyEvent *e, int key, Qt::KeyboardModifiers mods)
{
    return e->key() == key && (e->modifiers() & kModifiers) == mods;
}

} // namespace

GridTools::GridTools(AppContext &ctx, EEPFrm &window, MemGrid &grid, GridView &view)
    : QObject(&window), m_ctx(ctx), m_window(window), m_grid(grid), m_view(view), m_edit(grid)
{
    m_status = new QLabel(&window);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setFixedHeight(statusHeight());
    m_view.installEventFilter(this);

    m_goTo = new AskDialog(QStringLiteral("GoToDialog"), QStringLiteral("Go To Address"),
                           tr("Address (hex: C000, 0xC000 or $C000):"), &window);
    m_find = new AskDialog(QStringLiteral("FindDialog"), QStringLiteral("Find"),
                           tr("Hex bytes (A5 5A) or text in double quotes (\"LOAD\"):"), &window);
    connect(m_goTo, &AskDialog::asked, this, &GridTools::onGoToAsked);
    connect(m_find, &AskDialog::asked, this, &GridTools::onFindAsked);

    // Digits go through the editor, which keeps them as undo steps.
    m_view.onKeyPress = [this](int16_t key) { m_edit.keyPress(m_ctx.image, m_ctx.dialog, key); };
    m_view.onCommandKey = [this](QKeyEvent *e) { return commandKey(e); };
    m_view.onSelectionMoved = [this] { afterMove(); };
    m_view.setMarks([this](int row, int col) {
        return !m_edit.marks().empty() && m_edit.isMarked(m_edit.addressAt(m_ctx.image, row, col));
    });
    auto previous = m_grid.Grid1.onRowColChange;
    m_grid.Grid1.onRowColChange = [this, previous] {
        if (previous)
            previous();
        scheduleStatus();
    };
}

int GridTools::statusHeight() const
{
    return m_status->fontMetrics().height() + 6;
}

bool GridTools::commandKey(QKeyEvent *e)
{
    const auto ctrl = Qt::ControlModifier;
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    if (is(e, Qt::Key_G, ctrl))
        goTo();
    else if (is(e, Qt::Key_F, ctrl))
        find();
    else if (is(e, Qt::Key_F3, {}))
        findNext(true);
    else if (is(e, Qt::Key_F3, Qt::ShiftModifier))
        findNext(false);
    else if (is(e, Qt::Key_C, ctrl))
        copy(false);
    else if (is(e, Qt::Key_C, ctrlShift))
        copy(true);
    else if (is(e, Qt::Key_V, ctrl))
        paste();
    else if (is(e, Qt::Key_Z, ctrl))
        undo();
    else if (is(e, Qt::Key_Y, ctrl) || is(e, Qt::Key_Z, ctrlShift))
        redo();
    else
        return false;
    return true;
}

QString GridTools::shownText() const
{
    const GridEdit::Span s = m_edit.shown(m_ctx.image);
    return s.empty() ? QStringLiteral("none") : HexString(4, s.first) + QLatin1Char('-') + HexString(4, s.last);
}

void GridTools::goTo()
{
    m_goTo->ask();
}

void GridTools::onGoToAsked(const QString &text)
{
    const std::optional<int32_t> address = parseHexAddress(text);
    if (!address) {
        m_ctx.platform.message(tr("\"%1\" is no hex address: type one as C000, 0xC000 or $C000.").arg(text),
                               MsgIcon::Exclamation);
        return;
    }
    if (!m_edit.goTo(m_ctx.image, *address)) {
        m_ctx.platform.message(tr("Address %1 is not in the rows shown (%2).").arg(HexString(4, *address), shownText()),
                               MsgIcon::Exclamation);
        return;
    }
    m_goTo->accept();
    afterMove();
}

void GridTools::find()
{
    m_find->ask();
}

void GridTools::onFindAsked(const QString &text)
{
    std::vector<uint8_t> pattern = parseFindPattern(text);
    if (pattern.empty()) {
        m_ctx.platform.message(tr("Type hex bytes (A5 5A or A55A) or text in double quotes (\"LOAD\")."),
                               MsgIcon::Exclamation);
        return;
    }
    m_pattern = std::move(pattern);
    m_stepMarks = false;
    const GridEdit::Found found = m_edit.find(m_ctx.image, m_pattern, true);
    if (found == GridEdit::Found::No) {
        m_ctx.platform.message(QString(messages::kNotFound), MsgIcon::Information);
        return;
    }
    m_find->accept();
    afterMove(found == GridEdit::Found::Wrapped ? tr("Find went on from the start.") : QString());
}

void GridTools::findNext(bool forward)
{
    if (m_stepMarks && !m_edit.marks().empty()) {
        m_edit.nextMark(m_ctx.image, forward);
        afterMove(tr("Difference %1 of %2.")
                      .arg(std::lower_bound(m_edit.marks().begin(), m_edit.marks().end(),
                                            m_edit.currentAddress(m_ctx.image))
                           - m_edit.marks().begin() + 1)
                      .arg(m_edit.marks().size()));
        return;
    }
    if (m_pattern.empty()) {
        find();
        return;
    }
    switch (m_edit.find(m_ctx.image, m_pattern, forward)) {
    case GridEdit::Found::Yes:
        afterMove();
        break;
    case GridEdit::Found::Wrapped:
        afterMove(forward ? tr("Find went on from the start.") : tr("Find went on from the end."));
        break;
    case GridEdit::Found::No:
        m_ctx.platform.message(QString(messages::kNotFound), MsgIcon::Information);
        break;
    }
}

void GridTools::copy(bool asRecords)
{
    const GridEdit::Span sel = m_edit.selection(m_ctx.image);
    if (sel.empty())
        return;
    m_ctx.platform.setClipboardText(asRecords ? QString::fromStdString(m_edit.copySRecords(m_ctx.image))
                                              : m_edit.copyHex(m_ctx.image));
    afterMove(asRecords ? tr("Copied %1 bytes as S-records.").arg(sel.size()) : tr("Copied %1 bytes.").arg(sel.size()));
}

void GridTools::paste()
{
    switch (m_edit.paste(m_ctx.image, m_ctx.platform.clipboardText())) {
    case GridEdit::Pasted::Done:
        afterMove(tr("Pasted %1 bytes.").arg(m_edit.selection(m_ctx.image).size()));
        break;
    case GridEdit::Pasted::NotHex:
        m_ctx.platform.message(tr("The clipboard holds no hex bytes or S-records: nothing was pasted."),
                               MsgIcon::Exclamation);
        break;
    case GridEdit::Pasted::Outside:
        m_ctx.platform.message(tr("The bytes would reach outside the rows shown (%1): nothing was pasted.")
                                   .arg(shownText()),
                               MsgIcon::Exclamation);
        break;
    case GridEdit::Pasted::Nothing:
        afterMove(tr("The clipboard is empty."));
        break;
    }
}

void GridTools::undo()
{
    afterMove(m_edit.undo(m_ctx.image) ? QString() : tr("Nothing to undo."));
}

void GridTools::redo()
{
    afterMove(m_edit.redo(m_ctx.image) ? QString() : tr("Nothing to redo."));
}

void GridTools::showDifferences(std::vector<int32_t> addresses, const QString &summary)
{
    m_stepMarks = !addresses.empty();
    const int32_t first = addresses.empty() ? -1 : addresses.front();
    m_edit.setMarks(std::move(addresses));
    m_view.refreshMarks();
    m_note = summary;
    scheduleStatus();
    // The window's opening lays the grid out again, which moves the cell to
    // the header: the first difference is taken once the window is up.
    if (first >= 0)
        QTimer::singleShot(0, this, [this, first] {
            if (m_edit.goTo(m_ctx.image, first))
                afterMove(m_note);
        });
}

void GridTools::afterMove(const QString &note)
{
    m_note = note;
    m_view.showGridSelection();
    scheduleStatus();
}

// Many moves come in one burst (a paste moves through every byte): the
// line is written once, when the event loop next runs.
void GridTools::scheduleStatus()
{
    if (m_statusPending)
        return;
    m_statusPending = true;
    QTimer::singleShot(0, this, &GridTools::updateStatus);
}

void GridTools::updateStatus()
{
    m_statusPending = false;
    QString text = m_edit.statusLine(m_ctx.image);
    if (!m_note.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("   ")) + m_note;
    m_status->setText(text);
}

QString GridTools::statusText()
{
    if (m_statusPending)
        updateStatus();
    return m_status->text();
}

void GridTools::placeStatusLine()
{
    const QRect g = m_view.geometry();
    m_status->setGeometry(g.x(), g.bottom() + 1, g.width(), statusHeight());
}

bool GridTools::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeStatusLine();
    return QObject::eventFilter(watched, event);
}

} // namespace holvar

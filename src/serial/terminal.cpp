#include "serial/terminal.h"

#include "platform/getfile.h"
#include "platform/platform.h"
#include "serial/seriallink.h"
#include "serial/termtext.h"

#include <QAction>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace holvar {

namespace {
const QString kSaveTitle = QStringLiteral("Enter file name to save Terminal Window text to: ");
const QString kSaveFilter = QStringLiteral("Text (*.TXT)|*.txt|All Files (*.*)|*.*");
} // namespace

Terminal::Terminal(AppContext &ctx, QWidget *parent) : QPlainTextEdit(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("Term"));
    // Received text can arrive by the megabyte; an undo history would keep all of it.
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSizeF(8.25);
    setFont(f);
    setColors(Qt::black, QColor(0, 192, 0));
    // Whatever edits the widget without DisplayTermText (local typing,
    // clear(), setPlainText) is taken back into the text.
    connect(document(), &QTextDocument::contentsChanged, this, &Terminal::resyncFromWidget);
}

void Terminal::resyncFromWidget()
{
    if (!m_applying)
        m_text = fromWidgetText(document()->toRawText());
}

void Terminal::clearText()
{
    clear();
    m_text.clear();
}

void Terminal::DisplayTermText(QString S)
{
    if (S.isEmpty())
        return;
    const TermUpdate update = planTermText(m_text.size(), std::move(S));
    const TermWidgetEdit edit = mapToWidget(m_text, update);
    applyTermUpdate(m_text, update);

    QScopedValueRollback<bool> guard(m_applying, true);
    QTextCursor c(document());
    c.beginEditBlock();
    if (edit.frontRemove > 0) {
        c.setPosition(0);
        c.setPosition(int(edit.frontRemove), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    c.movePosition(QTextCursor::End);
    if (edit.tailRemove > 0)
        c.setPosition(c.position() - int(edit.tailRemove), QTextCursor::KeepAnchor);
    if (edit.tailInsert.isEmpty())
        c.removeSelectedText();
    else
        c.insertText(edit.tailInsert);
    c.endEditBlock();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
}

bool Terminal::portOpen() const
{
    return m_ctx.serial && m_ctx.serial->isOpen();
}

void Terminal::sendText(const QString &text)
{
    // A board command owns the line: a byte typed into its conversation
    // would be taken for the board's answer, or garble what it sends.
    if (!portOpen() || text.isEmpty() || m_ctx.busy.commands != 0)
        return;
    if (m_ctx.link.LineGoing)
        m_ctx.link.HeldKeys += toSingleByte(text);   // after Send file's line
    else
        m_ctx.serial->writeBytes(toSingleByte(text));
}

void Terminal::Term_KeyPress(int16_t &KeyAscii)
{
    if (!portOpen())
        return;
    sendText(QString(QChar(char16_t(KeyAscii))));
    KeyAscii = 0;   // sent, or dropped while a command holds the line
}

bool Terminal::isWindowShortcut(const QKeyEvent *e) const
{
    const QKeySequence pressed(e->keyCombination());
    for (const QAction *a : window()->findChildren<QAction *>()) {
        for (const QKeySequence &s : a->shortcuts()) {
            if (s == pressed)
                return true;
        }
    }
    return false;
}

bool Terminal::event(QEvent *e)
{
    // The text area claims Ctrl+C, Ctrl+V, Ctrl+A and friends for itself;
    // leave every Ctrl and Alt combination to the window's menu shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
        const auto *k = static_cast<QKeyEvent *>(e);
        if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            e->ignore();
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void Terminal::keyPressEvent(QKeyEvent *e)
{
    int code = -1;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: code = 13; break;
    case Qt::Key_Backspace: code = 8; break;
    case Qt::Key_Tab: code = 9; break;
    case Qt::Key_Escape: code = 27; break;
    case Qt::Key_Delete: break;   // acts locally
    default:
        if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A
            && e->key() <= Qt::Key_Z)
            code = e->key() - Qt::Key_A + 1;
        else if (e->text().size() == 1 && e->text()[0].unicode() != 127)
            code = e->text()[0].unicode();
        break;
    }
    const bool alt = e->modifiers() & (Qt::AltModifier | Qt::MetaModifier);
    if (code > 0 && !alt && !isWindowShortcut(e)) {
        auto keyAscii = int16_t(code > 255 ? '?' : code);
        Term_KeyPress(keyAscii);
        if (keyAscii == 0) {
            e->accept();
            return;
        }
    }
    // While the port is open the window shows only what the board sends: a
    // key that would type (Alt or Meta with a letter, say) and was not sent
    // is left to the window around, never inserted here.
    const bool types = code > 0 || (e->key() != Qt::Key_Delete && !e->text().isEmpty());
    if (types && portOpen()) {
        e->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void Terminal::insertFromMimeData(const QMimeData *source)
{
    // The widget's own paste (Shift+Insert, middle button, drop) goes the way
    // of Edit > Paste while the port is open.
    if (portOpen()) {
        if (source && source->hasText()) {
            QString text = source->text();
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
            sendText(text);
        }
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void Terminal::mnuSaveTerm_Click()
{
    m_ctx.files.DialogTitle = kSaveTitle;
    m_ctx.files.DialogFilter = kSaveFilter;
    m_ctx.files.DialogKind = FileKind::TerminalText;
    QString name;
    if (GetFile(m_ctx, 2, name) != 1)
        return;
    const QByteArray bytes = toSingleByte(m_text) + "\r\n";
    // An unfinished file never replaces the one already there.
    QString error;
    if (m_ctx.files.File->write(bytes) != bytes.size()) {
        error = fileErrorText(m_ctx.files.FileName, m_ctx.files.File->errorString(), true);
        CloseFile(m_ctx, false);
    } else if (CloseFile(m_ctx, true, &error)) {
        return;
    }
    m_ctx.platform.message(error, MsgIcon::Exclamation);
}

void Terminal::mnuCopy_Click()
{
    m_ctx.platform.setClipboardText(fromWidgetText(textCursor().selectedText()));
}

void Terminal::mnuPaste_Click()
{
    if (!portOpen())
        return;
    QString text = m_ctx.platform.clipboardText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    sendText(text);
}

void Terminal::setColors(QColor back, QColor fore)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, back);
    p.setColor(QPalette::Text, fore);
    setPalette(p);
}

QColor Terminal::backColor() const
{
    return palette().color(QPalette::Base);
}

QColor Terminal::foreColor() const
{
    return palette().color(QPalette::Text);
}

} // namespace holvar

#pragma once
// Term: the main window's terminal. Shows received text with the control
// character rules of termtext.h, sends typed keys to the port while it is
// open and lets them edit the text locally while it is closed. While a board
// command runs, typed keys and pastes are dropped: the command owns the line.
// While Send file hands a line to the port they follow the line.

#include "state/appcontext.h"

#include <QColor>
#include <QPlainTextEdit>
#include <cstdint>

namespace holvar {

class Terminal : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit Terminal(AppContext &ctx, QWidget *parent = nullptr);

    void DisplayTermText(QString S);
    // KeyAscii is the key's character code; set to 0 when the port is open
    // (the key was sent, or dropped while a board command runs).
    void Term_KeyPress(int16_t &KeyAscii);
    void mnuSaveTerm_Click();
    void mnuCopy_Click();
    void mnuPaste_Click();

    void setColors(QColor back, QColor fore);
    QColor backColor() const;
    QColor foreColor() const;

    // The text as DisplayTermText and Save see it: CR LF line breaks.
    QString termText() const { return m_text; }
    void clearText();

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void resyncFromWidget();
    bool isWindowShortcut(const QKeyEvent *e) const;
    bool portOpen() const;
    void sendText(const QString &text);

    AppContext &m_ctx;
    QString m_text;
    bool m_applying = false;
};

} // namespace holvar

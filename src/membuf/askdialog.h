#pragma once
// A small dialog with one text box, OK and Cancel: Go To Address and Find.
// OK and Return only say what was typed (asked); the owner checks it and
// closes the dialog with accept() or leaves it up for a correction.
// Esc and Cancel close it.

#include <QDialog>

class QLineEdit;

namespace holvar {

class AskDialog final : public QDialog {
    Q_OBJECT
public:
    AskDialog(const QString &name, const QString &title, const QString &label, QWidget *parent);

    QLineEdit &Text1() { return *m_text; }
    // Shown window-modal over its parent, the text selected for retyping.
    void ask();

signals:
    void asked(const QString &text);

private:
    QLineEdit *m_text = nullptr;
};

} // namespace holvar

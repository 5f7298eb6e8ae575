#pragma once
// Rangfrm1, "Select Address Range to Read: ": start and end address in hex.
// Every change of a box updates RangeStart/RangeEnd at once; the buttons only
// store ButtonCode (1 OK with a valid range, 2 Cancel) for ReadRange's loop.
// Created on first use, centred once, afterwards only shown and hidden.

#include "state/appcontext.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace holvar {

class Rangfrm1 final : public QWidget {
    Q_OBJECT
public:
    explicit Rangfrm1(AppContext &ctx);

    QLineEdit &Text1() { return *m_text1; }
    QLineEdit &Text2() { return *m_text2; }

    void UpdateReadStart();
    void UpdateReadEnd();
    void Text1_Change();
    void Text2_Change();
    void OKButton_Click();
    void CancelButton_Click();

protected:
    // The close box counts as Cancel.
    void closeEvent(QCloseEvent *event) override;

private:
    AppContext &m_ctx;
    QLineEdit *m_text1 = nullptr;
    QLineEdit *m_text2 = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

Rangfrm1 &rangfrm1(AppContext &ctx);

} // namespace holvar

#pragma once
// A panel of the status bar that shows its text cut to the room it has, with
// "..." in the middle, and never asks for more: no text widens the window
// (and so the width saved at shutdown). The whole text stays text() and is
// the tooltip.

#include <QLabel>

namespace holvar {

class StatusPanel final : public QLabel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // What the panel shows of its text now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace holvar

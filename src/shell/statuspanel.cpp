#include "shell/statuspanel.h"

#include <QPainter>

namespace holvar {

StatusPanel::StatusPanel(QWidget *parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusPanel::setText(const QString &text)
{
    QLabel::setText(text);
    setToolTip(text);
}

QSize StatusPanel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

QSize StatusPanel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QString StatusPanel::shownText() const
{
    const int room = contentsRect().width() - 2 * margin() - 2 * indent();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, room));
}

void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(room, int(alignment() | Qt::TextSingleLine), shownText());
}

} // namespace holvar

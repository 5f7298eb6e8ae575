#include "platform/designedsize.h"

#include "platform/twips.h"

#include <QGridLayout>
#include <QWidget>

namespace holvar {

void layOutAtDesignedSize(QWidget &window, QLayout *content, double widthTwips, double heightTwips)
{
    // One cell held open to the designed area less the window's margins:
    // a fixed-size layout takes the larger of it and what the content asks.
    auto *frame = new QGridLayout(&window);
    frame->setSizeConstraint(QLayout::SetFixedSize);
    frame->addLayout(content, 0, 0);
    const QMargins m = frame->contentsMargins();
    frame->setColumnMinimumWidth(0, twipsToScreen(widthTwips) - m.left() - m.right());
    frame->setRowMinimumHeight(0, twipsToScreen(heightTwips) - m.top() - m.bottom());
}

} // namespace holvar

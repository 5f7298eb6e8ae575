#include "platform/captionbutton.h"

#include <QStyle>
#include <QStyleOptionButton>

namespace holvar {

CaptionButton::CaptionButton(const QString &caption, const QSize &designed, QWidget *parent)
    : QPushButton(caption, parent), m_designed(designed)
{
    setMinimumSize(designed);
}

QSize CaptionButton::sizeHint() const
{
    ensurePolished();
    const QSize usual = QPushButton::sizeHint();
    QStyleOptionButton option;
    initStyleOption(&option);
    // The caption as drawn (the access key's ampersand takes no room),
    // inside the frame and the style's margin on either side.
    const QSize caption = fontMetrics().size(Qt::TextShowMnemonic, text());
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    const int needed = caption.width() + 2 * (frame + margin);
    return {std::max(std::min(usual.width(), needed), m_designed.width()),
            std::max(usual.height(), m_designed.height())};
}

} // namespace holvar

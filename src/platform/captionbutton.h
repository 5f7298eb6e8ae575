#pragma once
// A command button that asks for the room its caption needs, or its
// designed size where that is more, rather than a style's usual least
// width for any button (80 pixels in some): rows of command buttons laid
// out by their hints keep the designed widths wherever the caption fits.

#include <QPushButton>

namespace holvar {

class CaptionButton final : public QPushButton {
    Q_OBJECT
public:
    CaptionButton(const QString &caption, const QSize &designed, QWidget *parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QSize m_designed;
};

} // namespace holvar

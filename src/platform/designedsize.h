#pragma once
// A dialog of fixed size, laid out around what it holds: the size its texts
// need in their faces, and at least its designed client area.

class QLayout;
class QWidget;

namespace holvar {

// Lays `content` out on `window` at the size of what it holds and never
// below the designed client area, in twips; the size follows the content
// when it changes, the user cannot change it.
void layOutAtDesignedSize(QWidget &window, QLayout *content, double widthTwips, double heightTwips);

} // namespace holvar

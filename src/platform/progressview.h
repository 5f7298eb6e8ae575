#pragma once
// Where a long operation shows its progress. The desktop program leaves
// AppContext::progress empty and gets the progress window StatFrm1; a program
// without windows puts its own view there. ShowProgress works out what is
// shown (texts, the bar's range) the same way for both.

#include <QString>

namespace holvar {

struct ProgressShown {
    QString statusText;     // Text1
    QString startText;      // the range's ends, as written under the bar
    QString endText;
    double minimum = 0;     // the bar's range; values may fall outside it
    double maximum = 0;
    int radix = 10;         // 16: the range is addresses, the bar runs over their halves
    int icon = 0;           // 1 chip, 2 floppy disk, 3 handshake, 4 wristwatch (Image1..Image4)
};

class ProgressView {
public:
    virtual ~ProgressView() = default;
    // The bar starts at its minimum.
    virtual void show(const ProgressShown &shown) = 0;
    virtual void setValue(double value) = 0;
    // A new status text while shown (counts that change as the work goes).
    virtual void setStatusText(const QString &) {}
    virtual void hide() = 0;
};

} // namespace holvar

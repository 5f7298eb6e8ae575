#pragma once
// The progress window every long operation shows, and the values the small
// dialogs leave in ctx.dialog.ButtonCode. The operation shows the window
// with ShownProgress (ShowProgress), moves the bar with setProgressValue, and
// the window is hidden however the operation ends.

#include "platform/progressview.h"
#include "state/appcontext.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <utility>

class QLabel;
class QPushButton;

namespace holvar {

// Choices a dialog stores in ctx.dialog.ButtonCode; 0 until one is made.
enum ButtonCodeValue : int32_t {
    kButtonNone = 0,
    kButtonOk = 1,          // OK, Close, Esc
    kButtonCancel = 2,      // Cancel, Read
    kButtonProgram = 3,
    kButtonErase = 4,
    kButtonReadFile = 5,
    kButtonWriteFile = 6,
};

// A progress bar whose minimum, maximum and value are fractional. The
// widget underneath counts half units from the minimum, so the halved
// addresses of a hex range map exactly; the value stays within the range.
// Moves closer together than one frame are kept but shown with the next.
class FractionalProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit FractionalProgressBar(QWidget *parent = nullptr);

    double minimumF() const { return m_min; }
    double maximumF() const { return m_max; }
    double valueF() const { return m_value; }
    void setMinimumF(double min);
    void setMaximumF(double max);
    void setValueF(double value);

private:
    void sync();

    static constexpr qint64 kFrameMs = 20;
    double m_min = 0;
    double m_max = 100;
    double m_value = 0;
    QElapsedTimer m_lastShown;
};

class StatFrm1 : public QWidget {
    Q_OBJECT
public:
    explicit StatFrm1(AppContext &ctx);

    QLabel *text() const { return m_text; }
    FractionalProgressBar *bar() const { return m_bar; }
    QLabel *startLabel() const { return m_start; }
    QLabel *endLabel() const { return m_end; }
    QLabel *icon(int n) const { return m_icons[std::size_t(n - 1)]; }   // Image1..Image4

    // Icon artwork, 32 x 32: 1 chip, 2 floppy disk, 3 handshake, 4 wristwatch.
    static QPixmap drawIcon(int n);

private:
    void onCancel();

    AppContext &m_ctx;
    std::array<QLabel *, 4> m_icons{};
    QLabel *m_text = nullptr;
    FractionalProgressBar *m_bar = nullptr;
    QLabel *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_end = nullptr;
};

// What ShowProgress shows for its arguments, on any view.
ProgressShown progressShown(uint8_t Radix, int32_t StartVal, int32_t EndVal,
                            const QString &StatusText, uint8_t IconNum);

// The Cancel of the work about to start: clear, or set once the main window
// has closed.
void armCancel(AppContext &ctx);

// Arms Cancel (armCancel), fills and shows StatFrm1 (created and centred on first
// use), or ctx.progress when the context has one. Radix 16: hex labels and a bar over half the range; else decimal.
// IconNum 0 handshake, 1 floppy disk, 2 chip, other wristwatch.
void ShowProgress(AppContext &ctx, uint8_t Radix, int32_t StartVal, int32_t EndVal,
                  const QString &StatusText, uint8_t IconNum);

// Moves the bar; values outside its range show as its nearer end.
void setProgressValue(AppContext &ctx, double value);

// A new status text in the window that is shown.
void setProgressText(AppContext &ctx, const QString &text);

void hideProgress(AppContext &ctx);

// The progress window for one piece of work: shown (ShowProgress) when made,
// hidden when it goes, whatever path the work ends on. hide() hides it
// earlier, where a message follows the work.
class ShownProgress {
public:
    ShownProgress(AppContext &ctx, uint8_t Radix, int32_t StartVal, int32_t EndVal, const QString &StatusText,
                  uint8_t IconNum)
        : m_ctx(ctx)
    {
        ShowProgress(ctx, Radix, StartVal, EndVal, StatusText, IconNum);
    }
    ~ShownProgress() { hide(); }
    ShownProgress(const ShownProgress &) = delete;
    ShownProgress &operator=(const ShownProgress &) = delete;

    void hide()
    {
        if (std::exchange(m_shown, false))
            hideProgress(m_ctx);
    }

private:
    AppContext &m_ctx;
    bool m_shown = true;
};

// The window, or nullptr before the first ShowProgress.
StatFrm1 *progressWindow(AppContext &ctx);

} // namespace holvar

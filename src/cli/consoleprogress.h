#pragma once
// Progress on standard error: a bar redrawn in place when that is a terminal,
// one line per stage otherwise, nothing with --quiet. It also carries Ctrl+C
// into the link: the first SIGINT (or SIGTERM) sets CancelFlag, so the
// running transfer ends at its next byte as with the window's Cancel button,
// and keeps it set across the operation's next ShowProgress.

#include "platform/progressview.h"

#include <QObject>
#include <cstdio>

class QSocketNotifier;

namespace holvar {
struct LinkState;
}

namespace holvar::cli {

class ConsoleProgress final : public QObject, public ProgressView {
    Q_OBJECT
public:
    enum class Style { Bar, Lines, None };

    ConsoleProgress(LinkState &link, Style style, std::FILE *err = stderr);
    ~ConsoleProgress() override;

    // Catches SIGINT and SIGTERM from here on (once per process).
    void catchInterrupts();
    // 0, or the signal that interrupted the run (also one caught while the
    // event loop was not running, as during the reset prompt).
    int interruptedBy();

    void show(const ProgressShown &shown) override;
    void setValue(double value) override;
    void hide() override;

private:
    void takeSignals();
    void draw(bool force);

    LinkState &m_link;
    Style m_style;
    std::FILE *m_err;
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0;
    ProgressShown m_shown;
    double m_value = 0;
    bool m_visible = false;
    int m_drawnPercent = -1;
};

// Style for the given stream: a bar on a terminal, lines otherwise.
ConsoleProgress::Style progressStyleFor(std::FILE *err, bool quiet);

} // namespace holvar::cli

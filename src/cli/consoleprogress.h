#pragma once
// Progress on standard error: a bar redrawn in place when that is a terminal,
// one line per stage otherwise, nothing with --quiet. It also carries Ctrl+C
// into the link: the first SIGINT (or SIGTERM) sets CancelFlag, so the
// running transfer ends at its next byte as with the window's Cancel button,
// and keeps it set across the operation's next ShowProgress.
//
// The bar also tells bytes per second and the time left, once a second of
// the stage has passed: a stage over an address range moves 64 bytes a step
// (each block), one counted in bytes (the loader, the EEPROM) moves as its
// value.

#include "platform/progressview.h"

#include <QElapsedTimer>
#include <QObject>
#include <cstdio>
#include <functional>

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

    // The address stages to come move this many blocks; 0: every block of
    // their range.
    void expectBlocks(int blocks) { m_expectedBlocks = blocks; }
    // Milliseconds since some fixed moment; a test gives its own.
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

    void show(const ProgressShown &shown) override;
    void setValue(double value) override;
    void setStatusText(const QString &text) override;
    void hide() override;

private:
    void takeSignals();
    void draw(bool force);
    QString rateText() const;

    LinkState &m_link;
    Style m_style;
    std::FILE *m_err;
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0;
    ProgressShown m_shown;
    double m_value = 0;
    bool m_visible = false;
    int m_drawnPercent = -1;
    int m_expectedBlocks = 0;
    int m_steps = 0;            // setValue calls in this stage
    qint64 m_startMs = 0;
    qint64 m_drawnMs = 0;
    QElapsedTimer m_clock;
    std::function<qint64()> m_nowMs;
};

// Style for the given stream: a bar on a terminal, lines otherwise.
ConsoleProgress::Style progressStyleFor(std::FILE *err, bool quiet);

} // namespace holvar::cli

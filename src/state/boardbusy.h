#pragma once
// One board command at a time. A command takes the board with BoardCommand
// and gives it back however it ends; one started while another holds it, or
// while Send file runs (FileSend), is refused, and so is a send started
// while either runs. BusyWork marks the steps that talk to the board or hold
// a file: the memory buffer window's own buttons and the file commands of
// the main window wait for those too. TerminalOff keeps received text out
// of the terminal while the command owns the link.
//
//     const BoardCommand command(ctx);
//     if (!command.started())
//         return;
//     const TerminalOff off(ctx);
//     const BusyWork work(ctx);

#include "state/appcontext.h"

namespace holvar {

class BusyWork {
public:
    explicit BusyWork(AppContext &ctx) : m_ctx(ctx) { change(+1); }
    ~BusyWork() { change(-1); }
    BusyWork(const BusyWork &) = delete;
    BusyWork &operator=(const BusyWork &) = delete;

private:
    void change(int by)
    {
        m_ctx.busy.working += by;
        if (m_ctx.busy.changed)
            m_ctx.busy.changed();
    }
    AppContext &m_ctx;
};

// Takes one of the busy counts while nothing holds the line (no board
// command, no send) and gives it back at the end.
class LineUse {
public:
    LineUse(AppContext &ctx, int BusyState::*count)
        : m_ctx(ctx), m_count(count), m_started(ctx.busy.commands == 0 && ctx.busy.sends == 0)
    {
        if (m_started)
            change(+1);
    }
    ~LineUse()
    {
        if (m_started)
            change(-1);
    }
    LineUse(const LineUse &) = delete;
    LineUse &operator=(const LineUse &) = delete;

    // False: a command or a send holds the line, and this one does nothing.
    bool started() const { return m_started; }

private:
    void change(int by)
    {
        m_ctx.busy.*m_count += by;
        if (m_ctx.busy.changed)
            m_ctx.busy.changed();
    }
    AppContext &m_ctx;
    int BusyState::*m_count;
    bool m_started;
};

// The terminal off (TermActive 0) while a command owns the link, and on
// again (255) however the command ends.
class TerminalOff {
public:
    explicit TerminalOff(AppContext &ctx) : m_link(ctx.link) { m_link.TermActive = 0; }
    ~TerminalOff() { m_link.TermActive = 255; }
    TerminalOff(const TerminalOff &) = delete;
    TerminalOff &operator=(const TerminalOff &) = delete;

private:
    LinkState &m_link;
};

class BoardCommand : public LineUse {
public:
    explicit BoardCommand(AppContext &ctx) : LineUse(ctx, &BusyState::commands) {}
};

// Send file: not a board command (typed keys, Paste, the file commands and
// Options go on meanwhile), but a board command would garble its lines and
// a second send would mix its own into them.
class FileSend : public LineUse {
public:
    explicit FileSend(AppContext &ctx) : LineUse(ctx, &BusyState::sends) {}
};

} // namespace holvar

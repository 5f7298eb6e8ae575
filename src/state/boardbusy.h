#pragma once
// One board command at a time. A command takes the board with BoardCommand
// and gives it back however it ends; one started while another holds it is
// refused. BusyWork marks the steps that talk to the board or hold a file:
// the memory buffer window's own buttons and the file commands of the main
// window wait for those too.
//
//     const BoardCommand command(ctx);
//     if (!command.started())
//         return;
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

class BoardCommand {
public:
    explicit BoardCommand(AppContext &ctx) : m_ctx(ctx), m_started(ctx.busy.commands == 0)
    {
        if (m_started)
            change(+1);
    }
    ~BoardCommand()
    {
        if (m_started)
            change(-1);
    }
    BoardCommand(const BoardCommand &) = delete;
    BoardCommand &operator=(const BoardCommand &) = delete;

    // False: another command holds the board, and this one does nothing.
    bool started() const { return m_started; }

private:
    void change(int by)
    {
        m_ctx.busy.commands += by;
        if (m_ctx.busy.changed)
            m_ctx.busy.changed();
    }
    AppContext &m_ctx;
    bool m_started;
};

} // namespace holvar

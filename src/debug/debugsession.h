#pragma once
// What the Debug Board window shows and drives, without a widget: a
// debugger attached to the virtual board's debug port (GDB's remote
// protocol over TCP, found through the board's control channel), its
// registers, the memory the window watches, breakpoints kept by source
// line, and run control. Everything is asynchronous: a command sends its
// packets and returns; changed() says when what it shows has moved on.
//
//     DebugSession session;
//     session.attach(*boardControlPath(portPath));   // the board halts
//     session.setLineMap(LineMap::read(lines).value_or(LineMap()));
//     session.setBreakpointAt({source, 32}, true);
//     session.resume();                              // ... stopped at line 32
//     session.registers().a;                         // as the CPU has it
//     session.stepOver();

#include "debug/linemap.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace holvar {

struct CpuRegisters {
    quint8 a = 0, b = 0;
    quint16 x = 0, y = 0, sp = 0, pc = 0;
    quint8 ccr = 0; // S X H I N Z V C, bit 7 first
    bool operator==(const CpuRegisters &) const = default;
    // The 22 hex digits of a `g` answer; nothing when malformed.
    static std::optional<CpuRegisters> parse(const QByteArray &hex);
};

// Why the board last stopped, from its stop reply.
struct StopEvent {
    enum class Kind { Halted, Step, Breakpoint, Watch, ReadWatch, Illegal, Watchdog, PowerOff, Unknown };
    Kind kind = Kind::Halted;
    quint16 address = 0; // the watched byte, for Watch and ReadWatch
    static StopEvent parse(const QByteArray &reply);
    // For the window's status line: "Breakpoint", "Step", "Halted", ...
    QString text() const;
};

class DebugSession : public QObject {
    Q_OBJECT
public:
    enum class State {
        Detached,  // no debugger on the board
        Attaching, // asking for the port, connecting, reading the registers
        Running,
        Halted,    // registers and watched memory are as the CPU has them
    };

    explicit DebugSession(QObject *parent = nullptr);
    ~DebugSession() override; // detaches: the board runs on

    // Asks the board behind the control channel at `controlPath` for its
    // debug port and attaches; the board halts. failed() says why not.
    void attach(const QString &controlPath);
    // The board runs on without breakpoints.
    void detach();
    State state() const;
    bool halted() const { return state() == State::Halted; }
    StopEvent lastStop() const;

    // As the CPU has them at the last stop, and before the step or run that
    // led there (the window highlights what changed).
    const CpuRegisters &registers() const;
    const CpuRegisters &previousRegisters() const;
    // Writes one register while halted (0..6 in A B X Y SP PC CCR order).
    void setRegister(int index, quint16 value);

    // Memory as last read: the code around PC (for the disassembly, at
    // least 64 bytes before and 128 after it) and every watched range.
    // Nothing for a byte not read yet.
    std::optional<quint8> byteAt(quint16 address) const;
    // Ranges the window keeps up to date: read at each stop, and at most 10
    // times a second while the board runs. A handle to forget it by.
    int watch(quint16 start, int length);
    void unwatch(int handle);
    // Writes memory while halted.
    void writeMemory(quint16 address, const QByteArray &bytes);

    // Run control. Each is ignored when it does not fit the state (resume
    // while running, step while running).
    void resume();
    void halt();
    void step();
    // A JSR or BSR at PC runs to its return as one step; else step().
    void stepOver();
    // Runs until PC reaches `address` (or a breakpoint comes first).
    void runTo(quint16 address);

    // Breakpoints by address, set on the board as they change. One at the
    // start of a line's code belongs to that line, as if set by line.
    void setBreakpoint(quint16 address, bool on);
    QList<quint16> breakpoints() const;
    // By source line, through the line map; false when the line made no code.
    bool setBreakpointAt(const SourceLine &line, bool on);
    // Where the program came from. A new map (after a rebuild) moves every
    // breakpoint that had a source line to where that line's code now is,
    // and drops those whose line made no code any more. An empty map (no
    // table was written) leaves them where they are.
    void setLineMap(const LineMap &map);
    const LineMap &lineMap() const;

    // For Build and Run, which programs the board under the debugger: the
    // board runs with the user's breakpoints alone (a step over or run to
    // under way is dropped, and the memory read is forgotten), since a
    // halted board runs no loader.
    void runFree();
    // A temporary breakpoint, set while the board runs too: the next stop
    // there reports as a breakpoint and takes it away.
    void stopOnceAt(quint16 address);
    // Requests not answered yet. None: the board has taken every
    // breakpoint and run sent before.
    bool busy() const;

signals:
    // State, registers, memory or breakpoints moved on. Coalesced: the
    // window redraws once per event-loop turn at most.
    void changed();
    // Stopped, with why (also after a step).
    void stopped(const StopEvent &why);
    // The port could not be had, or the connection was lost: detached.
    void failed(const QString &message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace holvar

// The debug session against the virtual board process, with a program the
// assembler script built (its S-records and line table): attach, step, step
// over a call, breakpoints by source line, run to, memory watched while the
// board runs, halt, the board switched off, and breakpoints after a rebuild.

#include "bindir.h"
#include "debug/debugsession.h"
#include "testfiles.h"
#include "vboardprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

namespace {

// A counter in RAM at 0x40 that never stops; a call doubles it into B.
const QByteArray kProgram = R"(        .sect .text
        .globl _start
_start: lds #0x00ff
        clra
        clrb
loop:   inca
        staa *0x40
        bsr double
        stab *0x41
        bra loop
double: tab
        aslb
        rts
        .section .vectors, "a"
        .word _start, _start, _start, _start
)";

// The script's S1 records as the 32 KiB of code memory.
QByteArray codeMemory(const QByteArray &s19)
{
    QByteArray code(0x8000, '\xFF');
    for (const QByteArray &line : s19.split('\n')) {
        if (!line.startsWith("S1"))
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(2).trimmed());
        const int address = quint8(bytes[1]) << 8 | quint8(bytes[2]);
        const QByteArray data = bytes.mid(3, quint8(bytes[0]) - 3);
        if (address >= 0x8000)
            code.replace(address - 0x8000, data.size(), data);
    }
    return code;
}

struct Built {
    QString source;
    QByteArray code;
    LineMap map;
};

// do_asm.bat as Build and Run starts it.
std::optional<Built> build(const QString &folder, const QByteArray &text, QString *error)
{
    Built b;
    b.source = QDir(folder).filePath("count.asm");
    if (!test::writeFile(b.source, text))
        return std::nullopt;
    QProcess script;
    script.start("/bin/sh", {test::holvarBinDir() + "/do_asm.bat", "--here", test::holvarBinDir(), QString(),
                             folder, "count", "asm"});
    if (!script.waitForFinished(60000) || !script.readAllStandardOutput().contains("exit status 0")) {
        *error = test::readFile(QDir(folder).filePath("count.log"));
        return std::nullopt;
    }
    b.code = codeMemory(test::readFile(QDir(folder).filePath("count.s19")));
    b.map = LineMap::read(QDir(folder).filePath("count.lines"), error).value_or(LineMap());
    return b;
}

} // namespace

class TestDebugSession : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    Built m_built;
    std::unique_ptr<test::VBoardProcess> m_board;
    std::unique_ptr<DebugSession> m_session;

    SourceLine line(const QByteArray &text) const { return {m_built.source, test::lineOf(kProgram, text)}; }
    quint16 address(const QByteArray &text) const { return m_built.map.addressOf(line(text)).value_or(0); }

    // The board runs the program; the session attached to it has halted it.
    bool attached()
    {
        m_board = std::make_unique<test::VBoardProcess>();
        m_board->setCode(m_built.code);
        if (!m_board->start(test::VBoardProcess::Mode::Run)) {
            qWarning() << m_board->errorOutput();
            return false;
        }
        m_session = std::make_unique<DebugSession>();
        m_session->setLineMap(m_built.map);
        m_session->attach(m_board->linkPath() + ".ctl");
        return QTest::qWaitFor([this] { return m_session->halted(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        const std::optional<Built> built = build(m_dir.path(), kProgram, &error);
        QVERIFY2(built, qPrintable(error));
        m_built = *built;
        QVERIFY(!m_built.map.isEmpty());
    }

    void cleanup()
    {
        m_session.reset();
        m_board.reset();
    }

    // Attached, the board stands in the program; a breakpoint by line is
    // hit with the registers as the CPU has them, a step goes one
    // instruction, run to stops at its address, and a step over takes the
    // call as one step.
    void stepAndBreak()
    {
        QVERIFY(attached());
        DebugSession &s = *m_session;
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Halted);
        QVERIFY(m_built.map.lineAt(s.registers().pc));
        QVERIFY(s.byteAt(s.registers().pc));
        QVERIFY(s.byteAt(s.registers().pc - 64) && s.byteAt(s.registers().pc + 127));
        s.watch(0x40, 2);

        const quint16 store = address("stab *0x41");
        QVERIFY(!s.setBreakpointAt({m_built.source, 1}, true)); // no code there
        QVERIFY(s.setBreakpointAt(line("stab *0x41"), true));
        QCOMPARE(s.breakpoints(), QList<quint16>{store});
        QSignalSpy stops(&s, &DebugSession::stopped);
        s.resume();
        QCOMPARE(s.state(), DebugSession::State::Running);
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Breakpoint);
        CpuRegisters at = s.registers();
        QCOMPARE(at.pc, store);
        QCOMPARE(quint8(at.b), quint8(at.a * 2));
        QCOMPARE(s.byteAt(0x40), std::optional<quint8>(at.a));
        QCOMPARE(at.ccr & 0x0F, (at.b & 0x80 ? 0x08 : 0) | (at.b == 0 ? 0x04 : 0) | (at.a & 0x80 ? 0x01 : 0)
                                    | ((at.b ^ at.a) & 0x80 ? 0x02 : 0));

        s.step();
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Step);
        QCOMPARE(s.registers().pc, address("bra loop"));
        QCOMPARE(s.previousRegisters().pc, store);
        QCOMPARE(s.byteAt(0x41), std::optional<quint8>(at.b));

        const quint16 call = address("bsr double");
        s.runTo(call);
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Breakpoint);
        QCOMPARE(s.registers().pc, call);
        QCOMPARE(s.breakpoints(), QList<quint16>{store}); // run to's own is gone
        at = s.registers();

        stops.clear();
        s.stepOver();
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Step);
        QCOMPARE(s.registers().pc, store);
        QCOMPARE(s.registers().a, at.a);
        QCOMPARE(quint8(s.registers().b), quint8(at.a * 2));
        QCOMPARE(s.registers().sp, at.sp);

        // Off again: the loop runs on past the line until halted.
        QVERIFY(s.setBreakpointAt(line("stab *0x41"), false));
        QCOMPARE(s.breakpoints(), QList<quint16>());
        s.resume();
        QTRY_VERIFY_WITH_TIMEOUT(s.byteAt(0x40) != std::optional<quint8>(at.a), 10000);
        s.halt();
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Halted);
    }

    // A watched range is read again while the board runs, and the session
    // tells each time; halt stops it where it is.
    void watchWhileRunning()
    {
        QVERIFY(attached());
        DebugSession &s = *m_session;
        s.watch(0x40, 1);
        QTRY_VERIFY(s.byteAt(0x40).has_value());
        QSet<int> seen;
        connect(&s, &DebugSession::changed, this, [&] {
            if (s.state() == DebugSession::State::Running && s.byteAt(0x40))
                seen.insert(*s.byteAt(0x40));
        });
        s.resume();
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 3, 10000);
        QCOMPARE(s.state(), DebugSession::State::Running);
        s.halt();
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Halted);
        QCOMPARE(s.byteAt(0x40), std::optional<quint8>(m_board->peek(0x40, 1).at(0)));
    }

    // Switched off under the debugger, the board ends the session with a
    // message; switched on, it takes the session again.
    void powerOffEndsTheSession()
    {
        QVERIFY(attached());
        DebugSession &s = *m_session;
        QSignalSpy failed(&s, &DebugSession::failed);
        s.resume();
        QVERIFY(m_board->command("power off"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QVERIFY2(failed[0][0].toString().contains("switched off"), qPrintable(failed[0][0].toString()));
        QCOMPARE(s.state(), DebugSession::State::Detached);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::PowerOff);

        // Switched on again, the same session attaches anew.
        QVERIFY(m_board->set("power on"));
        s.attach(m_board->linkPath() + ".ctl");
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(s.lastStop().kind, StopEvent::Kind::Halted);
    }

    // A board that goes away ends the session with a message; so does a
    // control channel with no board behind it.
    void boardGone()
    {
        QVERIFY(attached());
        DebugSession &s = *m_session;
        QSignalSpy failed(&s, &DebugSession::failed);
        s.resume();
        QVERIFY(m_board->stop());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QVERIFY2(failed[0][0].toString().contains("was lost"), qPrintable(failed[0][0].toString()));
        QCOMPARE(s.state(), DebugSession::State::Detached);

        s.attach(m_board->linkPath() + ".ctl");
        QCOMPARE(s.state(), DebugSession::State::Attaching);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 10000);
        QVERIFY2(failed[1][0].toString().contains("cannot be reached"), qPrintable(failed[1][0].toString()));
        QCOMPARE(s.state(), DebugSession::State::Detached);
    }

    // After a rebuild the new line table moves each breakpoint to where its
    // line's code now is, and drops one whose line makes no code any more;
    // the board's follow; an empty table moves none. Two bytes more before
    // them put the new addresses on instructions of the program the board
    // still runs.
    void rebuildMovesBreakpoints()
    {
        QVERIFY(attached());
        DebugSession &s = *m_session;
        s.runTo(address("inca"));
        QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
        QCOMPARE(s.registers().pc, address("inca"));
        const quint16 store = address("stab *0x41");
        QVERIFY(s.setBreakpointAt(line("stab *0x41"), true));
        QVERIFY(s.setBreakpointAt(line("clrb"), true));
        s.setBreakpoint(address("bra loop"), true); // a line's start: it keeps to that line too

        QByteArray edited = kProgram;
        edited.replace("        clra\n", "        ldy #0\n");
        edited.replace("        clrb\n", "        ; clrb\n");
        QString error;
        const std::optional<Built> rebuilt = build(m_dir.path(), edited, &error); // in place, as after an edit
        QVERIFY2(rebuilt, qPrintable(error));
        QCOMPARE(rebuilt->map.addressOf(line("stab *0x41")), std::optional<quint16>(store + 2));
        s.setLineMap(rebuilt->map);
        QCOMPARE(s.breakpoints(), (QList<quint16>{quint16(store + 2), quint16(store + 4)}));

        // From the loop the old program first reaches its call's target
        // (the new "bra loop"), then its own "bra loop" (the new store), no
        // longer its store.
        for (const int at : {store + 4, store + 2}) {
            s.resume();
            QTRY_VERIFY_WITH_TIMEOUT(s.halted(), 10000);
            QCOMPARE(s.lastStop().kind, StopEvent::Kind::Breakpoint);
            QCOMPARE(s.registers().pc, quint16(at));
        }
        // No table at all (the script could not write one): they stay.
        s.setLineMap(LineMap());
        QCOMPARE(s.breakpoints(), (QList<quint16>{quint16(store + 2), quint16(store + 4)}));

        // Lines inserted above them: each stays with its line's text.
        QByteArray longer = edited;
        longer.replace("loop:   inca\n", "; the counter\n\nloop:   inca\n");
        const std::optional<Built> again = build(m_dir.path(), longer, &error);
        QVERIFY2(again, qPrintable(error));
        s.setLineMap(again->map);
        QCOMPARE(s.breakpoints(), (QList<quint16>{quint16(store + 2), quint16(store + 4)}));
    }
};

QTEST_MAIN(TestDebugSession)
#include "tst_debugsession.moc"

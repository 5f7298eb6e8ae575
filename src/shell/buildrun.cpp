#include "shell/buildrun.h"

#include "board/codememory.h"
#include "debug/debugsession.h"
#include "platform/eventwait.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "serial/boardcontrol.h"
#include "serial/seriallink.h"
#include "shell/assemble.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <memory>
#include <optional>

namespace holvar {

namespace {

constexpr int64_t kMs = 1'000'000;
// A script still running after this has hung (a tool waiting for input).
constexpr int64_t kAssembleLimitNs = 60'000 * kMs;
// A stopped script cleans up and ends; past this it is killed.
constexpr int64_t kStopGraceNs = 2'000 * kMs;
// How long the virtual board may take to answer on its channel.
constexpr int kBoardAnswerMs = 5000;

QString shortName(const QString &path) { return QFileInfo(path).fileName(); }

// The source: the one assembled last while it is there, else the Assemble
// dialog's. Empty: none chosen.
QString takeSource(AppContext &ctx)
{
    const QString kept = ctx.settings.BuildRunSource;
    if (!kept.isEmpty() && QFileInfo(kept).isFile())
        return kept;
    if (!chooseSource(ctx))
        return {};
    return ctx.files.FileName;
}

struct Assembly {
    bool cancelled = false;
    int exitStatus = -1;
    QString output;
};

// Runs the script and waits for it; Cancel and the main window's closing
// stop it.
Assembly runAssembler(AppContext &ctx, const PathParts &parts, const QString &name)
{
    QStringList arguments{assembleScriptPath(ctx), QStringLiteral("--here")};
    arguments += assembleArguments(ctx.ProgramFolder, parts);
    const ShownProgress progress(ctx, 10, 0, 1, QStringLiteral("Assembling %1... ").arg(name), 3);
    const std::unique_ptr<RunningProgram> script =
        ctx.platform.runProgram(kAssembleShell, arguments, sourceFolder(parts));
    const auto ended = [&] { return script->finished() ? Look::done() : Look::notYet(); };
    const WaitEnd end = waitUntil(ctx, ended, Deadline::after(ctx, kAssembleLimitNs),
                                  Stops().onCancel().onShutdown());
    Assembly a;
    if (end != WaitEnd::Met) {
        script->stop();
        waitUntil(ctx, ended, Deadline::after(ctx, kStopGraceNs), Stops());
        a.cancelled = end != WaitEnd::TimedOut;
        if (end == WaitEnd::TimedOut)
            a.output = QStringLiteral("The assembler script did not finish within %1 s and was stopped.\n")
                           .arg(kAssembleLimitNs / 1'000'000'000);
        return a;
    }
    const QByteArray output = script->output();
    a.output = QString::fromLocal8Bit(output);
    if (output.isEmpty() && script->exitStatus() < 0)
        a.output = QStringLiteral("The assembler script could not be started: %1\n").arg(script->errorString());
    a.exitStatus = assembleExitStatus(output).value_or(script->exitStatus());
    return a;
}

// While it lives, a reset prompt sets a virtual board's jumper to Boot and
// presses its reset instead.
class ResetByChannel {
public:
    ResetByChannel(AppContext &ctx, BoardControl &board) : m_ctx(ctx)
    {
        ctx.link.ResetBoard = [this, &board] {
            const QDeadlineTimer deadline(kBoardAnswerMs);
            if (board.command(QStringLiteral("mode boot"), deadline)
                && board.command(QStringLiteral("reset"), deadline))
                return true;
            m_failed = true;
            m_ctx.platform.message(QStringLiteral("The virtual board could not be reset for programming: %1.")
                                       .arg(board.errorString()),
                                   MsgIcon::Exclamation);
            return false;
        };
    }
    ~ResetByChannel() { m_ctx.link.ResetBoard = {}; }
    ResetByChannel(const ResetByChannel &) = delete;
    ResetByChannel &operator=(const ResetByChannel &) = delete;
    bool failed() const { return m_failed; }

private:
    AppContext &m_ctx;
    bool m_failed = false;
};

int bytesInCodeMemory(const ImageState &image)
{
    int n = 0;
    for (int32_t a = 0x8000; a <= 0xFFFF; ++a)
        n += image.MemBuffer[size_t(a)] != 0xFF;
    return n;
}

// Waits until the board has taken what the debugger sent: breakpoints and
// runs go on another connection than the channel's reset.
void boardTook(AppContext &ctx, const QPointer<DebugSession> &debugger)
{
    const auto took = [&debugger] {
        return Look{!debugger || !debugger->busy() || debugger->state() == DebugSession::State::Detached};
    };
    waitUntil(ctx, took, Deadline::after(ctx, kBoardAnswerMs * kMs), Stops().onShutdown());
}

// The window, and its session with it, may close while Build and Run waits.
bool attached(const QPointer<DebugSession> &debugger)
{
    return debugger && (debugger->state() == DebugSession::State::Halted
                        || debugger->state() == DebugSession::State::Running);
}

// The new program stops at its first instruction (the reset vector's
// target), or runs to the first breakpoint, each kept to its source line.
void stopAtStart(AppContext &ctx, const QPointer<DebugSession> &debugger, const QString &lines)
{
    debugger->setLineMap(LineMap::read(lines).value_or(LineMap()));
    if (debugger->breakpoints().isEmpty())
        debugger->stopOnceAt(quint16(ctx.image.MemBuffer[0xFFFE] << 8 | ctx.image.MemBuffer[0xFFFF]));
    boardTook(ctx, debugger);
}

QString seconds(int64_t ns) { return QString::number(double(ns) / 1e9, 'f', 2) + QStringLiteral(" s"); }

} // namespace

QString startPromptText()
{
    return QStringLiteral(" - Remove JP1, JP2 and JP10 (JP6 on M board)") + QChar(13)
           + QStringLiteral(" - Press the board's reset button to start the program, then select OK.");
}

QString buildRunMarker(const QString &termText, const QString &sourceName, const QTime &at)
{
    QString marker;
    if (!termText.isEmpty() && !termText.endsWith(QLatin1String("\r\n")))
        marker += QChar(13);
    const QString time = at.toString(QStringLiteral("HH:mm:ss"));
    return marker + QStringLiteral("---- Build and Run: %1, %2 ----").arg(sourceName, time) + QChar(13);
}

BuildRunResult buildAndRun(AppContext &ctx, const BuildRunTerminal &terminal, DebugSession *session)
{
    const QPointer<DebugSession> debugger(session);
    BuildRunResult r;
    const BoardCommand command(ctx);
    if (!command.started())
        return r;
    const BusyWork work(ctx);

    r.source = takeSource(ctx);
    if (r.source.isEmpty())
        return r;
    const PathParts parts = GetNameOnly(r.source);
    if (const QString refused = assembleRefusal(ctx, parts); !refused.isEmpty()) {
        ctx.platform.message(refused, MsgIcon::Exclamation);
        r.end = BuildRunResult::Refused;
        return r;
    }
    ctx.settings.BuildRunSource = r.source;

    // Assemble.
    int64_t from = nowNs(ctx);
    const Assembly assembly = runAssembler(ctx, parts, shortName(r.source));
    r.stageNs[BuildRunResult::Assembling] = nowNs(ctx) - from;
    r.exitStatus = assembly.exitStatus;
    r.messages = parseBuildMessages(assembly.output, sourceFolder(parts));
    const QString base = parts.DrivePart + parts.DirPart + QLatin1Char('/') + parts.NamePart;
    const QString s19 = base + QStringLiteral(".s19");
    if (assembly.cancelled) {
        r.end = BuildRunResult::Cancelled;
        return r;
    }
    if (assembly.exitStatus != 0 || !QFileInfo(s19).isFile()) {
        r.end = BuildRunResult::AssemblyFailed;
        return r;
    }

    // Program: a virtual board is put into its bootstrap mode through its
    // channel, a real one by the user at the reset prompt.
    r.stage = BuildRunResult::Programming;
    std::unique_ptr<BoardControl> board;
    if (const auto control = boardControlPath(ctx.serial->portPath()))
        board = std::make_unique<BoardControl>(*control);
    from = nowNs(ctx);
    // Halted under the debugger, the board would run no loader.
    if (board && attached(debugger)) {
        debugger->runFree();
        boardTook(ctx, debugger);
    }
    std::optional<CodeTransfer> transfer;
    bool channelFailed = false;
    {
        const TerminalOff off(ctx);
        std::optional<ResetByChannel> byChannel;
        if (board)
            byChannel.emplace(ctx, *board);
        // What ends the transfer is this command's own Cancel, not one left over.
        armCancel(ctx);
        ctx.dialog.ButtonCode = kButtonNone;
        transfer = programCodeFile(ctx, s19);
        channelFailed = byChannel && byChannel->failed();
    }
    r.stageNs[BuildRunResult::Programming] = nowNs(ctx) - from;
    r.bytes = bytesInCodeMemory(ctx.image);
    if (!transfer || transfer->outcome != CodeTransfer::Done) {
        if (transfer && transfer->outcome == CodeTransfer::BadChecksum)
            ctx.platform.messageBox({messages::kBadChecksum, QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
        const bool cancelled =
            !channelFailed && (ctx.link.CancelFlag || ctx.dialog.ButtonCode == kButtonCancel) && !ctx.shuttingDown;
        r.end = cancelled ? BuildRunResult::Cancelled : BuildRunResult::NotProgrammed;
        return r;
    }

    // Start, with the terminal on and marked first: the program's first
    // bytes follow the marker.
    r.stage = BuildRunResult::Starting;
    from = nowNs(ctx);
    if (ctx.settings.BuildRunClear != 0)
        terminal.clear();
    else
        terminal.show(buildRunMarker(terminal.text(), shortName(r.source), QTime::currentTime()));
    if (board) {
        const QDeadlineTimer deadline(kBoardAnswerMs);
        const bool runMode = board->command(QStringLiteral("mode run"), deadline);
        if (runMode && attached(debugger))
            stopAtStart(ctx, debugger, base + QStringLiteral(".lines"));
        if (!runMode || !board->command(QStringLiteral("reset"), deadline)) {
            ctx.platform.message(QStringLiteral("The program is in code memory, but the virtual board could not be "
                                                "started: %1.")
                                     .arg(board->errorString()),
                                 MsgIcon::Exclamation);
            r.end = BuildRunResult::NotStarted;
            return r;
        }
    } else if (ctx.platform.messageBox({startPromptText(), kAppTitle, MsgIcon::None, MsgButtons::OkCancel})
               != MsgResult::Ok) {
        r.end = BuildRunResult::Cancelled;
        return r;
    }
    r.stageNs[BuildRunResult::Starting] = nowNs(ctx) - from;
    r.end = BuildRunResult::Ran;
    return r;
}

QString buildRunSummary(const BuildRunResult &r)
{
    const QString name = shortName(r.source);
    const auto took = [&r](BuildRunResult::Stage s) { return seconds(r.stageNs[s]); };
    switch (r.end) {
    case BuildRunResult::NotRun:
        return {};
    case BuildRunResult::Refused:
        return QStringLiteral("%1 was not assembled: see the message.").arg(name);
    case BuildRunResult::AssemblyFailed: {
        const int errors = buildErrorCount(r.messages);
        if (errors == 0)
            return QStringLiteral("%1 did not assemble (exit status %2, %3).")
                .arg(name)
                .arg(r.exitStatus)
                .arg(took(BuildRunResult::Assembling));
        return QStringLiteral("%1 did not assemble: %2 (%3). Double-click a row to open the source there.")
            .arg(name, errors == 1 ? QStringLiteral("1 error") : QStringLiteral("%1 errors").arg(errors),
                 took(BuildRunResult::Assembling));
    }
    case BuildRunResult::NotProgrammed:
        return QStringLiteral("%1 assembled in %2, but the board was not programmed.")
            .arg(name, took(BuildRunResult::Assembling));
    case BuildRunResult::NotStarted:
        return QStringLiteral("%1 programmed (%2 bytes), but the virtual board was not started.").arg(name).arg(r.bytes);
    case BuildRunResult::Cancelled: {
        static const char *const kWhile[] = {"assembling", "programming", "starting"};
        return QStringLiteral("Build and Run of %1 cancelled while %2.").arg(name, QLatin1String(kWhile[r.stage]));
    }
    case BuildRunResult::Ran:
        return QStringLiteral("%1 ran: %2 bytes; assembled in %3, programmed in %4, started in %5.")
            .arg(name)
            .arg(r.bytes)
            .arg(took(BuildRunResult::Assembling), took(BuildRunResult::Programming), took(BuildRunResult::Starting));
    }
    return {};
}

} // namespace holvar

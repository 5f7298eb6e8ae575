#include "serial/sendfile.h"

#include "platform/eventwait.h"
#include "platform/getfile.h"
#include "platform/platform.h"
#include "platform/readbounds.h"
#include "serial/seriallink.h"
#include "state/boardbusy.h"

#include <QFileDevice>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <utility>

namespace holvar {

namespace {

// Waits, yielding, for `ms` milliseconds; the main window's closing ends it.
void pause(AppContext &ctx, int ms)
{
    if (ms <= 0)
        return;
    waitUntil(ctx, [] { return Look::notYet(); }, Deadline::after(ctx, int64_t(ms) * 1'000'000), Stops().onShutdown());
}

// Keys typed while a line goes out wait for its end, the first place they
// can go without splitting it; they go however the line ends.
class HoldTypedKeys {
public:
    explicit HoldTypedKeys(AppContext &ctx) : m_ctx(ctx) { ctx.link.LineGoing = true; }
    ~HoldTypedKeys() { release(); }
    HoldTypedKeys(const HoldTypedKeys &) = delete;
    HoldTypedKeys &operator=(const HoldTypedKeys &) = delete;

    void release()
    {
        if (!m_ctx.link.LineGoing)
            return;
        m_ctx.link.LineGoing = false;
        const QByteArray held = std::exchange(m_ctx.link.HeldKeys, {});
        if (!held.isEmpty() && !m_ctx.shuttingDown)
            m_ctx.serial->writeBytes(held);
    }

private:
    AppContext &m_ctx;
};

SerialLink::Paced sendLine(AppContext &ctx, const QByteArray &line, QString &error)
{
    HoldTypedKeys hold(ctx);
    const QList<SendStep> steps = sendSteps(line, ctx.settings.SendCharDelay, ctx.settings.SendLineDelay);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const SerialLink::Paced sent = ctx.serial->writePaced(steps[i].bytes, error);
        if (sent != SerialLink::Paced::Sent)
            return sent;
        if (i == steps.size() - 1)
            hold.release();   // the line has left: the pause after it is between lines
        pause(ctx, steps[i].pauseMs);
        if (ctx.shuttingDown)
            break;
    }
    return SerialLink::Paced::Sent;
}

} // namespace

QList<SendStep> sendSteps(const QByteArray &line, int charDelayMs, int lineDelayMs)
{
    charDelayMs = std::max(charDelayMs, 0);
    lineDelayMs = std::max(lineDelayMs, 0);
    if (line.isEmpty())
        return {};
    QList<SendStep> steps;
    if (charDelayMs == 0) {
        steps.append({line, lineDelayMs});
        return steps;
    }
    for (const char c : line)
        steps.append({QByteArray(1, c), charDelayMs});
    steps.last().pauseMs += lineDelayMs;
    return steps;
}

void mnuFileSend_Click(AppContext &ctx, const SendFileWindow &window)
{
    const FileSend send(ctx);
    if (!send.started() || ctx.serial->saysReleased())
        return;
    ctx.files.DialogTitle = QStringLiteral("Select File to Send..");
    ctx.files.DialogFilter =
        QStringLiteral("HEX Files (*.s19;*.hex)|*.s19;*.hex|All Files (*.*)|*.*");
    ctx.files.DialogKind = FileKind::Sent;
    QString name;
    if (GetFile(ctx, 1, name) == 0)
        return;
    // The send keeps its file: the chooser's slot is free for others.
    const std::unique_ptr<QFileDevice> file = std::move(ctx.files.File);
    const QString shortName = QFileInfo(ctx.files.FileName).fileName();
    const QString kind = QStringLiteral("a file to send");
    // A file known to be too long is refused whole; one that cannot tell
    // its length stops where it goes past a bound.
    if (!file->isSequential() && file->size() > kTextFileLimit) {
        ctx.platform.message(pastBoundText(shortName, Bound::File, 0, kind) + QStringLiteral(": nothing was sent."),
                             MsgIcon::Exclamation);
        return;
    }
    window.setStatusText(QStringLiteral("Sending File.."));
    ctx.link.TermActive = 0;

    TextLines lines(*file);
    QByteArray line;
    for (;;) {
        const TextLines::Read read = lines.next(line);
        if (read == TextLines::End)
            break;
        if (read == TextLines::Failed) {
            ctx.platform.message(file->errorString(), MsgIcon::Exclamation);
            break;
        }
        if (read == TextLines::PastBound) {
            const QString sent = lines.lineNumber() == 1       ? QStringLiteral(": nothing was sent.")
                                 : lines.bound() == Bound::Line ? QStringLiteral(": the lines before it were sent.")
                                                                : QStringLiteral(": the send stopped there.");
            ctx.platform.message(pastBoundText(shortName, lines.bound(), lines.lineNumber(), kind) + sent,
                                 MsgIcon::Exclamation);
            break;
        }
        line.append('\r');
        window.DisplayTermText(QString::fromLatin1(line));
        QString error;
        const SerialLink::Paced sent = sendLine(ctx, line, error);
        if (ctx.shuttingDown)
            break;   // the port is closed on purpose: nothing to tell
        if (sent == SerialLink::Paced::Failed)
            ctx.platform.message(error, MsgIcon::Exclamation);
        if (sent != SerialLink::Paced::Sent)
            break;
    }

    ctx.link.TermActive = 255;
    file->close();
    window.setStatusText(QStringLiteral("Done."));
}

} // namespace holvar

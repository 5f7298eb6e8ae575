#include "platform/eventwait.h"

#include "state/appcontext.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace holvar {

void yieldToEvents()
{
    // WaitForMoreEvents blocks in the dispatcher until something arrives;
    // Timer1 ticks every 20 ms, so a wait never outlasts one tick.
    QCoreApplication::sendPostedEvents();
    if (auto *dispatcher = QThread::currentThread()->eventDispatcher())
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void handlePending()
{
    QCoreApplication::processEvents();
}

int64_t wallNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t nowNs(AppContext &ctx)
{
    return ctx.clock ? ctx.clock->nowNs() : wallNowNs();
}

namespace {
void yieldUntilOnWall(int64_t wakeNs)
{
    if (wakeNs == kNoWake) {
        yieldToEvents();
        return;
    }
    // Nothing else may come before then: a timer of its own ends the sleep.
    const int64_t leftNs = wakeNs - wallNowNs();
    if (leftNs <= 0) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return;
    }
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(int(std::clamp<int64_t>((leftNs + 999'999) / 1'000'000, 1, 1'000'000)));
    yieldToEvents();
}
} // namespace

void yieldUntil(AppContext &ctx, int64_t wakeNs)
{
    if (ctx.clock) {
        ctx.clock->yieldUntil(wakeNs);
        return;
    }
    yieldUntilOnWall(wakeNs);
}

Deadline Deadline::after(AppContext &ctx, int64_t ns)
{
    return {nowNs(ctx) + ns};
}

bool Deadline::passed(AppContext &ctx) const
{
    return atNs != kNoWake && nowNs(ctx) >= atNs;
}

Stops &Stops::onCancel()
{
    m_cancel = true;
    return *this;
}

Stops &Stops::onShutdown()
{
    m_shutdown = true;
    return *this;
}

Stops &Stops::onPortLost(std::function<bool()> lost)
{
    m_lost = std::move(lost);
    return *this;
}

std::optional<WaitEnd> Stops::check(AppContext &ctx) const
{
    if (m_lost && m_lost())
        return WaitEnd::PortLost;
    if (m_shutdown && ctx.shuttingDown)
        return WaitEnd::ShutDown;
    if (m_cancel && ctx.link.CancelFlag)
        return WaitEnd::Cancelled;
    return std::nullopt;
}

namespace {
// The one loop, on the context's clock and with its stops, or (no context)
// on the wall clock with none.
WaitEnd waitLoop(AppContext *ctx, const std::function<Look()> &condition, const Deadline &deadline,
                 const Stops &stops, LookOrder order)
{
    const auto stoppedNow = [&]() -> std::optional<WaitEnd> { return ctx ? stops.check(*ctx) : std::nullopt; };
    const auto now = [ctx] { return ctx ? nowNs(*ctx) : wallNowNs(); };
    for (;;) {
        std::optional<WaitEnd> stopped;
        if (order == LookOrder::StopsFirst && (stopped = stoppedNow()))
            return *stopped;
        const Look look = condition();
        if (look.met)
            return WaitEnd::Met;
        if (order == LookOrder::ConditionFirst && (stopped = stoppedNow()))
            return *stopped;
        if (deadline.atNs != kNoWake && now() >= deadline.atNs)
            return WaitEnd::TimedOut;
        const int64_t wakeNs = std::min(look.nextNs, deadline.atNs);
        if (ctx)
            yieldUntil(*ctx, wakeNs);
        else
            yieldUntilOnWall(wakeNs);
    }
}
} // namespace

WaitEnd waitUntil(AppContext &ctx, const std::function<Look()> &condition, const Deadline &deadline,
                  const Stops &stops, LookOrder order)
{
    return waitLoop(&ctx, condition, deadline, stops, order);
}

WaitEnd waitUntil(const std::function<Look()> &condition, const Deadline &deadline)
{
    return waitLoop(nullptr, condition, deadline, Stops(), LookOrder::ConditionFirst);
}

} // namespace holvar

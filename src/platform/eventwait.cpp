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

namespace {
int64_t wallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int64_t nowNs(AppContext &ctx)
{
    return ctx.clock ? ctx.clock->nowNs() : wallNs();
}

void yieldUntil(AppContext &ctx, int64_t wakeNs)
{
    if (ctx.clock) {
        ctx.clock->yieldUntil(wakeNs);
        return;
    }
    if (wakeNs == kNoWake) {
        yieldToEvents();
        return;
    }
    // Nothing else may come before then: a timer of its own ends the sleep.
    const int64_t leftNs = wakeNs - wallNs();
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

} // namespace holvar

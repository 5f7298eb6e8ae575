#include "platform/eventwait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace holvar {

void yieldToEvents()
{
    // WaitForMoreEvents blocks in the dispatcher until something arrives;
    // Timer1 ticks every 20 ms, so a wait never outlasts one tick.
    QCoreApplication::sendPostedEvents();
    if (auto *dispatcher = QThread::currentThread()->eventDispatcher())
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace holvar

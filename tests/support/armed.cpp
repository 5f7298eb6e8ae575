#include "armed.h"

#include <QFileInfo>
#include <QTest>
#include <QTimer>

namespace holvar::test {

namespace {

QString place(const char *kind, const std::source_location &where)
{
    return QStringLiteral("%1 at %2:%3")
        .arg(QLatin1String(kind), QFileInfo(QString::fromUtf8(where.file_name())).fileName())
        .arg(where.line());
}

} // namespace

Armed::~Armed()
{
    // A failure reported here belongs to the test function or row whose
    // locals are being destroyed: QTest still counts it as the current one.
    const QStringList left = cancelAll();
    if (!left.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("left armed when its test ended: ") + left.join(QLatin1String(", "))),
                     __FILE__, __LINE__);
}

void Armed::whenReady(std::function<bool()> condition, std::function<void()> action, std::source_location where)
{
    auto *timer = new QTimer(&m_timers);
    timer->setObjectName(place("whenReady", where));
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, condition = std::move(condition), action = std::move(action)] {
                         if (!condition())
                             return;
                         timer->stop();
                         timer->deleteLater();
                         action();
                     });
    timer->start();
}

void Armed::after(int ms, std::function<void()> action, std::source_location where)
{
    auto *timer = new QTimer(&m_timers);
    timer->setObjectName(place("after", where));
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        timer->deleteLater();
        action();
    });
    timer->start();
}

QStringList Armed::pending() const
{
    QStringList names;
    for (const QTimer *timer : m_timers.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (timer->isActive())
            names << timer->objectName();
    return names;
}

QStringList Armed::cancelAll()
{
    QStringList names;
    // Deleted now, not later: no event loop may run them after this. One
    // that has fired may be running its action and goes by deleteLater().
    for (QTimer *timer : m_timers.findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        if (timer->isActive()) {
            names << timer->objectName();
            delete timer;
        }
    }
    return names;
}

} // namespace holvar::test

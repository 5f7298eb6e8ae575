#include "fakeplatform.h"
#include "platform/eventwait.h"
#include "state/appcontext.h"

#include <QtTest>

using namespace holvar;
using holvar::test::FakePlatform;

namespace {
// Time passes only in a yield: to the wake asked for, or a millisecond when
// none is. `onYield` plays what arrives meanwhile.
class StepClock : public Clock {
public:
    int64_t nowNs() override { return m_now; }
    void yieldUntil(int64_t wakeNs) override
    {
        m_now = wakeNs == kNoWake ? m_now + 1'000'000 : std::max(m_now, wakeNs);
        ++yields;
        if (onYield)
            onYield(yields);
    }
    int yields = 0;
    std::function<void(int)> onYield;

private:
    int64_t m_now = 5'000'000'000;
};
} // namespace

class TestEventWait : public QObject {
    Q_OBJECT
private slots:
    // What ends a wait, each at its third yield; a stop the wait was not
    // given does not end it.
    void ends_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<int>("end");
        QTest::newRow("condition") << "met" << true << int(WaitEnd::Met);
        QTest::newRow("cancel") << "cancel" << true << int(WaitEnd::Cancelled);
        QTest::newRow("shutdown") << "shutdown" << true << int(WaitEnd::ShutDown);
        QTest::newRow("port lost") << "lost" << true << int(WaitEnd::PortLost);
        QTest::newRow("cancel not watched") << "cancel" << false << int(WaitEnd::TimedOut);
        QTest::newRow("port lost not watched") << "lost" << false << int(WaitEnd::TimedOut);
    }
    void ends()
    {
        QFETCH(QString, event);
        QFETCH(bool, watched);
        QFETCH(int, end);
        FakePlatform fake;
        AppContext ctx(fake);
        StepClock clock;
        ctx.clock = &clock;
        bool met = false;
        bool lost = false;
        clock.onYield = [&](int n) {
            if (n != 3)
                return;
            met = event == "met";
            lost = event == "lost";
            ctx.link.CancelFlag = event == "cancel";
            ctx.shuttingDown = event == "shutdown";
        };
        Stops stops;
        if (watched)
            stops.onCancel().onShutdown().onPortLost([&lost] { return lost; });
        const Deadline deadline = Deadline::after(ctx, 50'000'000);
        const WaitEnd got = waitUntil(ctx, [&] { return Look{met, nowNs(ctx) + 1'000'000}; }, deadline, stops);
        QCOMPARE(int(got), end);
        // Ended at the event's look, or woken exactly at the deadline.
        if (got == WaitEnd::TimedOut)
            QCOMPARE(nowNs(ctx), deadline.atNs);
        else
            QCOMPARE(clock.yields, 3);
    }

    // Each yield wakes by the earlier of the deadline and the condition's
    // next look; a deadline moved on meanwhile is the one that counts.
    void wakesOnTheClock()
    {
        FakePlatform fake;
        AppContext ctx(fake);
        StepClock clock;
        ctx.clock = &clock;
        const int64_t start = nowNs(ctx);
        Deadline deadline = Deadline::after(ctx, 10'000'000);
        QList<int64_t> looks;
        const auto look = [&] {
            looks.append(nowNs(ctx) - start);
            if (looks.size() == 2)
                deadline.atNs += 20'000'000;   // a byte came: the quiet time restarts
            return Look::notYet(nowNs(ctx) + 4'000'000);
        };
        QCOMPARE(int(waitUntil(ctx, look, deadline, Stops())), int(WaitEnd::TimedOut));
        QCOMPARE(looks, (QList<int64_t>{0, 4'000'000, 8'000'000, 12'000'000, 16'000'000, 20'000'000,
                                        24'000'000, 28'000'000, 30'000'000}));
        QCOMPARE(nowNs(ctx) - start, 30'000'000);
    }

    // Which wins when the condition and a stop hold at one look; among the
    // stops, the port lost, then the closing, then Cancel.
    void order_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("met");
        QTest::addColumn<int>("end");
        QTest::newRow("condition first") << int(LookOrder::ConditionFirst) << true << int(WaitEnd::Met);
        QTest::newRow("stops first") << int(LookOrder::StopsFirst) << true << int(WaitEnd::PortLost);
        QTest::newRow("stops among themselves") << int(LookOrder::ConditionFirst) << false << int(WaitEnd::PortLost);
    }
    void order()
    {
        QFETCH(int, order);
        QFETCH(bool, met);
        QFETCH(int, end);
        FakePlatform fake;
        AppContext ctx(fake);
        StepClock clock;
        ctx.clock = &clock;
        ctx.link.CancelFlag = true;
        ctx.shuttingDown = true;
        const Stops stops = Stops().onCancel().onShutdown().onPortLost([] { return true; });
        QCOMPARE(int(waitUntil(ctx, [met] { return Look{met}; }, Deadline::none(), stops, LookOrder(order))), end);
        QCOMPARE(clock.yields, 0);
        QCOMPARE(int(waitUntil(ctx, [] { return Look{}; }, Deadline::none(), Stops().onCancel().onShutdown())),
                 int(WaitEnd::ShutDown));
    }

    // A wait with no context (the board's control channel) reads the wall
    // clock: an event ends it, and a deadline already passed after one look.
    void onTheWallClock()
    {
        bool met = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&met] { met = true; }, Qt::QueuedConnection);
        const Deadline later{wallNowNs() + 600'000'000'000};
        QCOMPARE(int(waitUntil([&met] { return Look{met}; }, later)), int(WaitEnd::Met));
        int looks = 0;
        const auto never = [&looks] {
            ++looks;
            return Look::notYet();
        };
        QCOMPARE(int(waitUntil(never, Deadline{wallNowNs()})), int(WaitEnd::TimedOut));
        QCOMPARE(looks, 1);
    }
};

QTEST_GUILESS_MAIN(TestEventWait)
#include "tst_eventwait.moc"

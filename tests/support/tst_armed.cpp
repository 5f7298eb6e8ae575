// What a test arms ends with the rig or row that armed it: a row that stops
// early leaves nothing to run in the next one, and the guard fails the row
// naming what was left.

#include "armed.h"

#include <QTest>

using namespace holvar::test;

class TestArmed : public QObject {
    Q_OBJECT
    // Counts the actions of the first row that ran after it ended.
    int m_ranLate = 0;

private slots:
    void aRowThatEndsEarlyLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("first");
        QTest::newRow("ends early") << true;
        QTest::newRow("next") << false;
    }

    void aRowThatEndsEarlyLeavesNothingBehind()
    {
        QFETCH(bool, first);
        Armed armed;
        if (first) {
            int rowLocal = 0;
            const int line = __LINE__ + 1;
            armed.whenReady([] { return false; }, [this, &rowLocal] { ++rowLocal; ++m_ranLate; });
            armed.after(1, [this, &rowLocal] { ++rowLocal; ++m_ranLate; });
            QCOMPARE(armed.pending(), (QStringList{QStringLiteral("whenReady at tst_armed.cpp:%1").arg(line),
                                                   QStringLiteral("after at tst_armed.cpp:%1").arg(line + 1)}));
            // The row ends here with both armed: the guard cancels them and
            // fails the row (expected here, and missing that failure fails).
            QEXPECT_FAIL("ends early", "the row left two actions armed on purpose", Continue);
            return;
        }
        // The next row runs the event loop past the moment both would have
        // fired.
        bool probed = false;
        armed.after(20, [&probed] { probed = true; });
        QTRY_VERIFY(probed);
        QCOMPARE(m_ranLate, 0);
        QCOMPARE(armed.pending(), QStringList());
    }

    // An action that ran, or was cancelled, is not counted as left behind.
    void firedOrCancelledIsNotLeft()
    {
        Armed armed;
        int ran = 0;
        armed.whenReady([] { return true; }, [&ran] { ++ran; });
        armed.after(0, [&ran] { ++ran; });
        QTRY_COMPARE(ran, 2);
        QCOMPARE(armed.pending(), QStringList());
        armed.whenReady([] { return false; }, [&ran] { ++ran; });
        QCOMPARE(armed.cancelAll().size(), 1);
        QCOMPARE(armed.pending(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestArmed)
#include "tst_armed.moc"

#include "fakeplatform.h"
#include "platform/eventwait.h"
#include "state/appcontext.h"

#include <QTimer>
#include <QtTest>

using namespace holvar;

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void filterConversion_data()
    {
        QTest::addColumn<QString>("pairs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << "Text (*.TXT)|*.txt|All Files (*.*)|*.*"
                              << "Text (*.TXT) (*.txt);;All Files (*.*) (*)";
        QTest::newRow("two patterns") << "S-Records|*.s19;*.hex" << "S-Records (*.s19 *.hex)";
    }
    void filterConversion()
    {
        QFETCH(QString, pairs);
        QFETCH(QString, expected);
        QCOMPARE(qtFileFilter(pairs), expected);
    }

    void fakeRecordsAndAnswers()
    {
        test::FakePlatform fake;
        fake.messageAnswers.enqueue(MsgResult::Cancel);
        QCOMPARE(fake.messageBox({"first", kAppTitle, MsgIcon::None, MsgButtons::OkCancel}),
                 MsgResult::Cancel);
        QCOMPARE(fake.message("second", MsgIcon::Exclamation), MsgResult::Ok);
        QCOMPARE(fake.messageTexts(), QStringList({"first", "second"}));
        QCOMPARE(fake.messages[1].icon, MsgIcon::Exclamation);
        QCOMPARE(fake.messages[1].title, QString("Holvar"));
        QVERIFY(fake.chooseFile({"t", "f", false}).isEmpty());
    }

    void contextStartsZeroed()
    {
        test::FakePlatform fake;
        AppContext ctx(fake);
        QCOMPARE(ctx.image.MemBuffer[0], uint8_t(0));
        QCOMPARE(ctx.image.MemBuffer[0xFFFF], uint8_t(0));
        QCOMPARE(ctx.link.RxCount, int16_t(0));
        QCOMPARE(ctx.dialog.ButtonCode, 0);
    }

    // A loop polling a flag through yieldToEvents sees a timer fire and does
    // not spin: a handful of turns where a busy loop would make millions.
    void yieldSleepsUntilNextEvent()
    {
        bool fired = false;
        QTimer::singleShot(100, [&] { fired = true; });
        int turns = 0;
        while (!fired) {
            yieldToEvents();
            ++turns;
        }
        QVERIFY2(turns < 50, qPrintable(QString::number(turns)));
    }
};

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"

#include "fakeplatform.h"
#include "platform/progress.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace holvar;

class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void ranges_data()
    {
        QTest::addColumn<int>("radix");
        QTest::addColumn<int>("startVal");
        QTest::addColumn<int>("endVal");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endText");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::newRow("hex, whole image") << 16 << 0 << 0xFFFF << "0" << "FFFF" << 0.0 << 32767.5;
        QTest::newRow("hex, odd start") << 16 << 0xE001 << 0xE7FF << "E001" << "E7FF" << 28672.5 << 29695.5;
        QTest::newRow("hex, file length") << 16 << 0 << 1001 << "0" << "3E9" << 0.0 << 500.5;
        QTest::newRow("decimal") << 10 << 0 << 2 << "0" << "2" << 0.0 << 2.0;
        QTest::newRow("decimal, start above 0") << 10 << 5 << 512 << "5" << "512" << 5.0 << 512.0;
    }
    void ranges()
    {
        QFETCH(int, radix);
        QFETCH(int, startVal);
        QFETCH(int, endVal);
        QFETCH(QString, startText);
        QFETCH(QString, endText);
        QFETCH(double, min);
        QFETCH(double, max);
        test::FakePlatform fake;
        AppContext ctx(fake);
        // A window left mid-way by an earlier operation starts over.
        ShowProgress(ctx, 10, 0, 100000, "before", 0);
        setProgressValue(ctx, 70000);
        ctx.link.CancelFlag = true;

        ShowProgress(ctx, uint8_t(radix), startVal, endVal, "Reading x.s19", 1);
        StatFrm1 *w = progressWindow(ctx);
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(ctx.link.CancelFlag, false);
        QCOMPARE(w->findChild<QLabel *>("Text1")->text(), QString("Reading x.s19"));
        QCOMPARE(w->findChild<QLabel *>("Start")->text(), startText);
        QCOMPARE(w->findChild<QLabel *>("End")->text(), endText);
        auto *bar = w->findChild<FractionalProgressBar *>("ProgressBar1");
        QCOMPARE(bar->minimumF(), min);
        QCOMPARE(bar->maximumF(), max);
        QCOMPARE(bar->valueF(), min);
        QCOMPARE(bar->value(), bar->minimum());

        // Halves are kept exactly; values outside the range stop at its ends.
        setProgressValue(ctx, min + 0.5);
        QCOMPARE(bar->valueF(), min + 0.5);
        setProgressValue(ctx, max + 1000);
        QCOMPARE(bar->valueF(), max);
        QCOMPARE(bar->value(), bar->maximum());
        setProgressValue(ctx, min - 1000);
        QCOMPARE(bar->valueF(), min);
        QCOMPARE(bar->value(), bar->minimum());
    }

    void iconChoice_data()
    {
        QTest::addColumn<int>("iconNum");
        QTest::addColumn<int>("shown");
        QTest::newRow("handshake") << 0 << 3;
        QTest::newRow("floppy disk") << 1 << 2;
        QTest::newRow("chip") << 2 << 1;
        QTest::newRow("wristwatch") << 3 << 4;
        QTest::newRow("any other") << 200 << 4;
    }
    void iconChoice()
    {
        QFETCH(int, iconNum);
        QFETCH(int, shown);
        test::FakePlatform fake;
        AppContext ctx(fake);
        ShowProgress(ctx, 10, 0, 1, "x", 0);   // another icon first
        ShowProgress(ctx, 10, 0, 1, "x", uint8_t(iconNum));
        StatFrm1 *w = progressWindow(ctx);
        for (int n = 1; n <= 4; ++n) {
            auto *image = w->findChild<QLabel *>(QStringLiteral("Image%1").arg(n));
            QVERIFY(image);
            QCOMPARE(image->isVisible(), n == shown);
        }
    }

    void iconsAreDrawnAndDistinct()
    {
        QList<QImage> icons;
        for (int n = 1; n <= 4; ++n) {
            const QImage image = StatFrm1::drawIcon(n).toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            QVERIFY(!icons.contains(image));
            int opaque = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 0;
            QVERIFY(opaque > 150);
            icons << image;
        }
    }

    void centredOnFirstShowOnly()
    {
        test::FakePlatform fake;
        AppContext ctx(fake);
        ShowProgress(ctx, 10, 0, 1, "x", 0);
        StatFrm1 *w = progressWindow(ctx);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The designed size, or more where the texts' face needs it.
        QVERIFY(w->width() >= 475 && w->height() >= 109);
        QCOMPARE(w->size(), w->size().expandedTo(w->minimumSizeHint()));
        QCOMPARE(w->pos(), QPoint(screen.width() / 2 - w->width() / 2, screen.height() / 2 - w->height() / 2));
        hideProgress(ctx);
        QVERIFY(!w->isVisible());
        w->move(10, 20);
        ShowProgress(ctx, 16, 0, 0xFFFF, "y", 1);
        QCOMPARE(progressWindow(ctx), w);
        QCOMPARE(w->pos(), QPoint(10, 20));
    }

    void cancelOnlySetsTheFlag()
    {
        test::FakePlatform fake;
        AppContext ctx(fake);
        setProgressValue(ctx, 3);   // no window yet: nothing happens
        hideProgress(ctx);
        QVERIFY(!progressWindow(ctx));
        ShowProgress(ctx, 10, 0, 256, "Sending Instructions... ", 0);
        auto *cancel = progressWindow(ctx)->findChild<QPushButton *>("Command1");
        QCOMPARE(cancel->text(), QString("Cancel"));
        cancel->click();
        QCOMPARE(ctx.link.CancelFlag, true);
        QVERIFY(progressWindow(ctx)->isVisible());
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"

#include "fakeplatform.h"
#include "platform/eventwait.h"
#include "state/appcontext.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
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

    void filterExtension_data()
    {
        QTest::addColumn<QString>("pairs");
        QTest::addColumn<QString>("extension");   // of the first filter
        QTest::newRow("text") << "Text (*.TXT)|*.txt|All Files (*.*)|*.*" << "txt";
        QTest::newRow("first of two") << "HEX Files (*.s19;*.hex)|*.s19;*.hex" << "s19";
        QTest::newRow("as the filter spells it") << "Data Files (*.BIN)|*.BIN" << "BIN";
        QTest::newRow("any name") << "All Files (*.*)|*.*" << "";
        QTest::newRow("a pattern, not an extension") << "Logs|log*.t?t" << "";
    }
    void filterExtension()
    {
        QFETCH(QString, pairs);
        QFETCH(QString, extension);
        const QString first = qtFileFilter(pairs).split(";;").first();
        QCOMPARE(holvar::filterExtension(first), extension);
    }

    // The real file dialog: it starts in the folder asked, and a name typed
    // without an extension gets the chosen filter's, none under "All Files".
    void typedNameGetsFilterExtension_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<int>("filter");   // the one picked in the dialog
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("save, S-records") << true << 0 << "prog" << "prog.s19";
        QTest::newRow("save, hex picked") << true << 1 << "prog" << "prog.hex";
        QTest::newRow("save, all files") << true << 2 << "notes" << "notes";
        QTest::newRow("save, extension typed") << true << 0 << "prog.S19" << "prog.S19";
        QTest::newRow("open, S-records") << false << 0 << "have" << "have.s19";
    }
    void typedNameGetsFilterExtension()
    {
        QFETCH(bool, saving);
        QFETCH(int, filter);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile have(dir.filePath("have.s19"));
        QVERIFY(have.open(QIODevice::WriteOnly));
        have.close();
        QtPlatform platform;
        QString startedIn;
        QObject scope;   // the answer runs inside the dialog or not at all
        QTimer::singleShot(0, &scope, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            startedIn = dialog->directory().absolutePath();
            // Picked as the user picks it, in the dialog's list of types.
            auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
            QVERIFY(types);
            types->setCurrentIndex(filter);
            emit types->activated(filter);
            emit types->textActivated(types->itemText(filter));
            dialog->selectFile(typed);
            static_cast<QDialog *>(dialog)->accept();
        });
        const QString got = platform.chooseFile(
            {"t", "SRecord (*.S19)|*.s19|Hex Files (*.HEX)|*.hex|All Files (*.*)|*.*", saving, dir.path()});
        QCOMPARE(startedIn, QDir(dir.path()).absolutePath());
        QCOMPARE(got, QDir(dir.path()).absoluteFilePath(chosen));
    }

    // A prompt opens centred over the window it belongs to: the one whose
    // command runs, else the main window; over a hidden one, where it stands.
    void promptsOverTheirWindow()
    {
        QWidget main;
        main.setGeometry(20, 20, 300, 200);
        QWidget other;
        other.setGeometry(400, 250, 350, 300);
        main.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QtPlatform platform(&main);
        const auto centreOfPrompt = [&platform] {
            QPoint centre;
            QObject scope;   // the answer runs inside the prompt or not at all
            QTimer::singleShot(0, &scope, [&] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    QTRY_VERIFY(box->isVisible());
                    centre = box->frameGeometry().center();
                    box->accept();
                }
            });
            platform.message("over which window?");
            return centre;
        };
        const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 4; };

        QVERIFY(near(centreOfPrompt(), main.frameGeometry().center()));
        {
            const DialogsOver over(platform, &other);
            QVERIFY(near(centreOfPrompt(), other.frameGeometry().center()));
            other.hide();
            QVERIFY(near(centreOfPrompt(), other.frameGeometry().center()));
        }
        QCOMPARE(platform.dialogParent(), &main);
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
        QVERIFY(fake.chooseFile({"t", "f", false, {}}).isEmpty());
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
        QObject scope;
        QTimer::singleShot(100, &scope, [&] { fired = true; });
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

/*
 * Drives the Help menu, the help window, the page index and the About box, most of it through the
 * running program on a fake platform whose records of messages and started programs are compared
 * afterwards. The page search, quotation and link tests need no window: they read the shipped HTML
 * files below HOLVAR_BIN_DIR, so that variable has to name a program folder with its help pages. A
 * slot whose name ends in _data fills a table, and the slot of the same name without the ending
 * runs once per row.
 */
#include "fakeplatform.h"
#include "platform/messages.h"
#include "programrun.h"
#include "serial/seriallink.h"
#include "shell/frmabout.h"
#include "shell/helpwindow.h"
#include "shell/startup.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using namespace holvar;

namespace {

const QString kNoHelp = QStringLiteral(
    "Unable to display Help Contents. There is no Help associated with this project.");

// Starts the program with a chosen program folder. The folder is set before start(), and the
// recorded messages are emptied after it, so a test can count the messages of its own commands
// from zero.
struct Run : test::ProgramRun {
    explicit Run(const QString &programFolder)
    {
        ctx.ProgramFolder = programFolder;
        start();
        fake.messages.clear();   // the port's message at start-up
    }
    // The name has to be that of an existing action: findChild() gives null for an unknown one,
    // and the result is used unchecked.
    void menu(const char *name) { form->findChild<QAction *>(name)->trigger(); }
    // Null as long as no help window exists under the main window, which is how withoutHelpFiles
    // sees that none was made.
    HelpWindow *help() { return form->findChild<HelpWindow *>("HelpWindow"); }
};

QString shippedHelp() { return qEnvironmentVariable("HOLVAR_BIN_DIR") + "/help"; }

// A page as its reader sees it: no tags, entities resolved, every run of
// white space one space.
QString pageText(const QString &name)
{
    // A page that cannot be opened gives an empty string, which messagesQuotedAsShown tests for
    // before it looks for the quotation.
    QFile f(QDir(shippedHelp()).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // Tags go before the entities are resolved. The other way round, a written &lt;name&gt; would
    // turn into <name> and be removed as a tag.
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // The ampersand comes last: &amp;gt; must end as the text &gt;, but with &amp; replaced first
    // it would go on to become a bare >.
    text.replace("&gt;", ">").replace("&lt;", "<").replace("&quot;", "\"").replace("&amp;", "&");
    return text.simplified();
}

frmAbout *openAbout()
{
    // The About window has no parent, so it can't be found as a child of the main window and is
    // looked for among the top-level widgets. Hidden ones are passed over, such as one already
    // closed but not yet deleted.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<frmAbout *>(w); a && a->isVisible())
            return a;
    return nullptr;
}

} // namespace

class TestHelp : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        test::useOwnSettings(m_dir.path());
    }

    // Without help files both commands give the one message, which names
    // Help Contents, under the main window's caption.
    void withoutHelpFiles()
    {
        QTemporaryDir empty;
        Run run(empty.path());
        run.menu("mnuHelpContents");
        run.menu("mnuHelpSearch");
        // One message for each of the two commands, in order; a third or a missing one fails as
        // well, since the whole list is compared.
        QCOMPARE(run.fake.messageTexts(), (QStringList{kNoHelp, kNoHelp}));
        for (const MessageRequest &m : run.fake.messages) {
            QCOMPARE(m.icon, MsgIcon::Information);
            QCOMPARE(m.title, run.form->windowTitle());
        }
        QVERIFY(!run.help());
    }

    // A contents page that cannot be read: its error, under the program's title.
    void unreadableHelp()
    {
        QTemporaryDir folder;
        // A folder named index.html exists but can't be opened as a file, whatever the rights of
        // the user running the test. That sets this case apart from the missing page in
        // withoutHelpFiles, which gets a different message.
        QVERIFY(QDir(folder.path()).mkpath("help/index.html"));   // a folder, not a page
        Run run(folder.path());
        run.menu("mnuHelpContents");
        QCOMPARE(run.fake.messages.size(), 1);
        QVERIFY(run.fake.messages[0].text.startsWith(folder.filePath("help/index.html")));
        QCOMPARE(run.fake.messages[0].title, QString("Holvar"));
        QCOMPARE(run.fake.messages[0].icon, MsgIcon::None);
    }

    // Contents shows the contents page; Search opens the same window with
    // the search box ready, and a search lists the pages holding the words.
    void contentsAndSearch()
    {
        Run run(qEnvironmentVariable("HOLVAR_BIN_DIR"));
        run.menu("mnuHelpContents");
        QVERIFY(run.fake.messages.isEmpty());
        HelpWindow *help = run.help();
        QVERIFY(help);
        QVERIFY(help->isVisible());
        QCOMPARE(help->browser().documentTitle(), QString("Holvar Help: Contents"));
        QVERIFY(!help->results().isVisible());

        // Moves the browser off the contents page first, so the title checked after the search can
        // only come from the search having opened its first hit.
        help->browser().setSource(QUrl::fromLocalFile(shippedHelp() + "/trouble.html"));
        run.menu("mnuHelpSearch");
        QCOMPARE(run.help(), help);   // one window, shown again
        QVERIFY(help->results().isVisible());
        auto *box = help->findChild<QLineEdit *>("searchText");
        QVERIFY(QTest::qWaitForWindowActive(help));
        QVERIFY(box->hasFocus());

        // Mixed case and a double space are typed on purpose: the search has to ignore both. The
        // first word found is left selected in the page, so the selection reads dialout and not
        // the whole phrase.
        QTest::keyClicks(box, "Dialout  GROUP");
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(help->results().count() >= 1);
        QCOMPARE(help->results().item(0)->text(), QString("Options, serial devices and the settings file"));
        QCOMPARE(help->browser().documentTitle(), help->results().item(0)->text());
        QCOMPARE(help->browser().textCursor().selectedText().toLower(), QString("dialout"));

        // A search without a hit still fills one row, but a row without flags, which can be
        // neither selected nor activated. A count of 1 alone therefore doesn't prove a hit.
        help->find("nosuchwordanywhere");
        QCOMPARE(help->results().count(), 1);
        QCOMPARE(help->results().item(0)->flags(), Qt::NoItemFlags);
    }

    // The search runs over every page: a word leads to the page that explains it.
    void searchFindsPage_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("page");
        QTest::newRow("permissions") << "adduser" << "options.html";
        QTest::newRow("ports group") << "[Ports]" << "options.html";
        QTest::newRow("hidden block") << "hides the code memory" << "trouble.html";
        QTest::newRow("vectors") << ".vectors FFF8" << "assemble.html";
        QTest::newRow("virtual board") << "mode run" << "start.html";
        QTest::newRow("eeprom files") << "binary .BIN" << "eeprom.html";
        QTest::newRow("range dialog") << "256 byte blocks" << "membuf.html";
        QTest::newRow("hex editor keys") << "Ctrl+Shift+C S-records" << "membuf.html";
        QTest::newRow("debugger") << "breakpoint step" << "debugboard.html";
    }
    void searchFindsPage()
    {
        QFETCH(QString, words);
        QFETCH(QString, page);
        HelpIndex index;
        QVERIFY(index.load(shippedHelp()));
        // The index is used directly, without a window. The page wanted has to be among the hits,
        // not first, so other pages may mention the same words.
        const QList<HelpHit> hits = index.search(words);
        QVERIFY(!hits.isEmpty());
        QStringList files;
        for (const HelpHit &h : hits)
            files << QFileInfo(h.file).fileName();
        QVERIFY2(files.contains(page), qPrintable(files.join(' ')));
    }

    // A page that quotes a message quotes it as the program shows it: the
    // texts come from the code's own table, their variable parts written
    // in the pages as the words given here.
    void messagesQuotedAsShown_data()
    {
        using namespace messages;
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("text");
        // The placeholders are filled with the very words the page prints, so a page showing the
        // in-use message must have DEVICE, PROGRAM and PID in those places.
        const QString inUse = QString(kPortInUse).arg("DEVICE", "PROGRAM", "PID");
        const QString notTaken = QString(kEepromProgramFailed).arg("N", "(s)", "XXXX", "YY", "ZZ");
        const QString echo = QString(kLoaderEcho).arg("XX", "N", "KTRn.DAT", "YY");
        const struct {
            const char *page;
            QString text;
        } rows[] = {
            {"options.html", kPortMissing}, {"trouble.html", kPortMissing},
            {"trouble.html", inUse},
            {"terminal.html", kPortReleased}, {"trouble.html", kPortReleased},
            {"trouble.html", kTimeout},     {"board.html", kTimeout},
            {"trouble.html", kBadChecksum}, {"program.html", kBadChecksum}, {"eeprom.html", kBadChecksum},
            {"eeprom.html", notTaken},
            {"trouble.html", echo},
            {"membuf.html", QString(kVerifyMatch).arg("N")},
            {"membuf.html", QString(kVerifyDiffer).arg("N", "XXXX", "YY", "ZZ")},
            {"membuf.html", kNotFound},
            {"debugboard.html", kDebugNeedsVirtualBoard},
        };
        // The page and the first 24 characters of the text make up the row name, which keeps rows
        // apart when one message is quoted on several pages.
        for (const auto &r : rows)
            QTest::addRow("%s %s", r.page, qPrintable(r.text.left(24))) << QString::fromLatin1(r.page) << r.text;
    }
    void messagesQuotedAsShown()
    {
        QFETCH(QString, page);
        QFETCH(QString, text);
        const QString shown = pageText(page);
        QVERIFY(!shown.isEmpty());
        // The quotation marks are part of what is searched for, so a message quoted only in part
        // fails. A text with a line break or two spaces in a row could not match, because pageText
        // leaves neither.
        QVERIFY2(shown.contains('"' + text + '"'), qPrintable(page + ": " + text));
    }

    // Every link of the shipped pages leads to a page, and to an anchor on it.
    void linksResolve()
    {
        const QDir dir(shippedHelp());
        const QStringList pages = dir.entryList({"*.html"}, QDir::Files);
        QVERIFY(pages.contains("index.html"));
        // The first group is the file, the second the anchor: options.html#ports gives
        // "options.html" and "ports", while #ports alone gives an empty file, taken below as the
        // page itself. A web address would be looked up as a file and fail.
        const QRegularExpression href(QStringLiteral("href=\"([^\"#]*)(?:#([^\"]*))?\""));
        int links = 0;
        for (const QString &name : pages) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(f.readAll());
            QVERIFY2(html.contains("<title>"), qPrintable(name));
            for (const auto &m : href.globalMatch(html)) {
                ++links;
                const QString target = m.captured(1).isEmpty() ? name : m.captured(1);
                QFile t(dir.filePath(target));
                QVERIFY2(t.open(QIODevice::ReadOnly), qPrintable(name + " -> " + target));
                // An anchor counts only when written as name="..."; an id attribute isn't looked
                // for.
                if (!m.captured(2).isEmpty())
                    QVERIFY2(t.readAll().contains(QString("name=\"%1\"").arg(m.captured(2)).toUtf8()),
                             qPrintable(name + " -> " + m.captured(0)));
            }
        }
        // Guards the loop: if the pattern stopped matching, no link would be checked and the test
        // would pass without this.
        QVERIFY(links > 20);
    }

    // Each About is a fresh, ownerless, modeless window, discarded by OK or Esc.
    void aboutTwice()
    {
        Run run(m_dir.path());
        QPointer<frmAbout> first;
        for (int round = 0; round < 2; ++round) {
            run.menu("mnuHelpAbout");
            QPointer<frmAbout> about = openAbout();
            QVERIFY(about);
            QVERIFY(about != first || !first);
            QCOMPARE(about->windowTitle(), QString("About Holvar"));
            QVERIFY(!about->parentWidget());
            QVERIFY(!about->isModal());
            QCOMPARE(about->findChild<QLabel *>("lblVersion")->text(), QString("Version 2.2.0"));
            QCOMPARE(about->findChild<QLabel *>("lblTitle")->text().split('\n').value(0),
                     QString("Holvar for Linux"));
            QCOMPARE(about->findChild<QLabel *>("lblDescription")->text().split('\n').value(0),
                     QString("Norrand Manufacturing Terminal Program"));
            QVERIFY(!about->findChild<QLabel *>("picIcon")->pixmap().isNull());
            QVERIFY(about->width() >= 406 && about->height() >= 157);   // the designed twips at 96 dpi
            auto *ok = about->findChild<QPushButton *>("cmdOK");
            QVERIFY(ok->isDefault());
            if (round == 0) {
                ok->click();
                first = about;
            } else {
                QTest::keyClick(about, Qt::Key_Escape);
            }
            // The QPointer turns null when the window is deleted, so this waits for its
            // destruction and not merely for it to be hidden. The wait runs the event loop, where
            // a deferred deletion takes place.
            QTRY_VERIFY(!about);
        }
    }

    void systemInfo_data()
    {
        QTest::addColumn<QList<QStringList>>("programs");
        QTest::addColumn<bool>("startWorks");
        QTest::addColumn<QString>("started");   // empty: the message instead
        QTest::addColumn<QStringList>("arguments");
        // Each inner list is a program followed by its arguments, tried in order. Here the missing
        // tool is skipped, /bin/true is taken with -x, and /bin/false is not reached.
        QTest::newRow("first found runs") << QList<QStringList>{{"no-such-sysinfo-tool"}, {"/bin/true", "-x"}, {"/bin/false"}}
                                          << true << "/bin/true" << QStringList{"-x"};
        // The empty list is an entry without even a program name; it has to be passed over like a
        // tool that isn't found.
        QTest::newRow("none found") << QList<QStringList>{{"no-such-sysinfo-tool"}, {}}
                                    << true << "" << QStringList{};
        QTest::newRow("start fails") << QList<QStringList>{{"/bin/true"}, {"/bin/false"}}
                                     << false << "" << QStringList{};
    }
    void systemInfo()
    {
        QFETCH(QList<QStringList>, programs);
        QFETCH(bool, startWorks);
        QFETCH(QString, started);
        QFETCH(QStringList, arguments);
        test::FakePlatform fake;
        fake.startSucceeds = startWorks;
        AppContext ctx(fake);
        frmAbout *about = showAbout(ctx);
        about->setSysInfoPrograms(programs);
        about->findChild<QPushButton *>("cmdSysInfo")->click();
        if (started.isEmpty()) {
            QCOMPARE(fake.messageTexts(), QStringList{"System Information Is Unavailable At This Time"});
        } else {
            QVERIFY(fake.messages.isEmpty());
            QCOMPARE(fake.started.size(), 1);
            QCOMPARE(fake.started[0].program, started);
            QCOMPARE(fake.started[0].arguments, arguments);
        }
        // The window was never closed, so it is deleted by hand, before ctx and fake, which it was
        // given, go out of scope.
        delete about;
    }
};

// The class is declared in a source file, so its generated moc code has to be included after it;
// without that the Q_OBJECT class would not link.
QTEST_MAIN(TestHelp)
#include "tst_help.moc"

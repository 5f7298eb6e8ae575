// The memory buffer window end to end on the virtual board, driven through
// the main window as a user would: Read Code Memory into the grid, a byte
// typed into the grid and programmed, Write File checked against the board,
// Read File into the grid.

#include "boardrig.h"
#include "image/memimage.h"
#include "membuf/eepromutil.h"
#include "membuf/gridtools.h"
#include "membuf/rangfrm1.h"
#include "platform/progress.h"
#include "programrig.h"
#include "vboardprocess.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;

// Every hex cell of the grid against `bytes` from `first` on.
QString gridMismatch(ProgramRig &p, int first, int rows, const QByteArray &code)
{
    for (int r = 1; r <= rows; ++r) {
        if (p.cell(r, 0) != QStringLiteral("%1").arg(first + 16 * (r - 1), 4, 16, QLatin1Char('0')).toUpper())
            return QStringLiteral("row %1 label %2").arg(r).arg(p.cell(r, 0));
        for (int k = 0; k < 16; ++k) {
            const int address = first + 16 * (r - 1) + k;
            const QString want = QStringLiteral("%1").arg(uint8_t(code[address - kCodeBase]), 2, 16, QLatin1Char('0')).toUpper();
            if (p.cell(r, k < 8 ? k + 1 : k + 2) != want)
                return QStringLiteral("%1 shows %2").arg(address, 4, 16).arg(p.cell(r, k < 8 ? k + 1 : k + 2));
        }
    }
    return {};
}

// The bytes the grid shows in `rows` rows of hex cells.
QByteArray gridBytes(ProgramRig &p, int rows)
{
    QByteArray bytes;
    for (int r = 1; r <= rows; ++r)
        for (int k = 0; k < 16; ++k)
            bytes += char(p.cell(r, k < 8 ? k + 1 : k + 2).toUInt(nullptr, 16));
    return bytes;
}

// What the main window offers that starts a board command or writes to the
// line, by objectName: menu items, toolbar buttons, command buttons.
const QStringList kBoardCommands = {"mnuFileSend", "Send",      "mnuPaste",  "Paste",      "mnuProgram",
                                    "mnuRead",     "mnuConfig", "mnuMemBuf", "mnuEEPROM",  "ProgButton",
                                    "ReadButton",  "BufButton", "InternButton"};

// Those of them that are on.
QStringList offered(QWidget &form)
{
    QStringList on;
    for (const QString &name : kBoardCommands) {
        const QAction *a = form.findChild<QAction *>(name);
        const QWidget *b = a ? nullptr : form.findChild<QPushButton *>(name);
        if ((a && a->isEnabled()) || (b && b->isEnabled()))
            on << name;
    }
    return on;
}

// Every way the main window has to start each of them, and the command
// itself called as a button would.
void tryEveryCommand(ProgramRig &p)
{
    for (const QString &name : kBoardCommands) {
        if (auto *a = p.form->findChild<QAction *>(name))
            a->trigger();
        else if (auto *b = p.form->findChild<QPushButton *>(name))
            b->click();
    }
    mnuEEPROM_Click(p.ctx);
}

} // namespace

class TestMemBufOnVBoard : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QVERIFY(!qEnvironmentVariable("HOLVAR_BIN_DIR").isEmpty());
    }

    void readEditProgramSaveLoad()
    {
        QByteArray code(0x8000, '\0');
        for (int i = 0; i < code.size(); ++i)
            code[i] = char((i * 13 + (i >> 8)) & 0xFF);
        InProcessBoard board;
        board.setCode(code);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));

        ProgramRig p(board);
        p.start(board.linkPath());

        const QString saved = m_dir.filePath(QStringLiteral("saved.s19"));
        const QString loaded = m_dir.filePath(QStringLiteral("load.s19"));
        {
            QFile f(loaded);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("S1070100CAFEBABEB7\r\nS9030000FC\r\n");
        }
        p.fake.fileAnswers << saved << loaded;

        QString readCheck, reopened, loadedCheck;
        // Read Code Memory from the main window's Read button.
        p.armed.whenReady([&] { return p.ctx.windows.Rangfrm1 && p.ctx.windows.Rangfrm1->isVisible(); }, [&] {
            Rangfrm1 &d = rangfrm1(p.ctx);
            d.Text1().setText(QStringLiteral("E010"));
            d.Text2().setText(QStringLiteral("F0F0"));
            p.click(&d, "OKButton");
            p.armed.whenReady([&] { return p.idle(); }, [&] {
                readCheck = QStringLiteral("%1 rows; %2").arg(eepFrm(p.ctx).Grid1().model()->rowCount())
                                .arg(gridMismatch(p, 0xE000, 272, code));
                // E012 := 5A, typed into the grid, then Program.
                GridView &v = eepFrm(p.ctx).Grid1();
                v.setCurrentIndex(v.model()->index(1, 2));
                QTest::keyClicks(&v, QStringLiteral("5a"));
                p.clickGridButton("ProgramButton");
                p.armed.whenReady([&] { return p.fake.messages.size() >= 3 && p.idle(); }, [&] {
                    p.clickGridButton("WFButton");
                    p.armed.whenReady([&] { return QFile::exists(saved) && p.idle(); }, [&] {
                        p.clickGridButton("DoneButton");
                    });
                });
            });
        });
        p.clickMainButton("ReadButton");
        QCOMPARE(readCheck, QStringLiteral("272 rows; "));
        QCOMPARE(p.ctx.image.RangeStart, 0xE000);
        QCOMPARE(p.ctx.image.RangeEnd, 0xF0FF);
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));
        QVERIFY2(p.fake.messageTexts().value(2).startsWith(QStringLiteral(" Code memory programing complete")),
                 qPrintable(p.fake.messageTexts().join(QLatin1String(" | "))));

        // The typed byte and nothing else changed on the board.
        QByteArray expected = code;
        expected[0xE012 - kCodeBase] = char(0x5A);
        const QByteArray now = board.codeMemory();
        QCOMPARE(now.size(), expected.size());
        for (int i = 0; i < now.size(); ++i)
            if (now[i] != expected[i])
                QFAIL(qPrintable(QStringLiteral("board at %1").arg(kCodeBase + i, 4, 16)));

        // The saved file holds the board's bytes for the range.
        const QString image = m_dir.filePath(QStringLiteral("board.bin"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(now);
        }
        QProcess cmp;
        cmp.start(QStringLiteral("srec_cmp"),
                  {saved, QStringLiteral("-motorola"), image, QStringLiteral("-binary"), QStringLiteral("-offset"),
                   QStringLiteral("0x8000"), QStringLiteral("-crop"), QStringLiteral("0xE000"), QStringLiteral("0xF100")});
        QVERIFY(cmp.waitForFinished(30000));
        QVERIFY2(cmp.exitCode() == 0, cmp.readAllStandardError().constData());

        // Memory Buffer keeps the texts; Read File loads a file into the grid.
        p.armed.whenReady([&] { return p.idle(); }, [&] {
            reopened = p.cell(2, 3);
            p.clickGridButton("RFButton");
            p.armed.whenReady([&] { return p.fake.fileRequests.size() == 2 && p.idle(); }, [&] {
                loadedCheck = p.cell(1, 0) + p.cell(1, 1) + p.cell(1, 4);
                p.clickGridButton("DoneButton");
            });
        });
        p.clickMainButton("BufButton");
        QCOMPARE(reopened, QStringLiteral("5A"));
        QCOMPARE(loadedCheck, QStringLiteral("0100CABE"));
        QCOMPARE(board.stats().value(QStringLiteral("garbled_rx")), 0u);
    }

    // Cancel partway through the window's Read and its Program: the grid
    // shows what the stopped read stored in the image, and the next Read and
    // Program are exact, never fed by what the stopped ones left behind.
    void cancelledTransfersThenAgain()
    {
        QByteArray code(0x8000, '\0');
        for (int i = 0; i < code.size(); ++i)
            code[i] = char((i * 7 + (i >> 8) + 1) & 0xFF);
        InProcessBoard board;
        board.setCode(code);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath());
        ImageState &image = p.ctx.image;
        FillBuffer(image, 0, 0xFFFF, 0x00);
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE3FF;
        p.ctx.dialog.GridMode = 2;

        auto imageBytes = [&image] {
            return QByteArray(reinterpret_cast<const char *>(image.MemBuffer.data()) + kCodeBase, 0x8000);
        };
        auto cancelAt = [&p](const QString &text, double value) {
            p.armed.whenReady([&p, text, value] {
                const auto *w = qobject_cast<StatFrm1 *>(p.ctx.windows.StatFrm1.data());
                return w && w->isVisible() && w->text()->text().startsWith(text) && w->bar()->valueF() >= value;
            }, [&p] { BoardRig::pressCancelOf(p.ctx); });
        };
        auto readRange = [&p] {
            p.armed.whenReady([&p] { return p.ctx.windows.Rangfrm1 && p.ctx.windows.Rangfrm1->isVisible(); }, [&p] {
                Rangfrm1 &d = rangfrm1(p.ctx);
                d.Text1().setText(QStringLiteral("E000"));
                d.Text2().setText(QStringLiteral("E3FF"));
                p.click(&d, "OKButton");
            });
            p.clickGridButton("ReadButton");
        };
        QString afterCancel, afterRead;
        QByteArray partial, wanted, programmed;
        int messagesBeforeProgram = 0;
        QStringList programMessages;
        auto step = [&p](std::function<void()> action) {
            p.armed.whenReady([&p] { return p.idle() && p.ctx.dialog.ButtonCode == 0; }, action);
        };
        step([&] {
            cancelAt(QStringLiteral("Reading Data"), 0xE100 / 2.0);
            readRange();
            step([&] {
                partial = imageBytes();
                afterCancel = gridMismatch(p, 0xE000, 64, partial);
                readRange();
                step([&] {
                    afterRead = gridMismatch(p, 0xE000, 64, code);
                    for (int a = 0xE000; a <= 0xE3FF; ++a)
                        image.MemBuffer[size_t(a)] = uint8_t(a * 3);
                    wanted = imageBytes();
                    cancelAt(QStringLiteral("Sending Program"), 0xE200 / 2.0);
                    p.clickGridButton("ProgramButton");
                    step([&] {
                        messagesBeforeProgram = int(p.fake.messages.size());
                        p.clickGridButton("ProgramButton");
                        step([&] {
                            programmed = board.codeMemory();
                            programMessages = p.fake.messageTexts().mid(messagesBeforeProgram);
                            p.clickGridButton("DoneButton");
                        });
                    });
                });
            });
        });
        p.clickMainButton("BufButton");

        // Blocks up to E100 at least arrived before the Cancel, not all.
        QVERIFY(!partial.isEmpty());
        QCOMPARE(partial.mid(0x6000, 0x100), code.mid(0x6000, 0x100));
        QVERIFY(partial.mid(0x6000, 0x400) != code.mid(0x6000, 0x400));
        QCOMPARE(afterCancel, QString());
        QCOMPARE(afterRead, QString());
        QCOMPARE(programMessages.size(), 2);   // the reset prompt, the completion
        QVERIFY2(programMessages.last().startsWith(QStringLiteral(" Code memory programing complete")),
                 qPrintable(programMessages.join(" | ")));
        QByteArray expected = code;
        expected.replace(0x6000, 0x400, wanted.mid(0x6000, 0x400));
        QCOMPARE(programmed, expected);
    }

    // One board command at a time, through the real windows: while Read Code
    // Memory runs, the main window offers no board command and none starts
    // from a menu, the toolbar or a button; the read ends as it would alone,
    // and everything is offered again however it ended. The same for the
    // memory buffer window's Program, whose window takes no clicks meanwhile.
    // A read stopped during its blocks still opens the memory buffer window:
    // the bytes that came, the image's earlier ones for the rest.
    void oneBoardCommandAtATime_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("done") << "done";
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("failure") << "failure";
    }
    void oneBoardCommandAtATime()
    {
        QFETCH(QString, ending);
        QByteArray code(0x8000, '\0');
        for (int i = 0; i < code.size(); ++i)
            code[i] = char((i * 5 + (i >> 8) + 3) & 0xFF);
        InProcessBoard board;
        board.setCode(code);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath());
        QCOMPARE(offered(*p.form), kBoardCommands);

        auto progressAt = [&p](const QString &text, double value) {
            const auto *w = qobject_cast<StatFrm1 *>(p.ctx.windows.StatFrm1.data());
            return w && w->isVisible() && w->text()->text().startsWith(text) && w->bar()->valueF() >= value;
        };
        QStringList offeredDuringRead, offeredDuringProgram, messagesDuringRead, messagesDuringProgram;
        QString windowDuringProgram, gridAfterRead;
        QByteArray programmed, shownAfterStop;
        FillBuffer(p.ctx.image, 0, 0xFFFF, 0xEE);
        p.armed.whenReady([&p] { return p.ctx.windows.Rangfrm1 && p.ctx.windows.Rangfrm1->isVisible(); }, [&] {
            Rangfrm1 &d = rangfrm1(p.ctx);
            d.Text1().setText(QStringLiteral("E000"));
            d.Text2().setText(QStringLiteral("E7FF"));
            p.click(&d, "OKButton");
            p.armed.whenReady([&] { return progressAt(QStringLiteral("Reading Data"), 0xE100 / 2.0); }, [&] {
                offeredDuringRead = offered(*p.form);
                const auto before = p.fake.messages.size();
                tryEveryCommand(p);
                messagesDuringRead = p.fake.messageTexts().mid(before);
                if (ending == QLatin1String("Cancel"))
                    BoardRig::pressCancelOf(p.ctx);
                else if (ending == QLatin1String("failure"))
                    board.command(QStringLiteral("power off"));
            });
            if (ending != QLatin1String("done")) {
                p.armed.whenReady([&p] { return p.idle(); }, [&] {
                    shownAfterStop = gridBytes(p, 128);
                    p.clickGridButton("DoneButton");
                });
                return;
            }
            p.armed.whenReady([&p] { return p.idle(); }, [&] {
                gridAfterRead = gridMismatch(p, 0xE000, 128, code);
                p.ctx.image.MemBuffer[0xE005] = 0x42;
                p.clickGridButton("ProgramButton");
                p.armed.whenReady([&] { return progressAt(QStringLiteral("Sending Program"), 0xE200 / 2.0); }, [&] {
                    offeredDuringProgram = offered(*p.form);
                    windowDuringProgram = p.ctx.windows.EEPFrm->isEnabled() ? "takes clicks" : "takes none";
                    const auto before = p.fake.messages.size();
                    p.clickGridButton("ReadButton");
                    p.clickGridButton("DoneButton");
                    tryEveryCommand(p);
                    messagesDuringProgram = p.fake.messageTexts().mid(before);
                    p.armed.whenReady([&p] { return p.idle(); }, [&] {
                        programmed = board.codeMemory();
                        p.clickGridButton("DoneButton");
                    });
                });
            });
        });
        p.clickMainButton("ReadButton");

        QCOMPARE(offeredDuringRead, QStringList());
        QCOMPARE(messagesDuringRead, QStringList());
        QVERIFY(!p.ctx.windows.Rangfrm1->isVisible());
        QCOMPARE(offered(*p.form), kBoardCommands);
        QCOMPARE(p.ctx.busy.commands, 0);
        QCOMPARE(p.ctx.busy.working, 0);
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));
        const QStringList after = p.fake.messageTexts().mid(1);   // past the reset prompt
        if (ending == QLatin1String("done")) {
            QCOMPARE(gridAfterRead, QString());
            QCOMPARE(offeredDuringProgram, QStringList());
            QCOMPARE(windowDuringProgram, QStringLiteral("takes none"));
            QCOMPARE(messagesDuringProgram, QStringList());
            QByteArray expected = code;
            expected[0xE005 - kCodeBase] = char(0x42);
            QCOMPARE(programmed, expected);
            QCOMPARE(after.size(), 2);   // Program's reset prompt and its completion
            QVERIFY2(after.last().startsWith(QStringLiteral(" Code memory programing complete")),
                     qPrintable(after.join(" | ")));
        } else {
            QCOMPARE(after, ending == QLatin1String("Cancel") ? QStringList()
                                                               : QStringList{QStringLiteral("Timeout waiting to receive data.")});
            // Up to E100 at least came before the stop, and not all of it.
            QCOMPARE(shownAfterStop.size(), 0x800);
            int came = 0;
            while (came < 0x800 && shownAfterStop[came] == code[0xE000 - kCodeBase + came])
                ++came;
            QVERIFY2(came >= 0x100 && came < 0x800, qPrintable(QString::number(came, 16)));
            QCOMPARE(shownAfterStop.mid(came), QByteArray(0x800 - came, '\xEE'));
        }
    }

    // Verify Code Memory with two bytes changed on the board: the image is
    // left alone, the message names the first difference, the window marks
    // both bytes and F3 steps from the first to the second.
    void verifyMarksTheDifferences()
    {
        QByteArray code(0x8000, '\0');
        for (int i = 0; i < code.size(); ++i)
            code[i] = char((i * 11 + (i >> 8) + 5) & 0xFF);
        QByteArray onBoard = code;
        onBoard[0xE012 - kCodeBase] = char(~code[0xE012 - kCodeBase]);
        onBoard[0xE0F7 - kCodeBase] = char(code[0xE0F7 - kCodeBase] ^ 0x01);
        InProcessBoard board;
        board.setCode(onBoard);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath());
        ImageState &image = p.ctx.image;
        FillBuffer(image, 0, 0xFFFF, 0x00);
        std::memcpy(image.MemBuffer.data() + kCodeBase, code.constData(), size_t(code.size()));
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE0FF;
        const auto before = image.MemBuffer;

        QStringList marked;
        QString afterF3;
        const auto isMarked = [&p](int32_t a) {
            const int o = a - 0xE000;
            const QModelIndex i = eepFrm(p.ctx).Grid1().model()->index(o / 16, o % 16 < 8 ? o % 16 : o % 16 + 1);
            return i.data(Qt::BackgroundRole).isValid();
        };
        const auto firstMarked = [&] {
            return p.idle() && eepFrm(p.ctx).tools().statusText().startsWith(QStringLiteral("E012"));
        };
        p.armed.whenReady(firstMarked, [&] {
            for (int32_t a = 0xE000; a <= 0xE0FF; ++a)
                if (isMarked(a))
                    marked << QString::number(a, 16).toUpper();
            QTest::keyClick(&eepFrm(p.ctx).Grid1(), Qt::Key_F3);
            afterF3 = eepFrm(p.ctx).tools().statusText().left(4);
            p.clickGridButton("DoneButton");
        });
        p.form->findChild<QAction *>(QStringLiteral("mnuVerify"))->trigger();

        const auto hex2 = [](char b) { return QString::number(uint8_t(b), 16).toUpper().rightJustified(2, u'0'); };
        const QString expected = QStringLiteral("Verify: 2 bytes differ, the first at E012 (board %1, image %2).")
                                     .arg(hex2(onBoard[0xE012 - kCodeBase]), hex2(code[0xE012 - kCodeBase]));
        QCOMPARE(p.fake.messageTexts().value(1), expected);
        QCOMPARE(marked, (QStringList{"E012", "E0F7"}));
        QCOMPARE(afterF3, QStringLiteral("E0F7"));
        QVERIFY(image.MemBuffer == before);
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));
    }
};

QTEST_MAIN(TestMemBufOnVBoard)
#include "tst_membufvboard.moc"

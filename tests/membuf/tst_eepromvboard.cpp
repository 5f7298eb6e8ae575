// Internal EEPROM utilities end to end on the virtual board, from the main
// window's EEPROM button: the automatic read, binary files both ways, Program,
// Erase with its question, Cancel and what the loader allows after it, Close,
// and the refusal when CONFIG keeps the EEPROM out of the map.

#include "boardrig.h"
#include "platform/progress.h"
#include "programrig.h"
#include "vboardprocess.h"

#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;
using namespace holvar::test;

namespace {

constexpr int kEeprom = 0xB600;

// The texts the progress window comes up with.
struct ShownTexts : QObject {
    QStringList texts;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *w = qobject_cast<StatFrm1 *>(watched))
                texts << w->text()->text();
        return false;
    }
};

QByteArray eepromImage(const ProgramRig &p)
{
    return QByteArray(reinterpret_cast<const char *>(p.ctx.image.MemBuffer.data()) + kEeprom, 512);
}

QByteArray pattern(int seed)
{
    QByteArray b(512, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 29 + seed) & 0xFF);
    return b;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs `steps` in turn, each once the window is idle again after the last.
void script(ProgramRig &p, QList<std::function<void()>> steps)
{
    if (steps.isEmpty())
        return;
    p.armed.whenReady([&p] { return p.idle() && p.ctx.dialog.ButtonCode == 0; }, [&p, steps]() mutable {
        auto step = steps.takeFirst();
        step();
        if (!steps.isEmpty())
            p.armed.after(50, [&p, steps] { script(p, steps); });
    });
}

// Cancel pressed once the command's progress shows `count` bytes done, with
// the board's answer held back right after them: the Cancel lands at that
// byte however busy the machine, never after the answer has ended. The
// test lets the rest go (hold off) once the command has stopped.
void pressCancelAt(ProgramRig &p, InProcessBoard &board, int count, bool &cancelled)
{
    QVERIFY(board.set(QStringLiteral("hold %1").arg(count)));
    p.armed.whenReady([&p, count] {
        const auto *w = qobject_cast<StatFrm1 *>(p.ctx.windows.StatFrm1.data());
        return w && w->isVisible() && w->bar()->valueF() >= count;
    }, [&p, &cancelled] {
        cancelled = true;
        BoardRig::pressCancelOf(p.ctx);
    });
}

} // namespace

class TestEepromOnVBoard : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }

    void readFilesProgramEraseClose()
    {
        const QByteArray onBoard = pattern(3);
        InProcessBoard board;
        board.setEeprom(onBoard);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath(), {{"AutoReadEEP", "1"}});

        const QString saved = m_dir.filePath("saved.bin");
        const QString shortFile = m_dir.filePath("short.bin");
        const QString longFile = m_dir.filePath("long.bin");
        QVERIFY(writeFile(shortFile, QByteArray(100, '\x5A')));
        QVERIFY(writeFile(longFile, pattern(7) + QByteArray(88, '\x33')));
        QVERIFY(writeFile(saved, QByteArray(2000, 'x')));   // replaced by exactly 512 bytes
        p.fake.fileAnswers << saved << shortFile << longFile << "/dev/zero";   // the last never ends

        QByteArray opened, afterShort;
        QString firstRow, erasedRow;
        script(p, {
            [&] {
                opened = eepromImage(p);
                firstRow = p.cell(1, 1) + p.cell(32, 17) + QString::number(eepFrm(p.ctx).Grid1().model()->rowCount());
                p.clickGridButton("WFButton");
            },
            [&] { p.clickGridButton("RFButton"); },
            [&] {
                afterShort = eepromImage(p);
                p.clickGridButton("RFButton");
            },
            [&] { p.clickGridButton("RFButton"); },
            [&] { p.clickGridButton("ProgramButton"); },
            [&] {
                p.fake.messageAnswers << MsgResult::Cancel << MsgResult::Ok;
                p.clickGridButton("EraseButton");   // answered Cancel: nothing is sent
            },
            [&] { p.clickGridButton("EraseButton"); },
            [&] {
                erasedRow = p.cell(1, 1) + p.cell(32, 17);
                p.clickGridButton("DoneButton");
            },
        });
        p.clickMainButton("InternButton");

        QVERIFY2(!opened.isEmpty(), qPrintable(p.fake.messageTexts().join(" | ")));
        QCOMPARE(opened, onBoard);
        QCOMPARE(firstRow, (onBoard.left(1).toHex() + onBoard.right(1).toHex()).toUpper() + "32");
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), onBoard);
        QCOMPARE(afterShort, QByteArray(100, '\x5A') + onBoard.mid(100));
        QCOMPARE(erasedRow, QStringLiteral("FFFF"));
        QCOMPARE(board.eeprom(), QByteArray(512, '\xFF'));
        QCOMPARE(p.fake.messageTexts().filter(QStringLiteral("Erase all")).size(), 2);
        // A file of another length than the EEPROM's is told what became of it.
        QCOMPARE(p.fake.messageTexts().filter(QStringLiteral(".bin holds")),
                 QStringList({"short.bin holds 100 bytes, the EEPROM 512: B600-B663 were loaded from it, "
                              "B664-B7FF keep what they held.",
                              "long.bin holds 600 bytes, the EEPROM 512: its first 512 were loaded, the rest "
                              "left out."}));
        QCOMPARE(p.fake.messageTexts().filter(QStringLiteral("zero holds")),
                 QStringList{"zero holds more than 512 bytes, the EEPROM 512: its first 512 were loaded, the rest "
                             "left out."});
        QVERIFY2(p.fake.messageTexts().size() == 6, qPrintable(p.fake.messageTexts().join(" | ")));
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(p.link.Comm1().baud(), 9600);
        QVERIFY(!p.ctx.windows.EEPFrm->isVisible());
    }

    // A program cancelled midway leaves the loader taking every byte for
    // cell data: Read and Erase then refuse with one message each and send
    // nothing; after Close and a fresh opening (the board reset) Erase works.
    void programTakesAndCancelLeavesTheLoaderAlone()
    {
        InProcessBoard board;
        board.setEeprom(QByteArray(512, '\xFF'));
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath(), {{"AutoReadEEP", "0"}});
        const QByteArray wanted = pattern(11);

        QByteArray openedBlank, afterProgram, afterCancel, afterRefusals;
        int messagesAfterCancel = -1;
        QStringList refusals;
        ShownTexts progressShown;
        bool cancelled = false;
        script(p, {
            [&] {
                openedBlank = eepromImage(p);
                std::copy(wanted.begin(), wanted.end(), p.ctx.image.MemBuffer.begin() + kEeprom);
                p.clickGridButton("ProgramButton");
            },
            [&] {
                afterProgram = board.eeprom();
                std::fill_n(p.ctx.image.MemBuffer.begin() + kEeprom, 512, uint8_t(0x5A));
                pressCancelAt(p, board, 3, cancelled);
                p.clickGridButton("ProgramButton");
            },
            [&] {
                // The byte on its way when Cancel came is still being programmed.
                QVERIFY(board.set(QStringLiteral("hold off")));
                QVERIFY(board.settle());
                afterCancel = board.eeprom();
                messagesAfterCancel = int(p.fake.messages.size());
                p.ctx.windows.StatFrm1->installEventFilter(&progressShown);
                p.clickGridButton("ReadButton");
            },
            [&] {
                p.fake.messageAnswers << MsgResult::Ok;
                p.clickGridButton("EraseButton");
            },
            [&] {
                QVERIFY(board.settle());
                afterRefusals = board.eeprom();
                refusals = p.fake.messageTexts().mid(messagesAfterCancel);
                p.clickGridButton("DoneButton");
            },
        });
        p.clickMainButton("InternButton");

        QVERIFY2(!openedBlank.isEmpty(), qPrintable(p.fake.messageTexts().join(" | ")));
        QCOMPARE(openedBlank, QByteArray(512, '\xFF'));
        QVERIFY2(afterProgram == wanted, qPrintable(p.fake.messageTexts().join(" | ")));
        QVERIFY(cancelled);
        QVERIFY(afterCancel != wanted);   // the cancelled program got partway
        QCOMPARE(refusals.size(), 3);     // Read's refusal, the erase question, Erase's refusal
        QVERIFY2(refusals[0].startsWith(QStringLiteral("The board is still inside the EEPROM programming")),
                 qPrintable(refusals.join(" | ")));
        QCOMPARE(refusals[2], refusals[0]);
        QVERIFY(!progressShown.texts.contains(QStringLiteral("Receiving Data... ")));
        QCOMPARE(afterRefusals, afterCancel);
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));

        // Opened again, the board is reset for the new download.
        QByteArray erased, shownAfterErase;
        const int before = int(p.fake.messages.size());
        script(p, {
            [&] {
                p.fake.messageAnswers << MsgResult::Ok;
                p.clickGridButton("EraseButton");
            },
            [&] {
                QVERIFY(board.settle());
                erased = board.eeprom();
                shownAfterErase = eepromImage(p);
                p.clickGridButton("DoneButton");
            },
        });
        p.clickMainButton("InternButton");
        QCOMPARE(p.fake.messageTexts().mid(before).size(), 2);   // the reset prompt, the erase question
        // The question is the window's own: it opens over the window; the
        // reset prompt of opening it, over the main window.
        QVERIFY(p.fake.messageOwners[before].data() != p.ctx.windows.EEPFrm.data());
        QCOMPARE(p.fake.messageOwners[before + 1].data(), p.ctx.windows.EEPFrm.data());
        QCOMPARE(erased, QByteArray(512, '\xFF'));
        QCOMPARE(shownAfterErase, QByteArray(512, '\xFF'));
    }

    // A command stopped by Cancel, then the next one: it does its work exactly
    // or refuses with one message, and never takes what the loader still
    // sends for the stopped one as its own answer.
    void cancelThenNextCommand_data()
    {
        QTest::addColumn<QString>("stopped");
        QTest::addColumn<int>("cancelAt");   // bytes of the board's answer before Cancel is pressed
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("refused");
        QTest::newRow("read at a third, read") << "ReadButton" << 170 << "ReadButton" << false;
        QTest::newRow("read at the start, program") << "ReadButton" << 1 << "ProgramButton" << false;
        QTest::newRow("read near the end, erase") << "ReadButton" << 500 << "EraseButton" << false;
        QTest::newRow("erase, read") << "EraseButton" << 0 << "ReadButton" << false;
        QTest::newRow("erase, program") << "EraseButton" << 0 << "ProgramButton" << false;
        QTest::newRow("program early, read") << "ProgramButton" << 3 << "ReadButton" << true;
        QTest::newRow("program at the last byte, erase") << "ProgramButton" << 511 << "EraseButton" << true;
    }

    void cancelThenNextCommand()
    {
        QFETCH(QString, stopped);
        QFETCH(int, cancelAt);
        QFETCH(QString, next);
        QFETCH(bool, refused);

        const QByteArray onBoard = pattern(3);
        const QByteArray wanted = pattern(11);
        InProcessBoard board;
        board.setEeprom(onBoard);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath(), {{"AutoReadEEP", "0"}});

        auto press = [&p, &wanted](const QString &button) {
            std::copy(wanted.begin(), wanted.end(), p.ctx.image.MemBuffer.begin() + kEeprom);
            if (button == QLatin1String("EraseButton"))
                p.fake.messageAnswers << MsgResult::Ok;
            p.clickGridButton(qPrintable(button));
        };
        QByteArray boardBefore, boardAfter, shown;
        QStringList messages;
        int messagesBefore = 0;
        bool cancelled = false;
        script(p, {
            [&] {
                pressCancelAt(p, board, cancelAt, cancelled);
                press(stopped);
            },
            [&] {
                QVERIFY(board.set(QStringLiteral("hold off")));
                QVERIFY(board.settle());
                boardBefore = board.eeprom();
                messagesBefore = int(p.fake.messages.size());
                press(next);
            },
            [&] {
                QVERIFY(board.settle());
                boardAfter = board.eeprom();
                shown = eepromImage(p);
                messages = p.fake.messageTexts().mid(messagesBefore);
                p.clickGridButton("DoneButton");
            },
        });
        p.clickMainButton("InternButton");

        QVERIFY(cancelled);
        QVERIFY2(!boardAfter.isEmpty(), qPrintable(p.fake.messageTexts().join(" | ")));
        const QString said = messages.join(" | ");
        if (refused) {
            const int question = next == QLatin1String("EraseButton") ? 1 : 0;
            QVERIFY2(messages.size() == 1 + question, qPrintable(said));
            QVERIFY2(messages.last().startsWith(QStringLiteral("The board is still inside")), qPrintable(said));
            QCOMPARE(boardAfter, boardBefore);
            return;
        }
        if (next == QLatin1String("ReadButton")) {
            QVERIFY2(messages.isEmpty(), qPrintable(said));
            QCOMPARE(shown, boardAfter);
            QCOMPARE(boardAfter, boardBefore);
        } else if (next == QLatin1String("ProgramButton")) {
            QVERIFY2(messages.isEmpty(), qPrintable(said));
            QCOMPARE(boardAfter, wanted);
        } else {
            QVERIFY2(messages.size() == 1, qPrintable(said));   // the erase question
            QCOMPARE(boardAfter, QByteArray(512, '\xFF'));
            QCOMPARE(shown, boardAfter);
        }
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));
    }

    // With CONFIG's EEON clear the EEPROM is out of the map: the button says
    // so in one message after the download, the window never opens (the
    // automatic read included), nothing more goes to the board and the
    // terminal gets the line back at 9600 baud.
    void eepromSwitchedOffIsRefused()
    {
        const QByteArray onBoard = pattern(5);
        InProcessBoard board;
        board.setConfig(0x0C);
        board.setEeprom(onBoard);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath(), {{"AutoReadEEP", "1"}});
        p.clickMainButton("InternButton");

        QVERIFY(board.settle());
        const QStringList shown = p.fake.messageTexts();
        QCOMPARE(shown.size(), 2);   // the reset prompt, then the refusal
        QCOMPARE(shown.last(),
                 QStringLiteral("The chip's internal EEPROM is switched off: CONFIG's EEON bit is clear (CONFIG 0C), "
                                "so B600-B7FF holds no EEPROM. Nothing was read, programmed or erased. Tick EEON in "
                                "Tools > Configure HC11, reset the board and try again."));
        QVERIFY(!p.ctx.windows.EEPFrm || !p.ctx.windows.EEPFrm->isVisible());
        QCOMPARE(board.bytesFromPc(), quint64(1 + 256));   // 0xFF and the loader
        QCOMPARE(board.eeprom(), onBoard);
        QCOMPARE(board.config(), 0x0C);
        QCOMPARE(p.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(p.link.Comm1().baud(), 9600);
    }

    void aCellThatDoesNotTakeIsNamedOnce()
    {
        InProcessBoard board;
        board.setEeprom(QByteArray(512, '\xFF'));
        QVERIFY2(board.start(InProcessBoard::Mode::Boot, {QStringLiteral("--eep-fail"), QStringLiteral("B610")}),
                 qPrintable(board.errorOutput()));
        ProgramRig p(board);
        p.start(board.linkPath(), {{"AutoReadEEP", "0"}});
        const QByteArray wanted = pattern(11);   // 0xDB at B610

        int promptsAndBoxes = -1;
        script(p, {
            [&] {
                std::copy(wanted.begin(), wanted.end(), p.ctx.image.MemBuffer.begin() + kEeprom);
                promptsAndBoxes = int(p.fake.messages.size());
                p.clickGridButton("ProgramButton");
            },
            [&] { p.clickGridButton("DoneButton"); },
        });
        p.clickMainButton("InternButton");

        const QStringList shown = p.fake.messageTexts().mid(promptsAndBoxes);
        QCOMPARE(shown, QStringList{QStringLiteral("EEPROM programming failed: 1 byte did not take. "
                                                   "First at B610: programmed DB, reads back FF.")});
        QCOMPARE(p.fake.messages.last().icon, MsgIcon::Critical);
        QByteArray expected = wanted;
        expected[0x10] = char(0xFF);
        QCOMPARE(board.eeprom(), expected);   // every other byte was programmed
    }
};

QTEST_MAIN(TestEepromOnVBoard)
#include "tst_eepromvboard.moc"

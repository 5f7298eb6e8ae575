// Board operations against a scripted board on a pseudo-terminal: the exact
// bytes on the wire, and every way a transfer can end.

#include "boardrig.h"
#include "board/bootloader.h"
#include "board/cfgfrm.h"
#include "board/codememory.h"
#include "board/configure.h"
#include "fakeboard.h"
#include "image/memimage.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace holvar;
using namespace holvar::test;

namespace {

// Compared as the whole message text where a silent board is expected. portLostDuringTransfer uses
// it the other way round, as the one text that must not appear.
const QString kTimeout = QStringLiteral("Timeout waiting to receive data.");
// Short stand-in loaders keep the downloads quick; the scripted board takes
// this many bytes before its loader side starts.
constexpr int kLoaderSize = 24;

// A port whose driver will not make one speed.
class RefusingLink final : public SerialLink {
public:
    RefusingLink(AppContext &ctx, int refused) : SerialLink(ctx), m_refused(refused) {}
    // The refused speed returns false without reaching the base class, so the line keeps the speed
    // it had; other speeds go through as usual. The parameter is an int, so a refusal of 7812.5
    // baud is scripted as 7812.
    bool setLineSpeed(int baud) override { return baud != m_refused && SerialLink::setLineSpeed(baud); }

private:
    int m_refused;
};

} // namespace

// Each board test builds a FakeBoard, scripts it, runs one command through a rig on the board's
// slave path, then compares what the board recorded with what the program showed. The board is
// declared before the rig, so it is destroyed after it and the line outlives the program's side.
class TestBoardOps : public QObject {
    Q_OBJECT

    QTemporaryDir m_loaders;

    // Sets the board's download size to that of the files initTestCase writes. The two must agree:
    // the board goes over to its loader side after exactly this many bytes, so a longer or shorter
    // file would put the two sides out of step.
    std::unique_ptr<BoardRig> rigFor(FakeBoard &board)
    {
        board.downloadSize = kLoaderSize;
        return std::make_unique<BoardRig>(board.slavePath(), m_loaders.path());
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them runs against an
        // absent loader directory.
        QVERIFY(m_loaders.isValid());
        // KTR3.DAT is left out on purpose: the "loader missing" rows ask for it and expect the
        // not-found message.
        for (const char *name : {"KTR1.DAT", "KTR2.DAT", "KTR4.DAT"})
            QVERIFY(writeLoader(m_loaders.filePath(QString::fromLatin1(name)), kLoaderSize));
    }

    void bootloaderWire_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<int>("setHighBaud");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("speedAfter");
        // With setHighBaud 0 the line stays at the 1200 baud of the download; with 1 it has gone
        // up to 9600 for the sync byte.
        QTest::newRow("1200-baud loader") << int(FakeBoard::Loader::Config) << 0 << "KTR1.DAT" << 1200;
        QTest::newRow("9600-baud loader") << int(FakeBoard::Loader::Program) << 1 << "KTR2.DAT" << 9600;
    }

    // 0xFF and every loader byte at 1200 baud, each waiting for its echo;
    // the 9600-baud loaders then get 0x00 at 9600.
    void bootloaderWire()
    {
        QFETCH(int, loader);
        QFETCH(int, setHighBaud);
        QFETCH(QString, file);
        QFETCH(int, speedAfter);
        FakeBoard board{FakeBoard::Loader(loader)};
        // Without a pseudo-terminal the later checks would fail for a reason that has nothing to
        // do with the program, so the board's own error is shown here.
        QVERIFY2(!board.slavePath().isEmpty(), qPrintable(board.error()));
        auto rig = rigFor(board);

        QCOMPARE(SendBootloader(rig->ctx, uint8_t(setHighBaud), file), uint8_t(0));

        // 25 bytes, the 0xFF and 24 loader bytes; the 9600-baud row adds the sync byte and makes
        // it 26.
        QByteArray expected = QByteArray(1, char(0xFF)) + loaderBytes(kLoaderSize);
        if (setHighBaud)
            expected.append(char(0x00));
        QCOMPARE(board.received, expected);
        QCOMPARE(board.faults, QStringList());
        // SendBootloader leaves the line at the speed the loader talks at, because the caller's
        // conversation with that loader follows at once.
        QCOMPARE(board.lineSpeed(), speedAfter);
        QCOMPARE(rig->ctx.dialog.ButtonCode, 1);
        // The reset prompt is the only message: a download that works adds none of its own.
        QCOMPARE(rig->platform.messages.size(), 1);
        const MessageRequest &prompt = rig->platform.messages.first();
        QCOMPARE(prompt.text, resetPromptText());
        QCOMPARE(prompt.text.count(QChar(13)), 2);
        QCOMPARE(prompt.buttons, MsgButtons::OkCancel);
        QCOMPARE(prompt.title, kAppTitle);
        QVERIFY(!rig->progressVisible());
        // The loader file must be closed again by the time the download returns.
        QVERIFY(!rig->ctx.files.File);
    }

    void bootloaderFailures_data()
    {
        QTest::addColumn<bool>("boardAnswers");
        QTest::addColumn<int>("setHighBaud");
        QTest::addColumn<bool>("promptCancelled");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("messages");   // after the prompt; %1 = loader path
        QTest::addColumn<int>("bytesOnWire");
        QTest::addColumn<int>("badEchoAt");

        // The -1 in the last column switches the bad echo off, since no loader byte has that
        // index.
        QTest::newRow("cancel at the prompt") << true << 1 << true << "KTR2.DAT" << QStringList() << 0 << -1;
        // No byte on the wire: a missing file is found before even the 0xFF goes out, though after
        // the user has answered the prompt.
        QTest::newRow("loader missing, 1200-baud")
            << true << 0 << false << "KTR3.DAT" << QStringList{"%1 not found!"} << 0 << -1;
        // One message per failure: no sync after a download that failed.
        QTest::newRow("loader missing, 9600-baud")
            << true << 1 << false << "KTR3.DAT" << QStringList{"%1 not found!"} << 0 << -1;
        // Two bytes are the 0xFF and loader byte 0. The 0xFF is not waited for, so the time-out
        // falls on the first echo. The 9600-baud row expects the same count, which shows that no
        // sync byte follows.
        QTest::newRow("no board, 1200-baud") << false << 0 << false << "KTR1.DAT" << QStringList{kTimeout} << 2 << -1;
        QTest::newRow("no board, 9600-baud") << false << 1 << false << "KTR2.DAT" << QStringList{kTimeout} << 2 << -1;
        // Byte 3 of the stand-in loader is 3 * 7 + 3 = 0x18.
        const QString garbled = QStringLiteral("The board echoed 19 for byte 3 of %1 (18): the loader did not go "
                                               "down. Is the board in bootstrap mode? Set the jumper to Boot (JP1 "
                                               "and JP2 installed), cycle reset and try again. If it was, the line "
                                               "garbled the download: cycle reset and try again.");
        // Five bytes are the 0xFF and loader bytes 0 to 3; byte 3 comes back as 0x18 with bit 0
        // flipped, 0x19, and nothing more is sent. This message carries the bare file name, filled
        // in here, while the not-found message carries the full path.
        QTest::newRow("echo differs, 1200-baud") << true << 0 << false << "KTR1.DAT"
                                                 << QStringList{garbled.arg("KTR1.DAT")} << 5 << 3;
        QTest::newRow("echo differs, 9600-baud") << true << 1 << false << "KTR2.DAT"
                                                 << QStringList{garbled.arg("KTR2.DAT")} << 5 << 3;
    }

    void bootloaderFailures()
    {
        QFETCH(bool, boardAnswers);
        QFETCH(int, setHighBaud);
        QFETCH(bool, promptCancelled);
        QFETCH(QString, file);
        QFETCH(QStringList, messages);
        QFETCH(int, bytesOnWire);
        QFETCH(int, badEchoAt);
        FakeBoard board(boardAnswers ? FakeBoard::Loader::Program : FakeBoard::Loader::Mute);
        board.badEchoAt = badEchoAt;
        auto rig = rigFor(board);
        // Queued before the call because the prompt comes up inside SendBootloader, which does not
        // return until it has its answer.
        if (promptCancelled)
            rig->platform.messageAnswers.enqueue(MsgResult::Cancel);
        rig->ctx.link.RxCount = 3;   // stale bytes: a cancelled prompt must leave them

        QCOMPARE(SendBootloader(rig->ctx, uint8_t(setHighBaud), file), uint8_t(1));

        const QString path = QDir(m_loaders.path()).filePath(file);
        // The loader directory is temporary and its name is known only at run time, so the data
        // rows carry %1 and the path goes in here. Texts without a %1 pass unchanged.
        for (QString &m : messages)
            m.replace(QLatin1String("%1"), path);
        // An empty list joins to an empty string, so the cancel row also checks that nothing was
        // shown after the prompt.
        QCOMPARE(rig->messagesAfterPrompt(), messages.join(QLatin1String(" | ")));
        QCOMPARE(board.received.size(), bytesOnWire);
        // ButtonCode keeps the answer to the prompt, 1 for OK and 2 for Cancel; a download that
        // fails later does not change it.
        QCOMPARE(rig->ctx.dialog.ButtonCode, promptCancelled ? 2 : 1);
        QVERIFY(!rig->progressVisible());
        // A cancelled prompt must come before any side effect: the receive count stays, the line
        // is not taken to 1200 baud, no file is asked for and the progress window is not even
        // made.
        if (promptCancelled) {
            QCOMPARE(rig->ctx.link.RxCount, int16_t(3));
            QCOMPARE(board.lineSpeed(), 9600);
            QVERIFY(rig->platform.fileRequests.isEmpty());
            QVERIFY(!rig->ctx.windows.StatFrm1);
        }
    }

    // The second block's answer is wrong: the first stays programmed, the
    // third is never sent.
    void badChecksumStopsProgramming()
    {
        FakeBoard board(FakeBoard::Loader::Program);
        // The index counts from 0, so 1 is the block at 0xE040.
        board.badChecksumBlock = 1;
        auto rig = rigFor(board);
        ImageState &image = rig->ctx.image;
        FillBuffer(image, 0, 0xFFFF, 0xFF);
        // Three 64-byte blocks with different fill values, so a block that lands at the wrong
        // address shows up in the board's memory.
        FillBuffer(image, 0xE000, 0xE03F, 0x12);
        FillBuffer(image, 0xE040, 0xE07F, 0x34);
        FillBuffer(image, 0xF000, 0xF03F, 0x56);
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xF03F;

        WriteExEEPROM(rig->ctx);

        // The block answered wrongly is in the list too: the board notes the address when the
        // block arrives, whatever it then answers.
        QCOMPARE(board.blocksProgrammed, (QList<int>{0xE000, 0xE040}));
        QCOMPARE(board.memory[0xE000], uint8_t(0x12));
        // 0xFF is what the board's memory holds from construction; a third block would have made
        // it 0x56.
        QCOMPARE(board.memory[0xF000], uint8_t(0xFF));
        QCOMPARE(board.faults, QStringList());
        QCOMPARE(rig->messagesAfterPrompt(), QStringLiteral("Bad Checksum."));
        const MessageRequest &bad = rig->platform.messages.last();
        QCOMPARE(bad.title, QStringLiteral("ERROR"));
        QCOMPARE(bad.icon, MsgIcon::Critical);
        QVERIFY(!rig->progressVisible());
    }

    // A port that cannot make a speed the fast line needs: one message that
    // names it, and the standard conversation does the work.
    void fastSpeedRefused_data()
    {
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("named");
        // Both speeds belong to the fast transfer at 125000 baud, so refusing either one must lead
        // to the same fallback.
        QTest::newRow("the transfer speed") << 125000 << QStringLiteral("125000");
        QTest::newRow("the download speed") << 7812 << QStringLiteral("7812.5");
    }
    void fastSpeedRefused()
    {
        QFETCH(int, refused);
        QFETCH(QString, named);
        FakeBoard board(FakeBoard::Loader::Program);
        auto rig = rigFor(board);
        // The rig comes with a link of its own, so this one replaces it and has to be configured
        // and opened again before the command. Opening at 9600 works because neither row refuses
        // that speed.
        rig->link = std::make_unique<RefusingLink>(rig->ctx, refused);
        rig->link->configurePort();
        QCOMPARE(rig->link->OpenPort(QStringLiteral("9600")), uint8_t(0));
        // Asks for the fast transfer; the refused speed then comes up when WriteExEEPROM tries to
        // set the line.
        rig->ctx.settings.TransferBaud = 125000;
        ImageState &image = rig->ctx.image;
        FillBuffer(image, 0, 0xFFFF, 0xFF);
        FillBuffer(image, 0xE000, 0xE07F, 0x5A);
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE07F;

        WriteExEEPROM(rig->ctx);

        const QStringList texts = rig->platform.messageTexts();
        // All messages are compared here, not just those after the prompt, because the refusal
        // comes before it: refusal, reset prompt, completion.
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts[0], QStringLiteral("The serial port %1 cannot run at %2 baud, which the fast transfer needs: "
                                          "the transfer goes at 9600 baud instead.")
                               .arg(board.slavePath(), named));
        QCOMPARE(texts[1], resetPromptText());
        QVERIFY2(texts[2].startsWith(QLatin1String(" Code memory programing complete")), qPrintable(texts[2]));
        // The 128 bytes from 0xE000 to 0xE07F make two 64-byte blocks, sent in full despite the
        // refusal.
        QCOMPARE(board.blocksProgrammed, (QList<int>{0xE000, 0xE040}));
        // The board checks the speed of every byte, so an empty list shows that the whole fallback
        // ran at the standard speeds.
        QCOMPARE(board.faults, QStringList());
        QVERIFY(rig->ctx.link.SpeedRefused);
    }

    void readTransfer_data()
    {
        QTest::addColumn<int>("rangeStart");
        QTest::addColumn<int>("rangeEnd");
        QTest::addColumn<QList<int>>("boardBlocks");   // empty: the range in 64-byte steps
        QTest::addColumn<QList<int>>("request");
        QTest::addColumn<QStringList>("messages");
        // The image is expected to change from storedFrom to storedTo, both included; a start
        // above the end, as in 1 and 0, means that nothing is stored.
        QTest::addColumn<int>("storedFrom");
        QTest::addColumn<int>("storedTo");
        QTest::addColumn<int>("result");

        // The range is widened to whole 256-byte pages: 0xE123 goes down to 0xE100 and 0xE1A0 up
        // to 0xE1FF, so four 64-byte blocks come back.
        QTest::newRow("inside one page") << 0xE123 << 0xE1A0 << QList<int>() << QList<int>{0xE100, 0xE1FF}
                                         << QStringList() << 0xE100 << 0xE1FF << 0;
        QTest::newRow("from zero") << 0x0000 << 0x00FF << QList<int>() << QList<int>{0x0000, 0x00FF}
                                   << QStringList() << 0x0000 << 0x00FF << 0;
        // The end 0xFFFF is the last 16-bit address, so the read must finish there and not wrap
        // round to 0x0000.
        QTest::newRow("last block") << 0xFF80 << 0xFFFF << QList<int>() << QList<int>{0xFF00, 0xFFFF}
                                    << QStringList() << 0xFF00 << 0xFFFF << 0;
        // A board that stops before the last block: the PC waits for more
        // until the time-out and keeps what came; the read got to its
        // blocks, so its callers show them.
        QTest::newRow("board stops early") << 0xFF00 << 0xFFFF << QList<int>{0xFF00, 0xFF40}
                                           << QList<int>{0xFF00, 0xFFFF} << QStringList{kTimeout} << 0xFF00
                                           << 0xFF7F << 0;
        // A block other than the one due (the range request garbled on the
        // way) stops the read before anything of it is stored; a block
        // address past 0xFFC0 must not run off the end of the image.
        QTest::newRow("block out of order")
            << 0xFF00 << 0xFFFF << QList<int>{0xFFE0} << QList<int>{0xFF00, 0xFFFF}
            << QStringList{QStringLiteral("The board sent block FFE0 where FF00 was due: the read has stopped.")}
            << 1 << 0 << 0;
    }

    void readTransfer()
    {
        QFETCH(int, rangeStart);
        QFETCH(int, rangeEnd);
        QFETCH(QList<int>, boardBlocks);
        QFETCH(QList<int>, request);
        QFETCH(QStringList, messages);
        QFETCH(int, storedFrom);
        QFETCH(int, storedTo);
        QFETCH(int, result);
        FakeBoard board(FakeBoard::Loader::Read);
        // The high byte is added so that pages differ: 0xE000 holds 0xE0 and 0xE100 holds 0xE1.
        // With a * 13 alone, addresses 256 apart would hold the same value and a block stored a
        // page off would pass.
        for (size_t a = 0; a < board.memory.size(); ++a)
            board.memory[a] = uint8_t(a * 13 + (a >> 8));
        board.readBlockAddresses = boardBlocks;
        auto rig = rigFor(board);
        ImageState &image = rig->ctx.image;
        // 0xA5 marks bytes the read has not touched; the scan below expects it everywhere outside
        // the stored range.
        FillBuffer(image, 0, 0xFFFF, 0xA5);
        image.RangeStart = rangeStart;
        image.RangeEnd = rangeEnd;

        QCOMPARE(ReadExEEPROM(rig->ctx), uint8_t(result));

        QCOMPARE(board.rangeRequested, request);
        // The widened range is written back to the image, so what the program keeps matches what
        // was asked of the board.
        QCOMPARE(image.RangeStart, request[0]);
        QCOMPARE(image.RangeEnd, request[1]);
        QCOMPARE(board.faults, QStringList());   // every byte echoed, every block closed
        QCOMPARE(rig->messagesAfterPrompt(), messages.join(QLatin1String(" | ")));
        // The whole image is scanned, not just the range, to catch bytes stored outside it. Only
        // the first difference is reported, with its address in hex.
        for (int a = 0; a <= 0xFFFF; ++a) {
            const uint8_t want = a >= storedFrom && a <= storedTo ? board.memory[size_t(a)] : uint8_t(0xA5);
            if (image.MemBuffer[size_t(a)] != want)
                QFAIL(qPrintable(QStringLiteral("image byte %1").arg(a, 4, 16)));
        }
        QVERIFY(!rig->progressVisible());
    }

    // Blocks read for another command (Verify) leave the read range alone,
    // also while they come: a main window closed meanwhile saves it.
    void blockReadKeepsTheReadRange()
    {
        FakeBoard board(FakeBoard::Loader::Read);
        auto rig = rigFor(board);
        ImageState &image = rig->ctx.image;
        image.RangeStart = 0x1000;
        image.RangeEnd = 0x1FFF;
        QList<int> duringRead;
        board.onByte = [&](int count) {
            // Byte 130 falls among the blocks: 26 bytes of download (0xFF, 24 loader bytes, 0x00),
            // 4 of range request, then 100 echoes.
            if (count == 2 + kLoaderSize + 4 + 100)
                duringRead = {image.RangeStart, image.RangeEnd};
        };

        QCOMPARE(readCodeBlocks(rig->ctx, {{0xE000, 0xE07F}}).outcome, CodeTransfer::Done);

        QCOMPARE(board.rangeRequested, (QList<int>{0xE000, 0xE07F}));
        // duringRead starts out empty, so this also fails if the read never got as far as that
        // byte.
        QCOMPARE(duringRead, (QList<int>{0x1000, 0x1FFF}));
        QCOMPARE(image.RangeStart, 0x1000);
        QCOMPARE(image.RangeEnd, 0x1FFF);
    }

    void configure_data()
    {
        QTest::addColumn<int>("boardValue");
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<QList<bool>>("ticks");    // empty: leave the boxes as shown
        QTest::addColumn<QString>("button");       // OKButton, CancelButton or "close"
        QTest::addColumn<int>("sent");             // -1: nothing sent

        const QList<bool> none{false, false, false, false}, all{true, true, true, true};
        // The four boxes stand for bits 0 to 3. The first two are ticked when their bit is 1, the
        // last two when it is 0, so 0x0C shows none ticked and 0x03 shows all.
        QTest::newRow("0x0C") << 0x0C << none << QList<bool>() << "OKButton" << 0x0C;
        QTest::newRow("0x03") << 0x03 << all << QList<bool>() << "OKButton" << 0x03;
        // Only the low four bits have boxes; the upper four are dropped on the way back, so 0xFF
        // returns as 0x0F even with the boxes untouched.
        QTest::newRow("0xFF keeps the low bits") << 0xFF << QList<bool>{true, true, false, false} << QList<bool>()
                                                 << "OKButton" << 0x0F;
        QTest::newRow("only NOSEC ticked") << 0x0F << QList<bool>{true, true, false, false}
                                           << QList<bool>{false, false, false, true} << "OKButton" << 0x04;
        // The boxes are changed first, so a dialog that took them over on Cancel would send 0x03
        // and be caught.
        QTest::newRow("cancel") << 0x0F << QList<bool>{true, true, false, false} << all << "CancelButton" << -1;
        QTest::newRow("title bar close") << 0x0F << QList<bool>{true, true, false, false} << all << "close" << -1;
    }

    void configure()
    {
        QFETCH(int, boardValue);
        QFETCH(QList<bool>, shown);
        QFETCH(QList<bool>, ticks);
        QFETCH(QString, button);
        QFETCH(int, sent);
        FakeBoard board(FakeBoard::Loader::Config);
        board.config = uint8_t(boardValue);
        auto rig = rigFor(board);

        QList<bool> seen;
        // Armed before the command, since the dialog comes up and is answered inside
        // mnuConfig_Click.
        rig->armed.whenReady([&] { return rig->ctx.windows.CfgFrm && rig->ctx.windows.CfgFrm->isVisible(); },
                             [&] {
                                 auto &dialog = *static_cast<CfgFrm *>(rig->ctx.windows.CfgFrm.data());
                                 for (int i = 0; i < 4; ++i) {
                                     auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("Check%1").arg(i + 1));
                                     // The state is read before the tick below changes it. A
                                     // missing box counts as unticked and then shows as a
                                     // difference in the comparison after the command.
                                     seen << (box && box->isChecked());
                                     if (box && !ticks.isEmpty())
                                         box->setChecked(ticks[i]);
                                 }
                                 if (button == QLatin1String("close"))
                                     dialog.close();
                                 else if (auto *b = dialog.findChild<QPushButton *>(button))
                                     b->click();
                             });
        mnuConfig_Click(rig->ctx);

        QCOMPARE(seen, shown);
        // The board's configWritten starts at -1 and stays there when nothing is sent, which is
        // what the Cancel and close rows expect.
        QCOMPARE(board.configWritten, sent);
        QCOMPARE(board.faults, QStringList());
        QCOMPARE(rig->messagesAfterPrompt(), QString());
        QVERIFY(!rig->ctx.windows.CfgFrm->isVisible());
        // The config loader talks at 1200 baud, so the command has to bring the line back to 9600,
        // also when the dialog was cancelled.
        QCOMPARE(board.lineSpeed(), 9600);
        QCOMPARE(rig->ctx.link.TermActive, uint8_t(255));
    }

    void configGarbled_data()
    {
        QTest::addColumn<bool>("complement");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("dialogShown");
        QTest::addColumn<int>("speedAfter");
        // The fault comes before the dialog: nothing is shown or sent, and the line is still at
        // the loader's 1200 baud when the command ends.
        QTest::newRow("CONFIG and its complement disagree") << true << false << false << 1200;
        QTest::newRow("the answer to the new value is wrong") << false << true << true << 9600;
    }

    // A CONFIG byte the line garbled is caught by its complement: one
    // message, and no wrong boxes shown or sent.
    void configGarbled()
    {
        QFETCH(bool, complement);
        QFETCH(bool, answer);
        QFETCH(bool, dialogShown);
        QFETCH(int, speedAfter);
        FakeBoard board(FakeBoard::Loader::Config);
        board.config = 0x0D;
        board.garbleConfig = complement;
        board.garbleConfigAnswer = answer;
        auto rig = rigFor(board);
        bool shown = false;
        QTimer okWhenShown;   // lives no longer than the command: the dialog may never come
        okWhenShown.setInterval(5);
        connect(&okWhenShown, &QTimer::timeout, this, [&] {
            if (shown || !rig->ctx.windows.CfgFrm || !rig->ctx.windows.CfgFrm->isVisible())
                return;
            // Set before the click: the dialog may still be visible while the program waits for
            // the board's answer, and a further tick of the timer must not press OK twice.
            shown = true;
            rig->ctx.windows.CfgFrm->findChild<QPushButton *>(QStringLiteral("OKButton"))->click();
        });
        okWhenShown.start();

        mnuConfig_Click(rig->ctx);

        QCOMPARE(shown, dialogShown);
        QCOMPARE(rig->messagesAfterPrompt(), QStringLiteral("Bad Checksum."));
        QCOMPARE(rig->platform.messages.last().icon, MsgIcon::Critical);
        // The boxes are left as shown, so the value goes back unchanged: 0x0D shows only EEON
        // ticked, which turns into 0x0D again.
        QCOMPARE(board.configWritten, dialogShown ? 0x0D : -1);
        QCOMPARE(board.lineSpeed(), speedAfter);
        QCOMPARE(rig->ctx.link.TermActive, uint8_t(255));
        // In the row where the complement disagrees the dialog may never have been made, so the
        // pointer can be null.
        if (rig->ctx.windows.CfgFrm)
            QVERIFY(!rig->ctx.windows.CfgFrm->isVisible());
    }

    void configDialogLayout()
    {
        test::FakePlatform platform;
        AppContext ctx(platform);
        CfgFrm &dialog = cfgFrm(ctx);
        QCOMPARE(&cfgFrm(ctx), &dialog);   // made once, kept
        QCOMPARE(dialog.objectName(), QStringLiteral("CfgFrm"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("HC11 Configuration Options"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("Label1"))->text(),
                 QStringLiteral("Turn opton on or off.  Checked box = Option Enabled"));
        const QStringList captions{"EEON  On Chip EEPROM", "ROMON On Chip ROM", "NOCOP Watchdog System",
                                   "NOSEC Security"};
        // Laid out: the boxes one under the other in bit order, the buttons
        // beside them, the designed 4545 x 2355 twips at least.
        dialog.show();
        // Positions and sizes count only once the window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QCheckBox *above = nullptr;
        for (int i = 0; i < 4; ++i) {
            auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("Check%1").arg(i + 1));
            QVERIFY(box);
            QCOMPARE(box->text(), captions[i]);
            if (above) {
                QCOMPARE(box->x(), above->x());
                QVERIFY(box->y() > above->geometry().bottom());
            }
            // After the loop this is the fourth box, which the buttons are measured against below.
            above = box;
        }
        auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("OKButton"));
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("CancelButton"));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QVERIFY(ok->x() > above->geometry().right() && cancel->y() > ok->geometry().bottom());
        // An inch has 1440 twips, so at 96 dpi a pixel is 15: 4545 / 15 = 303 and 2355 / 15 = 157.
        QVERIFY(dialog.width() >= 303 && dialog.height() >= 157);   // twips at 96 dpi
        dialog.hide();
    }

    void cancelDuringTransfer_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<int>("cancelAt");   // bytes received by the board

        QTest::newRow("loader download") << int(FakeBoard::Loader::Program) << 10;
        // Byte 122 is 30 bytes into the second block: 26 bytes of download and sync, one whole
        // 66-byte block, then 30 more.
        QTest::newRow("programming") << int(FakeBoard::Loader::Program) << 2 + kLoaderSize + 66 + 30;
        QTest::newRow("reading") << int(FakeBoard::Loader::Read) << 2 + kLoaderSize + 4 + 100;
    }

    // Cancel ends the transfer at the next byte, silently, and hides the window.
    void cancelDuringTransfer()
    {
        QFETCH(int, loader);
        QFETCH(int, cancelAt);
        FakeBoard board{FakeBoard::Loader(loader)};
        auto rig = rigFor(board);
        // The hook runs on the test's thread while the program waits in the event loop, so the
        // press arrives in the middle of the transfer as a user's would.
        board.onByte = [&](int count) {
            if (count == cancelAt)
                rig->pressProgressCancel();
        };
        runTransfer(*rig, FakeBoard::Loader(loader));

        QVERIFY(board.received.size() >= cancelAt);
        // Up to two bytes may still follow the press, those already on their way when the program
        // notices it.
        QVERIFY2(board.received.size() <= cancelAt + 2, qPrintable(QString::number(board.received.size())));
        QCOMPARE(rig->messagesAfterPrompt(), QString());
        QVERIFY(!rig->progressVisible());
    }

    void portLostDuringTransfer_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<int>("lostAt");

        QTest::newRow("loader download") << int(FakeBoard::Loader::Program) << 10;
        QTest::newRow("programming") << int(FakeBoard::Loader::Program) << 2 + kLoaderSize + 66 + 30;
        QTest::newRow("reading") << int(FakeBoard::Loader::Read) << 2 + kLoaderSize + 4 + 100;
        // Byte 20 is still inside the loader download (the 0xFF and 19 of 24 bytes), so the line
        // goes before the dialog can appear.
        QTest::newRow("configuring") << int(FakeBoard::Loader::Config) << 20;
    }

    // A line that goes away ends the command with one message and no hang.
    void portLostDuringTransfer()
    {
        QFETCH(int, loader);
        QFETCH(int, lostAt);
        FakeBoard board{FakeBoard::Loader(loader)};
        auto rig = rigFor(board);
        board.onByte = [&](int count) {
            if (count == lostAt)
                board.hangUp();
        };
        runTransfer(*rig, FakeBoard::Loader(loader));

        const QString shown = rig->messagesAfterPrompt();
        // Two messages: the reset prompt and one report of the loss.
        QVERIFY2(rig->platform.messages.size() == 2, qPrintable(shown));
        // The loss must be reported as such, not taken for a board that has stopped answering.
        QVERIFY2(shown != kTimeout, qPrintable(shown));
        QVERIFY(!rig->progressVisible());
        QCOMPARE(rig->ctx.link.TermActive, uint8_t(255));
    }

private:
    static void runTransfer(BoardRig &rig, FakeBoard::Loader loader)
    {
        ImageState &image = rig.ctx.image;
        switch (loader) {
        case FakeBoard::Loader::Program:
            FillBuffer(image, 0, 0xFFFF, 0xFF);
            // 512 bytes make eight blocks, so the cancel and hang-up points in the second block
            // come well before the end.
            FillBuffer(image, 0xE000, 0xE1FF, 0x42);
            image.MainBufStart = 0xE000;
            image.MainBufEnd = 0xE1FF;
            WriteExEEPROM(rig.ctx);
            // Set by hand for programming and reading, so that portLostDuringTransfer can compare
            // it for every row; mnuConfig_Click has to put it back itself.
            rig.ctx.link.TermActive = 255;
            break;
        case FakeBoard::Loader::Read:
            image.RangeStart = 0xE000;
            image.RangeEnd = 0xFFFF;
            ReadExEEPROM(rig.ctx);
            rig.ctx.link.TermActive = 255;
            break;
        case FakeBoard::Loader::Config:
            mnuConfig_Click(rig.ctx);
            break;
        // No row uses the mute board here; the case keeps the switch complete over the enum.
        case FakeBoard::Loader::Mute:
            break;
        }
    }
};

// Makes the application object that the dialogs and the event loop need, then runs the test
// functions. The moc file is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestBoardOps)
#include "tst_boardops.moc"

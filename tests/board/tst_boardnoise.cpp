// The board commands over a poor line: the virtual board, in this process
// and on its own time, spoils bytes at a high rate with a fixed seed. Each
// command either ends exact, on the board and in the program, or with
// exactly one message; it never reports success over wrong data and never
// hangs (a hang runs into the test's time-out).

#include "boardrig.h"
#include "board/bootloader.h"
#include "board/codememory.h"
#include "board/configure.h"
#include "image/memimage.h"
#include "boardinprocess.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace holvar;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;
constexpr int kFrom = 0xF000;   // 4 KiB at the top of the code memory

enum class Op { Download, Program, Read, Config };

QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// Turns the noise on at the first wait after the progress window shows
// `caption`: the loader download before it stays clean, so the command's own
// conversation meets the faults. On the board's time, so a row meets the
// same faults on a busy machine.
std::unique_ptr<InProcessBoard::EachWait> noiseFrom(AppContext &ctx, InProcessBoard &board, const QString &caption,
                                                    const QString &rate)
{
    return board.onEachWait([&ctx, &board, caption, rate, done = false]() mutable {
        if (done || !ctx.windows.StatFrm1 || !ctx.windows.StatFrm1->isVisible())
            return;
        const auto *text = ctx.windows.StatFrm1->findChild<QLabel *>(QStringLiteral("Text1"));
        if (!text || !text->text().startsWith(caption))
            return;
        done = true;
        board.command(QStringLiteral("noise ") + rate);
    });
}

} // namespace

class TestBoardNoise : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");

private slots:
    void initTestCase() { QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set"); }

    void exactOrOneMessage_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 3; ++seed) {
            QTest::addRow("loader download, seed %d", seed) << int(Op::Download) << seed;
            QTest::addRow("program, seed %d", seed) << int(Op::Program) << seed;
            QTest::addRow("read, seed %d", seed) << int(Op::Read) << seed;
            QTest::addRow("CONFIG, seed %d", seed) << int(Op::Config) << seed;
        }
    }

    void exactOrOneMessage()
    {
        QFETCH(int, op);
        QFETCH(int, seed);
        QRandomGenerator rng{quint32(seed)};
        const QByteArray code = randomBytes(rng, 0x8000);
        InProcessBoard board;
        board.setCode(code);
        board.setConfig(0x0D);
        // Rates that hit each conversation about every other run: the
        // download from its first byte, the transfers once they start.
        const QString downloadRate = QStringLiteral("0.0015");
        const QString transferRate = QStringLiteral("0.0001");
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QVERIFY(board.command(QStringLiteral("seed %1").arg(seed)));
        if (Op(op) == Op::Download)
            QVERIFY(board.command(QStringLiteral("noise ") + downloadRate));
        BoardRig rig([&board](AppContext &c) { return board.link(c); }, board.linkPath(), m_bin);
        ImageState &image = rig.ctx.image;

        bool success = false;
        bool exact = false;
        switch (Op(op)) {
        case Op::Download: {
            success = SendBootloader(rig.ctx, 1, QStringLiteral("KTR2.DAT")) == 0;
            QFile f(m_bin + QStringLiteral("/KTR2.DAT"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray loader = f.readAll();
            while (!loader.isEmpty() && loader.back() == '\xFF')
                loader.chop(1);   // the padding holds the loader's variables now
            exact = board.peek(0x0000, int(loader.size())) == loader;
            break;
        }
        case Op::Program: {
            FillBuffer(image, 0, 0xFFFF, 0xFF);
            const QByteArray data = randomBytes(rng, 0x10000 - kFrom);
            std::copy(data.begin(), data.end(), image.MemBuffer.begin() + kFrom);
            image.MainBufStart = kFrom;
            image.MainBufEnd = 0xFFFF;
            const auto noise = noiseFrom(rig.ctx, board, QStringLiteral("Sending Program"), transferRate);
            WriteExEEPROM(rig.ctx);
            const QStringList shown = rig.platform.messageTexts().mid(1);
            success = shown.size() == 1 && shown[0].startsWith(QLatin1String(" Code memory programing complete"));
            exact = board.codeMemory().mid(kFrom - kCodeBase) == data;
            break;
        }
        case Op::Read: {
            FillBuffer(image, 0, 0xFFFF, 0x00);
            image.RangeStart = kFrom;
            image.RangeEnd = 0xFFFF;
            const auto noise = noiseFrom(rig.ctx, board, QStringLiteral("Reading Data"), transferRate);
            success = ReadExEEPROM(rig.ctx) == 0 && rig.platform.messages.size() == 1;
            const QByteArray got(reinterpret_cast<const char *>(image.MemBuffer.data()) + kFrom, 0x10000 - kFrom);
            exact = got == code.mid(kFrom - kCodeBase);
            break;
        }
        case Op::Config: {
            // The dialog shows the board's value; the user turns ROMON over
            // and presses OK on a line that by then spoils a byte in three.
            bool asked = false;
            QTimer answer;
            answer.setInterval(5);
            connect(&answer, &QTimer::timeout, this, [&] {
                if (asked || !rig.ctx.windows.CfgFrm || !rig.ctx.windows.CfgFrm->isVisible())
                    return;
                asked = true;
                QWidget &dialog = *rig.ctx.windows.CfgFrm;
                auto *romon = dialog.findChild<QCheckBox *>(QStringLiteral("Check2"));
                romon->setChecked(!romon->isChecked());
                board.set(QStringLiteral("noise 0.3"));
                dialog.findChild<QPushButton *>(QStringLiteral("OKButton"))->click();
            });
            answer.start();
            mnuConfig_Click(rig.ctx);
            std::array<bool, 4> wanted = configChecks(0x0D);
            wanted[1] = !wanted[1];
            const int target = configValue(wanted);
            success = asked && rig.platform.messages.size() == 1;
            if (success)   // the loader answers once the cell is written
                QCOMPARE(board.config() & 0x0F, target);
            exact = (board.config() & 0x0F) == target;
            break;
        }
        }

        const QString shown = rig.messagesAfterPrompt();
        if (success) {
            QVERIFY2(exact, "success reported over wrong data");
        } else {
            QVERIFY2(rig.platform.messages.size() == 2, qPrintable(shown));
        }
        QVERIFY(!rig.progressVisible());
        qInfo("%s: %s", success ? "exact" : "reported", qPrintable(shown));
    }
};

QTEST_MAIN(TestBoardNoise)
#include "tst_boardnoise.moc"

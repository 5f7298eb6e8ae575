// The board's front panel driving a real hc11-vboard: its switches and
// buttons become the tool's commands, and what it shows comes from the
// board's own status.

#include "panelwindow.h"
#include "serialpeer.h"
#include "vboardprocess.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>

using holvar::test::SerialPeer;
using holvar::test::VBoardProcess;

namespace {

// Code memory for 0x8000-0xFFFF: PORTB=A5, PORTA=40, the SCI at 9600 sends
// 'K', then BRA *; the reset vector points at 0x8000.
QByteArray portsProgram()
{
    QByteArray code(0x8000, char(0xFF));
    const QByteArray program = QByteArray::fromHex("86A5B71004"
                                                   "8640B71000"
                                                   "8630B7102B"
                                                   "8608B7102D"
                                                   "864BB7102F"
                                                   "20FE");
    code.replace(0, program.size(), program);
    code[0x7FFE] = char(0x80);
    code[0x7FFF] = char(0x00);
    return code;
}

// The panel wired to a board process: commands go to its standard input,
// the status shown is the board's reply to "status", asked for at each redraw.
// The redraw timer is stopped: the test redraws when it looks, so that no
// redraw asks the board between a command and its reply.
struct PanelRig {
    VBoardProcess board;
    std::unique_ptr<vb::BoardPanel> panel;
    QMap<QString, QString> last;
    QList<QUrl> opened;

    bool start(const QStringList &args = {})
    {
        if (!board.start(VBoardProcess::Mode::Boot, args))
            return false;
        vb::PanelLink link{[this](const std::string &c) { send(QString::fromStdString(c)); },
                           [this] { return status(); }};
        panel = std::make_unique<vb::BoardPanel>(link, board.linkPath(), board.stateDir());
        panel->openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        if (auto *timer = panel->findChild<QTimer *>())
            timer->stop();
        panel->show();
        return true;
    }

    void send(const QString &command)
    {
        if (board.command(command) && command != QLatin1String("quit"))
            board.waitForLine(command);
    }

    QMap<QString, QString> ask()
    {
        QMap<QString, QString> values;
        if (!board.command(QStringLiteral("status")))
            return values;
        const QString line = board.waitForLine(QStringLiteral("status "));
        for (const QString &pair : line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            values.insert(pair.left(eq), pair.mid(eq + 1));
        }
        return values;
    }

    vb::BoardStatus status()
    {
        last = ask();
        vb::BoardStatus s;
        const QString state = last.value(QStringLiteral("state"));
        const QString mode = last.value(QStringLiteral("mode"));
        s.activity = state == QLatin1String("running")   ? vb::Activity::Running
                     : state == QLatin1String("waiting") ? vb::Activity::Waiting
                     : state == QLatin1String("stopped") ? vb::Activity::Stopped
                                                         : vb::Activity::Off;
        s.mode = mode == QLatin1String("expanded")      ? vb::ChipMode::Expanded
                 : mode == QLatin1String("single-chip") ? vb::ChipMode::SingleChip
                 : mode == QLatin1String("test")        ? vb::ChipMode::Test
                                                        : vb::ChipMode::Bootstrap;
        s.jumper = last.value(QStringLiteral("jumper")) == QLatin1String("run") ? vb::Jumper::Run : vb::Jumper::Boot;
        s.pcBaud = last.value(QStringLiteral("pc_baud")).toInt();
        s.chipBaud = last.value(QStringLiteral("chip_baud")).toInt();
        s.toBoard = last.value(QStringLiteral("to_board")).toULongLong();
        s.fromBoard = last.value(QStringLiteral("from_board")).toULongLong();
        s.portA = uint8_t(last.value(QStringLiteral("porta")).toUInt(nullptr, 16));
        s.portB = uint8_t(last.value(QStringLiteral("portb")).toUInt(nullptr, 16));
        return s;
    }

    template <class T = QAbstractButton>
    T *find(const QString &name) const
    {
        return panel->findChild<T *>(name);
    }
    QString text(const QString &name) const
    {
        const auto *label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("(no %1)").arg(name);
    }
    // Bit 7 to 0 as 0/1 characters, as the LEDs show them.
    QString leds(const QString &port) const
    {
        QString bits;
        for (int bit = 7; bit >= 0; --bit) {
            const auto *led = find<vb::Led>(QStringLiteral("Port%1%2").arg(port).arg(bit));
            bits += !led ? QLatin1Char('?') : led->isOn() ? QLatin1Char('1') : QLatin1Char('0');
        }
        return bits;
    }
};

} // namespace

class TestBoardPanel : public QObject {
    Q_OBJECT

private slots:
    // Jumper, reset and power through the panel, as a user goes from
    // downloading to running a program; the program's port bits and serial
    // traffic show on the panel.
    void controlsDriveTheBoard()
    {
        PanelRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.board.errorOutput()));
        rig.panel->refresh();
        QVERIFY(rig.find(QStringLiteral("JumperBoot"))->isChecked());
        QVERIFY(rig.find(QStringLiteral("PowerSwitch"))->isChecked());
        QCOMPARE(rig.text(QStringLiteral("ChipMode")), QStringLiteral("bootstrap"));
        QCOMPARE(rig.text(QStringLiteral("ChipState")), QStringLiteral("waiting"));
        const quint64 resets = rig.ask().value(QStringLiteral("resets")).toULongLong();

        rig.find(QStringLiteral("JumperRun"))->click();
        QCOMPARE(rig.ask().value(QStringLiteral("jumper")), QStringLiteral("run"));
        rig.find(QStringLiteral("ResetButton"))->click();
        QMap<QString, QString> s = rig.ask();
        QCOMPARE(s.value(QStringLiteral("resets")).toULongLong(), resets + 1);
        QCOMPARE(s.value(QStringLiteral("mode")), QStringLiteral("expanded"));

        // Off: the state files hold the board's memory, and a new code
        // memory put in the folder meanwhile is what it starts from.
        QFile::remove(QDir(rig.board.stateDir()).filePath(QStringLiteral("code.bin")));
        rig.find(QStringLiteral("PowerSwitch"))->click();
        QCOMPARE(rig.ask().value(QStringLiteral("power")), QStringLiteral("off"));
        QVERIFY(QFile::exists(QDir(rig.board.stateDir()).filePath(QStringLiteral("code.bin"))));
        rig.panel->refresh();
        QVERIFY(!rig.find(QStringLiteral("PowerSwitch"))->isChecked());
        QVERIFY(!rig.find(QStringLiteral("ResetButton"))->isEnabled());
        QCOMPARE(rig.text(QStringLiteral("ChipState")), QStringLiteral("off"));

        rig.find(QStringLiteral("OpenStateFolder"))->click();
        QCOMPARE(rig.opened, QList<QUrl>{QUrl::fromLocalFile(rig.board.stateDir())});

        QFile code(QDir(rig.board.stateDir()).filePath(QStringLiteral("code.bin")));
        QVERIFY(code.open(QIODevice::WriteOnly) && code.write(portsProgram()) == 0x8000);
        code.close();
        SerialPeer peer;
        QVERIFY(peer.open(rig.board.linkPath(), 9600));
        QVERIFY(peer.write("lost")); // to a board that is off
        QTRY_COMPARE(rig.ask().value(QStringLiteral("to_board")), QStringLiteral("4"));

        rig.find(QStringLiteral("PowerSwitch"))->click();
        QCOMPARE(peer.read(1, 5000), QByteArray("K"));
        QVERIFY(peer.write("ab"));
        QTRY_COMPARE(rig.ask().value(QStringLiteral("to_board")), QStringLiteral("6"));
        rig.panel->refresh();
        QVERIFY(rig.find(QStringLiteral("PowerSwitch"))->isChecked());
        QVERIFY(rig.find(QStringLiteral("JumperRun"))->isChecked());
        QCOMPARE(rig.text(QStringLiteral("ChipMode")), QStringLiteral("expanded"));
        QCOMPARE(rig.leds(QStringLiteral("A")), QStringLiteral("01000000"));
        QCOMPARE(rig.leds(QStringLiteral("B")), QStringLiteral("10100101"));
        QCOMPARE(rig.text(QStringLiteral("BytesFromBoard")), QStringLiteral("1"));
        QCOMPARE(rig.text(QStringLiteral("LineSpeed")), QStringLiteral("PC 9600 baud, chip 9615 baud"));
        QCOMPARE(rig.board.stats().value(QStringLiteral("garbled_rx")), 0u);
    }

    // Closing the panel ends the board as quit does: state saved, link gone.
    void closingEndsTheBoard()
    {
        PanelRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.board.errorOutput()));
        QFile::remove(QDir(rig.board.stateDir()).filePath(QStringLiteral("eeprom.bin")));
        rig.panel->close();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.board.isRunning(), 10000);
        QCOMPARE(rig.board.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(rig.board.linkPath()));
        QVERIFY(QFile::exists(QDir(rig.board.stateDir()).filePath(QStringLiteral("eeprom.bin"))));
    }

    // The tool with its own panel (offscreen here) still takes its commands
    // from standard input, and ends on quit; off at the end, it leaves the
    // files as they were at power off.
    void toolWithPanel()
    {
        VBoardProcess board;
        QVERIFY2(board.start(VBoardProcess::Mode::Run, {QStringLiteral("--panel")}),
                 qPrintable(board.errorOutput()));
        QVERIFY(board.command(QStringLiteral("power off")));
        QCOMPARE(board.waitForLine(QStringLiteral("power")), QStringLiteral("power off"));
        QVERIFY(board.command(QStringLiteral("reset")));
        QCOMPARE(board.waitForLine(QStringLiteral("reset")), QStringLiteral("reset failed"));
        const QString code = QDir(board.stateDir()).filePath(QStringLiteral("code.bin"));
        QFile f(code);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(portsProgram()) == 0x8000);
        f.close();
        QVERIFY(board.stop());
        QCOMPARE(board.exitCode(), 0);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), portsProgram());
    }
};

QTEST_MAIN(TestBoardPanel)
#include "tst_vbpanel.moc"

// hc11-vboard's settings: an option at start and a line on standard input
// reach the same board, and refuse the same values.

#include "commands.h"
#include "ptyhost.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A board and its line as the tool sets them up, the options given.
struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<vb::PtyHost> host;
    std::unique_ptr<vb::Board> board;
    std::unique_ptr<vb::Console> console;

    // What is wrong with the options; empty when the board runs.
    QString start(const QStringList &options = {})
    {
        std::vector<std::string> args{"--link", dir.filePath(QStringLiteral("board")).toStdString()};
        for (const QString &o : options)
            args.push_back(o.toStdString());
        vb::StartOptions start;
        std::vector<vb::Action> settings;
        std::string error = vb::readCommandLine(args, start);
        if (error.empty())
            error = vb::readSettings(start, {}, settings);
        if (error.empty())
            host = vb::PtyHost::open(start.link, error);
        if (!error.empty())
            return QString::fromStdString(error);
        board = std::make_unique<vb::Board>(host.get(), start.board);
        console = std::make_unique<vb::Console>(*board, *host, start.state);
        console->apply(settings);
        board->powerOn();
        return {};
    }

    // Everything a setting changes, as the board and its line hold it.
    QString settings() const
    {
        const auto page = board->codeMemory().failingPage();
        const auto cell = board->eeprom().failingCell();
        return QStringLiteral("jumper=%1 cop=%2 romfail=%3 romblind=%4 eepfail=%5 noise=%6 seed=%7 latency=%8us "
                              "maxrate=%9 reserved=%10")
            .arg(board->jumper() == vb::Jumper::Boot ? "boot" : "run")
            .arg(board->copInSpecialModes())
            .arg(page ? QString::number(*page, 16) : QStringLiteral("-"))
            .arg(board->codeMemory().blindLoad())
            .arg(cell ? QString::number(*cell) : QStringLiteral("-"))
            .arg(host->faults().rate())
            .arg(host->faults().seed())
            .arg(host->latency().count())
            .arg(host->rateLimit())
            .arg(board->reservedValue(), 2, 16, QLatin1Char('0'));
    }
};

} // namespace

class TestVBoardCommands : public QObject {
    Q_OBJECT

private slots:
    void optionOrLine_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reply");
        QTest::newRow("mode") << QStringList{"--mode", "run"} << "mode run" << "mode run";
        QTest::newRow("cop") << QStringList{"--cop"} << "cop on" << "cop on";
        QTest::newRow("romfail") << QStringList{"--rom-fail", "E03F"} << "romfail $E03F" << "romfail E000";
        QTest::newRow("romblind") << QStringList{"--rom-blind"} << "romblind on" << "romblind on";
        QTest::newRow("eepfail") << QStringList{"--eep-fail", "B605"} << "eepfail 0xb605" << "eepfail B605";
        QTest::newRow("noise") << QStringList{"--noise", "1%"} << "noise 0.01" << "noise 0.01";
        QTest::newRow("seed") << QStringList{"--seed", "7"} << "seed 7" << "seed 7";
        QTest::newRow("latency") << QStringList{"--latency", "2.5"} << "latency 2.5" << "latency 2.5";
        QTest::newRow("maxrate") << QStringList{"--max-rate", "4800"} << "maxrate 4800" << "maxrate 4800";
        QTest::newRow("reserved") << QStringList{"--reserved", "5a"} << "reserved 5A" << "reserved 5A";
    }

    // Each setting changes the board the same way as an option or as a line.
    void optionOrLine()
    {
        QFETCH(QStringList, option);
        QFETCH(QString, line);
        QFETCH(QString, reply);

        Rig byOption;
        QCOMPARE(byOption.start(option), QString());
        Rig byLine;
        QCOMPARE(byLine.start(), QString());
        const QString before = byLine.settings();
        const vb::Reply r = byLine.console->execute(line.toStdString());
        QCOMPARE(QString::fromStdString(r.text), reply);
        QCOMPARE(QString::fromStdString(r.error), QString());
        QVERIFY(byLine.settings() != before);
        QCOMPARE(byOption.settings(), byLine.settings());
    }

    // Noise without a seed is the noise of seed 1, so that a run without
    // --seed replays as one with it.
    void noiseStartsFromSeedOne()
    {
        Rig unseeded;
        QCOMPARE(unseeded.start({"--noise", "0.5"}), QString());
        Rig seeded;
        QCOMPARE(seeded.start({"--noise", "0.5", "--seed", "1"}), QString());
        for (int i = 0; i < 64; ++i) {
            const auto d = i % 2 ? vb::LineFaults::ToPc : vb::LineFaults::ToBoard;
            uint8_t a = uint8_t(i), b = uint8_t(i);
            QCOMPARE(int(unseeded.host->faults().apply(d, a)), int(seeded.host->faults().apply(d, b)));
            QCOMPARE(a, b);
        }
    }

    void refusedBothWays_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("optionError");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("lineError");
        QTest::newRow("unknown") << QStringList{"--bogus"} << "bogus" << "unknown or incomplete argument: --bogus"
                                 << "" << "unknown command: bogus";
        QTest::newRow("no value") << QStringList{"--noise"} << "noise" << "unknown or incomplete argument: --noise"
                                  << "" << "unknown command: noise";
        QTest::newRow("mode") << QStringList{"--mode", "fast"} << "mode fast" << "--mode wants boot or run" << ""
                              << "unknown command: mode fast";
        QTest::newRow("romfail") << QStringList{"--rom-fail", "7FFF"} << "romfail 7FFF"
                                 << "--rom-fail wants a code memory address in hex, 8000-FFFF" << "romfail failed"
                                 << "romfail wants a code memory address (8000-FFFF) or off";
        QTest::newRow("eepfail") << QStringList{"--eep-fail", "B800"} << "eepfail B800"
                                 << "--eep-fail wants an internal EEPROM address in hex, B600-B7FF" << "eepfail failed"
                                 << "eepfail wants an internal EEPROM address (B600-B7FF) or off";
        QTest::newRow("noise") << QStringList{"--noise", "150%"} << "noise 150%"
                               << "--noise wants a rate, 0..1 or 0%..100%" << "noise failed"
                               << "noise wants a rate, 0..1 or 0%..100%";
        QTest::newRow("seed") << QStringList{"--seed", "-1"} << "seed -1" << "--seed wants a whole number"
                              << "seed failed" << "seed wants a whole number";
        QTest::newRow("latency") << QStringList{"--latency", "1001"} << "latency 1001"
                                 << "--latency wants milliseconds, 0..1000" << "latency failed"
                                 << "latency wants milliseconds, 0..1000";
        QTest::newRow("maxrate") << QStringList{"--max-rate", "off"} << "maxrate 49"
                                 << "--max-rate wants a speed in baud, 50..4000000" << "maxrate failed"
                                 << "maxrate wants a speed in baud, 50..4000000, or off";
        QTest::newRow("reserved") << QStringList{"--reserved", "100"} << "reserved 100"
                                  << "--reserved wants a byte in hex, 00-FF" << "reserved failed"
                                  << "reserved wants a byte in hex, 00-FF";
    }

    // A value refused as an option stops the start; as a line it is
    // answered and changes nothing.
    void refusedBothWays()
    {
        QFETCH(QStringList, option);
        QFETCH(QString, line);
        QFETCH(QString, optionError);
        QFETCH(QString, reply);
        QFETCH(QString, lineError);

        QCOMPARE(Rig().start(option), optionError);
        Rig rig;
        QCOMPARE(rig.start(), QString());
        const QString before = rig.settings();
        const vb::Reply r = rig.console->execute(line.toStdString());
        QCOMPARE(QString::fromStdString(r.text), reply);
        QCOMPARE(QString::fromStdString(r.error), lineError);
        QCOMPARE(rig.settings(), before);
    }
};

QTEST_GUILESS_MAIN(TestVBoardCommands)
#include "tst_vbcommands.moc"

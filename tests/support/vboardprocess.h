#pragma once
// A virtual board for a test: runs $HOLVAR_BIN_DIR/hc11-vboard in its own
// temporary folder, with the link <tmp>/board and the state in <tmp>/state.
// Waits run the caller's event loop (a serial port in the same test keeps
// receiving) and never spin.
//
//     VBoardProcess board;
//     board.setChip(QStringLiteral("e9"));            // before start; a1 if not set
//     board.setEeprom(QByteArray(512, '\x55'));      // preset, before start
//     QVERIFY2(board.start(), qPrintable(board.errorOutput()));
//     SerialPeer peer;
//     QVERIFY(peer.open(board.linkPath(), 1200));
//     ... the bootstrap conversation ...
//     QCOMPARE(board.eeprom().at(0), '\x55');        // dumps, then reads the file
//     QCOMPARE(board.stats().value("eeprom_early_ends"), 0u);
//
// The destructor sends quit and kills the tool if it does not end in time;
// the tool also ends when the test process dies without it.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace holvar::test {

// The byte time-out for tests that run a virtual board and are not about the
// time-out itself: 1 s instead of 60-80 ms, so that a board kept waiting for
// the CPU on a busy machine does not pass for a silent one.
constexpr int64_t kPatientTimeoutTicks = 50;

class VBoardProcess {
public:
    enum class Mode { Boot, Run };

    VBoardProcess();
    ~VBoardProcess();
    VBoardProcess(const VBoardProcess &) = delete;
    VBoardProcess &operator=(const VBoardProcess &) = delete;

    // State files written before start (missing ones mean erased memory).
    void setCode(const QByteArray &bytes);   // 32,768 bytes for 0x8000-0xFFFF
    void setEeprom(const QByteArray &bytes); // 512 bytes
    void setConfig(quint8 value);
    // The chip on the board (--chip a1|e1|e9|e2); the tool's default is a1.
    void setChip(const QString &chip) { m_chip = chip; }
    QString chip() const { return m_chip.isEmpty() ? QStringLiteral("a1") : m_chip; }

    // Starts the tool (--fast unless told otherwise) and waits for the link.
    bool start(Mode mode = Mode::Boot, const QStringList &extraArgs = {}, bool fast = true);
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QString linkPath() const { return m_dir.filePath(QStringLiteral("board")); }
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state")); }

    // One line to the tool's standard input.
    bool command(const QString &line);
    // Waits for a line on the tool's standard output that starts with
    // `prefix`; returns it, or an empty string on time-out.
    QString waitForLine(const QString &prefix, int timeoutMs = 10000);
    // "dump", then waits for "dumped".
    bool dump();
    // Waits until the board has nothing left to do until the PC sends: the
    // answer to a byte already on its way has gone out, a programming cycle
    // has ended. What the board holds is then final.
    bool settle(int timeoutMs = 30000);

    // While running: dump first. The bytes of the state file.
    QByteArray codeMemory();
    QByteArray eeprom();
    int config(); // -1 when the file cannot be read
    // "stats" parsed into key -> value.
    QMap<QString, quint64> stats();
    // The bytes the PC has sent the board since it started (`status`'s
    // to_board); ~0 when the tool did not answer.
    quint64 bytesFromPc();
    // The code memory page holding `address` fails to program from now on
    // (its write cycles leave it as it was); no address: every page works.
    bool failRomPage(std::optional<quint16> address = std::nullopt);
    // A setting command ("eepfail B600", "noise 1%", "seed 7", "latency 16"):
    // sends it and waits for the reply; false when the tool refused it.
    bool set(const QString &line);
    // `count` (1-256) bytes as the chip sees them from `address` up; empty
    // when the tool did not answer.
    QByteArray peek(quint16 address, int count);

    // "quit" and wait for the exit; false if it had to be killed.
    bool stop(int timeoutMs = 10000);
    int exitCode() const { return m_process.exitCode(); }
    QString errorOutput();

private:
    bool writeStateFile(const QString &name, const QByteArray &bytes);
    QByteArray stateFile(const QString &name);
    void takeOutput();

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    QStringList m_lines;
    QString m_chip;
};

} // namespace holvar::test

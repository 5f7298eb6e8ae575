#pragma once
// A scripted board on a plain pseudo-terminal: answers the bootstrap download
// with echoes and then plays one loader's side of the conversation. Runs on
// the test's own thread through a socket notifier, so it answers while the
// program under test yields to the event loop. Checks the line speed of
// every byte the program sends and records what it saw.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace holvar::test {

class FakeBoard : public QObject {
    Q_OBJECT
public:
    enum class Loader {
        Program,   // 9600-baud sync, then 66-byte blocks answered by a checksum
        Read,      // 9600-baud sync, then the range and echoed blocks, the last confirmed
        Config,    // CONFIG and its complement at 1200 baud; the new value and its complement back
        Mute,      // reads everything, never answers
    };

    explicit FakeBoard(Loader loader, QObject *parent = nullptr);
    ~FakeBoard() override;

    // Empty when the pseudo-terminal could not be made (see error()).
    QString slavePath() const { return m_slavePath; }
    QString error() const { return m_error; }

    // Closes the board's side of the line, as a pulled cable would.
    void hangUp();
    // Speed the program has set on the line (1200, 9600, ...); 0 after hangUp.
    int lineSpeed() const;

    // Script.
    int downloadSize = 256;               // bytes the boot ROM takes before it jumps
    int badEchoAt = -1;                   // 0-based loader byte echoed with bit 0 flipped
    int badChecksumBlock = -1;            // 0-based index of a block answered wrongly
    uint8_t config = 0x0C;                // CONFIG value the config loader reports
    bool garbleConfig = false;            // its complement arrives wrong
    bool garbleConfigAnswer = false;      // the answer to the new value arrives wrong
    std::array<uint8_t, 65536> memory{};  // code memory; 0xFF from construction
    QList<int> readBlockAddresses;        // when set, the read loader sends these instead
    // Runs after every byte received from the program, with the count so far.
    std::function<void(int)> onByte;

    // What the board saw.
    QByteArray received;                  // every byte from the program, in order
    int downloaded = 0;                   // loader bytes received and echoed
    bool synced = false;                  // the 0x00 at 9600 baud arrived and was answered
    QList<int> blocksProgrammed;          // block addresses, in arrival order
    QList<int> rangeRequested;            // start and end of the read request
    int configWritten = -1;               // byte received by the config loader
    QStringList faults;                   // protocol breaches (wrong speed, bad echo)

private:
    enum class Phase { Boot, Download, Sync, Blocks, Range, Sending, ConfigReply, Done };

    void onReadable();
    void take(uint8_t b, int speed);
    void send(uint8_t b);
    void sendNextReadByte();

    Loader m_loader;
    Phase m_phase = Phase::Boot;
    int m_master = -1;
    int m_slaveKeep = -1;
    QString m_slavePath;
    QString m_error;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_frame;                   // block being received or sent
    QList<int> m_toSend;                  // read loader: block addresses still to send
    int m_sendPos = 0;                    // read loader: bytes of m_frame sent so far
    bool m_awaitClose = false;            // read loader: all echoed, the 0x00 is due
    int m_blockCount = 0;
};

} // namespace holvar::test

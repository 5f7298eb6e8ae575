#pragma once
// The PC's side of the loader conversations, spoken from test code over a
// SerialPeer: the bootstrap download of a loader file KTR1.DAT..KTR4.DAT and
// each loader's own exchange, byte for byte as the program speaks them.
//
//     SerialPeer peer;
//     QVERIFY(peer.open(board.linkPath(), LoaderLink::kLowBaud));
//     LoaderLink link(peer);
//     QVERIFY2(link.download(2), qPrintable(link.error()));
//     const QByteArray block(64, '\x5A');
//     QCOMPARE(link.programBlock(0xE000, block), LoaderLink::blockChecksum(0xE000, block));
//
// Every call returns nothing (or false) on a time-out or a wrong echo, with
// error() telling what was awaited.

#include "serialpeer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace holvar::test {

class LoaderLink {
public:
    static constexpr int kLoaderSize = 256;
    static constexpr int kBlockSize = 64;
    static constexpr int kEepromSize = 512;
    static constexpr int kLowBaud = 1200;
    static constexpr int kHighBaud = 9600;

    struct Block {
        quint16 address = 0;
        QByteArray data;
    };

    // timeoutMs: how long one awaited byte may take.
    explicit LoaderLink(SerialPeer &peer, int timeoutMs = 3000);

    // $HOLVAR_BIN_DIR/KTRn.DAT and its bytes (empty when it cannot be read).
    static QString loaderPath(int n);
    static QByteArray loaderImage(int n);
    // KTR2 and KTR4 work at 9600 baud, the others stay at 1200.
    static bool usesHighBaud(int n) { return n == 2 || n == 4; }
    // 0xFF minus the 8-bit sum of the address bytes and the data.
    static quint8 blockChecksum(quint16 address, const QByteArray &data);
    // 0xFF minus the 8-bit sum of the bytes.
    static quint8 complementedSum(const QByteArray &data);

    // At 1200 baud: 0xFF, a pause for the boot ROM to take the speed, then
    // every byte with its echo (which must match). With highBaud: 9600 baud,
    // 0x00 and the loader's one-byte answer.
    bool download(const QByteArray &image, bool highBaud);
    bool download(int n) { return download(loaderImage(n), usesHighBaud(n)); }

    // KTR2: address and 64 bytes; the board's checksum answer.
    std::optional<quint8> programBlock(quint16 address, const QByteArray &data);

    // KTR4: the range frame, then one block with every byte echoed and the
    // closing 0x00; after the block that reaches end, the board's 0x00 that
    // says every echo matched (rangeComplete). readRange reads blocks until
    // the one that reaches end, and that 0x00.
    bool sendRange(quint16 start, quint16 end);
    std::optional<Block> readBlock();
    bool rangeComplete();
    std::optional<QList<Block>> readRange(quint16 start, quint16 end);

    // KTR3: 0xB6 and a code, then the command's exchange.
    bool sendEepromCommand(quint8 code);
    // The 512 bytes, checked against the complemented sum that follows them.
    std::optional<QByteArray> readEeprom();
    // The board's answer to each of the 512 bytes.
    std::optional<QByteArray> programEeprom(const QByteArray &bytes);
    std::optional<quint8> eraseEeprom();

    // KTR1: the value the loader sends first (checked against the
    // complement after it), then the new value with its complement; true
    // when the loader answers that it wrote it.
    std::optional<quint8> readConfig();
    bool writeConfig(quint8 value);

    QString error() const { return m_error; }

    // One byte each way, for conversations the helpers above do not cover.
    bool sendByte(quint8 value);
    std::optional<quint8> getByte(const char *what);

private:
    bool fail(const QString &message);

    SerialPeer &m_peer;
    int m_timeoutMs;
    QString m_error;
};

} // namespace holvar::test

#pragma once
// Shared state of the serial link: the receive ring and the flags the byte
// primitives and the board operations wait on. Plain data, one per context.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace holvar {

constexpr int kRxRingSize = 4096;

// A serial port as Options chooses it: the index, and the device behind each COMn.
struct PortChoice {
    QString index;
    std::array<QString, 4> paths;
    friend bool operator==(const PortChoice &, const PortChoice &) = default;
};

struct LinkState {
    uint8_t TermActive = 0;                      // 255: received text goes to Term
    std::array<uint8_t, kRxRingSize> RxRing{};
    int16_t RxCount = 0;                         // unread bytes, 0..4096
    int16_t RxWriteIndex = 0;                    // next byte stored here
    int16_t RxReadIndex = 0;                     // oldest unread byte
    uint8_t RxByte = 0;                          // byte taken by the last GetByte
    int64_t TimerCount = 0;                      // Timer1 ticks (20 ms)
    // GetByte gives up once TimerCount passes this (4 ticks, 60-80 ms).
    // Only tests stretch it, for a virtual board starved of the CPU.
    int64_t TimeoutTicks = 3;
    bool CancelFlag = false;                     // progress window's Cancel
    // Send file is handing a line to the port: keys typed and text pasted
    // meanwhile wait in HeldKeys and follow the line, never splitting it.
    bool LineGoing = false;
    QByteArray HeldKeys;
    // The EEPROM loader was left inside a program command: it takes the
    // next bytes for cell data, whatever they are.
    bool LoaderMidCommand = false;
    // Bytes the EEPROM loader still sends for a read or erase that stopped
    // early: taken and dropped before the next command.
    int32_t LoaderOwes = 0;
    // The port could not make the fast transfer speed: the standard one is
    // used, without asking again, until another port is chosen.
    bool SpeedRefused = false;
    QString PortIndex = QStringLiteral("0");     // 0-based port index, as stored
    // Device path behind each COMn ("Ports" group of the settings).
    std::array<QString, 4> PortPaths{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1"),
                                     QStringLiteral("/dev/ttyS2"), QStringLiteral("/dev/ttyS3")};
    // A port chosen in Options while a board command or a send held the
    // line: reopening it then would cut their conversation, so it is taken
    // once the line is free.
    std::optional<PortChoice> PortWaiting;
    // Set while a command restarts the board itself (a virtual board,
    // through its control channel): each reset prompt is not shown, this
    // sets the jumper to Boot and presses reset instead. False: it could
    // not (its message shown), as Cancel at the prompt.
    std::function<bool()> ResetBoard;
    // File > Release Port left the device to another program: nothing opens
    // it until File > Reopen Port.
    bool PortReleased = false;
};

} // namespace holvar

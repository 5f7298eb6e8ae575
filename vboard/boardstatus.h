#pragma once
// What the board's front panel shows, taken from the running board in one
// go, and the line the `status` command prints for it. The emulator thread
// takes a snapshot now and then and leaves it in a StatusBox, from which
// the panel reads whenever it redraws; neither waits for the other.
//
//     box.put(takeStatus(board, host, powered));      // emulator thread
//     const BoardStatus s = box.get();                // panel, a few times a second

#include "board.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace vb {

class PtyHost;

enum class ChipMode : uint8_t { SingleChip, Expanded, Bootstrap, Test };
enum class Activity : uint8_t { Off, Running, Waiting, Stopped };

struct BoardStatus {
    const char *chip = "a1";
    Activity activity = Activity::Off;
    ChipMode mode = ChipMode::Bootstrap;
    Jumper jumper = Jumper::Boot;
    int pcBaud = 0;   // the speed the PC set on its end of the line
    int chipBaud = 0; // the SCI's speed from BAUD
    uint64_t toBoard = 0;   // bytes the PC sent down the line (also to a board that is off)
    uint64_t fromBoard = 0; // bytes the board sent to the PC
    uint8_t portA = 0;      // output latches
    uint8_t portB = 0;
    uint64_t resets = 0;
};

BoardStatus takeStatus(Board &board, PtyHost &host, bool powered);
// One line of key=value pairs: chip, power, jumper, mode, state, pc_baud,
// chip_baud, to_board, from_board, porta, portb (hex), resets.
std::string formatStatus(const BoardStatus &s);
const char *modeName(ChipMode m);
const char *activityName(Activity a);

class StatusBox {
public:
    void put(const BoardStatus &s)
    {
        std::lock_guard lock(m_mutex);
        m_status = s;
    }
    BoardStatus get() const
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    mutable std::mutex m_mutex;
    BoardStatus m_status;
};

} // namespace vb

#pragma once
// The speed a terminal device is set to, custom rates included. The
// classic termios calls know only the standard speed codes; a rate set with
// BOTHER (any integer baud) shows only through termios2, whose header
// cannot share a file with <termios.h>: hence this file of its own.

namespace vb {

struct LineRate {
    int baud = 0;        // 0: unknown
    bool custom = false; // not one of the standard speed codes
};

// The output speed of the terminal `fd` (a pty master reads its slave's).
LineRate lineRate(int fd);

} // namespace vb

#pragma once
// Speeds beyond the standard codes on a serial device: termios2 with BOTHER,
// whose header cannot share a file with <termios.h> (which QSerialPort's
// users include), hence a file of its own.

namespace holvar {

// The output speed the device runs at, read back from the driver (custom
// rates included); 0 when it cannot be read.
int lineRate(int fd);
// Sets any integer speed both ways; false when the driver refuses it.
bool setLineRate(int fd, int baud);

} // namespace holvar

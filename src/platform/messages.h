#pragma once
// Message texts the help pages quote, kept in one place: the code shows
// these and a test holds the pages to them, so the two cannot drift apart.
// Texts with %1... take their variable parts through QString::arg.

#include <QLatin1StringView>

namespace holvar::messages {

inline constexpr QLatin1StringView kPortMissing{
    "COM PORT not available. Change the CommPort property to another port."};
// %1 the device, %2 the program holding it, %3 its process id.
inline constexpr QLatin1StringView kPortInUse{"%1 is in use by another program: %2 (process %3)."};
// File > Release Port left the device to another program.
inline constexpr QLatin1StringView kPortReleased{
    "The serial port is released. Choose File > Reopen Port to use it again."};
inline constexpr QLatin1StringView kTimeout{"Timeout waiting to receive data."};
inline constexpr QLatin1StringView kBadChecksum{"Bad Checksum."};
// %1 how many, %2 "s" for more than one, %3 the first address, %4 the byte
// sent there, %5 what it reads back.
inline constexpr QLatin1StringView kEepromProgramFailed{
    "EEPROM programming failed: %1 byte%2 did not take. First at %3: programmed %4, reads back %5."};
// Verify Code Memory: %1 how many; the first address, the board's byte
// and the image's.
inline constexpr QLatin1StringView kVerifyMatch{"Verify: all %1 bytes match."};
inline constexpr QLatin1StringView kVerifyDiffer{"Verify: %1 bytes differ, the first at %2 (board %3, image %4)."};
inline constexpr QLatin1StringView kNotFound{"Not found."};
// Tools > Debug Board on a port without the virtual board's control channel.
inline constexpr QLatin1StringView kDebugNeedsVirtualBoard{
    "Debug Board needs the virtual board: a real board has no debug port. Set the port to the "
    "virtual board's link in Options to watch a program run there."};

// %1 the echo, %2 the byte's place in the file, %3 the loader, %4 the byte.
// A chip in run mode answers the loader with its own program: the jumper
// comes first, a garbled line second.
inline constexpr QLatin1StringView kLoaderEcho{
    "The board echoed %1 for byte %2 of %3 (%4): the loader did not go down. Is the board in "
    "bootstrap mode? Set the jumper to Boot (JP1 and JP2 installed), cycle reset and try again. "
    "If it was, the line garbled the download: cycle reset and try again."};

} // namespace holvar::messages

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
inline constexpr QLatin1StringView kTimeout{"Timeout waiting to receive data."};

} // namespace holvar::messages

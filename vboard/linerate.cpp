#include "linerate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vb {

LineRate lineRate(int fd)
{
    struct termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return {};
    // The kernel keeps c_ospeed for the standard codes too.
    return LineRate{int(t.c_ospeed), (t.c_cflag & CBAUD) == BOTHER};
}

} // namespace vb

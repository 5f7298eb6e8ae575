#include "serial/linerate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace holvar {

int lineRate(int fd)
{
    struct termios2 t {};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    // The kernel keeps c_ospeed for the standard codes too.
    return int(t.c_ospeed);
}

bool setLineRate(int fd, int baud)
{
    struct termios2 t {};
    if (fd < 0 || baud <= 0 || ::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = speed_t(baud);
    t.c_ispeed = speed_t(baud);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace holvar

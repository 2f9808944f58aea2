// Setting any line speed on a Linux tty through termios2, kept apart because the kernel's
// termios2 header cannot share a translation unit with <termios.h>.
#pragma once

#include <cstdint>

// Sets input and output speed of the open tty `fd` to `baud` (BOTHER, so any rate the driver
// accepts). Returns 0 or the errno of the failing ioctl.
int posix_set_speed(int fd, std::uint32_t baud);

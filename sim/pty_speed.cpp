// Reads the pty's line rate with the termios2 call, which also reports non-standard rates.
// Kept alone because the kernel's termios header clashes with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace korvsim {

std::uint32_t pty_baud(int master_fd) {
    struct termios2 tio {};
    if (ioctl(master_fd, TCGETS2, &tio) != 0) {
        return 0;
    }
    return tio.c_ospeed;
}

}  // namespace korvsim

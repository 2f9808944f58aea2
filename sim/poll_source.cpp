// Reading a non-blocking socket of the serving loop.
#include "sim/poll_source.h"

#include <unistd.h>

#include <cerrno>

namespace korvsim {

bool read_available(int fd, std::string& into) {
    char buf[16384];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
}

}  // namespace korvsim

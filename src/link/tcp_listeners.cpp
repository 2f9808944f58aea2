// /proc/net/tcp rows and /proc/<pid>/fd links.
#include "link/tcp_listeners.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/korv_error.h"

namespace fs = std::filesystem;

namespace {

// The state column is hexadecimal text; 0A is the kernel's TCP_LISTEN, 10. Connections on the same
// local port have other states and are passed over.
constexpr const char* kListenState = "0A";

// A row: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
// inode ...", the local address as hex IP ":" hex port.
std::optional<unsigned long> listener_in(const fs::path& table, std::uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            // A row that does not parse up to its inode is skipped and the search goes on.
            continue;
        }
        const auto colon = local.rfind(':');
        if (state != kListenState || colon == std::string::npos) {
            continue;
        }
        // The port is the hex text after the last colon: "0100007F:115C" gives 0x115C, 4444. A row
        // with inode 0 names no socket that could be found among a process's descriptors.
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port && inode != 0) {
            return inode;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<unsigned long> listening_socket_inode(std::uint16_t port, const fs::path& proc) {
    // The IPv4 table is searched first, so its listener wins when both tables have one. A table
    // that cannot be opened counts as having no rows.
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        if (auto inode = listener_in(proc / table, port)) {
            return inode;
        }
    }
    return std::nullopt;
}

bool process_holds_socket(pid_t pid, unsigned long inode, const fs::path& proc) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    // With the error code, a process that is gone or whose fd directory may not be read gives an
    // empty range, and so false.
    for (const auto& fd : fs::directory_iterator(proc / std::to_string(pid) / "fd", ec)) {
        std::error_code link_ec;
        // A descriptor closed since it was listed yields an empty path, which matches nothing.
        if (fs::read_symlink(fd.path(), link_ec).string() == wanted) {
            return true;
        }
    }
    return false;
}

// Binds with the port left at 0, which makes the kernel pick one, and reads the choice back with
// getsockname(). The socket is closed before returning so that a server can bind the port; nothing
// reserves it from then on.
std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw KorvError(std::string("Error: cannot make a socket: ") + std::strerror(errno));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    // Saved first because close() may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        throw KorvError(std::string("Error: cannot find a free TCP port: ") + std::strerror(err));
    }
    return ntohs(addr.sin_port);
}

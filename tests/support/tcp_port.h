// TCP ports on the loopback address for tests that start servers side by side.
#pragma once

#include <cstdint>

namespace loomtest {

// A port nothing listens on right now (the system's choice for a fresh socket), for a server a
// test starts itself; never a fixed number, so that tests running at once do not collide.
std::uint16_t free_tcp_port();

// True while some program listens on 127.0.0.1:`port`.
bool tcp_port_in_use(std::uint16_t port);

}  // namespace loomtest

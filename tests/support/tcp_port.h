// TCP ports on the loopback address for tests that start servers side by side (a free one:
// free_loopback_port of the link library).
#pragma once

#include <cstdint>

namespace loomtest {

// True while some program listens on 127.0.0.1:`port`.
bool tcp_port_in_use(std::uint16_t port);

}  // namespace loomtest

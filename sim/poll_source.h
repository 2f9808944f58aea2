// Something korvsim's serving loop waits on besides the pseudo-terminal: the debug socket and
// the JTAG port. The loop polls the descriptors a source adds and lets it serve afterwards.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

namespace korvsim {

class PollSource {
  public:
    virtual ~PollSource() = default;
    // The descriptors to wait on, appended to `fds`.
    virtual void add_poll_fds(std::vector<pollfd>& fds) const = 0;
    // Accepts connections and answers whatever is waiting; never blocks on a quiet peer.
    virtual void serve_ready() = 0;
};

// Appends everything a non-blocking socket holds to `into`; false when the peer has closed the
// connection or it failed.
bool read_available(int fd, std::string& into);

}  // namespace korvsim

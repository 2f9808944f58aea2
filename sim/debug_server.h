// The debug socket of korvsim: a Unix socket on which debug probe stand-ins (and tests) reach
// the simulated chip's debug port with one text line per request and one line per answer.
//
// Requests (numbers in hexadecimal without prefix, except widths and counts, which are
// decimal):
//   READ <width 8|16|32> <addr> <count>   -> OK <hex bytes>
//   WRITE <width 8|16|32> <addr> <hex>    -> OK
//   HALT | RESUME                         -> OK
//   HALTED                                -> OK 1 | OK 0
//   RESET <0|1>     core reset, halted afterwards when 1 -> OK
//   RESETPIN <0|1>  drive the reset pin low (0) or release it (1) -> OK
//   WREG <pc|sp> <value>                  -> OK
//   CHIP                                  -> OK <chip type>
// A failed request answers "ERR <reason>". When the last connection closes, a halted core runs
// again, as it does when a debugger detaches.
#pragma once

#include <string>
#include <vector>

#include "sim/poll_source.h"
#include "sim/sim_chip.h"

namespace korvsim {

class DebugServer : public PollSource {
  public:
    // Listens on `path` (an existing socket file there is replaced). Throws KorvError.
    DebugServer(SimChip& chip, std::string path);
    ~DebugServer() override;
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    void add_poll_fds(std::vector<pollfd>& fds) const override;
    // Accepts connections and answers complete request lines that are waiting.
    void serve_ready() override;

    // One request line to its answer line (without line end); public for tests.
    std::string answer(const std::string& request);

  private:
    struct Client {
        int fd;
        std::string pending;
    };
    void accept_clients();
    bool serve_client(Client& client);

    SimChip& _chip;
    std::string _path;
    int _listen = -1;
    std::vector<Client> _clients;
};

}  // namespace korvsim

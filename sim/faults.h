// Fault injection for one run of the simulated chip: answers that are refused, missing,
// corrupted, shortened or late, each aimed at a command by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace korvsim {

enum class FaultKind {
    refuse,  // answer "FL" + code instead of executing, `count` times
    silent,  // execute but send nothing, once
    digest,  // flip a bit of the digest in a SHA-256 answer, once
    drop,    // leave out the answer byte at `arg`, once
    flip,    // invert the answer byte at `arg`, once
    slow,    // hold the answer back `arg` milliseconds, once
    weak,    // efuse bit `arg` does not blow in the next write that sets it
};

struct Fault {
    FaultKind kind;
    std::string command;  // command name ("flash_write", "get_boot_info", "sync", ...)
    std::uint32_t count = 1;
    std::uint32_t arg = 0;  // refuse: chip status code; drop/flip: byte index; slow: ms
};

// Parses "refuse:NAME:COUNT:CODE", "silent:NAME", "digest:NAME", "drop:NAME:INDEX",
// "flip:NAME:INDEX", "slow:NAME:MS", "weak:NAME:BIT" (numbers decimal, CODE four hex digits).
// Returns nothing and sets `error` for a malformed text.
std::optional<Fault> parse_fault(const std::string& text, std::string& error);

// The faults still armed. Each command consults it once per frame.
class FaultPlan {
  public:
    void add(const Fault& fault) { _faults.push_back(fault); }

    // Refusal code for this command, consuming one refusal.
    std::optional<std::uint16_t> take_refusal(const std::string& command);
    // Fault that changes the answer of this command (not refuse or weak), consumed.
    std::optional<Fault> take_answer_fault(const std::string& command);
    // Clears the bits of `data`, efuse bytes written at `addr` by this command, whose fuses are
    // weak, consuming those faults: the write leaves them as they were.
    void weaken(const std::string& command, std::uint32_t addr, Bytes& data);

  private:
    std::vector<Fault> _faults;
};

// Applies an answer fault of kind digest/drop/flip to the encoded answer bytes.
void apply_answer_fault(const Fault& fault, Bytes& answer);

}  // namespace korvsim

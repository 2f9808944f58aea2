// RunWatch follows one run through its run events, on the thread that runs it: the file being
// written, the speed of the transfer (elapsed time, throughput, time left, and the totals at the
// end), and, for a run that was stopped, what it left on the chip.
// Times are milliseconds since the run began, given by the caller, so that the arithmetic is
// tested without a clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/run_events.h"

namespace desk {

struct TransferSpeed {
    std::int64_t elapsed_ms = 0;
    std::int64_t done = 0;                // bytes of the transfer phase so far
    std::int64_t total = 0;               // bytes it moves in all
    double bytes_per_s = 0;               // since the phase's first bytes; 0 before any
    std::optional<std::int64_t> left_ms;  // at that rate; nullopt before any bytes moved
};

class RunWatch {
  public:
    void on_event(const run_events::RunEvent& event, std::int64_t now_ms);

    // The file of the image being written or compared, empty outside a file.
    const std::string& current_file() const { return _current_file; }
    TransferSpeed speed(std::int64_t now_ms) const;
    // What a run stopped part-way left on the chip, as a phrase: "flash 0x10000–0x2FFFF partly
    // written", "flash partly erased, nothing written yet", "nothing on the chip changed".
    std::string left_on_chip() const;

  private:
    struct Image {
        std::uint64_t address = 0;
        std::int64_t length = 0;
        bool flash_otp = false;
        bool writing = false;  // its data began to go out (before: at most its range erased)
        bool done = false;
    };
    void on_bytes(const run_events::BytesDone& bytes, std::int64_t now_ms);

    // Whether a phase of `phase` is open; phases nest (an erase inside a write).
    bool within(run_events::Phase phase) const;
    // Whether a file started now is written (not compared or read).
    bool writes() const;
    // The image being written, if one is.
    Image* open_image();

    std::vector<run_events::Phase> _phases;  // the open phases, innermost last
    bool _erase_started = false;
    std::vector<Image> _written;  // images of the write phase, in order
    std::string _current_file;
    std::optional<run_events::BytesDone> _bytes;
    std::int64_t _first_bytes_ms = 0;  // when the transfer's bytes started to move
    std::int64_t _last_bytes_ms = 0;
};

// "0:07", "1:02:05": a duration for the bar's side.
std::string clock_text(std::int64_t ms);
// "15.6 KiB/s" and the like: bytes per second in binary units.
std::string rate_text(double bytes_per_s);
// "812 KiB": a byte count in binary units.
std::string size_text(std::int64_t bytes);

}  // namespace desk

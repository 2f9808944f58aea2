// Run events: what happens in a run, as typed values beside the log. The driver and the operation
// front tell a RunObserver about phases, files, bytes moved, retries, facts learnt about the chip
// and, last, the outcome; the report, LoomGang, LoomDesk, the device records and `--events`
// follow a run through them and never through the wording of a log line.
//
// Events are delivered on the thread that runs the operation, in the order they happen. An
// observer must not call back into the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korv_utils {
class RunTrace;
}

namespace run_events {

enum class Phase {
    handshake,       // boot ROM or probe contact
    loader_load,     // the flash loader goes into RAM and starts
    flash_identify,  // JEDEC ID, flash parameters
    erase,
    write,   // image data to flash or to the flash OTP
    verify,  // the chip's digest (and read-back) of written data, or a verify-only compare
    read,    // flash or OTP read to a file
    efuse,   // efuse write or read
    otp,     // flash OTP erase, write or lock
    reset,   // the chip reset at the end of a run
};

enum class Fact {
    interface,   // "uart", "jlink", "cklink", "openocd"
    port,        // serial port or probe serial number
    line_speed,  // baud, or kHz on a probe (decimal text)
    chip_type,   // "kr530", ...
    revision,    // "a0", "a1" from the boot information
    chip_id,     // lower-case hexadecimal
    mac,         // lower-case hexadecimal
    jedec_id,    // lower-case hexadecimal
    flash_size,  // "0x…" bytes
};

enum class Result { success, failure, stopped };

struct PhaseStarted {
    Phase phase;
};

struct PhaseEnded {
    Phase phase;
    bool ok = true;
};

// One image of a write (or of a verify-only compare) begins: its file, flash address and length.
struct FileStarted {
    std::string file;
    std::uint64_t address = 0;
    std::int64_t length = 0;
    bool flash_otp = false;  // written to the flash OTP area instead of the flash
};

// The image is done; `wire_bytes` are the data bytes sent for it (compressed or not).
struct FileEnded {
    bool ok = true;
    std::optional<std::int64_t> wire_bytes;
};

// Bytes of the phase's whole work done so far, over every file of the phase: never decreasing
// within a phase, and equal to `total` once the phase has moved everything.
struct BytesDone {
    Phase phase;
    std::int64_t done = 0;
    std::int64_t total = 0;
};

// A command is tried again (`what`: the command or the read being repeated).
struct Retry {
    std::string what;
};

struct FactLearned {
    Fact fact;
    std::string value;
};

// The last event of a run. `tool_code` is the four-digit tool result code of a failure ("FFFF"
// when none was recorded; "" on success and for a stopped run, whose cut link makes the codes it
// records no failure of the chip); `message` the sentence that says why a run did not succeed;
// `error_line` the last "Error: …" line the run logged ("" when none), which names the cause of
// most failures; `run_log` the path of the run log the run saved ("" when it saved none).
struct RunEnded {
    Result result = Result::failure;
    std::string tool_code;
    std::string message;
    std::string error_line;
    std::string run_log;
};

// The end of a run, as its trace recorded it: stopped when a stop was asked for, else success or
// failure by `ok`; a failed run carries the trace's tool code, a failed or stopped one `message`.
RunEnded run_ended(bool ok, const korv_utils::RunTrace& trace, std::string message);

using RunEvent = std::variant<PhaseStarted, PhaseEnded, FileStarted, FileEnded, BytesDone, Retry,
                              FactLearned, RunEnded>;

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void on_event(const RunEvent& event) = 0;
    // Asked once the chip is known (its chip id, and its MAC where the run reads one) and before
    // anything on it is erased or written: a non-empty answer refuses the run, with that sentence
    // as its "Error:" line.
    virtual std::string refusal() { return {}; }
};

// Hands every event to each of its observers in the order they were added; observers are borrowed.
class ObserverList : public RunObserver {
  public:
    void add(RunObserver* observer);
    void on_event(const RunEvent& event) override;
    // The first non-empty refusal of its observers.
    std::string refusal() override;

  private:
    std::vector<RunObserver*> _observers;
};

// The names used in `--events` lines and in the records ("flash_identify", "chip_id", ...).
const char* phase_name(Phase phase);
const char* fact_name(Fact fact);
const char* result_name(Result result);
std::optional<Phase> phase_from_name(std::string_view name);
std::optional<Fact> fact_from_name(std::string_view name);
std::optional<Result> result_from_name(std::string_view name);

}  // namespace run_events

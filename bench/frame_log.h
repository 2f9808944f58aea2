// korvsim's frame log (one JSON line per frame) read back, and the phases of a flash write cut
// out of it by command names and timestamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct Frame {
    double t_ms;  // korvsim's time of the frame: input complete, or answer due
    bool in;      // sent by the host
    std::string cmd;
    std::int64_t len;
};

// Throws std::runtime_error when the file cannot be read or a line is not a frame record.
std::vector<Frame> read_frame_log(const std::filesystem::path& path);

// Times on korvsim's clock, in milliseconds, and the data phase's bytes in both directions.
struct WritePhases {
    double first_frame_ms = 0;  // the host's first frame (handshake)
    double erase_start_ms = 0;  // flash_erase received
    double erase_end_ms = 0;    // its final answer due
    double data_start_ms = 0;   // first data chunk entered the line
    double data_end_ms = 0;     // flash_write_check answered
    double verify_end_ms = 0;   // last XIP digest frame answered
    double last_frame_ms = 0;
    std::int64_t data_wire_bytes = 0;
    std::int64_t data_chunks = 0;
    // The data phase split per chunk: the chip's time from a chunk's arrival to its answer, and
    // the time from an answer to the next chunk's first byte (the host's turnaround).
    double chip_ms = 0;
    double host_gap_ms = 0;
};

// Cuts the phases of a one-file write out of `frames`. `paced_baud`, the line rate korvsim
// enforced (0 when it did not), turns a chunk's arrival into the time its first byte was sent.
// Throws std::runtime_error when a phase is missing.
WritePhases write_phases(const std::vector<Frame>& frames, std::uint32_t paced_baud);

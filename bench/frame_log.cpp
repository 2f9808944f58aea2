// Reading korvsim's frame log and cutting a flash write into phases (see frame_log.h).
#include "frame_log.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The text after `"key":` in a frame record, up to the next comma, without quotes.
std::string field(const std::string& line, const std::string& key) {
    // With key t_ms, the record {"t_ms":12.5,"dir":"in"} gives 12.5, and with key dir it gives in,
    // stripped of its quotes. The closing brace also ends a value, which covers the last field of
    // a record.
    std::string tag = "\"" + key + "\":";
    auto at = line.find(tag);
    if (at == std::string::npos) {
        throw std::runtime_error("frame log line without " + key + ": " + line.substr(0, 80));
    }
    at += tag.size();
    std::string value = line.substr(at, line.find_first_of(",}", at) - at);
    if (value.size() >= 2 && value.front() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

bool is_data_chunk(const Frame& f) {
    return f.in && (f.cmd == "flash_decompress_write" || f.cmd == "flash_write");
}

// A byte takes 10 bits on the line: start, eight data and stop. An input frame is stamped when
// complete, so 1000 bytes at 2,000,000 baud stamped 105 ms began 5 ms earlier, at 100 ms.
double first_byte_ms(const Frame& f, std::uint32_t paced_baud) {
    return paced_baud == 0 ? f.t_ms
                           : f.t_ms - static_cast<double>(f.len) * 10.0 * 1000.0 / paced_baud;
}

// Adds one data phase frame to the per-chunk split of `p`.
void add_to_split(WritePhases& p, const Frame& f, double& chunk_in_ms, double& answer_ms,
                  std::uint32_t paced_baud) {
    if (f.in) {
        // A negative answer_ms means no answer has been seen yet, so the first chunk adds no host
        // gap.
        if (answer_ms >= 0) {
            p.host_gap_ms += first_byte_ms(f, paced_baud) - answer_ms;
        }
        chunk_in_ms = f.t_ms;
        p.data_chunks += is_data_chunk(f) ? 1 : 0;
    } else if (chunk_in_ms >= 0) {
        p.chip_ms += f.t_ms - chunk_in_ms;
        answer_ms = f.t_ms;
    }
}

}  // namespace

std::vector<Frame> read_frame_log(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read the frame log " + path.string());
    }
    // An empty file gives an empty vector here, which write_phases then rejects.
    std::vector<Frame> frames;
    for (std::string line; std::getline(in, line);) {
        frames.push_back({std::atof(field(line, "t_ms").c_str()), field(line, "dir") == "in",
                          field(line, "cmd"), std::atoll(field(line, "len").c_str())});
    }
    return frames;
}

WritePhases write_phases(const std::vector<Frame>& frames, std::uint32_t paced_baud) {
    WritePhases p;
    if (frames.empty()) {
        throw std::runtime_error("the frame log is empty");
    }
    p.first_frame_ms = frames.front().t_ms;
    p.last_frame_ms = frames.back().t_ms;
    // Zero is a possible time on this clock, so -1 marks these phases as not yet seen.
    p.erase_start_ms = -1;
    p.data_start_ms = -1;
    p.data_end_ms = -1;
    bool in_data = false;
    double chunk_in_ms = -1;
    double answer_ms = -1;
    for (const auto& f : frames) {
        // The first erase command fixes the start, while each later erase answer overwrites the
        // end, so the last one stands.
        if (f.cmd == "flash_erase" && f.in && p.erase_start_ms < 0) {
            p.erase_start_ms = f.t_ms;
        } else if (f.cmd == "flash_erase" && !f.in) {
            p.erase_end_ms = f.t_ms;
        }
        if (is_data_chunk(f) && p.data_start_ms < 0) {
            p.data_start_ms = first_byte_ms(f, paced_baud);
            in_data = true;
        }
        // This runs before the check below closes the phase, so the write check and its answer
        // still count in the wire bytes and the split, though not in data_chunks.
        if (in_data) {
            p.data_wire_bytes += f.len;
            add_to_split(p, f, chunk_in_ms, answer_ms, paced_baud);
        }
        if (in_data && f.cmd == "flash_write_check" && !f.in) {
            p.data_end_ms = f.t_ms;
            in_data = false;
        }
        // Digest answers count only after the write check was answered, and each one moves the end
        // further.
        if (p.data_end_ms >= 0 && f.cmd.starts_with("flash_xip") && !f.in) {
            p.verify_end_ms = f.t_ms;
        }
    }
    // verify_end_ms keeps its default of 0 until a digest answer arrives, so 0 marks it as missing
    // here.
    if (p.erase_start_ms < 0 || p.data_start_ms < 0 || p.data_end_ms < 0 || p.verify_end_ms == 0) {
        throw std::runtime_error("the frame log lacks the erase, data or verification frames");
    }
    return p;
}

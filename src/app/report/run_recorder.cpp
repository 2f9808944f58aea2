// RunRecorder: log lines of a run turned into report facts.
#include "app/report/run_recorder.h"

#include <regex>
#include <utility>

#include "core/config.h"

namespace {

double ms(RunRecorder::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The first group of `pattern` in the whole line, or nullopt.
std::optional<std::string> capture(const std::string& line, const std::regex& pattern) {
    std::smatch m;
    if (std::regex_match(line, m, pattern)) {
        return m[1].str();
    }
    return std::nullopt;
}

}  // namespace

std::string_view strip_log_stamp(std::string_view line) {
    static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] - )");
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(line.begin(), line.end(), m, stamp)) {
        line.remove_prefix(static_cast<std::size_t>(m.length(0)));
    }
    return line;
}

RunRecorder::RunRecorder(Clock::time_point start) : _start(start), _phase_start(start) {}

void RunRecorder::enter(Phase phase, Clock::time_point at) {
    const double spent = ms(at - _phase_start);
    switch (_phase) {
        case Phase::bring_up:
            _facts.bring_up_ms += spent;
            break;
        case Phase::erase:
            _facts.erase_ms += spent;
            break;
        case Phase::data:
            _facts.data_ms += spent;
            break;
        case Phase::verify:
            _facts.verify_ms += spent;
            break;
        case Phase::none:
            break;
    }
    _phase = phase;
    _phase_start = at;
}

void RunRecorder::close_operation(Clock::time_point at) {
    if (_operation_open) {
        _facts.operations.back().duration_ms = ms(at - _operation_start);
        _operation_open = false;
    }
}

void RunRecorder::feed(std::string_view raw, Clock::time_point at) {
    static const std::regex interface(R"(========= interface is (\S+) =========)");
    static const std::regex port(R"(The serial port is (.+))");
    static const std::regex read_data(R"(The read data is ([0-9a-f]+))");
    static const std::regex speed(R"(The com speed is (\d+))");
    static const std::regex chip_type(R"(The chip type is (\S+))");
    static const std::regex chip_id(R"(========= chip id is (\S+) =========)");
    static const std::regex mac(R"(The mac addr is ([0-9a-fA-F]+))");
    static const std::regex jedec(R"(The jedec id is ([0-9a-fA-F]+))");
    static const std::regex flash_size(R"(The flash size is (0x[0-9a-fA-F]+))");
    static const std::regex write(R"(Start to write (.+) to (?:flash otp )?(0x[0-9a-fA-F]+))");
    static const std::regex compressed(R"(Decompress flash load (\d+))");
    static const std::regex load(R"(Load\s+\d+/(\d+) \[\d+%\])");
    const std::string line(strip_log_stamp(raw));

    if (starts_with(line, "Error: ")) {
        _facts.last_error = line;
    }
    const bool boot_info = std::exchange(_boot_info_next, line == "Get boot info");
    if (auto v = capture(line, read_data); v && boot_info) {
        _facts.revision = config::get_chip_type_and_ver(*v).second;
    } else if (auto v = capture(line, port); v && line != "The serial port is not found") {
        _facts.port = v;
    } else if (auto v = capture(line, interface)) {
        _facts.interface = v;
    } else if (auto v = capture(line, speed)) {
        _facts.speed = std::stoll(*v);
    } else if (auto v = capture(line, chip_type)) {
        _facts.chip_type = v;
    } else if (auto v = capture(line, chip_id)) {
        _facts.chip_id = v;
    } else if (auto v = capture(line, mac)) {
        _facts.mac = v;
    } else if (auto v = capture(line, jedec)) {
        _facts.jedec_id = v;
    } else if (auto v = capture(line, flash_size)) {
        _facts.flash_size = v;
    } else if (std::smatch m; std::regex_match(line, m, write)) {
        close_operation(at);
        RecordedOperation op;
        op.address = m[2].str();
        op.file = m[1].str();
        _facts.operations.push_back(op);
        _operation_open = true;
        _operation_start = at;
    } else if (auto v = capture(line, compressed); v && _operation_open) {
        _facts.operations.back().wire_bytes = std::stoll(*v);
    } else if (auto v = capture(line, load); v && _operation_open) {
        _facts.operations.back().wire_bytes = std::stoll(*v);
    } else if (line == "Start to erase flash") {
        enter(Phase::erase, at);
    } else if (line == "========= flash load =========") {
        enter(Phase::data, at);
    } else if (line == "Start to check flash") {
        enter(Phase::verify, at);
    } else if (starts_with(line, "Processing index") || line == "Verification succeeded" ||
               line == "Flash writing succeeded") {
        // Between files the run prepares the next one; that time belongs to no phase.
        enter(_phase == Phase::bring_up ? Phase::bring_up : Phase::none, at);
        if (line == "Flash writing succeeded") {
            close_operation(at);
        }
    }
}

void RunRecorder::finish(Clock::time_point at) {
    enter(Phase::none, at);
    close_operation(at);
    _facts.total_ms = ms(at - _start);
}

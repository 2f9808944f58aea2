// Names of the run event vocabulary, the end of a run, and the observer list.
#include "loader/run_events.h"

#include <array>
#include <utility>

#include "core/run_stop.h"
#include "core/run_trace.h"

namespace run_events {

namespace {

// Used in both directions, so values and names must each be unique. A new phase needs a row and a
// higher count; a count above the number of rows would leave entries with a null name, which the
// lookups cannot handle.
constexpr std::array<std::pair<Phase, const char*>, 10> kPhases{{
    {Phase::handshake, "handshake"},
    {Phase::loader_load, "loader_load"},
    {Phase::flash_identify, "flash_identify"},
    {Phase::erase, "erase"},
    {Phase::write, "write"},
    {Phase::verify, "verify"},
    {Phase::read, "read"},
    {Phase::efuse, "efuse"},
    {Phase::otp, "otp"},
    {Phase::reset, "reset"},
}};

// The same rules hold as for the phases: one row per fact, and a count that matches.
constexpr std::array<std::pair<Fact, const char*>, 9> kFacts{{
    {Fact::interface, "interface"},
    {Fact::port, "port"},
    {Fact::line_speed, "line_speed"},
    {Fact::chip_type, "chip_type"},
    {Fact::revision, "revision"},
    {Fact::chip_id, "chip_id"},
    {Fact::mac, "mac"},
    {Fact::jedec_id, "jedec_id"},
    {Fact::flash_size, "flash_size"},
}};

constexpr std::array<std::pair<Result, const char*>, 3> kResults{{
    {Result::success, "success"},
    {Result::failure, "failure"},
    {Result::stopped, "stopped"},
}};

// A value without a row gives an empty text rather than a null pointer, so callers can use the
// result directly.
template <typename E, std::size_t N>
const char* name_of(const std::array<std::pair<E, const char*>, N>& table, E value) {
    for (const auto& [v, name] : table) {
        if (v == value) {
            return name;
        }
    }
    return "";
}

// The comparison is exact and case-sensitive: "erase" is found, while "Erase" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, const char*>, N>& table,
                          std::string_view name) {
    for (const auto& [v, n] : table) {
        if (name == n) {
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace

const char* phase_name(Phase phase) {
    return name_of(kPhases, phase);
}
const char* fact_name(Fact fact) {
    return name_of(kFacts, fact);
}
const char* result_name(Result result) {
    return name_of(kResults, result);
}
std::optional<Phase> phase_from_name(std::string_view name) {
    return value_of(kPhases, name);
}
std::optional<Fact> fact_from_name(std::string_view name) {
    return value_of(kFacts, name);
}
std::optional<Result> result_from_name(std::string_view name) {
    return value_of(kResults, name);
}

RunEnded run_ended(bool ok, const korv_utils::RunTrace& trace, std::string message) {
    RunEnded end;
    // A stop signal takes precedence over `ok`, so a run that finished its work but was stopped
    // still counts as stopped.
    end.result = korv_utils::stop_signal() != 0 ? Result::stopped
                 : ok                           ? Result::success
                                                : Result::failure;
    // A stopped run keeps the default tool code, even if the trace holds one.
    if (end.result == Result::failure) {
        end.tool_code = trace.tool_code();
    }
    // The message is dropped on success; the error line and the log below are filled in for every
    // result.
    if (end.result != Result::success) {
        end.message = std::move(message);
    }
    end.error_line = trace.last_error_line();
    end.run_log = trace.run_log();
    return end;
}

// Only the pointer is kept, so the observer must not be null and must outlive its use by the list.
// One added twice gets each event twice.
void ObserverList::add(RunObserver* observer) {
    _observers.push_back(observer);
}

void ObserverList::on_event(const RunEvent& event) {
    for (auto* observer : _observers) {
        observer->on_event(event);
    }
}

std::string ObserverList::refusal() {
    for (auto* observer : _observers) {
        // Observers are asked in the order they were added, and the first text that is not empty
        // wins; later ones are not asked.
        if (auto text = observer->refusal(); !text.empty()) {
            return text;
        }
    }
    return {};
}

}  // namespace run_events

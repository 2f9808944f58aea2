// Run events to JSON lines and back.
#include "app/events/event_json.h"

#include <array>

using nlohmann::json;
// Written in the order of the fields, so that a line reads "schema", "event", "ms" first.
using ordered = nlohmann::ordered_json;
using namespace run_events;

namespace event_json {
namespace {

// The kinds in the order of the RunEvent alternatives.
constexpr std::array<const char*, std::variant_size_v<RunEvent>> kKinds = {
    "phase_started", "phase_ended", "file_started", "file_ended",
    "bytes_done",    "retry",       "fact_learned", "run_ended"};

// The fields of each kind, both ways.
ordered fields(const PhaseStarted& e) {
    return {{"phase", phase_name(e.phase)}};
}
ordered fields(const PhaseEnded& e) {
    return {{"phase", phase_name(e.phase)}, {"ok", e.ok}};
}
ordered fields(const FileStarted& e) {
    return {
        {"file", e.file}, {"address", e.address}, {"length", e.length}, {"flash_otp", e.flash_otp}};
}
ordered fields(const FileEnded& e) {
    return {{"ok", e.ok}, {"wire_bytes", e.wire_bytes ? ordered(*e.wire_bytes) : ordered(nullptr)}};
}
ordered fields(const BytesDone& e) {
    return {{"phase", phase_name(e.phase)}, {"done", e.done}, {"total", e.total}};
}
ordered fields(const Retry& e) {
    return {{"what", e.what}};
}
ordered fields(const FactLearned& e) {
    return {{"fact", fact_name(e.fact)}, {"value", e.value}};
}
ordered fields(const RunEnded& e) {
    return {{"result", result_name(e.result)},
            {"tool_code", e.tool_code},
            {"message", e.message},
            {"error_line", e.error_line},
            {"run_log", e.run_log}};
}

// The event of kind `kind` from its fields; throws json::exception for a missing field or one
// of the wrong type, nullopt for an unknown kind or name.
std::optional<RunEvent> parse_fields(std::string_view kind, const json& j) {
    if (kind == "phase_started" || kind == "phase_ended" || kind == "bytes_done") {
        const auto phase = phase_from_name(j.at("phase").get<std::string>());
        if (!phase) {
            return std::nullopt;
        }
        if (kind == "phase_started") {
            return PhaseStarted{*phase};
        }
        if (kind == "phase_ended") {
            return PhaseEnded{*phase, j.at("ok").get<bool>()};
        }
        return BytesDone{*phase, j.at("done").get<std::int64_t>(),
                         j.at("total").get<std::int64_t>()};
    }
    if (kind == "file_started") {
        return FileStarted{j.at("file").get<std::string>(), j.at("address").get<std::uint64_t>(),
                           j.at("length").get<std::int64_t>(), j.at("flash_otp").get<bool>()};
    }
    if (kind == "file_ended") {
        const json& wire = j.at("wire_bytes");
        return FileEnded{j.at("ok").get<bool>(),
                         wire.is_null() ? std::nullopt : std::optional(wire.get<std::int64_t>())};
    }
    if (kind == "retry") {
        return Retry{j.at("what").get<std::string>()};
    }
    if (kind == "fact_learned") {
        const auto fact = fact_from_name(j.at("fact").get<std::string>());
        if (!fact) {
            return std::nullopt;
        }
        return FactLearned{*fact, j.at("value").get<std::string>()};
    }
    if (kind == "run_ended") {
        const auto result = result_from_name(j.at("result").get<std::string>());
        if (!result) {
            return std::nullopt;
        }
        // "run_log" came later within schema 1: an older writer's line has none.
        return RunEnded{*result, j.at("tool_code").get<std::string>(),
                        j.at("message").get<std::string>(), j.at("error_line").get<std::string>(),
                        j.value("run_log", std::string())};
    }
    return std::nullopt;
}

}  // namespace

const char* kind_name(const RunEvent& event) {
    return kKinds.at(event.index());
}

nlohmann::ordered_json to_json(const TimedEvent& timed) {
    ordered j = {{"schema", kSchema}, {"event", kind_name(timed.event)}, {"ms", timed.ms}};
    j.update(std::visit([](const auto& e) { return fields(e); }, timed.event));
    return j;
}

std::string to_line(const TimedEvent& timed) {
    // File names need not be UTF-8; such bytes are replaced rather than losing the event.
    return to_json(timed).dump(-1, ' ', false, ordered::error_handler_t::replace);
}

std::optional<TimedEvent> from_line(std::string_view line) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return std::nullopt;
    }
    try {
        if (j.at("schema").get<int>() != kSchema) {
            return std::nullopt;
        }
        auto event = parse_fields(j.at("event").get<std::string>(), j);
        if (!event) {
            return std::nullopt;
        }
        return TimedEvent{j.at("ms").get<std::int64_t>(), std::move(*event)};
    } catch (const json::exception&) {
        return std::nullopt;  // a field missing or of the wrong type
    }
}

}  // namespace event_json

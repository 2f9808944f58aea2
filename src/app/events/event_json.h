// The JSON form of the run events, one object per event ("schema": 1), as `LoomLine --events`
// writes them and LoomGang reads its boards' runs back. The layout is described in
// docs/events.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "loader/run_events.h"

namespace event_json {

inline constexpr int kSchema = 1;

// An event with its time stamp: milliseconds since the run started.
struct TimedEvent {
    std::int64_t ms = 0;
    run_events::RunEvent event;
};

// The event kind as written in "event": "phase_started", "bytes_done", "run_ended", ...
const char* kind_name(const run_events::RunEvent& event);

// The event object, its members in the order "schema", "event", "ms", then the fields.
nlohmann::ordered_json to_json(const TimedEvent& timed);
// One line of text (no line end) for the event.
std::string to_line(const TimedEvent& timed);

// The event of one line; nullopt for a line that is not a schema-1 event object, or an event
// of a kind or with a name this program does not know (a newer writer's).
std::optional<TimedEvent> from_line(std::string_view line);

}  // namespace event_json

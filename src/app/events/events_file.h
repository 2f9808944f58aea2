// EventsFile: the run observer behind `LoomLine --events FILE`: every event as one JSON line,
// written and flushed as it happens, to the file (created or truncated), a FIFO or a character
// device, or, for "-", to standard output. An event that cannot be written fails the run: a
// follower that misses the outcome must not take the run for a success.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "loader/run_events.h"

class EventsFile : public run_events::RunObserver {
  public:
    // Opens the destination; throws KorvError with the sentence when it is refused (a directory,
    // a FIFO nobody reads, ...) or cannot be opened.
    explicit EventsFile(const std::string& path);
    ~EventsFile() override;
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;

    void on_event(const run_events::RunEvent& event) override;

    // The sentence on the first event that could not be written; nullopt while all went out.
    const std::optional<std::string>& failure() const { return _failure; }

  private:
    std::string _path;
    int _fd = -1;
    std::chrono::steady_clock::time_point _start;
    std::optional<std::string> _failure;
};

// EventsFile: the run observer behind `LoomLine --events FILE`: every event as one JSON line,
// written and flushed as it happens, to the file (created or truncated) or, for "-", to standard
// output. A file that stops taking lines (a reader that went away) costs the run nothing.
#pragma once

#include <chrono>
#include <string>

#include "loader/run_events.h"

class EventsFile : public run_events::RunObserver {
  public:
    // Opens the destination; throws KorvError with the reason when it cannot be opened.
    explicit EventsFile(const std::string& path);
    ~EventsFile() override;
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;

    void on_event(const run_events::RunEvent& event) override;

  private:
    int _fd = -1;
    std::chrono::steady_clock::time_point _start;
};

// RunEnding: makes sure a program's run ends with exactly one RunEnded event. It passes every
// event on and notes the operation's own RunEnded; a run that ended without one (it failed, or
// had nothing to do, before an operation began) gets one from `finish`.
#pragma once

#include "core/run_trace.h"
#include "loader/run_events.h"

class RunEnding : public run_events::RunObserver {
  public:
    explicit RunEnding(run_events::RunObserver& next) : _next(next) {}

    void on_event(const run_events::RunEvent& event) override;
    std::string refusal() override { return _next.refusal(); }

    // For a run that ended with exit `status` and sent no RunEnded: sends one, its tool code and
    // last "Error:" line from `trace` (the program's trace of the whole run).
    void finish(int status, const korv_utils::RunTrace& trace);

  private:
    run_events::RunObserver& _next;
    bool _ended = false;
};

// RunRecord: the records' observer of one run. It gathers the facts and images from the run
// events, answers the duplicate check when the chip is known, and completes the run's row when
// the run ends.
//
// Fed from the one thread that runs the operation; it never calls back into the run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/run_store.h"
#include "loader/run_events.h"

class RecordsDb;

enum class OnDuplicate { warn, refuse, allow };

class RunRecord : public run_events::RunObserver {
  public:
    // `checks_duplicates`: the run programs the device, so an earlier successful write of it
    // is looked for.
    RunRecord(RecordsDb& db, long long run_id, OnDuplicate on_duplicate, bool checks_duplicates);

    void on_event(const run_events::RunEvent& event) override;
    std::string refusal() override;

    // Completes the row when the run ended without its last event (it failed before the
    // driver ran): the result from `ok` and `message`. Returns "" or, when the row could not be
    // written (now or at the run's end), why.
    std::string finish(bool ok, const std::string& message);

  private:
    void write(run_events::Result result, const std::string& tool_code, const std::string& message);
    std::optional<std::string> fact(run_events::Fact fact) const;

    RecordsDb& _db;
    long long _run_id;
    OnDuplicate _on_duplicate;
    bool _checks_duplicates;
    std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
    std::map<run_events::Fact, std::string> _facts;
    std::vector<RunFile> _files;
    bool _written = false;
    std::string _error;
};

// "run 12 at station A on 2026-12-15T20:55:53.123Z, images 0x10000 fw.bin": an earlier run as
// the duplicate check names it.
std::string describe_previous_run(const PreviousRun& run);

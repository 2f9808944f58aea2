// RunRecord: the records' observer of one run. It gathers the facts and images from the run
// events, answers the duplicate check when the chip is known, and completes the run's row when
// the run ends.
//
// Fed from the one thread that runs the operation; it never calls back into the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/run_store.h"
#include "loader/run_events.h"

class RecordsDb;

enum class OnDuplicate { warn, refuse, allow };

// How a run's record ended up.
struct RecordOutcome {
    // Why the row could not be completed; "" when it was.
    std::string error;
    // The journal that holds the record instead (see run_journal.h), when it could be kept.
    std::optional<std::filesystem::path> journal;
    // Why the record could not be kept in a journal either ("" when it was, or was not needed).
    std::string journal_error;
};

class RunRecord : public run_events::RunObserver {
  public:
    // `checks_duplicates`: the run programs the device, so an earlier successful write of it
    // is looked for.
    RunRecord(RecordsDb& db, long long run_id, OnDuplicate on_duplicate, bool checks_duplicates);

    void on_event(const run_events::RunEvent& event) override;
    std::string refusal() override;

    // Where the completed record goes when the records do not take it: `keep` writes it to a
    // journal and returns its path, or throws. Without it such a record is lost (an error).
    void keep_unwritten_with(std::function<std::filesystem::path(const RunFinish&)> keep) {
        _keep = std::move(keep);
    }

    // Completes the row when the run ended without its last event (it failed before the
    // driver ran): the result from `ok` and `message`, stopped when a stop was asked for. Says how
    // the record, written now or at the run's end, ended up.
    RecordOutcome finish(bool ok, const std::string& message);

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
    std::function<std::filesystem::path(const RunFinish&)> _keep;
    RecordOutcome _outcome;
};

// "run 12 at station A on 2026-12-15T20:55:53.123Z, images 0x10000 fw.bin": an earlier run as
// the duplicate check names it.
std::string describe_previous_run(const PreviousRun& run);

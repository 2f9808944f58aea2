// The records' run observer.
#include "app/records/run_record.h"

#include <fmt/format.h>

#include "app/records/records_db.h"
#include "core/korv_crypto.h"
#include "core/korv_log.h"
#include "core/run_stop.h"

// Collects what a run reports about itself and completes its row once. on_event() gathers facts
// and files until the end event calls write(); finish() does so only when no such event came, and
// either way returns the stored outcome. In between, refusal() looks for an earlier success of the
// same device, and the text built here describes that run to the user.
std::string describe_previous_run(const PreviousRun& run) {
    std::string images;
    for (const auto& file : run.files) {
        // Files at 0 and 0x1F000 give "0x0 boot.bin, 0x1f000 app.bin".
        images += fmt::format("{}0x{:x} {}", images.empty() ? "" : ", ", file.address, file.name);
    }
    return fmt::format("run {} at station {} on {}, images {}", run.id, run.station, run.started_at,
                       images.empty() ? "none" : images);
}

RunRecord::RunRecord(RecordsDb& db, long long run_id, OnDuplicate on_duplicate,
                     bool checks_duplicates)
    : _db(db),
      _run_id(run_id),
      _on_duplicate(on_duplicate),
      _checks_duplicates(checks_duplicates) {}

void RunRecord::on_event(const run_events::RunEvent& event) {
    using namespace run_events;
    if (const auto* learned = std::get_if<FactLearned>(&event)) {
        // A fact reported again replaces the earlier value.
        _facts[learned->fact] = learned->value;
    } else if (const auto* file = std::get_if<FileStarted>(&event)) {
        // The hash is taken when the file starts, so the record describes the contents as they
        // were then, not at the end of the run.
        _files.push_back({file->address, file->length,
                          korv_utils::file_sha256(file->file, file->length), file->file});
    } else if (const auto* ended = std::get_if<RunEnded>(&event)) {
        // The "Error:" line names the cause where the message is the error code store's text.
        write(ended->result, ended->tool_code,
              ended->error_line.empty() ? ended->message : ended->error_line);
    }
}

// An empty text lets the run go on. The lookup uses the chip id and MAC learned so far, so it must
// be asked after those events.
std::string RunRecord::refusal() {
    if (!_checks_duplicates || _on_duplicate == OnDuplicate::allow) {
        return "";
    }
    std::optional<PreviousRun> previous;
    try {
        previous = previous_success(_db, fact(run_events::Fact::chip_id),
                                    fact(run_events::Fact::mac), _run_id);
    } catch (const std::exception& e) {
        // The duplicate check is part of the record: a run that cannot make it does not go on.
        return "the records cannot be read for the duplicate check: " + std::string(e.what());
    }
    if (!previous) {
        return "";
    }
    if (_on_duplicate == OnDuplicate::refuse) {
        return "this device was programmed before (" + describe_previous_run(*previous) +
               "); --on-duplicate refuse";
    }
    korv_utils::printf("Warning: this device was programmed before: ",
                       describe_previous_run(*previous));
    return "";
}

RecordOutcome RunRecord::finish(bool ok, const std::string& message) {
    if (!_written) {
        using run_events::Result;
        // A stop wins over the outcome, as in run_ended: what it cut short names no code.
        const Result result = korv_utils::stop_signal() != 0 ? Result::stopped
                              : ok                           ? Result::success
                                                             : Result::failure;
        // Only a failure gets a code; an empty one is left out of the row by write().
        write(result, result == Result::failure ? "FFFF" : "", message);
    }
    return _outcome;
}

void RunRecord::write(run_events::Result result, const std::string& tool_code,
                      const std::string& message) {
    using run_events::Fact;
    // Set before the attempt, so that finish() after a failed write reports the stored error
    // instead of writing a second time.
    _written = true;
    RunFinish finish;
    finish.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - _start)
                             .count();
    finish.interface = fact(Fact::interface);
    finish.port = fact(Fact::port);
    finish.chip_type = fact(Fact::chip_type);
    finish.chip_id = fact(Fact::chip_id);
    finish.mac = fact(Fact::mac);
    finish.jedec_id = fact(Fact::jedec_id);
    finish.result = run_events::result_name(result);
    if (!tool_code.empty()) {
        finish.tool_code = tool_code;
    }
    if (!message.empty()) {
        finish.message = message;
    }
    finish.files = _files;
    // On success the outcome keeps its empty error, which is how the session recognises a stored
    // record.
    try {
        finish_run(_db, _run_id, finish);
        return;
    } catch (const std::exception& e) {
        _outcome.error = "the run could not be recorded in " + _db.shown() + ": " + e.what();
    }
    // Kept at once, not at the program's end: the journal is the record of a programmed board.
    if (!_keep) {
        return;
    }
    // A failure to keep the journal is noted beside the first error, not thrown, so both causes
    // reach the user.
    try {
        _outcome.journal = _keep(finish);
    } catch (const std::exception& e) {
        _outcome.journal_error = e.what();
    }
}

// A fact that was never reported becomes an empty optional, distinct from one reported as an empty
// text.
std::optional<std::string> RunRecord::fact(run_events::Fact fact) const {
    const auto it = _facts.find(fact);
    return it == _facts.end() ? std::nullopt : std::optional<std::string>(it->second);
}

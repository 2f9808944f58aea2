// The records of a LoomLine run.
#include "app/records/records_session.h"

#include <unistd.h>

#include "app/records/journal_replay.h"
#include "app/records/records_db.h"
#include "app/records/run_journal.h"
#include "app/records/run_owner.h"
#include "app/records/run_store.h"
#include "app/records/serial_store.h"
#include "core/config.h"
#include "core/korv_log.h"
#include "core/process_runner.h"
#include "core/text_util.h"

namespace {

// Carries the records of one run from the parsed options to the completed row. open() connects and
// settles what earlier runs left behind, start() commits the new row and builds the RunRecord,
// on_event() and refusal() pass through to that record, and finish() turns its outcome into
// messages and a success flag. An empty _db means recording is off and an empty _record means
// there is no row to complete; the later calls then succeed without doing anything.
OnDuplicate on_duplicate(const std::string& text) {
    return text == "refuse"  ? OnDuplicate::refuse
           : text == "allow" ? OnDuplicate::allow
                             : OnDuplicate::warn;
}

// Lets an empty setting reach the row as "not known" instead of as an empty text.
std::optional<std::string> non_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

RecordsSession::RecordsSession(std::string program) : _program(std::move(program)) {}
RecordsSession::~RecordsSession() = default;

bool RecordsSession::open(const RecordsArgs& args) {
    _args = args;
    const std::string option = db_option_or_environment(args.db);
    const auto target = db_target_or_default(option);
    if (!target) {
        korv_utils::printf("Error: --db takes none, sqlite:PATH or a postgresql:// URL, not ",
                           without_password(option));
        return false;
    }
    // Returning true with _db still empty is what switches recording off for the rest of the
    // session. A serial number cannot be handed out without the records, so that combination is an
    // error.
    if (target->kind == DbTarget::Kind::none) {
        if (args.serial_at) {
            korv_utils::printf("Error: --serial-at needs the records (not --db none)");
            return false;
        }
        return true;
    }
    _host = host_name();
    _machine_id = machine_id();
    _station = args.station.value_or(_host);
    try {
        _db = RecordsDb::open(*target);
        // Before the sweep: a run whose record waits in a journal is finished, not unfinished.
        for (const auto& line : replay_journals(*_db, journal_folder()).lines) {
            korv_utils::printf(line);
        }
        // A count of 0 prints nothing. run_owner_alive is handed in so that a row whose program is
        // still at work on this host can be told from an abandoned one.
        if (const int closed = close_unfinished_runs(*_db, _machine_id, _host, run_owner_alive)) {
            korv_utils::printf("Records: ", closed,
                               " unfinished run(s) of this host marked as stopped");
        }
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        _db.reset();
        return false;
    }
    return true;
}

bool RecordsSession::start(RunConfig& config, const std::string& operation) {
    if (!_db) {
        return true;
    }
    // Checked before the insert, so that a misused option leaves no row behind.
    if (_args.serial_at && operation != "write") {
        korv_utils::printf("Error: --serial-at needs a write");
        return false;
    }
    RunStart start;
    _started_at = utc_now_text();
    start.started_at = _started_at;
    start.station = _station;
    start.program = _program;
    start.loom_version = config::version();
    start.operation = operation;
    start.interface = non_empty(korv_utils::to_lower(config.param.interface_type));
    start.port = config.param.comport_uart;
    start.chip_type = non_empty(config.param.chip_type);
    start.report_path = _report_path;
    start.host = _host;
    start.machine_id = _machine_id;
    start.pid = ::getpid();
    // Without a start time, run_owner_alive() has to judge this row by the process id alone, which
    // a later process may reuse.
    if (const auto own = process_stat(::getpid())) {
        start.process_start = own->start_time;
    }
    try {
        // The row and its serial number in one transaction.
        WriteTransaction transaction(*_db);
        // The row comes first because the serial number is allocated to its run id. If either step
        // throws, commit() is not reached.
        _run_id = insert_run(*_db, start);
        if (_args.serial_at) {
            // Reading product without a check relies on the parser, which rejects --serial-at
            // without --product.
            _serial = allocate_serial(*_db, *_args.product,
                                      static_cast<std::uint32_t>(_args.serial_start.value_or(1)),
                                      _run_id);
        }
        transaction.commit();
    } catch (const std::exception& e) {
        korv_utils::printf("Error: the run cannot be recorded in ", _db->shown(), ": ", e.what());
        return false;
    }
    korv_utils::printf("Records: run ", _run_id, " in ", _db->shown());
    _record = std::make_unique<RunRecord>(*_db, _run_id, on_duplicate(_args.on_duplicate),
                                          operation == "write");
    // Set before the serial image is tried, since a failure there already completes the record and
    // may need the journal. The callback captures this session, which must stay in place while the
    // record lives.
    _record->keep_unwritten_with(
        [this](const RunFinish& finish) { return keep_in_journal(finish); });
    // The row is committed by now, so a failed image must complete it as a run that did not
    // succeed; otherwise it would stay "running".
    if (_serial && !add_serial_image(config)) {
        finish(false, "the serial record could not be written");
        return false;
    }
    return true;
}

bool RecordsSession::add_serial_image(RunConfig& config) {
    try {
        // Held in a member, not a local, because the run's file list receives only the path and
        // the image is read after this function returns.
        _serial_dir = std::make_unique<SerialImageDir>();
        const auto path = _serial_dir->write(*_serial);
        config.files.push_back({"serial", *_args.serial_at, path.string(), std::nullopt});
    } catch (const std::exception& e) {
        korv_utils::printf("Error: the serial record cannot be written: ", e.what());
        return false;
    }
    korv_utils::printf("Serial number ", *_serial, " of ", *_args.product, " at ",
                       *_args.serial_at);
    return true;
}

void RecordsSession::on_event(const run_events::RunEvent& event) {
    if (_record) {
        _record->on_event(event);
    }
}

std::string RecordsSession::refusal() {
    return _record ? _record->refusal() : std::string();
}

// Called from RunRecord::write() when the row could not be completed. An exception thrown here is
// caught there and becomes the outcome's journal_error.
std::filesystem::path RecordsSession::keep_in_journal(const RunFinish& finish) const {
    RunJournal journal;
    journal.records_id = _db->identity();
    journal.records_shown = _db->shown();
    journal.run_id = _run_id;
    journal.started_at = _started_at;
    journal.machine_id = _machine_id;
    journal.pid = ::getpid();
    journal.finish = finish;
    if (_serial) {
        journal.serial = RunJournal::Serial{*_args.product, *_serial};
    }
    return write_journal(journal_folder(), journal);
}

bool RecordsSession::finish(bool ok, const std::string& message) {
    if (!_record) {
        return true;
    }
    const RecordOutcome outcome = _record->finish(ok, message);
    // The outcome is already copied out. Dropping the record makes later events do nothing and a
    // second finish() return true.
    _record.reset();
    if (outcome.error.empty()) {
        return true;
    }
    // An error with a journal is only a warning, and the call still returns true; an error without
    // one means the run is recorded nowhere.
    if (!outcome.journal) {
        korv_utils::printf("Error: ", outcome.error,
                           outcome.journal_error.empty()
                               ? std::string()
                               : "; nor can it be kept: " + outcome.journal_error);
        return false;
    }
    // The board is what the run made it; the exit status says so, and this line says where its
    // record is until the records take it.
    korv_utils::printf("Warning: ", outcome.error);
    korv_utils::printf("Record pending: run ", _run_id, " is kept in ", outcome.journal->string(),
                       " and goes to the records when a Loom program next reaches them");
    return true;
}

// The driver's run events and the byte count of a data phase.
#include "loader/run_reporter.h"

#include <utility>

using namespace run_events;

void RunReporter::send(const RunEvent& event) const {
    if (_observer) {
        _observer->on_event(event);
    }
}

void RunReporter::fact(Fact fact, const std::string& value) const {
    send(FactLearned{fact, value});
}

void RunReporter::phase_started(Phase phase) const {
    send(PhaseStarted{phase});
}

void RunReporter::phase_ended(Phase phase, bool ok) const {
    send(PhaseEnded{phase, ok});
}

void RunReporter::retry(const std::string& what) const {
    send(Retry{what});
}

std::string RunReporter::refusal() const {
    return _observer ? _observer->refusal() : std::string();
}

// Starting a phase is also the success report of the one before it, so a caller whose phase failed
// must call close_phase(false) before it opens another.
void RunReporter::open_phase(Phase phase) {
    if (_open == phase) {
        return;
    }
    close_phase(true);
    _open = phase;
    phase_started(phase);
}

void RunReporter::close_phase(bool ok) {
    if (_open) {
        // The exchange empties _open as it reads it, so a second close sends nothing.
        phase_ended(*std::exchange(_open, std::nullopt), ok);
    }
}

void RunReporter::bring_up_started() {
    open_phase(Phase::handshake);
}

void RunReporter::loader_started() {
    open_phase(Phase::loader_load);
}

void RunReporter::bring_up_ended(bool ok) {
    if (ok) {
        // Covers a link that never called loader_started(); if loader_load is open already this
        // does nothing. On failure no phase is opened, and the one that was running is ended as
        // not ok.
        open_phase(Phase::loader_load);
    }
    close_phase(ok);
}

void RunReporter::begin_bytes(Phase phase, std::int64_t total) {
    _bytes_phase = phase;
    _total = total;
    _files_done = 0;
    // Below zero, so that a first count of 0 still passes the test in count() and is sent.
    _reported = -1;
}

void RunReporter::file_started(FileStarted file) {
    _file_length = file.length;
    _pieces_done = 0;
    _piece_length = 0;
    _wire_bytes.reset();
    send(std::move(file));
}

void RunReporter::piece_started(std::int64_t image_length) {
    _piece_length = image_length;
}

// Scales stream bytes to image bytes: for a piece of 1000 image bytes sent as a 400-byte stream,
// 100 bytes sent count as 250. The product is taken in 128 bits so that it cannot overflow before
// the division.
void RunReporter::piece_progress(std::int64_t sent, std::int64_t stream_length) {
    if (stream_length <= 0) {
        return;
    }
    // Whole numbers: the last chunk of the last file lands exactly on the total.
    const auto in_piece =
        static_cast<std::int64_t>(static_cast<__int128>(_piece_length) * sent / stream_length);
    count(_files_done + _pieces_done + in_piece);
}

void RunReporter::piece_ended(std::int64_t stream_length) {
    _pieces_done += _piece_length;
    _piece_length = 0;
    _wire_bytes = _wire_bytes.value_or(0) + stream_length;
}

void RunReporter::file_ended(bool ok) {
    if (ok) {
        _files_done += _file_length;
        // Brings the count to the file's end even if no piece reported progress.
        count(_files_done);
    }
    send(FileEnded{ok, std::exchange(_wire_bytes, std::nullopt)});
}

void RunReporter::bytes(Phase phase, std::int64_t done, std::int64_t total) {
    if (phase != _bytes_phase || total != _total) {
        begin_bytes(phase, total);
    }
    count(done);
}

void RunReporter::count(std::int64_t done) {
    // Repeated or lower counts are dropped, which keeps BytesDone rising within a phase.
    if (done > _reported) {
        _reported = done;
        send(BytesDone{_bytes_phase, done, _total});
    }
}

PhaseScope::PhaseScope(const RunReporter& events, Phase phase) : _events(events), _phase(phase) {
    _events.phase_started(_phase);
}

PhaseScope::~PhaseScope() {
    // Does nothing after an explicit end(); an early return or an exception ends the phase as
    // failed.
    end(false);
}

bool PhaseScope::end(bool ok) {
    if (_open) {
        _open = false;
        _events.phase_ended(_phase, ok);
    }
    return ok;
}

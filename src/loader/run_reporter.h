// RunReporter: the driver's side of the run events. It hands the events of the steps to the
// run's observer (none: every call does nothing) and keeps the byte count of the phase that
// moves data, so that BytesDone counts the phase's image bytes over all its files whatever went
// over the line for them (an xz stream, the pieces between skip ranges).
//
// Used by the one thread that runs the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "loader/run_events.h"

class RunReporter {
  public:
    void attach(run_events::RunObserver* observer) { _observer = observer; }

    // (Not "emit": Qt takes that word for a macro.)
    void send(const run_events::RunEvent& event) const;
    void fact(run_events::Fact fact, const std::string& value) const;
    void phase_started(run_events::Phase phase) const;
    void phase_ended(run_events::Phase phase, bool ok) const;
    void retry(const std::string& what) const;
    // The observer's refusal of the run ("" without an observer).
    std::string refusal() const;

    // ---- A phase that spans several operations ---------------------------------------------
    // Starts `phase`, after ending the one still open (ok); nothing when `phase` is open already.
    void open_phase(run_events::Phase phase);
    // Ends the open phase, if any, with `ok`.
    void close_phase(bool ok);

    // ---- Bringing the flash loader up -----------------------------------------------------
    // The handshake phase starts; the loader_load phase follows it when the loader's first
    // bytes go out (or, where the link reports none, when the bring-up ends well).
    void bring_up_started();
    void loader_started();
    void bring_up_ended(bool ok);

    // ---- Bytes of a phase -----------------------------------------------------------------
    // The phase moves `total` image bytes from here on, over files that follow.
    void begin_bytes(run_events::Phase phase, std::int64_t total);
    void file_started(run_events::FileStarted file);
    // A piece of the current file, `image_length` bytes of it, goes out as a stream: `sent` of
    // `stream_length` bytes are through. A file without pieces is one piece.
    void piece_started(std::int64_t image_length);
    void piece_progress(std::int64_t sent, std::int64_t stream_length);
    void piece_ended(std::int64_t stream_length);
    // The file is done; on success its whole length counts as done.
    void file_ended(bool ok);
    // Progress of a phase that has no files (a read, an efuse write).
    void bytes(run_events::Phase phase, std::int64_t done, std::int64_t total);

  private:
    void count(std::int64_t done);

    run_events::RunObserver* _observer = nullptr;
    std::optional<run_events::Phase> _open;
    run_events::Phase _bytes_phase = run_events::Phase::write;
    std::int64_t _total = 0;
    std::int64_t _files_done = 0;   // bytes of the files before the current one
    std::int64_t _file_length = 0;  // of the current file
    std::int64_t _pieces_done = 0;  // image bytes of the current file's finished pieces
    std::int64_t _piece_length = 0;
    std::optional<std::int64_t> _wire_bytes;
    std::int64_t _reported = -1;  // the last BytesDone of the phase
};

// A phase from its start to the end of the scope: ended "not ok" unless end(true) came first.
class [[nodiscard]] PhaseScope {
  public:
    PhaseScope(const RunReporter& events, run_events::Phase phase);
    ~PhaseScope();
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

    // Ends the phase with `ok` (once); returns `ok`.
    bool end(bool ok);

  private:
    const RunReporter& _events;
    run_events::Phase _phase;
    bool _open = true;
};

// The loader session: everything one run's command exchange with the flash loader needs, owned in
// one place. It holds the link (serial or probe, reached through LoaderLink and ChipLink only),
// the retry rule, whether a handshake is due, the receive time-outs and the loader's line speed.
// The driver creates the link in step 1 and hands the session to the flash, efuse and OTP
// operations, which talk to the chip only through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/clock.h"
#include "link/chip_link.h"
#include "loader/loader_link.h"
#include "loader/run_reporter.h"

class LoaderSession;

// Sets the link's receive time-out for a scope and restores the one before on every way out.
// Without a value it only guards: whatever the scope sets is undone at its end.
class [[nodiscard]] ScopedTimeout {
  public:
    explicit ScopedTimeout(LoaderSession& session);
    ScopedTimeout(LoaderSession& session, double seconds);
    ~ScopedTimeout();
    ScopedTimeout(const ScopedTimeout&) = delete;
    ScopedTimeout& operator=(const ScopedTimeout&) = delete;

    void set(double seconds);

  private:
    ChipLink* _link;
    double _previous = 0;
};

class LoaderSession {
  public:
    explicit LoaderSession(Clock& clock) : _clock(clock) {}

    // ---- The link -------------------------------------------------------------------------
    void attach(std::unique_ptr<LoaderLink> link, LinkTarget target);
    bool is_open() const { return _link != nullptr; }
    ChipLink& link() { return _link->link(); }
    LoaderLink& loader_link() { return *_link; }
    // Closes the link; failures are logged, never thrown.
    void close();
    Clock& clock() { return _clock; }
    // Milliseconds since `start_us` on the session's clock, rounded to three decimal places.
    double elapsed_ms(std::int64_t start_us);

    // ---- Command exchange -----------------------------------------------------------------
    // One frame out, one acknowledgement or response back, by the answer kind of `name`.
    LinkResponse process_one_cmd(const std::string& name, std::uint8_t id, const Bytes& payload);
    // One send of a command of the table by its name, no retries.
    LinkResponse send_cmd(const std::string& name, const Bytes& payload);
    // The retry rule: at most retry_limit() + extra_retries resends, each after "Retry". The last
    // status is returned; the caller records its own code on failure.
    LinkResponse process_cmd_with_retry(const std::string& name, const Bytes& payload,
                                        int extra_retries = 0);
    // The same for a command ID sent under the answer kind of another name.
    LinkResponse process_cmd_with_retry(const std::string& name, std::uint8_t id,
                                        const Bytes& payload, int extra_retries = 0);
    int retry_limit() const { return _checksum_err_retry_limit; }
    // Every retry starts here: logs "Retry" (and reports the retry of `what`, the command or
    // read repeated) and drops what an earlier try left on the link, so
    // that one late answer costs one retry instead of shifting every answer after it.
    void prepare_retry(const std::string& what);
    void set_retry_limit(int limit) { _checksum_err_retry_limit = limit; }

    // ---- Handshake ------------------------------------------------------------------------
    // Synchronises with the flash loader (code 0001 on failure); clears the handshake flag.
    bool _handshake();
    // When `asked`: logs `text` and hand-shakes, and logs "Handshake failed" when that fails.
    bool handshake_or_report(bool asked, const std::string& text);
    // When a handshake is due: logs `text` and hand-shakes.
    bool ensure_handshake(const std::string& text);
    // When `asked`: logs `text` and hand-shakes.
    bool handshake_if(bool asked, const std::string& text);
    bool need_handshake() const { return _need_handshake; }
    // After an operation that the loader answered: the next one needs no handshake.
    void handshake_done() { _need_handshake = false; }
    // The ISP handshake time-out the loader handshakes take on this chip (0: none).
    void set_handshake_isp(bool isp_mode_sign, double isp_time) {
        _isp_mode_sign = isp_mode_sign;
        _isp_time = isp_time;
    }

    // ---- Run events -----------------------------------------------------------------------
    // The run's events; every part of the run reaches them through the session.
    RunReporter& events() { return _events; }

    // ---- Time-outs and speed --------------------------------------------------------------
    double default_timeout() const { return _default_timeout; }
    void set_default_timeout(double seconds) { _default_timeout = seconds; }
    // Puts the link to the default receive time-out (once the flash loader runs).
    void use_default_timeout();
    // The loader now listens at `speed` (after clk_set): the link follows, then drops what came
    // at the old speed.
    void switch_speed(std::uint32_t speed);

  private:
    Clock& _clock;
    std::unique_ptr<LoaderLink> _link;
    LinkTarget _target;
    int _checksum_err_retry_limit = 0;
    bool _need_handshake = true;
    bool _isp_mode_sign = false;
    double _isp_time = 0;
    double _default_timeout = 2.0;
    std::optional<std::uint32_t> _switched_speed;
    RunReporter _events;
};

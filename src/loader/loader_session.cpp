// The loader session: link ownership, handshakes, time-outs and the loader's line speed.
#include "loader/loader_session.h"

#include "core/korv_utils.h"
#include "loader/loader_util.h"

namespace ku = korv_utils;

// Keeps the link's time-out, handshake state and line speed consistent while a run talks to the
// flash loader. Handshakes funnel into one routine that picks the speed, and a speed switch is
// remembered so that later handshakes use it. A link must be attached before anything but close()
// or is_open() touches it, and a ScopedTimeout must not outlive the link it was made on.
ScopedTimeout::ScopedTimeout(LoaderSession& session)
    : _link(&session.link()), _previous(_link->get_timeout()) {}

// Delegating first saves the old time-out before set() changes it.
ScopedTimeout::ScopedTimeout(LoaderSession& session, double seconds) : ScopedTimeout(session) {
    set(seconds);
}

ScopedTimeout::~ScopedTimeout() {
    _link->set_timeout(_previous);
}

void ScopedTimeout::set(double seconds) {
    _link->set_timeout(seconds);
}

void LoaderSession::attach(std::unique_ptr<LoaderLink> link, LinkTarget target) {
    _link = std::move(link);
    _target = std::move(target);
    // A newly attached link starts again at the target's boot speed, so a switch made on the
    // previous link must not carry over.
    _switched_speed.reset();
}

void LoaderSession::close() {
    if (!_link) {
        return;
    }
    try {
        link().close();
    } catch (const std::exception& e) {
        ku::printf("Error: ", e.what());
    }
}

bool LoaderSession::_handshake() {
    // After clk_set the loader listens only at its new speed.
    LinkStatus result = _link->handshake(_target, _switched_speed.value_or(_target.boot_speed),
                                         _isp_mode_sign, _isp_time);
    // On failure the handshake flag is left as it was, so a handshake that was due stays due.
    if (!result.is_ok()) {
        loader::print_error_code(ToolCode::EflashLoaderHandshakeFail);
        return false;
    }
    _need_handshake = false;
    return true;
}

bool LoaderSession::handshake_if(bool asked, const std::string& text) {
    // True also means that no handshake was wanted, so callers can treat false purely as a failed
    // one.
    if (!asked) {
        return true;
    }
    ku::printf(text);
    return _handshake();
}

bool LoaderSession::handshake_or_report(bool asked, const std::string& text) {
    if (handshake_if(asked, text)) {
        return true;
    }
    ku::printf("Handshake failed");
    return false;
}

bool LoaderSession::ensure_handshake(const std::string& text) {
    return handshake_if(_need_handshake, text);
}

void LoaderSession::prepare_retry(const std::string& what) {
    ku::printf("Retry");
    _events.retry(what);
    link().discard_late_answer();
}

void LoaderSession::use_default_timeout() {
    link().set_timeout(_default_timeout);
}

void LoaderSession::switch_speed(std::uint32_t speed) {
    // Stored first, so that every later handshake uses this speed instead of the boot speed.
    _switched_speed = speed;
    link().repeat_init(_target.open_params(speed));
    link().clear_buf();
    _clock.sleep_ms(10);
}

double LoaderSession::elapsed_ms(std::int64_t start_us) {
    return loader::elapsed_ms(_clock, start_us);
}

// Frame assembly, answer scheduling, faults and probe memory access of the simulated chip.
#include "sim/sim_chip.h"

#include <algorithm>
#include <utility>

#include "core/korv_error.h"
#include "sim/boot2_isp.h"
#include "sim/boot_rom.h"
#include "sim/flash_loader.h"

namespace korvsim {

namespace {

// Turns host bytes and probe memory writes into command frames, hands them to the handler of the
// current mode and delivers the replies at their due time. Serial bytes pass from feed through
// take_input and dispatch to emit, which queues answers in _outbox; poll releases those that are
// due. Probe requests enter through memory_write and serve_mailbox, share dispatch, and are
// answered in simulated RAM. Nothing runs in the background: the caller must keep calling feed or
// poll, and next_due_us tells it when.
constexpr std::uint8_t kSyncByte = 0x55;
// A new run of sync bytes after this much quiet is a new handshake and is answered again.
constexpr std::int64_t kSyncGapUs = 50'000;
constexpr std::uint32_t kPage = 4096;
// Stored low byte first, the word reads H, R, D, Y in RAM; a probe writes it to hand over a
// request.
constexpr std::uint32_t kHrdy = 0x59445248;
// Reads S, A, C, K in RAM and replaces the request word once the reply block is in place.
constexpr std::uint32_t kSack = 0x4B434153;

// The payload length is in bytes 2 and 3, low byte first: 0x08, 0x01 means 264 bytes plus the
// frame header. The caller must make sure that the header is complete.
std::size_t frame_size_of(const Bytes& frame) {
    return kFrameHeaderLen + (frame[2] | (static_cast<std::size_t>(frame[3]) << 8));
}

}  // namespace

SimChip::SimChip(ChipConfig config, Clock& clock)
    : _config(std::move(config)),
      _traits(find_chip_traits(_config.chip)),
      _clock(clock),
      _efuse(_config.efuse, _config.mac),
      _frame_timeout_ms(_config.frame_timeout_ms) {
    // Must come before validate_settings, which reads through _traits.
    if (_traits == nullptr) {
        throw KorvError("unknown chip type " + _config.chip);
    }
    if (_config.revision != "a0" && _config.revision != "a1") {
        throw KorvError("chip revision must be a0 or a1");
    }
    if (_config.flash2 && !_traits->has_second_flash) {
        throw KorvError("only the kr530 family carries a second flash");
    }
    validate_settings();
    if (!_config.security.aes_key.empty()) {
        AesCbc check(_config.security.aes_key, Bytes(16, 0), false);
    }
    _flash = std::make_unique<SimFlash>(_config.flash);
    if (_config.flash2) {
        _flash2 = std::make_unique<SimFlash>(*_config.flash2);
    }
    _rom = std::make_unique<BootRom>(*this);
    _loader = std::make_unique<FlashLoader>(*this);
    _boot2 = std::make_unique<Boot2Isp>(*this);
    // Kept for the chip's lifetime as the start mode that a plain reset returns to;
    // reset_to_boot_rom overrides it for one restart.
    _boot_pin_high = !_config.firmware_isp && !_config.usb_bridge;
    _mode = _boot_pin_high ? Mode::boot_rom : Mode::firmware;
}

SimChip::~SimChip() = default;

void SimChip::validate_settings() const {
    const SecurityConfig& security = _config.security;
    bool wide_sign = _traits->efuse_crc_on_a1;  // kr530mx, kr532rt: sign type 2 is 384-bit
    if (security.sign_type < 0 || security.sign_type > 3 ||
        (wide_sign && security.sign_type == 2)) {
        throw KorvError("sign type must be 0 to 3 (2, the 384-bit variant, is not simulated)");
    }
    if (security.encrypt_type < 0 || security.encrypt_type > 3) {
        throw KorvError("encrypt type must be 0 to 3");
    }
    if (security.encrypt_type != 0 && security.aes_key.empty()) {
        throw KorvError("an encrypting chip needs its AES key");
    }
    if (_config.mac.size() < _traits->mac_len) {
        throw KorvError("the MAC address of " + _config.chip + " has " +
                        std::to_string(_traits->mac_len) + " bytes");
    }
    if (_config.efuse.size() > kEfuseSize) {
        throw KorvError("the efuse holds 512 bytes");
    }
    if (_config.max_payload && *_config.max_payload < kFrameAddressLen) {
        throw KorvError("the longest payload must leave room for an address");
    }
}

// The mailbox limit wins while serve_mailbox runs a handler, even over a configured max_payload.
std::uint32_t SimChip::payload_limit() const {
    if (_serving_mailbox) {
        return kMailboxFrame - kFrameHeaderLen;
    }
    return _config.max_payload.value_or(_traits->loader_frame - kFrameHeaderLen);
}

// Falls back to the first flash for any bank other than 1, and for bank 1 when there is no second
// flash.
SimFlash& SimChip::flash(int bank) {
    return bank == 1 && _flash2 ? *_flash2 : *_flash;
}

void SimChip::reset() {
    restart(_boot_pin_high);
}

void SimChip::reset_to_boot_rom() {
    // Released first, since take_input throws away all input while the chip is held in reset.
    _core.held_in_reset = false;
    restart(true);
    log_event({false, "restart_boot_rom", {}, true});
}

void SimChip::drive_reset_pin(bool high) {
    if (!high) {
        _core.held_in_reset = true;
        _input.clear();
    } else if (std::exchange(_core.held_in_reset, false)) {
        // The exchange tests and clears the flag in one step, so a high level restarts the chip
        // only after a low one; driving the pin high again does nothing.
        reset();
    }
}

// Drops everything in flight: partial input, queued answers, gathered mailbox frames and a pending
// mailbox reply. Without this, answers of the previous run would reach the host after the restart.
// The RAM pages and the flash objects are not replaced here.
void SimChip::restart(bool boot_rom) {
    _mode = boot_rom ? Mode::boot_rom : Mode::firmware;
    _uart_baud = 0;
    _frame_timeout_ms = _config.frame_timeout_ms;
    _rom->reset();
    _boot2->restart();
    _loader = std::make_unique<FlashLoader>(*this);
    _input.clear();
    _outbox.clear();
    _busy_until_us = 0;
    // A negative time means no sync seen yet, so the first run after a restart is answered
    // whatever the time.
    _last_sync_us = -1;
    for (Bytes& frame : _mailbox_frames) {
        frame.clear();
    }
    _core.pending_mailbox = -1;
    _mailbox_reply.reset();
}

// Zero keeps the current timeout. A new value lasts until a restart or the next start of the flash
// loader.
void SimChip::set_frame_timeout_ms(std::uint32_t ms) {
    if (ms != 0) {
        _frame_timeout_ms = ms;
    }
}

// Starts with a fresh loader object, but leaves _input and _outbox alone: answers already queued
// still go out, and bytes already received are read by the loader.
void SimChip::enter_flash_loader() {
    _mode = Mode::flash_loader;
    _frame_timeout_ms = _config.frame_timeout_ms;
    _loader = std::make_unique<FlashLoader>(*this);
}

void SimChip::enter(Mode mode) {
    // The loader needs its fresh state and timeout, so setting the mode alone would not be enough.
    if (mode == Mode::flash_loader) {
        enter_flash_loader();
    } else {
        _mode = mode;
    }
}

Bytes SimChip::boot_info() const {
    return _rom->boot_info();
}

void SimChip::announce(const std::string& name, Bytes text, std::int64_t delay_us) {
    emit(name, bytes_reply(std::move(text)), delay_us);
}

void SimChip::log_event(const FrameEvent& event) {
    if (_observer) {
        _observer(event);
    }
}

bool SimChip::boot2_has_line() const {
    return _mode == Mode::firmware || _mode == Mode::isp_wait;
}

// Half a frame, or not even its length yet: wait for the rest, but not for ever.
void SimChip::drop_stale_input() {
    // The comparison includes equality because next_due_us names exactly this moment; a caller
    // that wakes on it must find the input stale.
    if (_clock.now_us() - _last_input_us >= _frame_timeout_ms * 1000LL) {
        _input.clear();
    }
}

Bytes SimChip::feed(const Bytes& in) {
    // A rate of 0 on either side means it is unknown and matches anything. Bytes at a wrong rate
    // are dropped and do not restart the frame timeout, but due answers are still released.
    bool rate_matches = _uart_baud == 0 || _line_speed == 0 || _line_speed == _uart_baud;
    if (!in.empty() && rate_matches) {
        _input.insert(_input.end(), in.begin(), in.end());
        _last_input_us = _clock.now_us();
    }
    return poll();
}

Bytes SimChip::poll() {
    // Input goes first, so a command that is answered at once gets its reply out in the same call.
    take_input();
    Bytes out;
    std::int64_t now = _clock.now_us();
    // The loader finishes its work while the core runs; a halted core finishes it on resume.
    if (_mailbox_reply && _mailbox_reply->due_us <= now && !halted()) {
        // Moved out and cleared before posting, so the slot is free for the next request.
        MailboxReply done = std::move(*_mailbox_reply);
        _mailbox_reply.reset();
        post_mailbox_reply(done.index, done.name, done.block);
    }
    while (!_outbox.empty() && _outbox.begin()->first <= now) {
        const auto& [name, bytes] = _outbox.begin()->second;
        // The observer is told when an answer leaves, not when it was queued.
        notify(false, name, bytes);
        out.insert(out.end(), bytes.begin(), bytes.end());
        _outbox.erase(_outbox.begin());
    }
    return out;
}

std::optional<std::int64_t> SimChip::next_due_us() const {
    std::optional<std::int64_t> due;
    if (!_outbox.empty()) {
        due = _outbox.begin()->first;
    }
    if (_mailbox_reply) {
        due = due ? std::min(*due, _mailbox_reply->due_us) : _mailbox_reply->due_us;
    }
    if (!_input.empty()) {
        // Waiting input matters again when the running work ends or, if the chip is idle, when the
        // frame timeout expires. Bytes from t = 1000 us with a 2 ms timeout give 3000 us. The
        // result may lie in the past.
        std::int64_t when = _busy_until_us > _clock.now_us()
                                ? _busy_until_us
                                : _last_input_us + _frame_timeout_ms * 1000LL;
        due = due ? std::min(*due, when) : when;
    }
    return due;
}

void SimChip::take_input() {
    if (_core.held_in_reset) {
        _input.clear();
        return;
    }
    std::int64_t now = _clock.now_us();
    // An answer with busy time raises _busy_until_us, which ends this loop; the remaining bytes
    // wait until the work is done.
    while (!_input.empty() && now >= _busy_until_us) {
        if (boot2_has_line()) {
            _boot2->take(_input);
            // If the handler gave up the line, the bytes left over are read again under the new
            // mode. Otherwise they are an unfinished piece that waits for more.
            if (boot2_has_line() && !_input.empty()) {
                drop_stale_input();
                return;
            }
            continue;
        }
        if (_input[0] == kSyncByte) {
            take_sync();
            continue;
        }
        if (_mode == Mode::isp_receiver && (_input[0] == '\r' || _input[0] == '\n')) {
            if (!_boot2->skip_text(_input)) {
                drop_stale_input();
                return;
            }
            continue;
        }
        std::size_t size = frame_size();
        // Tested before the frame is complete, so an oversized length is refused as soon as the
        // header is in instead of after the timeout.
        if (size != 0 && size - kFrameHeaderLen > payload_limit()) {
            // Longer than the loader's transfer block: the frame cannot be taken, or the stream
            // is out of step; drop what came.
            _input.clear();
            emit("?", fail_reply(code::cmd_len));
            return;
        }
        if (size == 0 || size > _input.size()) {
            drop_stale_input();
            return;
        }
        Bytes frame(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(size));
        // Removed before dispatch, because the handler may change the mode or restart the chip;
        // what remains in _input is then free of this frame.
        _input.erase(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(size));
        std::string name;
        Reply reply = dispatch(frame, name);
        emit(name, std::move(reply));
    }
}

// Swallows a run of sync bytes; the first of a burst is answered with "OK".
void SimChip::take_sync() {
    auto end = std::find_if(_input.begin(), _input.end(), [](auto b) { return b != kSyncByte; });
    auto count = static_cast<std::size_t>(end - _input.begin());
    _input.erase(_input.begin(), end);
    std::int64_t now = _clock.now_us();
    // The gap counts from the previous run, answered or not. With runs at 0, 30 and 60 ms only the
    // first is answered, since the third comes 30 ms after the second.
    bool answer = _last_sync_us < 0 || now - _last_sync_us > kSyncGapUs;
    _last_sync_us = now;
    if (answer) {
        notify(true, "sync", Bytes(count, kSyncByte));
        emit("sync", ok_reply());
    }
}

// Returns 0 while the header is incomplete, which take_input treats as a reason to wait.
std::size_t SimChip::frame_size() const {
    return _input.size() < kFrameHeaderLen ? 0 : frame_size_of(_input);
}

// Sets name for the caller as well, which needs it to look up answer faults. A refusal fault skips
// the handler, so the command has no effect on the chip.
Reply SimChip::dispatch(const Bytes& frame, std::string& name) {
    switch (_mode) {
        case Mode::boot_rom:
            name = BootRom::command_name(frame[0]);
            break;
        case Mode::isp_receiver:
            name = Boot2Isp::command_name(frame[0]);
            break;
        default:
            name = FlashLoader::command_name(frame[0]);
    }
    notify(true, name, frame);
    if (auto refused = _faults.take_refusal(name)) {
        return fail_reply(*refused);
    }
    switch (_mode) {
        case Mode::boot_rom:
            return _rom->handle(frame);
        case Mode::isp_receiver:
            return _boot2->handle(frame);
        default:
            return _loader->handle(frame);
    }
}

void SimChip::schedule(std::int64_t due_us, const std::string& name, Bytes bytes) {
    _outbox.emplace(due_us, std::make_pair(name, std::move(bytes)));
}

// Queues an answer: at once, or "PD" every pending interval while the work runs and the final
// acknowledgement when it ends. An answer fault reshapes or delays the first part.
void SimChip::emit(const std::string& name, Reply reply, std::int64_t delay_us) {
    // Taken before the check for silent commands, so a matching fault is asked for even if there
    // is nothing to send.
    auto fault = _faults.take_answer_fault(name);
    std::int64_t start = _clock.now_us() + delay_us;
    // Set even when a fault silences the answer: the work still occupies the chip. A slow fault
    // added below moves the first answer but not this end time.
    if (reply.busy_ms > 0) {
        _busy_until_us = start + reply.busy_ms * 1000LL;
    }
    if (reply.none || (fault && fault->kind == FaultKind::silent)) {
        return;
    }
    if (fault) {
        apply_answer_fault(*fault, reply.now);
        if (fault->kind == FaultKind::slow) {
            start += fault->arg * 1000LL;
        }
    }
    schedule(start, name, reply.now);
    if (reply.busy_ms == 0) {
        return;
    }
    // At least 1 ms, because an interval of 0 would keep the loop below from ever advancing. With
    // 250 ms of work and a 100 ms interval, the first part goes out at 0, 100 and 200 ms and the
    // final one at 250 ms.
    std::int64_t interval = std::max<std::int64_t>(_config.pending_interval_ms, 1) * 1000;
    for (std::int64_t t = start + interval; t < _busy_until_us; t += interval) {
        schedule(t, name, reply.now);
    }
    // A slowed first part can start after the work has ended; the final part is then due at the
    // same time, not earlier.
    schedule(std::max(_busy_until_us, start), name, reply.after);
}

void SimChip::notify(bool from_host, const std::string& name, const Bytes& bytes) {
    log_event(FrameEvent{from_host, name, bytes, false, _line_speed});
}

void SimChip::ram_write(std::uint32_t addr, const Bytes& data) {
    for (std::size_t done = 0; done < data.size();) {
        std::uint32_t a = addr + static_cast<std::uint32_t>(done);
        // Stops at the page end: 8 bytes written to 0x1ffc go as 4 into page 1 and 4 into page 2.
        std::size_t n = std::min<std::size_t>(kPage - a % kPage, data.size() - done);
        Bytes& page = _ram[a / kPage];
        // Pages come into being on the first write and start as zeros.
        if (page.empty()) {
            page.assign(kPage, 0);
        }
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n, page.begin() + a % kPage);
        done += n;
    }
}

Bytes SimChip::ram_read(std::uint32_t addr, std::size_t count) const {
    Bytes out(count, 0);
    for (std::size_t done = 0; done < count;) {
        std::uint32_t a = addr + static_cast<std::uint32_t>(done);
        std::size_t n = std::min<std::size_t>(kPage - a % kPage, count - done);
        // Uses find so that reading creates no page; addresses never written read as zero.
        auto it = _ram.find(a / kPage);
        if (it != _ram.end()) {
            std::copy_n(it->second.begin() + a % kPage, n,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
        }
        done += n;
    }
    return out;
}

void SimChip::memory_write(std::uint32_t addr, const Bytes& data) {
    // RAM is updated first, since the handshake check below reads the word back from it.
    ram_write(addr, data);
    for (std::size_t i = 0; i < _traits->mailboxes.size(); ++i) {
        const Mailbox& box = _traits->mailboxes[i];
        if (i > 0 && box.data_addr == _traits->mailboxes[0].data_addr) {
            continue;  // the chip has one mailbox for every probe
        }
        if (addr >= box.data_addr && addr - box.data_addr < 0x10000) {
            Bytes& frame = _mailbox_frames[i];
            std::size_t offset = addr - box.data_addr;
            // Pieces may come in any order; a gap between them reads as zero until it is filled.
            if (frame.size() < offset + data.size()) {
                frame.resize(offset + data.size());
            }
            std::copy(data.begin(), data.end(), frame.begin() + offset);
        }
        const bool touches_handshake =
            addr < box.handshake_addr + 4 && box.handshake_addr < addr + data.size();
        // Reading the whole word from RAM, not from data, lets a handshake written in several
        // pieces count once it is complete.
        if (touches_handshake && get_le32(ram_read(box.handshake_addr, 4), 0) == kHrdy) {
            if (halted()) {
                // A halted core cannot answer, so the request is just noted here.
                _core.pending_mailbox = static_cast<int>(i);
            } else {
                serve_mailbox(i);
            }
            return;
        }
    }
}

Bytes SimChip::memory_read(std::uint32_t addr, std::size_t count) const {
    return ram_read(addr, count);
}

// Both arguments are ignored: no code is executed, and a start simply switches to the simulated
// flash loader.
void SimChip::start_cpu(std::uint32_t, std::uint32_t) {
    enter_flash_loader();
}

// The flash loader's side of the RAM mailbox. A frame of one zero byte is the probe
// handshake. The reply block goes into RAM once the work is done: after an erase's time, or
// a slowed answer's delay. A request that comes while the loader still works on one is lost,
// as the SACK of the earlier reply overwrites its HRDY.
void SimChip::serve_mailbox(std::size_t index) {
    // Emptied before any check, so a request that is dropped leaves no bytes behind to mix with
    // the next one.
    Bytes frame = std::move(_mailbox_frames[index]);
    _mailbox_frames[index].clear();
    if (_mode != Mode::flash_loader || frame.empty() || _mailbox_reply) {
        return;
    }
    std::string name = "shakehand";
    Reply reply = ok_reply();
    if (frame != Bytes{0x00}) {
        if (frame.size() < kFrameHeaderLen || frame_size_of(frame) > frame.size() ||
            frame_size_of(frame) > kMailboxFrame) {
            reply = fail_reply(code::cmd_len);
        } else {
            // Cuts off bytes beyond the length given in the frame, such as padding of the probe's
            // writes.
            frame.resize(frame_size_of(frame));
            // Switches payload_limit to the mailbox size while the handler runs, and must be
            // cleared again for serial frames.
            _serving_mailbox = true;
            reply = dispatch(frame, name);
            _serving_mailbox = false;
        }
    }
    auto fault = _faults.take_answer_fault(name);
    if (reply.none || (fault && fault->kind == FaultKind::silent)) {
        return;
    }
    // The mailbox holds one block and has no pending answers, so for longer work just the final
    // part is delivered.
    Bytes block = reply.busy_ms > 0 ? reply.after : reply.now;
    std::int64_t delay_us = reply.busy_ms * 1000LL;
    if (fault) {
        apply_answer_fault(*fault, block);
        if (fault->kind == FaultKind::slow) {
            delay_us += fault->arg * 1000LL;
        }
    }
    if (delay_us > 0) {
        _mailbox_reply = MailboxReply{index, name, std::move(block), _clock.now_us() + delay_us};
        return;
    }
    post_mailbox_reply(index, name, block);
}

void SimChip::post_mailbox_reply(std::size_t index, const std::string& name, const Bytes& block) {
    const Mailbox& box = _traits->mailboxes[index];
    notify(false, name, block);
    // The block goes in before the SACK, so whoever sees the SACK finds a complete reply.
    // ram_write is used because memory_write would collect the reply as a new request frame.
    ram_write(box.data_addr, block);
    Bytes sack;
    append_le32(sack, kSack);
    ram_write(box.handshake_addr, sack);
}

}  // namespace korvsim

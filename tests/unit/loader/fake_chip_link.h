// A scripted chip link for loader unit tests: records every frame and answers from a queue of
// acknowledgements and responses; answers that are not scripted come as "OK".
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/clock.h"
#include "link/chip_link.h"

class FakeChipLink : public ChipLink {
  public:
    explicit FakeChipLink(Clock& clock) : _clock(clock) {}

    // Answers, in order, for the acknowledgement or response reads that follow. A read of a
    // "PD" takes `pending_ms` of clock time, as the loader's pending interval would.
    void answer(const std::string& status, Bytes data = {}) {
        _answers.push_back({status, std::move(data)});
    }
    void answer_times(const std::string& status, int n) {
        for (int i = 0; i < n; ++i) {
            answer(status);
        }
    }

    std::vector<Bytes> frames;           // every frame written
    std::vector<double> frame_timeouts;  // the receive time-out each frame went out with
    std::int64_t pending_ms = 500;

    bool repeat_init(const LinkOpenParams&) override { return true; }
    void write(const Bytes& frame) override {
        frames.push_back(frame);
        frame_timeouts.push_back(_timeout);
    }
    ReadResult read(std::size_t) override { return {false, {}}; }
    LinkStatus deal_ack(bool = false) override { return next().status; }
    LinkResponse deal_response() override { return next(); }
    void set_timeout(double s) override { _timeout = s; }
    double get_timeout() const override { return _timeout; }
    void clear_buf() override {}
    void close() override {}

    // Command IDs of the frames written, in order.
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const auto& f : frames) {
            out.push_back(f.empty() ? -1 : f[0]);
        }
        return out;
    }

  private:
    LinkResponse next() {
        if (_answers.empty()) {
            return {LinkStatus::ok(), {}};
        }
        LinkResponse r = _answers.front();
        _answers.pop_front();
        if (r.status.is_pending()) {
            _clock.sleep_ms(pending_ms);
        }
        return r;
    }

    Clock& _clock;
    std::deque<LinkResponse> _answers;
    double _timeout = 2.0;
};

// Status of one chip transfer as the text the chip link made of the acknowledgement.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// Keeps the original text ("OK", "PD", "FL0102(CMD_LEN_ERROR)", "waiting response time out",
// or whatever bytes came) for logs, and answers the two questions every caller asks, so that the
// "starts with OK" rule lives in one place. An empty status is a failure.
class LinkStatus {
  public:
    LinkStatus() = default;
    LinkStatus(std::string text) : _text(std::move(text)) {}  // NOLINT: implicit on purpose
    LinkStatus(const char* text) : _text(text) {}             // NOLINT: implicit on purpose

    static LinkStatus ok() { return LinkStatus("OK"); }
    static LinkStatus pending() { return LinkStatus("PD"); }
    static LinkStatus failed() { return LinkStatus("FL"); }

    bool is_ok() const { return _text.starts_with("OK"); }
    bool is_pending() const { return _text.starts_with("PD"); }
    const std::string& text() const { return _text; }

    friend bool operator==(const LinkStatus& a, const LinkStatus& b) = default;
    friend std::ostream& operator<<(std::ostream& os, const LinkStatus& s) { return os << s._text; }

  private:
    std::string _text;
};

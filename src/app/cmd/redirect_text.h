// RedirectText: the standard output replacement of LoomLine. Text written to it is cut into
// lines, and every line goes to the output hook, which logs each non-blank line trimmed as one
// record. Installed on std::cout for the life of the object.
#pragma once

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/korv_log.h"

class RedirectText : public std::streambuf {
  public:
    explicit RedirectText(korv_utils::OutputHook hook, std::ostream& stream = std::cout);
    ~RedirectText() override;
    RedirectText(const RedirectText&) = delete;
    RedirectText& operator=(const RedirectText&) = delete;

    // Hands complete lines to the hook; a trailing partial line waits for its line end.
    void write(std::string_view text);
    // Does nothing: a partial line is kept until its end arrives or the redirection ends.
    void flush() {}

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    korv_utils::OutputHook _hook;
    std::ostream& _stream;
    std::streambuf* _previous;
    std::mutex _mutex;  // guards _pending
    std::string _pending;
};

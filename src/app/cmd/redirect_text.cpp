// RedirectText: line assembly between std::cout and the logger hook.
#include "app/cmd/redirect_text.h"

RedirectText::RedirectText(korv_utils::OutputHook hook, std::ostream& stream)
    : _hook(std::move(hook)), _stream(stream), _previous(stream.rdbuf(this)) {}

RedirectText::~RedirectText() {
    // The old buffer goes back first, so that text the hook prints to the stream does not land in
    // this object again.
    _stream.rdbuf(_previous);
    if (!_pending.empty()) {
        _hook(_pending);
    }
}

void RedirectText::write(std::string_view text) {
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _pending.append(text);
        const auto end = _pending.rfind('\n');
        if (end == std::string::npos) {
            return;
        }
        // With "ab" pending, the text "c\nd\ne" hands on "abc\nd" and keeps "e".
        lines = _pending.substr(0, end);
        _pending.erase(0, end + 1);
    }
    // Called with the lock released, since a hook that prints to the stream would lock _mutex
    // again.
    _hook(lines);  // the hook splits, trims and drops blank lines
}

RedirectText::int_type RedirectText::overflow(int_type ch) {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        const char c = traits_type::to_char_type(ch);
        write(std::string_view(&c, 1));
    }
    // Never eof, which the stream would take as a failed write.
    return traits_type::not_eof(ch);
}

std::streamsize RedirectText::xsputn(const char* s, std::streamsize n) {
    write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
}

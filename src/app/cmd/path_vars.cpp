// Environment variable references in the paths of file entries.
#include "app/cmd/path_vars.h"

#include <cstdlib>

// One pass over the text: a path is user input of any length, and a backtracking matcher
// would recurse once per character of it.
std::string expand_env(const std::string& text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t open = text.find("$(", done); open != std::string::npos;
         open = text.find("$(", done)) {
        const std::size_t close = text.find_first_of("()", open + 2);
        if (close == std::string::npos) {
            break;  // no reference can end after this point
        }
        if (text[close] == '(') {
            out.append(text, done, open + 1 - done);  // not a reference; look on past the "$"
            done = open + 1;
            continue;
        }
        out.append(text, done, open - done);
        const char* value = std::getenv(text.substr(open + 2, close - open - 2).c_str());
        if (value != nullptr && *value != '\0') {
            out += value;
        } else {
            out.append(text, open, close + 1 - open);
        }
        done = close + 1;
    }
    out.append(text, done, std::string::npos);
    return out;
}

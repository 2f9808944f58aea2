// Path options of the program entry.
#include "app/events/path_option.h"

// Sorts the words in one pass, keeping the others in order. The option as last word sets
// usage_error even when an earlier one gave a path: `--report a --report` yields both.
PathOption take_path_option(const std::vector<std::string>& words, const std::string& name,
                            const std::string& needs) {
    PathOption option;
    const std::string usage = name + " needs " + needs;
    const std::string with_value = name + "=";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == name) {
            if (i + 1 == words.size()) {
                option.usage_error = usage;
                continue;
            }
            option.path = words[++i];
        } else if (word.rfind(with_value, 0) == 0) {
            option.path = word.substr(with_value.size());
        } else {
            option.words.push_back(word);
        }
    }
    // `--report=` or an empty next word counts as a missing path.
    if (option.path && option.path->empty()) {
        option.usage_error = usage;
    }
    return option;
}

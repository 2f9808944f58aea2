// Whole-name "*" pattern matching with one backtracking point per star.
#include "app/cmd/wildcard.h"

// A star first matches nothing; `star` and `mark` remember the latest one and where its run ends
// in the name.
bool wildcard_match(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // Lengthens the star's run by one character and retries: "*ab" on "aab" fails at the
            // second "a", then matches from there.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

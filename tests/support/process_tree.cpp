// The process tree of a program under test (see process_tree.h).
#include "support/process_tree.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace loomtest {

namespace {

// Looks at processes through the text files under /proc, afresh on each call. descendants() notes
// the parent of each process and walks that map down from the root; the waiting functions repeat
// such a look every 10 ms. A process that has gone leaves read_proc() with an empty string, which
// the callers take as ended or as no match.
std::string read_proc(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;  // parent -> child
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_proc(std::stoi(pid), "stat");
        // The name in parentheses may itself hold spaces or a ")", so the fields are read after
        // the last one: "12 (a) b) S 7" gives state S and parent 7.
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) {
            continue;  // ended meanwhile
        }
        std::istringstream rest(stat.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, std::stoi(pid));
    }
    std::vector<pid_t> found;
    // The root only seeds the walk and is not part of the result.
    std::vector<pid_t> pending = {root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

pid_t wait_for_descendant(pid_t root, const std::string& name) {
    for (;;) {
        for (const pid_t pid : descendants(root)) {
            if (read_proc(pid, "comm") == name + "\n") {
                return pid;
            }
        }
        usleep(10 * 1000);
    }
}

bool still_running(pid_t pid) {
    const std::string stat = read_proc(pid, "stat");
    const auto name_end = stat.rfind(')');
    // A zombie has "Z" right after its name, as in "12 (sh) Z 7", so these four characters tell it
    // apart.
    return name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") != 0;
}

bool ends(pid_t pid) {
    for (int i = 0; i < 1000 && still_running(pid); ++i) {
        usleep(10 * 1000);
    }
    return !still_running(pid);
}

}  // namespace loomtest

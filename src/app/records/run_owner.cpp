// A run's owner on this host.
#include "app/records/run_owner.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/process_runner.h"
#include "core/text_util.h"

namespace {

// The first line of a machine id file, trimmed; "" when it has none.
std::string machine_id_from(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return std::string(korv_utils::trim(line));
}

}  // namespace

std::string machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (std::string id = machine_id_from(path); !id.empty()) {
            return id;
        }
    }
    return "host:" + host_name();
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) {
        return "";
    }
    return name;
}

std::optional<long long> process_start_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return std::nullopt;
    }
    // The command name (field 2) is in parentheses and may hold spaces and parentheses of its
    // own: the fields after it start after the last ')'. Field 3 is the first of them.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) {
            try {
                return std::stoll(field);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool run_owner_alive(long long pid, std::optional<long long> start) {
    const auto started = process_start_time(static_cast<pid_t>(pid));
    if (!started) {
        // /proc may hide other users' processes; the process check still sees them.
        return process_exists(static_cast<pid_t>(pid));
    }
    return !start || *started == *start;
}

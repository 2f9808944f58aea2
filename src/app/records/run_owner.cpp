// A run's owner on this host.
#include "app/records/run_owner.h"

#include <unistd.h>

#include <fstream>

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

bool run_owner_alive(long long pid, std::optional<long long> start) {
    const auto stat = process_stat(static_cast<pid_t>(pid));
    if (!stat) {
        // /proc may hide other users' processes; the process check still sees them.
        return process_exists(static_cast<pid_t>(pid));
    }
    return !start || stat->start_time == *start;
}

// A process ID alone may have been reused by the time the record is read: the start time (clock
// ticks since boot, /proc/PID/stat field 22) and the command name tell that it is the same process.
#include "core/run_child_record.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/process_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "child";

struct ProcessIdentity {
    unsigned long long start_time = 0;
    std::string name;
    bool operator==(const ProcessIdentity&) const = default;
};

// The start time and command name of a process that runs (a zombie has ended), or nothing.
std::optional<ProcessIdentity> identity(pid_t pid) {
    const auto stat = process_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') {
        return std::nullopt;
    }
    ProcessIdentity id{static_cast<unsigned long long>(stat->start_time), ""};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, id.name);
    if (id.name.empty()) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

void record_run_child(const fs::path& dir, pid_t pid) {
    if (const auto id = identity(pid)) {
        std::ofstream(dir / kRecordName) << pid << ' ' << id->start_time << ' ' << id->name << '\n';
    }
}

void end_recorded_child(const fs::path& dir) {
    std::ifstream record(dir / kRecordName);
    pid_t pid = 0;
    ProcessIdentity recorded;
    if (!(record >> pid >> recorded.start_time) ||
        !std::getline(record >> std::ws, recorded.name) || pid <= 0 || identity(pid) != recorded) {
        return;
    }
    ::kill(pid, SIGKILL);
    // Its new parent collects it; until then it may still hold the probe and its ports.
    for (int i = 0; i < 200 && identity(pid) == recorded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

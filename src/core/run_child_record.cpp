// A process ID alone may have been reused by the time the record is read: the start time (clock
// ticks since boot, /proc/PID/stat field 22) and the command name tell that it is the same process.
#include "core/run_child_record.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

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
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat_file(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) {
        return std::nullopt;
    }
    // After the command name: the state (field 3) up to the start time (field 22).
    std::istringstream fields(stat.substr(paren + 1));
    std::string state;
    fields >> state;
    std::string skipped;
    for (int field = 4; field < 22; ++field) {
        fields >> skipped;
    }
    ProcessIdentity id;
    fields >> id.start_time;
    std::ifstream comm(proc + "/comm");
    std::getline(comm, id.name);
    if (!fields || state == "Z" || state == "X" || id.name.empty()) {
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

// LoomLine with a port it cannot open: the open is still retried and the tool code recorded, and
// the run ends with one "Error:" line that names the port and the reason, which the report's
// error field repeats.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/loom_harness.h"

namespace loomtest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const char* const kSetpriv = "/usr/bin/setpriv";

enum class PortKind { missing, regular_file, no_permission };

struct PortCase {
    const char* name;
    PortKind kind;
    const char* reason;
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

// The message of the last "Error:" record of a console log.
std::string last_error_line(const std::string& log) {
    const std::string mark = "] - Error: ";
    const auto at = log.rfind(mark);
    if (at == std::string::npos) {
        return "";
    }
    const auto start = at + 4;
    return log.substr(start, log.find('\n', start) - start);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class UnopenablePort : public LoomTest, public testing::WithParamInterface<PortCase> {
  protected:
    // The port of the case, made as the case needs it. False when the case cannot be set up.
    bool make_port(const PortCase& c, fs::path& port) {
        port = app_dir / "ttyKR9";
        if (c.kind == PortKind::missing) {
            return true;
        }
        std::ofstream(port) << "not a tty\n";
        if (c.kind == PortKind::regular_file) {
            return true;
        }
        ::chmod(port.c_str(), 0);
        if (geteuid() != 0) {
            return true;  // mode 0 keeps an ordinary user out
        }
        // Root opens anything: the run is made as nobody, in an application directory of its
        // own, while the port stays root's.
        if (::access(kSetpriv, X_OK) != 0) {
            return false;
        }
        for (const auto& entry : fs::recursive_directory_iterator(app_dir)) {
            if (entry.path() != port && ::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
                return false;
            }
        }
        if (::chown(app_dir.c_str(), kNobody, kNobody) != 0) {
            return false;
        }
        launcher = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
        return true;
    }
};

TEST_P(UnopenablePort, EndsWithTheReasonInTheLastErrorLineAndTheReport) {
    const PortCase& c = GetParam();
    fs::path port;
    if (!make_port(c, port)) {
        GTEST_SKIP() << "cannot run LoomLine as the unprivileged user nobody (" << kSetpriv << ")";
    }
    const fs::path report = app_dir / "report.json";
    const auto run = loomline({"--port", port.string(), "--chipname", "kr530", "--erase", "--flash",
                               "--start", "0x0", "--end", "0xfff", "--report", report.string()});
    const std::string expected = "Error: cannot open port " + port.string() + ": " + c.reason;
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_EQ(last_error_line(run.log), expected) << run.log;
    // Every attempt of the link was made and logged as before.
    EXPECT_GE(count_of(run.log, "] - cannot open port " + port.string()), 3u) << run.log;

    std::ifstream in(report);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc.at("result").at("error"), expected);
    EXPECT_FALSE(doc.at("result").at("code").is_null()) << "the tool code stays";
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UnopenablePort,
    testing::Values(PortCase{"missing", PortKind::missing, "No such file or directory"},
                    PortCase{"regular_file", PortKind::regular_file, "not a serial port"},
                    PortCase{"no_permission", PortKind::no_permission,
                             "permission denied; add your user to the group plugdev (or "
                             "dialout) and log in again"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace loomtest

// The tests' PostgreSQL server.
#include "support/postgres_server.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/process_runner.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace loomtest {
namespace {

const char* const kUser = "loom";

// The words that run a program as the server's user: nothing when the tests are not root.
std::vector<std::string> as_server_user(const fs::path& dir) {
    if (::geteuid() != 0) {
        return {};
    }
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
            // The server looks at its working folder, which root's may not let it.
            "env", "-C", dir.string()};
}

void run_checked(std::vector<std::string> words) {
    const std::string program = words.front().find('/') == std::string::npos
                                    ? find_on_search_path(words.front()).value_or(words.front())
                                    : words.front();
    const ProcessOutput out = run_process(program, words);
    if (out.exit_code != 0) {
        std::string line;
        for (const auto& word : words) {
            line += word + " ";
        }
        throw std::runtime_error(line + "failed: " + out.out + out.err);
    }
}

std::vector<std::string> with(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

}  // namespace

std::optional<fs::path> PostgresServer::programs() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(entry.path() / "bin" / "pg_ctl")) {
            found.push_back(entry.path() / "bin");
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    // Version folders are numbers; the longest, then the largest name is the newest.
    return *std::max_element(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const auto x = a.parent_path().filename().string(), y = b.parent_path().filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
}

PostgresServer::PostgresServer() {
    const auto found = programs();
    if (!found) {
        throw std::runtime_error(kNoPostgres);
    }
    _programs = *found;
    _dir = make_temp_dir("loom-pg");
    const auto user = as_server_user(_dir);
    if (!user.empty()) {
        run_checked({"chown", "nobody:nogroup", _dir.string()});
    }
    const std::string data = (_dir / "data").string();
    run_checked(with(user, {(_programs / "initdb").string(), "-D", data, "-U", kUser,
                            "--auth=trust", "-E", "UTF8", "--no-sync"}));
    // No TCP at all; the socket in the private folder; no waiting for the disk.
    run_checked(with(
        user, {(_programs / "pg_ctl").string(), "-D", data, "-l", (_dir / "server.log").string(),
               "-w", "-o", "-k " + _dir.string() + " -c listen_addresses= -F", "start"}));
}

PostgresServer::~PostgresServer() {
    try {
        run_checked(
            with(as_server_user(_dir), {(_programs / "pg_ctl").string(), "-D",
                                        (_dir / "data").string(), "-m", "fast", "-w", "stop"}));
    } catch (const std::exception&) {
        // Nothing more to do than to remove its files.
    }
    std::error_code ignored;
    fs::remove_all(_dir, ignored);
}

std::string PostgresServer::url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + _dir.string() + "&user=" + kUser;
}

std::string PostgresServer::new_database() {
    const std::string name = "loom_" + std::to_string(++_databases);
    run_checked({(_programs / "createdb").string(), "-h", _dir.string(), "-U", kUser, name});
    return url(name);
}

}  // namespace loomtest

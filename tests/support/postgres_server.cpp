// The tests' PostgreSQL server.
#include "support/postgres_server.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/process_runner.h"
#include "link/tcp_listeners.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace loomtest {
namespace {

// Runs a throwaway PostgreSQL server by calling its command-line programs in turn, each through
// run_checked(), which turns a non-zero exit into an exception. The constructor finds the
// programs, makes the folder, gives it to the server's user, runs initdb, starts the server and,
// when TCP is on, sets the password last. The folder holds the data, the log and the socket, so
// _dir and _port together are what a local client needs. initdb and pg_ctl run behind the words of
// as_server_user(); psql and createdb run as the test's own user.
const char* const kUser = "loom";
// A password with characters a URL must percent-encode.
const char* const kPassword = "s3cr@t pw";

// The words that run a program as the server's user: nothing when the tests are not root.
std::vector<std::string> as_server_user(const fs::path& dir) {
    if (::geteuid() != 0) {
        return {};
    }
    // The user changes first and env then enters the folder as nobody, so the folder must already
    // belong to nobody.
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
    // The error code keeps a missing folder from throwing: the loop then runs zero times and the
    // result is nullopt.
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
        // The version is the folder above "bin": "/usr/lib/postgresql/16/bin" gives "16", which
        // ties with "15" in length and wins by text order.
        const auto x = a.parent_path().filename().string(), y = b.parent_path().filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
}

PostgresServer::PostgresServer(Listen listen) : _listen(listen) {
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
    if (_listen == Listen::socket_and_loopback) {
        // Without TCP the port stays 5432; it then only names the socket file, so servers in
        // separate folders do not clash.
        _port = free_loopback_port();
    }
    run_checked(
        with(user, {(_programs / "initdb").string(), "-D", (_dir / "data").string(), "-U", kUser,
                    "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync"}));
    start();
    if (_listen == Listen::socket_and_loopback) {
        // This goes through the socket, where initdb's trust rule asks for no password, so it
        // works before one is set, but only once start() has returned.
        run_checked({(_programs / "psql").string(), "-h", _dir.string(), "-p",
                     std::to_string(_port), "-U", kUser, "-d", "postgres", "-c",
                     std::string("ALTER ROLE ") + kUser + " PASSWORD '" + kPassword + "'"});
    }
}

void PostgresServer::start() {
    // The socket in the private folder, TCP only on the loopback address when asked for; no
    // waiting for the disk.
    const std::string tcp = _listen == Listen::socket_and_loopback ? "127.0.0.1" : "";
    // With -w the call returns once the server takes connections. Folder and port stay the same,
    // so URLs handed out earlier work again after stop_now() and start().
    run_checked(
        with(as_server_user(_dir), {(_programs / "pg_ctl").string(), "-D", (_dir / "data").string(),
                                    "-l", (_dir / "server.log").string(), "-w", "-o",
                                    "-k " + _dir.string() + " -c listen_addresses=" + tcp + " -p " +
                                        std::to_string(_port) + " -F",
                                    "start"}));
}

void PostgresServer::stop_now() {
    // Immediate mode skips the shutdown checkpoint, so the next start() goes through crash
    // recovery.
    run_checked(
        with(as_server_user(_dir), {(_programs / "pg_ctl").string(), "-D", (_dir / "data").string(),
                                    "-m", "immediate", "-w", "stop"}));
}

PostgresServer::~PostgresServer() {
    try {
        // Fast mode ends open sessions instead of waiting for the clients. After stop_now()
        // without start() pg_ctl fails here, and the catch keeps that from leaving the destructor.
        run_checked(
            with(as_server_user(_dir), {(_programs / "pg_ctl").string(), "-D",
                                        (_dir / "data").string(), "-m", "fast", "-w", "stop"}));
    } catch (const std::exception&) {
        // Nothing more to do than to remove its files.
    }
    std::error_code ignored;
    fs::remove_all(_dir, ignored);
}

const char* PostgresServer::user() {
    return kUser;
}

const char* PostgresServer::password() {
    return kPassword;
}

std::string PostgresServer::url(const std::string& database) const {
    // The server part of the URL is empty and the host parameter carries the folder: libpq takes a
    // host that starts with a slash as a socket folder.
    return "postgresql:///" + database + "?host=" + _dir.string() +
           "&port=" + std::to_string(_port) + "&user=" + kUser;
}

std::string PostgresServer::new_database() {
    const std::string name = "loom_" + std::to_string(++_databases);
    run_checked({(_programs / "createdb").string(), "-h", _dir.string(), "-p",
                 std::to_string(_port), "-U", kUser, name});
    return url(name);
}

}  // namespace loomtest

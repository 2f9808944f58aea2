// A private PostgreSQL server for the tests that need one, from Debian's postgresql package:
// initdb into a temporary folder, listening on a Unix socket in that folder (and, when asked, on
// a free loopback TCP port, where it wants a password), stopped and removed with the object. The
// server refuses to run as root, so under root (as in CI) it runs as the unprivileged user
// "nobody", which then owns the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace loomtest {

class PostgresServer {
  public:
    // The folder of the server programs (initdb, pg_ctl) of the newest installed version;
    // nullopt when the package is absent.
    static std::optional<std::filesystem::path> programs();

    enum class Listen { socket, socket_and_loopback };

    // Starts the server. Throws std::runtime_error with its output when it cannot.
    explicit PostgresServer(Listen listen = Listen::socket);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Creates a fresh database and returns its postgresql:// URL (by the socket).
    std::string new_database();
    // The user every URL names, its password on TCP, the socket's folder and the port.
    static const char* user();
    static const char* password();
    const std::filesystem::path& socket_dir() const { return _dir; }
    int port() const { return _port; }

    // Stops the server at once, as a crash or `pg_ctl stop -m immediate` does, and starts it
    // again.
    void stop_now();
    void start();

  private:
    std::string url(const std::string& database) const;

    std::filesystem::path _programs;
    std::filesystem::path _dir;
    Listen _listen;
    int _port = 5432;
    int _databases = 0;
};

// The message of a test skipped for lack of the package.
inline const char* kNoPostgres = "PostgreSQL is not installed (scripts/install-deps installs it)";

}  // namespace loomtest

// A private PostgreSQL server for the tests that need one, from Debian's postgresql package:
// initdb into a temporary folder, listening only on a Unix socket in that folder, stopped and
// removed with the object. The server refuses to run as root, so under root (as in CI) it runs as
// the unprivileged user "nobody", which then owns the folder.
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

    // Starts the server. Throws std::runtime_error with its output when it cannot.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Creates a fresh database and returns its postgresql:// URL.
    std::string new_database();

  private:
    std::string url(const std::string& database) const;

    std::filesystem::path _programs;
    std::filesystem::path _dir;
    int _databases = 0;
};

// The message of a test skipped for lack of the package.
inline const char* kNoPostgres = "PostgreSQL is not installed (scripts/install-deps installs it)";

}  // namespace loomtest

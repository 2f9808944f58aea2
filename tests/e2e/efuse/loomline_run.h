// End-to-end runs of LoomLine against korvsim: a private copy of the application directory
// (chips/, utils/, keys file), a korvsim process per test, and LoomLine started with an
// argument vector.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/cmd/process_runner.h"
#include "core/bytes.h"
#include "support/korvsim_process.h"

namespace e2e {

class LoomLineRun {
  public:
    // Copies the built data tree into a temporary application directory (LOOM_APP_DIR) with an
    // empty keys file (LOOM_KEYS_FILE); both variables are restored at the end.
    LoomLineRun();
    ~LoomLineRun();
    LoomLineRun(const LoomLineRun&) = delete;
    LoomLineRun& operator=(const LoomLineRun&) = delete;

    // Starts korvsim with the arguments (files named "@name" are taken in the app directory).
    void start_chip(const std::vector<std::string>& args);
    KorvsimProcess& chip() { return *_chip; }

    // Runs LoomLine with --port of the chip and the arguments ("@name" as above).
    ProcessOutput loomline(const std::vector<std::string>& args);
    // Runs openssl with the arguments ("@name" as above); fails the test on a non-zero exit.
    void openssl(const std::vector<std::string>& args);

    std::filesystem::path path(const std::string& name) const { return _dir / name; }
    void write(const std::string& name, const Bytes& data) const;
    Bytes read(const std::string& name) const;
    std::string read_text(const std::string& name) const;
    void set_key(const std::string& name, const std::string& value);
    // Sets a key of the chip's loader configuration file.
    void set_loader_cfg(const std::string& chip, const std::string& section, const std::string& key,
                        const std::string& value);
    // Everything in the app directory's log folder.
    std::string daily_log() const;
    // A P-256 key pair: private key at <name>.key, public key at <name>.
    void make_ec_key(const std::string& name);

  private:
    std::string at(const std::string& arg) const;

    std::filesystem::path _dir;
    std::unique_ptr<KorvsimProcess> _chip;
    std::string _old_app, _old_keys;
    bool _had_app = false, _had_keys = false;
};

}  // namespace e2e

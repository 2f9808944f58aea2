// A private application directory for one test: LOOM_APP_DIR and LOOM_KEYS_FILE point at it
// (and at its owner-only keys file) while the object lives, and are restored afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace loomtest {

class AppDir {
  public:
    enum class Tree {
        none,  // an empty directory: unit tests that bring their own files
        copy,  // a copy of the built data tree (chips/, utils/), as a run needs it
    };
    explicit AppDir(Tree tree = Tree::none);
    ~AppDir();
    AppDir(const AppDir&) = delete;
    AppDir& operator=(const AppDir&) = delete;

    const std::filesystem::path& dir() const { return _dir; }
    std::filesystem::path path(const std::string& name) const { return _dir / name; }

    // Writes a file below the directory and returns its path.
    std::string write(const std::string& name, const Bytes& data) const;
    Bytes read(const std::string& name) const;
    std::string read_text(const std::string& name) const;
    // The arguments with every "@name" replaced by the path of that file in the directory.
    std::vector<std::string> expand(const std::vector<std::string>& args) const;

    // Appends `name = "value"` to the keys file.
    void set_key(const std::string& name, const std::string& value) const;
    // Sets a key of the chip's loader configuration (the template and, once made, the .ini).
    void set_loader_cfg(const std::string& chip, const std::string& section, const std::string& key,
                        const std::string& value) const;
    // Everything in the log folder (daily log and run logs).
    std::string daily_log() const;

    // Runs openssl with the arguments ("@name" expanded); fails the test on a non-zero exit.
    std::string openssl(const std::vector<std::string>& args) const;
    // A fresh P-256 key pair: the private key PEM text (also written to `<pub_name>.key`), the
    // public key written to `pub_name`.
    std::string make_ec_key(const std::string& pub_name) const;

  private:
    std::filesystem::path _dir;
    std::string _old_app, _old_keys;
    bool _had_app = false, _had_keys = false;
};

}  // namespace loomtest

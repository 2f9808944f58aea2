// Helpers of the chip support tests: temporary directories, files, third-party tools, EC keys.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/test_data.h"

namespace cstest {

// A fresh empty directory under the system temp directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

using loomtest::read_file;
using loomtest::write_file;
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Runs a program found on PATH with the arguments (no shell); standard output and error go to
// output_file. Returns the exit status, or -1 when it could not run.
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& output_file);

// A fresh P-256 key pair written as PEM files: "EC PRIVATE KEY" (SEC 1) and "PUBLIC KEY".
struct KeyFiles {
    std::filesystem::path private_pem;
    std::filesystem::path public_pem;
};
KeyFiles make_p256_keys(const std::filesystem::path& dir);

// The base64 body of a PEM file, without marker lines and line ends.
std::string pem_body(const std::filesystem::path& pem);

// Little-endian 32-bit word at offset.
std::uint32_t word_at(const Bytes& data, std::size_t offset);
Bytes slice(const Bytes& data, std::size_t offset, std::size_t length);

}  // namespace cstest

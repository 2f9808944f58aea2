// Helpers of the chip support tests (temporary directories, files, tools, keys).
#include "chipsupport_test_util.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

// Gives the chip support tests their temporary directories, file access, external tools and
// throwaway keys. Text files pass through the byte helpers, so content is kept byte for byte.
// run_tool starts a program without a shell and collects its output in a file, which the tests
// then read back with read_text. The key helper writes its PEM files through OpenSSL, and pem_body
// reduces such a file to its base64 text. The environment declared here is handed on to the child
// unchanged.
extern char** environ;

namespace cstest {

TempDir::TempDir() : _path(loomtest::make_temp_dir("loom_chipsupport")) {}

TempDir::~TempDir() {
    // The overload with an error code does not report failure by throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

std::string read_text(const std::filesystem::path& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& output_file) {
    // Holds pointers into argv, so the strings must stay alive until the spawn. argv must not be
    // empty, as its first element is the program name.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must come after the open above, since the actions run in order and this one copies the
    // redirected output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number directly and does not use -1.
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A child ended by a signal has no exit status and is also reported as -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

KeyFiles make_p256_keys(const std::filesystem::path& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw std::runtime_error("EC key generation failed");
    }
    KeyFiles files{dir / "private.pem", dir / "public.pem"};
    BIO* priv = BIO_new_file(files.private_pem.c_str(), "w");
    BIO* pub = BIO_new_file(files.public_pem.c_str(), "w");
    // The chain stops at the first failure, so nothing is written through a null BIO. Passing no
    // cipher leaves the private key unencrypted.
    const bool ok = priv != nullptr && pub != nullptr &&
                    PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr,
                                                         nullptr) == 1 &&
                    PEM_write_bio_PUBKEY(pub, key) == 1;
    BIO_free(priv);
    BIO_free(pub);
    EVP_PKEY_free(key);
    // Tested after the frees so that the error path releases the same objects.
    if (!ok) {
        throw std::runtime_error("writing the test keys failed");
    }
    return files;
}

std::string pem_body(const std::filesystem::path& pem) {
    std::istringstream in(read_text(pem));
    std::string line, body;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    return body;
}

// at() throws past the end. The casts come before the shifts because a byte of 0x80 or more
// shifted by 24 would not fit a signed int. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t word_at(const Bytes& data, std::size_t offset) {
    return static_cast<std::uint32_t>(data.at(offset)) |
           static_cast<std::uint32_t>(data.at(offset + 1)) << 8 |
           static_cast<std::uint32_t>(data.at(offset + 2)) << 16 |
           static_cast<std::uint32_t>(data.at(offset + 3)) << 24;
}

// Does no range check: offset + length must not exceed the size of data.
Bytes slice(const Bytes& data, std::size_t offset, std::size_t length) {
    return Bytes(data.begin() + offset, data.begin() + offset + length);
}

}  // namespace cstest

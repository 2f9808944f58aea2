// Fixture of the LoomLine end-to-end tests.
#include "app_e2e_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/cmd/process_runner.h"

namespace fs = std::filesystem;

namespace {

fs::path bin_dir() {
    // getenv returns null only for an unset variable; a set one takes precedence over the build
    // directory compiled in.
    const char* dir = std::getenv("LOOM_BIN_DIR");
    return dir ? fs::path(dir) : fs::path(LOOM_BUILD_DIR) / "bin";
}

fs::path temp_dir(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and the string holds the real directory name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    return pattern;
}

}  // namespace

void LoomLineE2E::SetUp() {
    app_dir = temp_dir("loomline-app");
    work_dir = temp_dir("loomline-work");
    for (const char* tree : {"chips", "utils"}) {
        if (fs::exists(bin_dir() / tree)) {
            fs::copy(bin_dir() / tree, app_dir / tree, fs::copy_options::recursive);
        }
    }
}

void LoomLineE2E::TearDown() {
    // The chip goes before the directories, since its arguments may name files in them, such as a
    // flash file made by write().
    chip.reset();
    // After a failure both directories stay on disk, so the files of the run can be inspected.
    if (!HasFailure()) {
        fs::remove_all(app_dir);
        fs::remove_all(work_dir);
    }
}

void LoomLineE2E::start_chip(const std::vector<std::string>& args) {
    // When a chip already exists, the new one is constructed before the assignment destroys the
    // old one, so the two overlap briefly.
    chip = std::make_unique<KorvsimProcess>(args);
}

LoomLineRun LoomLineE2E::loomline(const std::vector<std::string>& args) {
    // This changes the environment of the test process itself, so runs must not overlap on several
    // threads.
    setenv("LOOM_APP_DIR", app_dir.c_str(), 1);
    const std::string program = (bin_dir() / "LoomLine").string();
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessOutput out = run_process(program, argv);
    unsetenv("LOOM_APP_DIR");
    // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a result.
    EXPECT_EQ(out.out, "") << "LoomLine writes nothing to the real standard output";
    // A sanitizer report also ends the process with status 1; it must not pass for a failed run.
    for (const char* report : {"Sanitizer", "runtime error:"}) {
        EXPECT_EQ(out.err.find(report), std::string::npos) << out.err;
    }
    return {out.exit_code, out.err};
}

LoomLineRun LoomLineE2E::on_chip(std::vector<std::string> args) {
    // start_chip() must have run before, because the port is taken from the chip object.
    args.insert(args.begin(), {"--port", chip->port()});
    return loomline(args);
}

std::string LoomLineE2E::write(const std::string& name, const Bytes& data) {
    const fs::path path = work_dir / name;
    // The name may contain folders, such as "a/b.bin"; they are created first, as opening a stream
    // does not create them.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path.string();
}

std::string LoomLineE2E::write_text(const std::string& name, const std::string& text) {
    return write(name, Bytes(text.begin(), text.end()));
}

Bytes LoomLineE2E::read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives empty data instead of an error, because the iterator of an unopened
    // stream is at its end at once.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes LoomLineE2E::flash(std::size_t offset, std::size_t length) const {
    const Bytes all = read(chip->flash_file());
    // A range past the end gives empty data, so a comparison with expected bytes fails instead of
    // reading out of bounds.
    if (offset + length > all.size()) {
        return {};
    }
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

Bytes LoomLineE2E::pattern(std::size_t length, std::uint8_t seed) {
    Bytes data(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat quickly. With seed 0, x
        // starts at 1, becomes 0x41C67EA6 and gives the byte 0xC6.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

std::string LoomLineE2E::ram_image(const std::string& chip_type) {
    const std::string out = (work_dir / "ram.bin").string();
    const std::string korvsim = (bin_dir() / "korvsim").string();
    const auto made = run_process(korvsim, {korvsim, "mkimage", "--chip", chip_type, "-o", out});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return out;
}

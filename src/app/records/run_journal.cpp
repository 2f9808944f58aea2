// Writing and reading a run's journal.
#include "app/records/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/json_or_null.h"
#include "core/korv_error.h"
#include "core/korv_paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Turns a finished run into a JSON file and back. write_journal() builds the document with
// journal_json() and finish_json() and puts it on the disk in steps; parse_journal() reads it back
// through finish_of(). The two directions must agree on every key, and a change that older files
// do not satisfy needs a new kVersion, since parsing accepts exactly one. File system and JSON
// errors leave both functions as KorvError.
const char* const kKind = "loom run record";
constexpr int kVersion = 1;
const char* const kPrefix = "records-pending-";
const char* const kSuffix = ".json";

// The key must exist even when its value is null: at() throws for a missing key, which
// parse_journal() reports as an incomplete journal.
template <typename T>
std::optional<T> optional_at(const json& doc, const char* key) {
    const json& value = doc.at(key);
    return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

// Writes every key, also for facts the run never learned, because optional_at() does not accept a
// missing one.
json finish_json(const RunFinish& f) {
    json files = json::array();
    for (const auto& file : f.files) {
        files.push_back({{"address", file.address},
                         {"length", file.length},
                         {"sha256", or_null(file.sha256)},
                         {"name", file.name}});
    }
    return {{"duration_ms", f.duration_ms},
            {"interface", or_null(f.interface)},
            {"port", or_null(f.port)},
            {"chip_type", or_null(f.chip_type)},
            {"chip_id", or_null(f.chip_id)},
            {"mac", or_null(f.mac)},
            {"jedec_id", or_null(f.jedec_id)},
            {"result", f.result},
            {"tool_code", or_null(f.tool_code)},
            {"message", or_null(f.message)},
            {"files", files}};
}

RunFinish finish_of(const json& doc) {
    RunFinish f;
    f.duration_ms = doc.at("duration_ms").get<long long>();
    f.interface = optional_at<std::string>(doc, "interface");
    f.port = optional_at<std::string>(doc, "port");
    f.chip_type = optional_at<std::string>(doc, "chip_type");
    f.chip_id = optional_at<std::string>(doc, "chip_id");
    f.mac = optional_at<std::string>(doc, "mac");
    f.jedec_id = optional_at<std::string>(doc, "jedec_id");
    f.result = doc.at("result").get<std::string>();
    f.tool_code = optional_at<std::string>(doc, "tool_code");
    f.message = optional_at<std::string>(doc, "message");
    for (const json& file : doc.at("files")) {
        f.files.push_back(
            {file.at("address").get<std::uint64_t>(), file.at("length").get<std::int64_t>(),
             optional_at<std::string>(file, "sha256"), file.at("name").get<std::string>()});
    }
    // Only the result of an ended run is accepted; "running", for example, is refused because a
    // journal exists to complete a row.
    if (f.result != "success" && f.result != "failure" && f.result != "stopped") {
        throw KorvError("it names the result \"" + f.result + "\"");
    }
    return f;
}

json journal_json(const RunJournal& j) {
    json serial = nullptr;
    if (j.serial) {
        // The state is derived, not stored in RunJournal: "success" gives "used", while "failure"
        // and "stopped" give "void". parse_journal() does not read it back.
        serial = {{"product", j.serial->product},
                  {"serial", j.serial->serial},
                  {"state", j.finish.result == "success" ? "used" : "void"}};
    }
    return {{"journal", kKind},
            {"version", kVersion},
            {"records", {{"id", j.records_id}, {"shown", j.records_shown}}},
            {"run",
             {{"id", j.run_id},
              {"started_at", j.started_at},
              {"machine_id", j.machine_id},
              {"pid", j.pid}}},
            {"finish", finish_json(j.finish)},
            {"serial", serial},
            {"written_at", utc_now_text()}};
}

// Continues after short writes: if the first call takes 4096 of 5000 bytes, the next one starts at
// offset 4096 with 904 left. An interrupted call is repeated.
void write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 sets no errno, so it is reported as a full disk; treating it as progress
        // would loop forever.
        if (n <= 0) {
            throw KorvError(std::strerror(n < 0 ? errno : ENOSPC));
        }
        done += static_cast<std::size_t>(n);
    }
}

// Flushes the folder's entries (a new or renamed name) to the disk.
void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw KorvError(std::strerror(error));
    }
    ::close(fd);
}

}  // namespace

fs::path journal_folder() {
    // Only an absolute path is taken; "journals" or an empty value falls back to the log folder,
    // so the result does not depend on the working directory.
    if (const char* dir = std::getenv("LOOM_RECORDS_JOURNALS"); dir != nullptr && *dir == '/') {
        return dir;
    }
    return korv_utils::log_path();
}

// The suffix test also keeps out a leftover "….json.part", which may hold half a journal.
bool is_journal_name(const std::string& name) {
    return name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

fs::path write_journal(const fs::path& dir, const RunJournal& journal) {
    // Records id "0123456789abcdef" and run 42 give "records-pending-0123456789ab-run42.json". The
    // same run always maps to the same name.
    const fs::path path = dir / (kPrefix + journal.records_id.substr(0, 12) + "-run" +
                                 std::to_string(journal.run_id) + kSuffix);
    // The temporary file sits in the same folder because rename() cannot cross file systems.
    fs::path part = path;
    part += ".part";
    try {
        fs::create_directories(dir);
        const int fd =
            ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw KorvError(std::strerror(errno));
        }
        // This inner block covers the time the descriptor is open: on any failure it closes and
        // removes the partial file, then rethrows so that the outer handler can add the path.
        try {
            // A name that is not UTF-8 cannot be JSON text; the record keeps the rest of it.
            write_all(
                fd,
                journal_json(journal).dump(2, ' ', false, json::error_handler_t::replace) + "\n");
            // The contents must be on the disk before the rename; otherwise a power loss could
            // leave the final name on an incomplete file.
            if (::fsync(fd) != 0) {
                throw KorvError(std::strerror(errno));
            }
        } catch (...) {
            ::close(fd);
            ::unlink(part.c_str());
            throw;
        }
        ::close(fd);
        if (::rename(part.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(part.c_str());
            throw KorvError(std::strerror(error));
        }
        // The rename changes the folder, not the file, so it needs a flush of its own.
        sync_folder(dir);
    } catch (const std::exception& e) {
        throw KorvError("cannot write the journal " + path.string() + ": " + e.what());
    }
    return path;
}

RunJournal parse_journal(const std::string& text) {
    // With exceptions turned off, bad text yields a discarded value instead of a throw. An array
    // or a bare number parses, but is refused here too because the fields are looked up by key.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        throw KorvError("it is not JSON");
    }
    try {
        // Checked before any other field, so that a foreign or differently versioned document is
        // named as such. This KorvError passes the handler below, which catches JSON errors only.
        if (doc.at("journal") != kKind || doc.at("version") != kVersion) {
            throw KorvError("it is not a run record journal of version " +
                            std::to_string(kVersion));
        }
        RunJournal j;
        j.records_id = doc.at("records").at("id").get<std::string>();
        j.records_shown = doc.at("records").at("shown").get<std::string>();
        const json& run = doc.at("run");
        j.run_id = run.at("id").get<long long>();
        j.started_at = run.at("started_at").get<std::string>();
        j.machine_id = run.at("machine_id").get<std::string>();
        j.pid = run.at("pid").get<long long>();
        j.finish = finish_of(doc.at("finish"));
        if (const json& serial = doc.at("serial"); !serial.is_null()) {
            j.serial = RunJournal::Serial{serial.at("product").get<std::string>(),
                                          serial.at("serial").get<std::uint32_t>()};
        }
        return j;
    } catch (const json::exception& e) {
        throw KorvError(std::string("it is incomplete: ") + e.what());
    }
}

void remove_journal(const fs::path& path) {
    ::unlink(path.c_str());
    // A failed flush must not reach the caller, whose record is already stored.
    try {
        sync_folder(path.parent_path());
    } catch (const KorvError&) {
        // See above: the next replay finds the journal again and changes nothing.
    }
}

// The log output function: time stamp, branding replacement, run log buffer, output hook.
#include "core/korv_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

#include "core/config.h"
#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/run_trace.h"
#include "core/text_util.h"

namespace korv_utils {
namespace {

// Turns each message into a stamped line, keeps it in an in-memory run log and passes it to the
// installed hook or to standard output. emit_message drives the path: word replacement, trace
// note, time stamp, buffer, then hook or std::cout. The buffer, the hook and the time source are
// function-local statics, each with its own mutex, so they are built on first use. local_log_save
// moves the buffer into a new file and reports its own failures through printf, so with collecting
// on those lines open the next run log.
struct RunLog {
    std::mutex mutex;
    std::string data;
    bool enabled = true;
};

RunLog& run_log() {
    static RunLog log;
    return log;
}

// Hook and time source are swapped rarely and read on every line: copy under the lock, call
// without it.
template <typename F>
struct Slot {
    std::mutex mutex;
    F value;
    // Returns a copy, so a put from another thread, or from inside the running hook, cannot
    // destroy the function object while it is being called.
    F get() {
        std::lock_guard lock(mutex);
        return value;
    }
    void put(F f) {
        std::lock_guard lock(mutex);
        value = std::move(f);
    }
};

Slot<OutputHook>& output_hook() {
    static Slot<OutputHook> slot;
    return slot;
}

Slot<TimeSource>& time_source() {
    static Slot<TimeSource> slot;
    return slot;
}

void append_run_log(const std::string& line) {
    RunLog& log = run_log();
    std::lock_guard lock(log.mutex);
    if (log.enabled) {
        log.data += line;
        log.data += '\n';
    } else {
        // Clearing happens only when a line arrives, so switching collecting off and on again with
        // nothing printed in between keeps the earlier lines.
        log.data.clear();
    }
}

std::tm local_tm(std::chrono::system_clock::time_point when, int& millis) {
    auto since_epoch = when.time_since_epoch();
    // floor rounds towards the past, which keeps the remainder within 0..999 ms even before 1970:
    // -0.25 s gives -1 s and 750 ms, where a plain cast would give 0 s and -250 ms.
    auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count());
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    // strftime returns 0 when the text does not fit, which would give an empty string. The longest
    // format used here yields 20 characters for a four-digit year.
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Writes `data` to a new file "<stem>.log" in `dir`, or "<stem>_2.log", "<stem>_3.log", ... when
// the name is taken: two runs saving in the same second each keep their own log, and a name
// planted in a shared log folder is never written through. Returns the file's path.
std::filesystem::path write_new_log(const std::filesystem::path& dir, const std::string& stem,
                                    std::string_view data) {
    for (int n = 1;; ++n) {
        const auto path = dir / (stem + (n == 1 ? "" : "_" + std::to_string(n)) + ".log");
        // O_EXCL makes the test for a free name and the creation one step, so two processes can
        // never both get the same file.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a taken name moves on to the next number. Another error, such as a missing folder,
        // would meet every name alike, so it ends the loop by throwing.
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            throw KorvError("Cannot write file " + path.string() + ": " + std::strerror(errno));
        }
        // The descriptor is closed on success and on failure, so only the incomplete file's name
        // is left to clean up.
        if (!write_all_and_close(fd, data)) {
            ::unlink(path.c_str());
            throw KorvError("Cannot write file " + path.string());
        }
        return path;
    }
}

}  // namespace

namespace detail {

void emit_message(std::string message) {
    // Fetched once, so the whole message, including the flush decision at the end, sees the same
    // hook even if another is installed meanwhile.
    OutputHook hook = output_hook().get();
    if (!message.empty()) {
        // Runs before the trace note and the stamp: the trace, the buffer and the output all get
        // the replaced text, and no replacement can alter the stamp.
        message = apply_word_replacement(std::move(message));
        RunTrace::note_message(message);
        std::string line = log_time_stamp(log_now()) + " - " + message;
        append_run_log(line);
        // A view into the local line, valid only during the hook call; a hook that keeps the text
        // must copy it.
        std::string_view shown = trim(line);
        if (hook) {
            try {
                hook(shown);
            } catch (...) {
                // A failing log destination is not reported: logging never fails its caller.
            }
            return;
        }
        std::cout << shown << '\n';
    }
    if (!hook) {
        std::cout.flush();
    }
}

}  // namespace detail

std::string apply_word_replacement(std::string message) {
    // Each pair works on the result of the one before, so table order matters: with a to b
    // followed by b to c, "a" ends up as "c".
    for (const auto& [from, to] : config::dict_replace()) {
        message = replace_all(std::move(message), from, to);
    }
    return message;
}

void local_log_enable(bool on) {
    RunLog& log = run_log();
    std::lock_guard lock(log.mutex);
    log.enabled = on;
}

bool local_log_enabled() {
    RunLog& log = run_log();
    std::lock_guard lock(log.mutex);
    return log.enabled;
}

std::string local_log_data() {
    RunLog& log = run_log();
    std::lock_guard lock(log.mutex);
    return log.data;
}

std::optional<std::filesystem::path> local_log_save(const std::string& directory,
                                                    const std::string& key_word) {
    std::string data;
    bool enabled = false;
    {
        RunLog& log = run_log();
        std::lock_guard lock(log.mutex);
        enabled = log.enabled;
        // The swap keeps the lock short and leaves the buffer empty, so lines printed during the
        // file write belong to the next log. The lock must be released before the catch block
        // below, because printf locks the same mutex.
        data.swap(log.data);
    }
    // An absolute directory replaces app_path() in this join instead of being appended to it.
    auto dir = directory == "log" ? log_path() : app_path() / directory;
    int millis = 0;
    std::string name = format_tm(local_tm(log_now(), millis), "%Y%m%d%H%M%S");
    try {
        // Comes before the check of the flag, so the folder is created even when collecting is
        // off.
        std::filesystem::create_directories(dir);
        if (!enabled) {
            return std::nullopt;
        }
        auto path = write_new_log(dir, name + "_" + key_word, data);
        RunTrace::note_run_log(path.string());
        return path;
    } catch (const std::exception& e) {
        printf("Error: saving the run log failed: ", e);
        printf("  in local_log_save(", directory, ", ", key_word, ")");
    }
    return std::nullopt;
}

void set_output_hook(OutputHook hook) {
    output_hook().put(std::move(hook));
}

void set_time_source(TimeSource source) {
    time_source().put(std::move(source));
}

std::chrono::system_clock::time_point log_now() {
    TimeSource source = time_source().get();
    return source ? source() : std::chrono::system_clock::now();
}

std::string log_time_stamp(std::chrono::system_clock::time_point when) {
    int millis = 0;
    std::tm tm = local_tm(when, millis);
    return format_tm(tm, "[%H:%M:%S.") + fmt_three_digits(millis) + "]";
}

std::string record_time_stamp(std::chrono::system_clock::time_point when) {
    int millis = 0;
    std::tm tm = local_tm(when, millis);
    return format_tm(tm, "%Y-%m-%d %H:%M:%S,") + fmt_three_digits(millis);
}

}  // namespace korv_utils

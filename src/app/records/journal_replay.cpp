// Replaying journals.
#include "app/records/journal_replay.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "app/records/records_db.h"
#include "app/records/run_journal.h"
#include "core/korv_error.h"

namespace fs = std::filesystem;

namespace {

// A journal is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t kMaxJournalBytes = 4 << 20;

// One journal file, open and locked against a second program replaying it at the same time.
class JournalFile {
  public:
    // nullopt when the file is gone, not a regular file of the user's own, or locked.
    static std::optional<JournalFile> take(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        JournalFile file(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return std::nullopt;
        }
        return file;
    }
    JournalFile(JournalFile&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    JournalFile& operator=(JournalFile&&) = delete;
    ~JournalFile() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }

    // The whole file; throws KorvError when it cannot be read.
    std::string text() const {
        std::string text;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw KorvError("it cannot be read");
            }
            if (n == 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxJournalBytes) {
                throw KorvError("it is too large");
            }
        }
    }

  private:
    explicit JournalFile(int fd) : _fd(fd) {}
    int _fd;
};

// The journal files of `dir`, by name.
std::vector<fs::path> journal_paths(const fs::path& dir) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (is_journal_name(entry.path().filename().string())) {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// "" when the journal completes its row in `db`, else why it does not.
std::string mismatch(RecordsDb& db, const RunJournal& j) {
    std::string started_at, machine_id;
    long long pid = 0;
    soci::indicator machine_ind = soci::i_ok;
    db.sql() << "SELECT started_at, machine_id, pid FROM runs WHERE id = :id",
        soci::into(started_at), soci::into(machine_id, machine_ind), soci::into(pid),
        soci::use(j.run_id);
    if (!db.sql().got_data()) {
        return "the records have no run " + std::to_string(j.run_id);
    }
    if (started_at != j.started_at || machine_ind == soci::i_null || machine_id != j.machine_id ||
        pid != j.pid) {
        return "run " + std::to_string(j.run_id) + " of the records is another run";
    }
    if (j.serial) {
        int serials = 0;
        const long long number = j.serial->serial;
        db.sql() << "SELECT COUNT(*) FROM serials WHERE run_id = :id AND product = :product AND "
                    "serial = :serial",
            soci::use(j.run_id), soci::use(j.serial->product), soci::use(number),
            soci::into(serials);
        if (serials != 1) {
            return "the records did not give run " + std::to_string(j.run_id) + " the serial " +
                   std::to_string(j.serial->serial) + " of " + j.serial->product;
        }
    }
    return "";
}

}  // namespace

ReplayReport replay_journals(RecordsDb& db, const fs::path& dir) {
    ReplayReport report;
    for (const auto& path : journal_paths(dir)) {
        const auto file = JournalFile::take(path);
        if (!file) {
            continue;
        }
        const std::string name = path.string();
        RunJournal journal;
        try {
            journal = parse_journal(file->text());
        } catch (const KorvError& e) {
            ++report.kept;
            report.lines.push_back("Warning: the records journal " + name + " cannot be read (" +
                                   e.what() + "); it is kept");
            continue;
        }
        if (journal.records_id != db.identity()) {
            report.lines.push_back("Records: the journal " + name + " waits for the records at " +
                                   journal.records_shown);
            continue;
        }
        try {
            if (const std::string why = mismatch(db, journal); !why.empty()) {
                ++report.kept;
                report.lines.push_back("Warning: the records journal " + name +
                                       " does not match the records (" + why + "); it is kept");
                continue;
            }
            finish_run(db, journal.run_id, journal.finish);
        } catch (const std::exception& e) {
            ++report.kept;
            report.lines.push_back("Warning: the records journal " + name +
                                   " cannot be written to " + db.shown() + " now (" + e.what() +
                                   "); it is kept");
            continue;
        }
        remove_journal(path);
        ++report.written;
        report.lines.push_back("Records: run " + std::to_string(journal.run_id) + " (" +
                               journal.finish.result + ") written from the journal " + name);
    }
    return report;
}

int pending_journals(const fs::path& dir, const std::string& records_id) {
    int pending = 0;
    for (const auto& path : journal_paths(dir)) {
        const auto file = JournalFile::take(path);
        if (!file) {
            continue;
        }
        try {
            pending += parse_journal(file->text()).records_id == records_id ? 1 : 0;
        } catch (const KorvError&) {
            ++pending;  // a damaged journal may be of these records: it waits for a person
        }
    }
    return pending;
}

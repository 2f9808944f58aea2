// libzip behind PackWriter: stored entries, atomic replacement on commit.
#include "chipsupport/pack_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "core/korv_error.h"

namespace chipsupport {

namespace {

// Makes `path` an owner-only file: the existing one, or a new empty one. Returns whether it made
// one. A link is never followed.
bool make_owner_only(const std::filesystem::path& path) {
    // O_EXCL lets this succeed only when nothing has the name, so success alone tells that the
    // file is new.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) {
        // A link also ends in EEXIST above, and O_NOFOLLOW refuses it here. Without O_TRUNC the
        // old archive keeps its entries.
        fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    // The mode given to open() does not touch an existing file, so it is set on the descriptor.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        // Read before close(), which may change errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        throw KorvError("Cannot make " + path.string() + " owner-only: " + why);
    }
    ::close(fd);
    return made;
}

}  // namespace

PackWriter::PackWriter(const std::filesystem::path& path, bool truncate, bool owner_only)
    : _path(path) {
    if (owner_only) {
        _placeholder = make_owner_only(path);
    }
    int err = 0;
    _zip = zip_open(path.c_str(), ZIP_CREATE | (truncate ? ZIP_TRUNCATE : 0), &err);
    if (_zip == nullptr) {
        zip_error_t ze;
        // A failed zip_open() leaves no handle for error_text() to ask, only the code in err.
        zip_error_init_with_code(&ze, err);
        const std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        // The destructor does not run when the constructor throws.
        remove_placeholder();
        throw KorvError("Cannot open " + path.string() + ": " + why);
    }
}

PackWriter::~PackWriter() {
    // Null after a successful commit(), so a written pack and its file are left alone.
    if (_zip != nullptr) {
        zip_discard(_zip);
        remove_placeholder();
    }
}

void PackWriter::remove_placeholder() {
    if (_placeholder) {
        ::unlink(_path.c_str());
    }
}

std::string PackWriter::error_text() const {
    return zip_strerror(_zip);
}

void PackWriter::add_file(const std::filesystem::path& file, const std::string& entry_name) {
    // Offset 0 and length -1 take the whole file. libzip reads it only in commit(), so the file
    // must stay in place until then.
    zip_source_t* src = zip_source_file(_zip, file.c_str(), 0, -1);
    if (src == nullptr) {
        throw KorvError("Cannot add " + file.string() + ": " + error_text());
    }
    const zip_int64_t index =
        zip_file_add(_zip, entry_name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive owns the source only once zip_file_add() succeeds.
        zip_source_free(src);
        throw KorvError("Cannot add " + entry_name + ": " + error_text());
    }
    if (zip_set_file_compression(_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
        throw KorvError("Cannot store " + entry_name + ": " + error_text());
    }
}

void PackWriter::commit() {
    // A failed zip_close() keeps the handle, so error_text() still works and the destructor
    // discards it. Success frees it.
    if (zip_close(_zip) != 0) {
        const std::string why = error_text();
        throw KorvError("Cannot write " + _path.string() + ": " + why);
    }
    _zip = nullptr;
}

}  // namespace chipsupport

// libzip behind PackWriter: stored entries, atomic replacement on commit.
#include "chipsupport/pack_writer.h"

#include <zip.h>

#include "core/korv_error.h"

namespace chipsupport {

PackWriter::PackWriter(const std::filesystem::path& path, bool truncate) : _path(path) {
    int err = 0;
    _zip = zip_open(path.c_str(), ZIP_CREATE | (truncate ? ZIP_TRUNCATE : 0), &err);
    if (_zip == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw KorvError("Cannot open " + path.string() + ": " + why);
    }
}

PackWriter::~PackWriter() {
    if (_zip != nullptr) {
        zip_discard(_zip);
    }
}

std::string PackWriter::error_text() const {
    return zip_strerror(_zip);
}

void PackWriter::add_file(const std::filesystem::path& file, const std::string& entry_name) {
    zip_source_t* src = zip_source_file(_zip, file.c_str(), 0, -1);
    if (src == nullptr) {
        throw KorvError("Cannot add " + file.string() + ": " + error_text());
    }
    const zip_int64_t index =
        zip_file_add(_zip, entry_name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        throw KorvError("Cannot add " + entry_name + ": " + error_text());
    }
    if (zip_set_file_compression(_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
        throw KorvError("Cannot store " + entry_name + ": " + error_text());
    }
}

void PackWriter::commit() {
    if (zip_close(_zip) != 0) {
        const std::string why = error_text();
        throw KorvError("Cannot write " + _path.string() + ": " + why);
    }
    _zip = nullptr;
}

}  // namespace chipsupport

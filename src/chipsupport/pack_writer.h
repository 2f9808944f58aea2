// A zip archive of stored (uncompressed) entries, written through libzip.
#pragma once

#include <filesystem>
#include <string>

struct zip;

namespace chipsupport {

// Collects entries and writes the archive on commit(). libzip writes to a temporary file and
// renames it on commit, so a failed pack never replaces a good one. Throws KorvError on failure.
class PackWriter {
  public:
    // truncate: start from an empty archive (replacing any old one); otherwise add to it.
    // owner_only: the archive holds secrets (efuse data, possibly keys) and is readable by its
    // owner only, from its first byte on: libzip's temporary file takes the mode of the file it
    // replaces, so that file is made owner-only first (an empty one where there was none, removed
    // again when the archive is not committed).
    PackWriter(const std::filesystem::path& path, bool truncate, bool owner_only = false);
    ~PackWriter();
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;

    // Adds (or replaces) the file under the entry name, stored without compression.
    void add_file(const std::filesystem::path& file, const std::string& entry_name);
    void commit();

  private:
    std::string error_text() const;
    void remove_placeholder();

    zip* _zip = nullptr;
    std::filesystem::path _path;
    bool _placeholder = false;  // the empty owner-only file made for a new archive
};

}  // namespace chipsupport

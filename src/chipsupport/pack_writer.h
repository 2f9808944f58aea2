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
    PackWriter(const std::filesystem::path& path, bool truncate);
    ~PackWriter();
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;

    // Adds (or replaces) the file under the entry name, stored without compression.
    void add_file(const std::filesystem::path& file, const std::string& entry_name);
    void commit();

  private:
    std::string error_text() const;

    zip* _zip = nullptr;
    std::filesystem::path _path;
};

}  // namespace chipsupport

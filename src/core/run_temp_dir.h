// Private temporary folders of one process, named "<prefix><pid>-XXXXXX" so that the folders a
// killed process left behind can be told from those of processes still running.
#pragma once

#include <filesystem>
#include <string>

// Creates a fresh folder "<prefix><own pid>-XXXXXX" in `parent` (mode 0700). Before that, removes
// the folders of this prefix whose process no longer runs. Throws KorvError when it cannot
// create the folder.
std::filesystem::path make_run_temp_dir(const std::filesystem::path& parent,
                                        const std::string& prefix);

// A folder of make_run_temp_dir held for the life of the object, then removed with everything in
// it.
class RunTempDir {
  public:
    // Throws KorvError as make_run_temp_dir does.
    RunTempDir(const std::filesystem::path& parent, const std::string& prefix);
    ~RunTempDir();
    RunTempDir(const RunTempDir&) = delete;
    RunTempDir& operator=(const RunTempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

// Removes every folder "<prefix><pid>-..." in `parent` whose process `pid` no longer exists,
// after ending the child recorded in it (record_run_child) if that still runs.
// Only real folders owned by this user are touched; anything else (links, other users' folders,
// names without a pid) stays.
void remove_stale_run_temp_dirs(const std::filesystem::path& parent, const std::string& prefix);

// Writing the journals of runs (run_journal.h) into the records they belong to. Every program
// that opens the records to write does this first, before it closes unfinished runs: a run whose
// record waits in a journal is finished, not unfinished.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class RecordsDb;

struct ReplayReport {
    int written = 0;  // journals written into the records and removed
    int kept = 0;     // journals of these records still waiting (damaged, not matching, refused)
    std::vector<std::string> lines;  // for the program's console, one per journal that was seen
};

// Writes each journal in `dir` that belongs to `db` (by the records' id) in a transaction of its
// own, and removes it once that committed. A journal that cannot be read or does not match its
// run's row is kept and named in a line; so is one the records refuse now; one of other records is
// named and left for them. Journals that are not regular files of the user's own are not looked
// at, and one that another program is replaying at the moment is left to it.
ReplayReport replay_journals(RecordsDb& db, const std::filesystem::path& dir);

// How many journals in `dir` belong to the records with id `records_id` or cannot be read, without
// writing: what a reader that cannot write says is pending.
int pending_journals(const std::filesystem::path& dir, const std::string& records_id);

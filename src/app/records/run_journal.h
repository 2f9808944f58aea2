// A run's record that the records could not take at the run's end (the disk filled up, the server
// went away), kept in a journal file of its own until a program reaches the records again and
// writes it there (journal_replay.h). The board was programmed all the same; without the journal
// its only record would be the "running" row a sweep later closes as unfinished.
//
// A journal is "records-pending-<first 12 digits of the records' id>-run<run id>.json" in the
// journal folder, JSON (docs/records.md shows an example):
//   {"journal": "loom run record", "version": 1,
//    "records": {"id": "<the records' id>", "shown": "<the target without password>"},
//    "run": {"id", "started_at", "machine_id", "pid"},          -- the row it completes
//    "finish": {"duration_ms", "interface", "port", "chip_type", "chip_id", "mac", "jedec_id",
//               "result", "tool_code", "message",
//               "files": [{"address", "length", "sha256", "name"}]},
//    "serial": {"product", "serial", "state"} or null,
//    "written_at": "<UTC time>"}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/records/run_store.h"

struct RunJournal {
    std::string records_id;  // RecordsDb::identity() of the records it belongs to
    std::string records_shown;
    // The row it completes: its id and what the row says of its owner.
    long long run_id = 0;
    std::string started_at;
    std::string machine_id;
    long long pid = 0;
    RunFinish finish;
    // The serial number the run wrote; its state follows from the result.
    struct Serial {
        std::string product;
        std::uint32_t serial = 0;
    };
    std::optional<Serial> serial;
};

// The journals' folder: LOOM_RECORDS_JOURNALS when set (LoomGang hands its own to its boards,
// whose log folders are in their copies of the data tree), else the log folder.
std::filesystem::path journal_folder();

// Whether a file name is a journal's.
bool is_journal_name(const std::string& name);

// Writes `journal` as a new file in `dir` (created when missing): first under a temporary name
// (O_EXCL, O_NOFOLLOW, flushed to the disk), then renamed, and the folder flushed too, so that a
// journal is there whole or not at all. Returns its path; throws KorvError.
std::filesystem::path write_journal(const std::filesystem::path& dir, const RunJournal& journal);

// The journal in `text`; throws KorvError saying what is wrong with it.
RunJournal parse_journal(const std::string& text);

// Removes a journal whose record is in the records. Best effort: a removal that does not reach
// the disk is redone, harmlessly, by the next replay.
void remove_journal(const std::filesystem::path& path);

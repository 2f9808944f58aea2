// Output paths given by the user (a report, a read's file, an events stream): what is at such a
// path, whether a run can write there, checked before the run reaches a chip, and the opening of
// a stream destination. A station runs as root: a file written by renaming a new file over the
// path would replace a device node or a FIFO, so those are refused by name instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korv_utils {

// What an existing path that is not a regular file is, for a sentence: "a directory", "a
// character device", "a block device", "a FIFO", "a socket"; nullopt for a regular file and for
// a path where nothing is. Links are followed: what counts is what a write would reach.
std::optional<std::string> special_file_kind(const std::filesystem::path& path);

// The temporary file of an atomic write of `path`: "<path>.tmp<pid>" in the same folder.
std::filesystem::path temporary_beside(const std::filesystem::path& path);

// Creates `path` as a new, empty file of this process (O_EXCL, O_NOFOLLOW), after removing a
// leftover of that name: a link planted there is never followed. Returns the descriptor, or -1
// with errno set.
int create_new_file(const std::filesystem::path& path);

// nullopt when write_file_atomic can later put a file at `path`: nothing or a regular file is
// there, and its folder takes a new file (proven by making and removing the writer's own
// temporary file). Otherwise the sentence, beginning with `what` ("The report file"):
// "<what> <path> is a character device, not a regular file" or "<what> <path> cannot be
// written: <reason>".
std::optional<std::string> output_file_problem(const std::filesystem::path& path,
                                               std::string_view what);

// Opens a destination that takes a stream of lines as they happen: a new file (created
// O_EXCL | O_NOFOLLOW), an existing regular file (truncated), a FIFO that somebody reads, or a
// character device. Returns a blocking descriptor. Throws KorvError with the sentence, beginning
// with `what`, for a FIFO nobody reads ("<what> <path> is a FIFO that nobody reads"), for any
// other kind of file ("<what> <path> is a directory, not a file, a FIFO or a terminal") and when
// it cannot be opened.
int open_stream_output(const std::filesystem::path& path, std::string_view what);

}  // namespace korv_utils

// Small helpers the loader driver's files share: number texts, file bytes, path resolution.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/tool_code.h"

namespace loader {

// Decimal integer text (surrounding blanks allowed); nullopt when it is not one.
std::optional<std::int64_t> parse_int(std::string_view text);
// "0x" hexadecimal or decimal text; nullopt when it is neither.
std::optional<std::int64_t> parse_num(std::string_view text);
// Hexadecimal text with or without "0x"; nullopt when it is not one.
std::optional<std::int64_t> parse_hex(std::string_view text);
// The text without a leading "0x" / "0X".
std::string strip_0x(std::string_view text);

// Records the tool code (the first code of a run stays) and logs "ErrorCode: ..., ErrorMsg: ...".
void print_error_code(ToolCode code);

// Milliseconds since `start_us` on the clock, rounded to three decimal places.
double elapsed_ms(Clock& clock, std::int64_t start_us);

// printf-style formatting for the fixed log texts ("0x%08X" and the like).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A path as it stands when it exists, otherwise taken under the program folder.
std::filesystem::path resolve_existing(const std::string& path);

// The whole file; throws KorvError naming the file when it cannot be read or is not a regular
// file (a device or a pipe never ends, a folder has no bytes).
Bytes read_file(const std::filesystem::path& path);
// The size of a file the run takes as a whole (an image, an efuse file, a partition table):
// nullopt after an "Error:" line naming the path when it is missing or not a regular file.
std::optional<std::int64_t> regular_file_size(const std::filesystem::path& path);
// Creates or replaces the file whole, by rename: a planted link is replaced rather than followed
// and a node is refused. Throws KorvError naming the file when it cannot be written.
void write_file(const std::filesystem::path& path, const Bytes& data);

// The 8-byte payload of the commands that name a range: address and length, little-endian.
Bytes address_length(std::int64_t address, std::int64_t length);

// Stores data read from the chip at a path the user named: through a temporary file in the same
// folder, so that the path holds the whole data or stays as it was. False after an "Error:" line.
bool save_read_data(const std::filesystem::path& path, const Bytes& data);

// The name the log gives a piece of `file` that is written from memory: "<stem><suffix><ext>"
// beside the file, as a part file would be called. Nothing is ever created under it.
std::string piece_name(const std::string& file, const std::string& suffix);

// Whether `length` bytes of `file` at `address` lie inside a memory of `size` bytes; false after
// the "Error: Write ..." line naming the memory ("flash", "flash otp") and code 0045.
bool fits_memory(const std::string& file, std::int64_t address, std::int64_t length,
                 std::int64_t size, const char* memory);

// An image with no bytes has no last address to erase up to; true after an "Error:" line that
// names the file.
bool refuse_empty_image(const std::string& file, std::int64_t length);

}  // namespace loader

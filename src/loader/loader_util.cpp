// Number texts, formatting, file bytes and path resolution for the loader driver.
#include "loader/loader_util.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/korv_error.h"
#include "core/korv_paths.h"
#include "core/korv_utils.h"

namespace loader {

namespace {

// Supplies the loader driver with strict number parsing, log formatting, file access and checks
// made before a write. The number parsers share one routine that accepts a text only when all of
// it is a number, and they report failure as an empty optional. File and size checks log their own
// error line and return a result, while reading a whole file throws KorvError instead.
std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) {
        t.remove_prefix(1);
    }
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
        t.remove_suffix(1);
    }
    return t;
}

std::optional<std::int64_t> parse_base(std::string_view text, int base) {
    std::string t(trim(text));
    if (t.empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        long long v = std::stoll(t, &used, base);
        // stoll stops quietly at the first character it can't use: "12ab" in base 10 gives 12 with
        // used at 2, not 4, and is rejected here.
        if (used != t.size()) {
            return std::nullopt;
        }
        return v;
    } catch (const std::exception&) {
        // stoll throws both for text without digits and for a number too large for long long;
        // either one becomes nullopt.
        return std::nullopt;
    }
}

std::string not_regular(const std::filesystem::path& path) {
    return "Error: The file " + path.string() + " is not a regular file";
}

}  // namespace

double elapsed_ms(Clock& clock, std::int64_t start_us) {
    double ms = static_cast<double>(clock.now_us() - start_us) / 1000.0;
    // Rounding drops the floating-point noise of the division, so 1234 us comes out as 1.234.
    return std::round(ms * 1000.0) / 1000.0;
}

void print_error_code(ToolCode code) {
    korv_utils::set_error_code(code);
    korv_utils::printf(korv_utils::error_code_report(code));
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    return parse_base(text, 10);
}

std::string strip_0x(std::string_view text) {
    text = trim(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    return std::string(text);
}

std::optional<std::int64_t> parse_hex(std::string_view text) {
    std::string digits = strip_0x(text);
    // stoll would accept a sign, so it is ruled out here; a bare "0x" leaves no digits and fails
    // too.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') {
        return std::nullopt;
    }
    return parse_base(digits, 16);
}

std::optional<std::int64_t> parse_num(std::string_view text) {
    std::string_view t = trim(text);
    // The prefix alone picks the base: "0x10" is 16, "10" is 10, and "1F" fails because it is read
    // as decimal.
    if (t.starts_with("0x") || t.starts_with("0X")) {
        return parse_hex(t);
    }
    return parse_int(t);
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // n is the full length the text needs, without its terminator, and may exceed the buffer; at
    // most 511 characters of it are in buf.
    std::string out = n < 0 ? std::string() : std::string(buf, std::min<std::size_t>(n, 511));
    // A text of 512 characters or more was cut, so it is formatted again at full size. The
    // argument list was used up by the first pass and has to be restarted.
    if (n >= 512) {
        va_start(ap, fmt);
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        // Removes the terminator vsnprintf wrote into the extra byte, so the string's size is the
        // text's length.
        out.pop_back();
        va_end(ap);
    }
    return out;
}

std::filesystem::path resolve_existing(const std::string& path) {
    std::error_code ec;
    // The error_code overload doesn't throw; a path that can't be examined counts as absent and
    // goes to the program folder.
    if (std::filesystem::exists(path, ec)) {
        return path;
    }
    return korv_utils::resolve_app_path(path);
}

Bytes read_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing path passes this test on purpose of the message: opening it fails below and
    // reports that the file can't be opened.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        throw KorvError(not_regular(path));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw KorvError("Can not open file " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::int64_t> regular_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        korv_utils::printf("Error: The file ", path.string(), " is not found");
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    // ec still holds the result of file_size when it is tested; is_regular_file overwrites it
    // afterwards, so the order of the two tests matters.
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
        korv_utils::printf(not_regular(path));
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size);
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
    korv_utils::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Bytes address_length(std::int64_t address, std::int64_t length) {
    // Address first, then length: 0x1000 and 0x100 give 00 10 00 00 00 01 00 00.
    Bytes payload = korv_utils::int_to_4bytearray_l(address);
    Bytes n = korv_utils::int_to_4bytearray_l(length);
    payload.insert(payload.end(), n.begin(), n.end());
    return payload;
}

std::string piece_name(const std::string& file, const std::string& suffix) {
    const std::filesystem::path path(file);
    // "out/fw.bin" with the suffix "_1" becomes "out/fw_1.bin"; only the last extension is split
    // off.
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string()))
        .string();
}

bool save_read_data(const std::filesystem::path& path, const Bytes& data) {
    try {
        korv_utils::write_file_atomic(
            path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        return true;
    } catch (const std::exception& e) {
        korv_utils::printf("Error: The read data is not saved: ", e.what());
        return false;
    }
}

bool fits_memory(const std::string& file, std::int64_t address, std::int64_t length,
                 std::int64_t size, const char* memory) {
    if (address + length <= size) {
        return true;
    }
    korv_utils::printf(format("Error: Write %s to 0x%08llX, but it exceeds %s size 0x%08llX",
                              file.c_str(), static_cast<unsigned long long>(address), memory,
                              static_cast<unsigned long long>(size)));
    print_error_code(ToolCode::FlashSizeOverFlow);
    return false;
}

bool refuse_empty_image(const std::string& file, std::int64_t length) {
    if (length != 0) {
        return false;
    }
    korv_utils::printf("Error: The image file ", file, " is empty: there is nothing to write");
    return true;
}

}  // namespace loader

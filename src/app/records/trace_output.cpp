// Formatting LoomTrace's answers.
#include "app/records/trace_output.h"

#include <fmt/format.h>

#include "app/json_or_null.h"

using nlohmann::json;

namespace {

// The length of the UTF-8 sequence at text[i], 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and spoil the
    // comparisons.
    const auto lead = static_cast<unsigned char>(text[i]);
    // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only begin an overlong one,
    // and 0xF5 upwards would lie beyond U+10FFFF, so none of them may lead.
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read: a
    // lead of 0xE2 with one byte after it needs 3 but has 2.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A continuation byte has 10 as its top two bits; 0x41 masked gives 0x40 and ends the
        // check.
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Text from the records as a terminal may be given it: a control character (C0, DEL, C1) or a
// byte that is not UTF-8 is written as an escape ("\n", "\x1b", "\u009b"), so that a station
// name cannot break a line of the table, move the cursor or recolour the screen.
std::string printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length(text, i);
        // A bad byte is escaped alone and the scan goes on at the very next byte, so the readable
        // text after it survives: A, 0xFF, B comes out as A\xffB.
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F))) {
            out += c == '\n'   ? std::string("\\n")
                   : c == '\r' ? std::string("\\r")
                   : c == '\t' ? std::string("\\t")
                               : fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        const auto second = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xC2 && second < 0xA0) {
            out += fmt::format("\\u{:04x}", second);
        } else {
            out += text.substr(i, length);
        }
        i += length;
    }
    return out;
}

// The dash marks an absent value only; a text that is present but empty stays empty.
std::string or_dash(const std::optional<std::string>& text) {
    return text ? printable(*text) : "-";
}

// Joins product and number, as in lamp:42, and marks a number whose run did not succeed, as in
// lamp:42 (void). A serial that is used or still allocated gets no mark.
std::string serial_text(const RunRow& row) {
    if (!row.serial) {
        return "-";
    }
    return fmt::format("{}:{}{}", or_dash(row.product), *row.serial,
                       row.serial_state == "void" ? " (void)" : "");
}

// A CSV field, quoted when it holds a separator, a quote or a line end (quotes doubled).
std::string csv(const std::string& text) {
    // Most fields pass unchanged. One such as a"b,c becomes "a""b,c", which a CSV reader turns
    // back into the original text.
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// An absent text gives an empty field, the same as an empty text, so the CSV does not tell the two
// apart where the JSON does.
std::string csv(const std::optional<std::string>& text) {
    return text ? csv(*text) : "";
}

std::string csv(const std::optional<long long>& number) {
    return number ? std::to_string(*number) : "";
}

}  // namespace

// The heading and the rows repeat the same column widths, so change them together. A width is a
// minimum: longer text is not cut but pushes the rest of its line to the right. With files set,
// each run is followed by an indented line for each of its images.
void print_runs(std::ostream& out, const std::vector<RunRow>& rows, bool files) {
    out << fmt::format("{:>6}  {:<24}  {:<12}  {:<10}  {:<16}  {:<16}  {:<14}  {:<8}  {}\n", "run",
                       "started (UTC)", "station", "operation", "chip id", "MAC", "serial",
                       "result", "code");
    for (const auto& row : rows) {
        out << fmt::format("{:>6}  {:<24}  {:<12}  {:<10}  {:<16}  {:<16}  {:<14}  {:<8}  {}\n",
                           row.id, printable(row.started_at), printable(row.station),
                           printable(row.operation), or_dash(row.chip_id), or_dash(row.mac),
                           serial_text(row), printable(row.result), or_dash(row.tool_code));
        if (files) {
            for (const auto& file : row.files) {
                out << fmt::format("        0x{:08x}  {:>9}  {}  {}\n", file.address, file.length,
                                   or_dash(file.sha256), printable(file.name));
            }
        }
    }
    out.flush();
}

void print_yield(std::ostream& out, const std::vector<YieldRow>& rows) {
    out << fmt::format("{:<12}  {:>8}  {:>10}  {:>7}  {:>7}\n", "group", "devices", "first pass",
                       "yield", "stopped");
    for (const auto& row : rows) {
        // A group without devices shows 0.0 instead of dividing by zero. Starting with 100.0 makes
        // the whole sum floating point: 9 of 12 gives 75.0.
        const double percent = row.devices == 0 ? 0.0 : 100.0 * row.first_pass / row.devices;
        // The number takes 6 places and the percent sign one, which together fill the 7 of the
        // yield heading.
        out << fmt::format("{:<12}  {:>8}  {:>10}  {:>6.1f}%  {:>7}\n", printable(row.group),
                           row.devices, row.first_pass, percent, row.stopped);
    }
    out.flush();
}

// Texts go in as they are stored, without printable, since the JSON library does its own escaping.
// Absent facts stay in the object as null, so each run has the same keys.
json runs_json(const std::vector<RunRow>& rows) {
    json list = json::array();
    for (const auto& r : rows) {
        json files = json::array();
        for (const auto& f : r.files) {
            files.push_back({{"address", f.address},
                             {"length", f.length},
                             {"sha256", or_null(f.sha256)},
                             {"name", f.name}});
        }
        // Stays null for a run without a number; otherwise an object whose own serial key holds
        // the number.
        json serial = nullptr;
        if (r.serial) {
            serial = {{"product", or_null(r.product)},
                      {"serial", *r.serial},
                      {"state", or_null(r.serial_state)}};
        }
        list.push_back({{"id", r.id},
                        {"started_at", r.started_at},
                        {"duration_ms", or_null(r.duration_ms)},
                        {"station", r.station},
                        {"program", r.program},
                        {"loom_version", r.loom_version},
                        {"operation", r.operation},
                        {"interface", or_null(r.interface)},
                        {"port", or_null(r.port)},
                        {"chip_type", or_null(r.chip_type)},
                        {"chip_id", or_null(r.chip_id)},
                        {"mac", or_null(r.mac)},
                        {"jedec_id", or_null(r.jedec_id)},
                        {"result", r.result},
                        {"tool_code", or_null(r.tool_code)},
                        {"message", or_null(r.message)},
                        {"report_path", or_null(r.report_path)},
                        {"serial", serial},
                        {"files", files}});
    }
    return list;
}

// Gives the bare counts; the percentage that print_yield works out is left to the reader of the
// JSON.
json yield_json(const std::vector<YieldRow>& rows) {
    json list = json::array();
    for (const auto& row : rows) {
        list.push_back({{"group", row.group},
                        {"devices", row.devices},
                        {"first_pass", row.first_pass},
                        {"stopped", row.stopped}});
    }
    return list;
}

// The heading and the row below list the same 20 columns in the same order, so a new column must
// go into both at the same place. Lines end in CR LF, as is usual for CSV. Without rows the
// heading is still written. A run's images are not part of this form.
void write_runs_csv(std::ostream& out, const std::vector<RunRow>& rows) {
    out << "id,started_at,duration_ms,station,program,loom_version,operation,interface,port,"
           "chip_type,chip_id,mac,jedec_id,result,tool_code,message,report_path,product,serial,"
           "serial_state\r\n";
    for (const auto& r : rows) {
        out << r.id << ',' << csv(r.started_at) << ',' << csv(r.duration_ms) << ','
            << csv(r.station) << ',' << csv(r.program) << ',' << csv(r.loom_version) << ','
            << csv(r.operation) << ',' << csv(r.interface) << ',' << csv(r.port) << ','
            << csv(r.chip_type) << ',' << csv(r.chip_id) << ',' << csv(r.mac) << ','
            << csv(r.jedec_id) << ',' << csv(r.result) << ',' << csv(r.tool_code) << ','
            << csv(r.message) << ',' << csv(r.report_path) << ',' << csv(r.product) << ','
            << csv(r.serial) << ',' << csv(r.serial_state) << "\r\n";
    }
}

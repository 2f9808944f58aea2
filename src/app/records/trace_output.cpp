// Formatting LoomTrace's answers.
#include "app/records/trace_output.h"

#include <fmt/format.h>

using nlohmann::json;

namespace {

std::string or_dash(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

std::string serial_text(const RunRow& row) {
    if (!row.serial) {
        return "-";
    }
    return fmt::format("{}:{}{}", or_dash(row.product), *row.serial,
                       row.serial_state == "void" ? " (void)" : "");
}

template <typename T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// A CSV field, quoted when it holds a separator, a quote or a line end (quotes doubled).
std::string csv(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

std::string csv(const std::optional<std::string>& text) {
    return text ? csv(*text) : "";
}

std::string csv(const std::optional<long long>& number) {
    return number ? std::to_string(*number) : "";
}

}  // namespace

void print_runs(std::ostream& out, const std::vector<RunRow>& rows, bool files) {
    out << fmt::format("{:>6}  {:<24}  {:<12}  {:<10}  {:<16}  {:<16}  {:<14}  {:<8}  {}\n", "run",
                       "started (UTC)", "station", "operation", "chip id", "MAC", "serial",
                       "result", "code");
    for (const auto& row : rows) {
        out << fmt::format("{:>6}  {:<24}  {:<12}  {:<10}  {:<16}  {:<16}  {:<14}  {:<8}  {}\n",
                           row.id, row.started_at, row.station, row.operation, or_dash(row.chip_id),
                           or_dash(row.mac), serial_text(row), row.result, or_dash(row.tool_code));
        if (files) {
            for (const auto& file : row.files) {
                out << fmt::format("        0x{:08x}  {:>9}  {}  {}\n", file.address, file.length,
                                   file.sha256.value_or("-"), file.name);
            }
        }
    }
    out.flush();
}

void print_yield(std::ostream& out, const std::vector<YieldRow>& rows) {
    out << fmt::format("{:<12}  {:>8}  {:>10}  {:>7}\n", "group", "devices", "first pass", "yield");
    for (const auto& row : rows) {
        const double percent = row.devices == 0 ? 0.0 : 100.0 * row.first_pass / row.devices;
        out << fmt::format("{:<12}  {:>8}  {:>10}  {:>6.1f}%\n", row.group, row.devices,
                           row.first_pass, percent);
    }
    out.flush();
}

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

json yield_json(const std::vector<YieldRow>& rows) {
    json list = json::array();
    for (const auto& row : rows) {
        list.push_back(
            {{"group", row.group}, {"devices", row.devices}, {"first_pass", row.first_pass}});
    }
    return list;
}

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

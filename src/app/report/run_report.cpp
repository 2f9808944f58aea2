// The report document of a LoomLine run and its atomic write.
#include "app/report/run_report.h"

#include <array>

#include "app/json_or_null.h"
#include "app/records/db_target.h"
#include "core/config.h"
#include "core/korv_crypto.h"
#include "core/korv_error.h"
#include "core/korv_error_codes.h"
#include "core/korv_paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds the JSON document of a run from its recorded facts and outcome, and writes it out
// atomically. build_report() gathers the parts: operation_json() looks at each written file again,
// redact_command_line() hides secrets, and result_json() decides the verdict. The options listed
// here are those whose values are replaced entirely; a new option that takes a key has to be
// added, or its value appears in the report.
const std::array<std::string_view, 6> kKeyOptions = {"--key", "--iv",     "--pk",
                                                     "--sk",  "--pk_str", "--sk_str"};

// Compares whole words, so "--pk" does not cover "--pk_str". The caller cuts off "=value" first.
bool is_key_option(std::string_view word) {
    for (auto option : kKeyOptions) {
        if (word == option) {
            return true;
        }
    }
    return false;
}

json operation_json(const RecordedOperation& op) {
    std::error_code ec;
    // The error code form does not throw, so a file that has since gone gives a null length
    // instead of costing the whole report. Size and hash describe the file at the time of the
    // report, not of the write.
    const auto size = fs::file_size(op.file, ec);
    return {{"kind", op.kind},
            {"address", op.address},
            {"length", ec ? json(nullptr) : json(size)},
            {"file", op.file},
            {"sha256", or_null(korv_utils::file_sha256(op.file))},
            {"wire_bytes", or_null(op.wire_bytes)},
            {"duration_ms", op.duration_ms}};
}

// Directory order is unspecified, so the greatest path in text order is picked; all entries share
// the folder, which leaves the names to decide. A folder that cannot be opened gives no entries
// and so no log.
std::optional<std::string> daily_log(const fs::path& log_dir) {
    std::optional<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("loomdesk_", 0) == 0 && (!found || entry.path().string() > *found)) {
            found = entry.path().string();
        }
    }
    return found;
}

json result_json(const RecordedFacts& facts, const RunOutcome& outcome) {
    // The exit status decides first: a run that returned 0 is a success even if a stop signal was
    // seen.
    if (outcome.status == 0) {
        return {{"status", "success"}, {"exit_status", 0}};
    }
    // The code keys exist as null from the start, so stopped and failed runs have the same layout.
    json result = {{"status", outcome.stopped ? "stopped" : "failure"},
                   {"exit_status", outcome.status},
                   {"code", nullptr},
                   {"code_name", nullptr},
                   {"error", or_null(facts.last_error)}};
    // What a stop cut short is no failure of the chip: a stopped run names no code.
    if (outcome.stopped) {
        return result;
    }
    // A code is reported only together with its name: one that is missing from the table, or that
    // stands for nothing recorded, leaves both keys null.
    const auto& names = korv_utils::eflash_loader_error_code();
    if (auto it = names.find(outcome.error_code);
        outcome.error_code != korv_utils::tool_code_text(ToolCode::NoneRecorded) &&
        it != names.end()) {
        result["code"] = outcome.error_code;
        result["code_name"] = it->second;
    }
    return result;
}

}  // namespace

ReportOption take_report_option(const std::vector<std::string>& words) {
    return take_path_option(words, "--report", "the path of the report file");
}

std::vector<std::string> redact_command_line(const std::vector<std::string>& words) {
    // A key is hidden; the records URL is shown without its password.
    const auto hidden = [](std::string_view option, const std::string& value) {
        return option == "--db" ? without_password(value) : std::string("<redacted>");
    };
    const auto hides = [](std::string_view option) {
        return is_key_option(option) || option == "--db";
    };
    std::vector<std::string> shown;
    // Holds the option whose value is the next word, since hidden() treats --db differently from
    // the keys. For example, "--key", "00ff" becomes "--key", "<redacted>".
    std::optional<std::string> hide_next;
    for (const auto& word : words) {
        const auto eq = word.find('=');
        // Tested before the other cases, so a value that contains '=' or looks like an option is
        // still hidden.
        if (hide_next) {
            shown.push_back(hidden(*hide_next, word));
            hide_next.reset();
        } else if (hides(word)) {
            shown.push_back(word);
            hide_next = word;
        } else if (eq != std::string::npos && hides(std::string_view(word).substr(0, eq))) {
            // Splits at the first '=' only, so "--pk_str=ab=" has the value "ab=", and the
            // option's name stays readable.
            shown.push_back(word.substr(0, eq + 1) +
                            hidden(word.substr(0, eq), word.substr(eq + 1)));
        } else {
            shown.push_back(word);
        }
    }
    return shown;
}

json build_report(const RecordedFacts& facts, const RunOutcome& outcome) {
    json operations = json::array();
    for (const auto& op : facts.operations) {
        operations.push_back(operation_json(op));
    }
    const fs::path& log_dir = outcome.log_dir;
    std::optional<std::string> pack;
    if (facts.chip_type) {
        // The pack is looked up by chip type and named only if it exists when the report is built.
        const fs::path path =
            outcome.app_dir / "chips" / *facts.chip_type / "img_create" / "whole_img.pack";
        std::error_code ec;
        if (fs::exists(path, ec)) {
            pack = path.string();
        }
    }
    // nlohmann/json makes an object of a braced list only if each element is a pair starting with
    // a string; one entry of another shape would turn that level into an array.
    return {
        {"schema", 1},
        {"program", {{"name", "LoomLine"}, {"version", config::version()}}},
        {"command_line", redact_command_line(outcome.words)},
        {"link",
         {{"interface", or_null(facts.interface)},
          {"port", or_null(facts.port)},
          {"speed", or_null(facts.speed)}}},
        {"chip",
         {{"type", or_null(facts.chip_type)},
          {"revision", or_null(facts.revision)},
          {"chip_id", or_null(facts.chip_id)},
          {"mac", or_null(facts.mac)}}},
        {"flash", {{"jedec_id", or_null(facts.jedec_id)}, {"size", or_null(facts.flash_size)}}},
        {"operations", operations},
        {"phases_ms",
         {{"bring_up", facts.bring_up_ms},
          {"erase", facts.erase_ms},
          {"data", facts.data_ms},
          {"verify", facts.verify_ms},
          {"total", facts.total_ms}}},
        {"result", result_json(facts, outcome)},
        {"logs", {{"run_log", or_null(facts.run_log)}, {"daily_log", or_null(daily_log(log_dir))}}},
        {"pack", or_null(pack)},
    };
}

// The text is complete in memory before the file is touched, so an error while dumping leaves the
// old report in place.
void write_report(const fs::path& path, const json& report) {
    // File names need not be UTF-8; such bytes are replaced rather than failing the report.
    korv_utils::write_file_atomic(
        path, report.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

// cfg1.toml through toml++.
#include "app/gui/download_settings.h"

#include <toml++/toml.h>

#include "app/gui/toml_file.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"

namespace desk {

// Turns the page's settings into a TOML document and back. Writing builds the whole document in
// memory from the struct and passes it on in one call, without reading what the file held before.
// Reading parses the file once into a constant document that copies of SavedSettings share, and
// text and flag then look up single keys in it. A missing or unparsable file ends in an empty
// optional, whereas a bad key throws only when it is asked for.
std::filesystem::path download_settings_path() {
    return korv_utils::app_path() / "cfg1.toml";
}

void write_download_settings(const std::filesystem::path& path, const DownloadSettings& s) {
    // chip_detect, cpu_id and, further down, flash_otp are constants and not taken from the
    // struct, so each write resets them.
    toml::table param{{"interface_type", s.interface_type},
                      {"comport_uart", s.comport_uart},
                      {"chip", s.chip},
                      {"chip_detect", "manual"},
                      {"speed_uart", s.speed_uart},
                      {"speed_jlink", s.speed_jlink},
                      {"erase", s.erase},
                      {"skip_mode", s.skip_mode},
                      {"boot2_isp_mode", s.boot2_isp_mode},
                      {"pre_program", s.pre_program},
                      {"pre_program_args", s.pre_program_args},
                      {"cpu_id", ""}};
    toml::table doc{{"param", param},
                    {"check_box", toml::table{{"efuse", s.efuse}}},
                    {"input_path", toml::table{{"efuse", s.efuse_path}, {"config", s.config_path}}},
                    {"flash", toml::table{{"flash_otp", false}}}};
    write_toml_file(path, doc);
}

struct SavedSettings::Document {
    toml::table table;
    std::string name;  // the file's name, for the messages
};

SavedSettings::SavedSettings(std::shared_ptr<const Document> document)
    : _document(std::move(document)) {}

std::optional<SavedSettings> SavedSettings::read(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error code this overload does not throw; a path that cannot be examined counts as a
    // missing file and gives nullopt without a log line.
    if (!std::filesystem::exists(path, ec)) {
        return std::nullopt;
    }
    // parse_error derives from a standard exception, so its handler must stay first or the line
    // number would be lost from the message.
    try {
        return SavedSettings(std::make_shared<const Document>(
            Document{toml::parse_file(path.string()), path.filename().string()}));
    } catch (const toml::parse_error& e) {
        korv_utils::printf("Error: ", e.description(), " (", path.string(), " line ",
                           e.source().begin.line, ")");
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    return std::nullopt;
}

namespace {

template <typename T>
T value_of(const toml::table& table, const std::string& name, const std::string& group,
           const std::string& key) {
    // Looking up an absent table or key yields an empty node instead of failing, so a missing
    // table, a missing key and an unsuitable type all reach the throw below, for example as
    // "cfg1.toml has no usable check_box.efuse".
    auto value = table[group][key].value<T>();
    if (!value) {
        throw KorvError(name + " has no usable " + group + "." + key);
    }
    return *value;
}

}  // namespace

std::string SavedSettings::text(const std::string& table, const std::string& key) const {
    return value_of<std::string>(_document->table, _document->name, table, key);
}

bool SavedSettings::flag(const std::string& table, const std::string& key) const {
    return value_of<bool>(_document->table, _document->name, table, key);
}

}  // namespace desk

// The download page's saved settings `cfg1.toml` in the application directory: written at
// every download start, read once when the page is built.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace desk {

struct DownloadSettings {
    std::string interface_type;
    std::string comport_uart;
    std::string chip;  // the chip list entry
    std::string speed_uart;
    std::string speed_jlink;
    std::string erase;
    std::string skip_mode;
    std::string boot2_isp_mode;
    std::string pre_program;
    std::string pre_program_args;
    bool efuse = false;
    std::string efuse_path;
    std::string config_path;
};

std::filesystem::path download_settings_path();  // <app>/cfg1.toml

// Replaces the file as a whole (never half-written); throws KorvError when it cannot.
void write_download_settings(const std::filesystem::path& path, const DownloadSettings& settings);

// A parsed settings file (cfg1.toml, cfg2.toml, cfg3.toml), read key by key so that loading can
// stop at the first bad one.
class SavedSettings {
  public:
    // nullopt without a file, and after logging "Error: " and the parser's text for a file
    // that cannot be read or parsed.
    static std::optional<SavedSettings> read(const std::filesystem::path& path);

    // Throw KorvError naming the key when it is missing or of another type.
    std::string text(const std::string& table, const std::string& key) const;
    bool flag(const std::string& table, const std::string& key) const;

  private:
    struct Document;  // the parsed table, kept out of this header
    explicit SavedSettings(std::shared_ptr<const Document> document);
    std::shared_ptr<const Document> _document;
};

}  // namespace desk

// desk.toml through toml++ (the geometry as base64 text).
#include "app/gui/window_state.h"

#include <toml++/toml.h>

#include "app/gui/download_settings.h"
#include "app/gui/toml_file.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"

namespace desk {

// Keeps the window's geometry and selected tab in one small settings file under the application
// path. Reading and writing use the same "window" table and keys, so a renamed key must change in
// both. Neither passes a `std::exception` on: failures are logged.
std::filesystem::path window_state_path() {
    return korv_utils::app_path() / "desk.toml";
}

std::optional<WindowState> read_window_state(const std::filesystem::path& path) {
    const auto saved = SavedSettings::read(path);
    if (!saved) {
        return std::nullopt;
    }
    try {
        WindowState state;
        // The geometry is raw bytes, which a TOML string cannot hold, so it is stored as base64.
        state.geometry =
            QByteArray::fromBase64(QByteArray::fromStdString(saved->text("window", "geometry")));
        state.tab = QString::fromStdString(saved->text("window", "tab"));
        return state;
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    // Reached after a logged error; the caller sees the same result as for a missing file.
    return std::nullopt;
}

void write_window_state(const std::filesystem::path& path, const WindowState& state) {
    toml::table doc{{"window", toml::table{{"geometry", state.geometry.toBase64().toStdString()},
                                           {"tab", state.tab.toStdString()}}}};
    try {
        write_toml_file(path, doc);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
}

}  // namespace desk

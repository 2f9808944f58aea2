// The main window's place on the screen and its last page, kept between sessions in `desk.toml`
// in the application directory, beside the pages' own settings.
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

namespace desk {

struct WindowState {
    QByteArray geometry;  // QWidget::saveGeometry
    QString tab;          // the title of the page shown last
};

std::filesystem::path window_state_path();  // <app>/desk.toml

// nullopt without a file or with one that cannot be read (logged).
std::optional<WindowState> read_window_state(const std::filesystem::path& path);
// Replaces the file as a whole; a failure is logged, the window closes all the same.
void write_window_state(const std::filesystem::path& path, const WindowState& state);

}  // namespace desk

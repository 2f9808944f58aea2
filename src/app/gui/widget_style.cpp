// Fonts, bar styles, icon and background.
#include "app/gui/widget_style.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include "core/config.h"

namespace desk {

// Converts the program's plain font, colour and logo values into Qt objects. Fonts pass through
// `installed_family`, which offers Qt's list of families to `closest_family`. The style, icon and
// background functions each read the configuration on their own and share no state.
QString installed_family(const std::string& family) {
    std::vector<std::string> installed;
    for (const QString& name : QFontDatabase::families()) {
        installed.push_back(name.toStdString());
    }
    return QString::fromStdString(closest_family(family, installed));
}

QFont to_qfont(const FontSpec& spec) {
    QFont font(installed_family(spec.family), spec.points);
    font.setBold(spec.bold);
    return font;
}

QString progress_style(const QString& colour) {
    if (colour == "green") {
        // Black text on this green reads at 4.1:1; white reaches 5.1:1.
        return QString(config::SUCCESS_STYLE) + " QProgressBar { color: white; }";
    }
    if (colour == "red") {
        return config::ERROR_STYLE;
    }
    if (colour == "orange") {
        return config::WARN_STYLE;
    }
    return config::DEFAULT_STYLE;
}

QIcon logo_icon() {
    const QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(config::logo()));
    QPixmap pixmap;
    // Missing or undecodable image data gives a null icon instead of an error.
    if (data.isEmpty() || !pixmap.loadFromData(data)) {
        return {};
    }
    return QIcon(pixmap);
}

void fill_background(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(QString::fromStdString(config::back_color())));
    widget.setPalette(palette);
    // The palette colour alone may not show: Qt fills a child widget's background from it only
    // when auto-fill is on.
    widget.setAutoFillBackground(true);
}

}  // namespace desk

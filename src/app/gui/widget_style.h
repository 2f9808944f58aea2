// Qt forms of the display profile and catalogue values: fonts with installed families, the
// progress bar style of a colour name, the window icon and background.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

#include "app/gui/display_profile.h"

class QWidget;

namespace desk {

// The spec's family when installed, else its closest installed stand-in.
QString installed_family(const std::string& family);
QFont to_qfont(const FontSpec& spec);

// "green", "red", "orange" select the success, error and warning styles; any other name the
// default one.
QString progress_style(const QString& colour);

// The logo of the catalogue (empty icon in the branded edition).
QIcon logo_icon();
// Fills the widget's window background with the catalogue's colour.
void fill_background(QWidget& widget);

}  // namespace desk

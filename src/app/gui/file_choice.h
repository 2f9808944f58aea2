// The file dialogs of the pages: "Choose File" filling a path field.
#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace desk {

// A file dialog "Choose File" with the filter, starting at `start`; a chosen file fills the
// field, a cancelled dialog leaves it alone.
void browse_into(QWidget* parent, QLineEdit* field, const QString& filter, const QString& start);

// The application directory, where dialogs start when the current path does not exist.
QString app_dir();

}  // namespace desk

// File dialogs of the pages.
#include "app/gui/file_choice.h"

#include <QFileDialog>
#include <QLineEdit>

#include "core/korv_paths.h"

namespace desk {

// Runs a blocking file dialog for a path field; cancelling returns an empty string, hence the test
// before setText, and app_dir gives callers a fallback start folder.
void browse_into(QWidget* parent, QLineEdit* field, const QString& filter, const QString& start) {
    const QString file = QFileDialog::getOpenFileName(parent, "Choose File", start, filter);
    if (!file.isEmpty()) {
        field->setText(file);
    }
}

QString app_dir() {
    return QString::fromStdString(korv_utils::app_path().string());
}

}  // namespace desk

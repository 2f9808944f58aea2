// The desktop's dialogs for the prompts.
#include "app/gui/user_prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace desk {

// Supplies the questions as replaceable functions, then combines them for a read: the file is
// chosen first, and replacing is asked only about a file that exists. `choose_read_target` uses
// only the functions it is given, so other answers can stand in for the dialogs.
UserPrompts dialog_prompts() {
    UserPrompts p;
    // Any result other than Yes counts as a refusal.
    p.confirm = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    // The replace question is asked by choose_read_target, once, in the program's own words.
    p.save_as = [](QWidget* parent, const QString& proposed) {
        // Without `DontConfirmOverwrite` the file dialog would ask about replacing too, and the
        // user would answer twice.
        return QFileDialog::getSaveFileName(parent, "Save Read Data As", proposed, "*.bin *.*",
                                            nullptr, QFileDialog::DontConfirmOverwrite);
    };
    return p;
}

std::optional<QString> choose_read_target(const UserPrompts& prompts, QWidget* parent,
                                          const QString& proposed) {
    const QString file = prompts.save_as(parent, proposed);
    if (file.isEmpty()) {
        return std::nullopt;
    }
    // The short circuit means a new file name is accepted without a second question.
    if (QFileInfo::exists(file) &&
        !prompts.confirm(parent, "Replace File",
                         QFileInfo(file).fileName() +
                             " exists already. Replace it with the data read from the chip?")) {
        return std::nullopt;
    }
    return file;
}

}  // namespace desk

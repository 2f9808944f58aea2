// The questions LoomDesk asks before an operation that cannot be taken back (a whole-chip
// erase, an OTP region locked, a file replaced) and the Save as choice of a read. Dialogs open
// over the page that asks, centred on the main window; tests put answers in their place.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace desk {

struct UserPrompts {
    // Yes or No; No is the default answer.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // The file a read is saved as, starting at `proposed`; empty when the user cancels.
    std::function<QString(QWidget* parent, const QString& proposed)> save_as;
};

// The dialogs of the desktop.
UserPrompts dialog_prompts();

// Save as for a read: the user's file, and when it exists already, a Yes to replacing it;
// nullopt when the user cancelled either question.
std::optional<QString> choose_read_target(const UserPrompts& prompts, QWidget* parent,
                                          const QString& proposed);

}  // namespace desk

// ChildWindow, the Add Image window: a separate top-level window, staying on top, in which one
// image row is typed and checked before the download page takes it.
#pragma once

#include <QWidget>

#include "app/gui/display_profile.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace desk {

class ChildWindow : public QWidget {
    Q_OBJECT

  public:
    ChildWindow(const DisplayProfile& profile, const QString& window_sheet,
                QWidget* parent = nullptr);

    QLineEdit* name_field() const { return _name; }
    QLineEdit* address_field() const { return _address; }
    QLineEdit* file_field() const { return _file; }
    QPushButton* confirm_button() const { return _confirm; }
    // The refusal of the last Confirm, shown inside the window (also logged).
    QLabel* refusal_label() const { return _refusal; }
    // Shows the window centred on `over` (the main window), raised.
    void show_over(const QWidget* over);
    // Opens over `over` for the image `file`: its name proposed from the file name, the cursor
    // in the address field.
    void propose(const QString& file, const QWidget* over);

  signals:
    // A checked row for the page: name, address as typed, file.
    void image_confirmed(const QString& name, const QString& address, const QString& file);

  public slots:
    void confirm();
    void cancel();
    void browse();

  private:
    void empty_and_close();

    QLineEdit* _name;
    QLineEdit* _address;
    QLineEdit* _file;
    QPushButton* _confirm;
    QLabel* _refusal;
};

}  // namespace desk

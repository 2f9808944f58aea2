// The Add Image window.
#include "app/gui/add_image_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/gui/gui_thread.h"
#include "app/gui/image_input.h"
#include "app/gui/widget_style.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"

namespace desk {

// Lets one image row be typed, checks it and hands it on by signal. confirm() has two gates, empty
// fields and then check_image_input; a refusal leaves the window open with the entries kept, a
// pass emits image_confirmed and empties the window. Cancel takes the same emptying path, so the
// next row starts blank, while propose() fills in file and name and leaves the address to the
// user.
ChildWindow::ChildWindow(const DisplayProfile& profile, const QString& window_sheet,
                         QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Add Image File");
    setWindowIcon(logo_icon());
    fill_background(*this);
    setStyleSheet(window_sheet);
    const QSize size = profile.band == SizeBand::large    ? QSize(1200, 400)
                       : profile.band == SizeBand::medium ? QSize(900, 300)
                                                          : QSize(600, 200);
    resize(size);
    auto* grid = new QGridLayout(this);
    _name = new QLineEdit(this);
    _name->setPlaceholderText("name length is not greater than 10");
    _address = new QLineEdit(this);
    _file = new QLineEdit(this);
    auto* browse_button = new QPushButton("Browse", this);
    grid->addWidget(new QLabel("Image Name", this), 0, 0);
    grid->addWidget(_name, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Image Address", this), 1, 0);
    grid->addWidget(_address, 1, 1, 1, 2);
    grid->addWidget(new QLabel("Image File", this), 2, 0);
    grid->addWidget(_file, 2, 1);
    grid->addWidget(browse_button, 2, 2);
    auto* buttons = new QHBoxLayout;
    auto* cancel_button = new QPushButton("Cancel", this);
    _confirm = new QPushButton("Confirm", this);
    _refusal = new QLabel(this);
    _refusal->setStyleSheet("color: #b00000;");
    _refusal->setWordWrap(true);
    // The stretch of 1 gives the refusal text the spare width and keeps both buttons at the right
    // edge.
    buttons->addWidget(_refusal, 1);
    buttons->addWidget(cancel_button);
    buttons->addWidget(_confirm);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(browse_button, &QPushButton::clicked, this, &ChildWindow::browse);
    connect(cancel_button, &QPushButton::clicked, this, &ChildWindow::cancel);
    connect(_confirm, &QPushButton::clicked, this, &ChildWindow::confirm);
}

void ChildWindow::browse() {
    require_gui_thread();
    const QString start = QString::fromStdString(korv_utils::app_path().string());
    const QString file = QFileDialog::getOpenFileName(this, "Choose File", start, "*.bin");
    // Closing the dialog without a choice returns an empty string; the path already typed then
    // stays.
    if (!file.isEmpty()) {
        _file->setText(file);
    }
}

void ChildWindow::confirm() {
    require_gui_thread();
    bool missing = false;
    // Runs through all three fields instead of stopping at the first gap, so that every empty one
    // is marked at once.
    for (QLineEdit* field : {_name, _address, _file}) {
        field->setPlaceholderText("");
        if (field->text().isEmpty()) {
            field->setPlaceholderText("Required");
            missing = true;
        }
    }
    if (missing) {
        return;
    }
    const auto refusal = check_image_input(
        _name->text().toStdString(), _address->text().toStdString(), _file->text().toStdString());
    if (refusal) {
        korv_utils::printf(*refusal);
        _refusal->setText(QString::fromStdString(*refusal));
        return;
    }
    // Must come before the emptying: the arguments are read from the fields, which would otherwise
    // be blank.
    emit image_confirmed(_name->text(), _address->text(), _file->text());
    empty_and_close();
}

void ChildWindow::cancel() {
    require_gui_thread();
    empty_and_close();
}

void ChildWindow::empty_and_close() {
    _name->clear();
    _address->clear();
    _file->clear();
    _refusal->clear();
    close();
}

void ChildWindow::propose(const QString& file, const QWidget* over) {
    require_gui_thread();
    _file->setText(file);
    // completeBaseName() drops only the last suffix, and left(10) keeps to the limit in the
    // field's hint: "boot.v2.bin" gives "boot.v2", "partition_table.bin" gives "partition_".
    _name->setText(QFileInfo(file).completeBaseName().left(10));
    show_over(over);
    _address->setFocus();
}

void ChildWindow::show_over(const QWidget* over) {
    require_gui_thread();
    // `over` must not be null, but may be any widget, as window() climbs to its top-level window.
    // move() takes the top left corner, hence the half sizes: a 600 x 200 window over a centre of
    // (960, 540) goes to (660, 440).
    const QRect frame = over->window()->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    activateWindow();
}

}  // namespace desk

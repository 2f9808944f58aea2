// Image rows.
#include "app/gui/image_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/gui_thread.h"

namespace desk {

// Keeps the visible rows and the vector _rows in step: add_row appends to both, and remove_row,
// which clear_rows and the Delete buttons also use, takes from both. The row data is copied into
// _rows, and has and rows answer from there without reading the widgets.
ImageRows::ImageRows(QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(0, 0, 0, 0);
}

void ImageRows::add_row(const ImageRow& row, bool blue) {
    require_gui_thread();
    auto* widget = new QWidget(this);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(QString::fromStdString(row.name), widget);
    name->setMinimumWidth(100);
    if (blue) {
        name->setStyleSheet("color:blue");
    }
    auto* path = new QLineEdit(QString::fromStdString(row.path), widget);
    path->setReadOnly(true);
    path->setMinimumWidth(140);
    auto* address = new QLineEdit(QString::fromStdString(row.address), widget);
    address->setReadOnly(true);
    address->setMaximumWidth(120);
    auto* remove = new QPushButton("Delete", widget);
    remove->setStyleSheet("color:red");
    line->addWidget(name);
    line->addWidget(path, 1);
    line->addWidget(new QLabel("@", widget));
    line->addWidget(address);
    line->addWidget(remove);
    _layout->addWidget(widget);
    _rows.push_back({widget, row});
    // The lambda holds the widget and searches for its index at the click, because indexes shift:
    // after the first of three rows is deleted, the third is at 1, not 2.
    connect(remove, &QPushButton::clicked, this, [this, widget] {
        for (std::size_t i = 0; i < _rows.size(); ++i) {
            if (_rows[i].widget == widget) {
                remove_row(static_cast<int>(i));
                return;
            }
        }
    });
}

void ImageRows::remove_row(int index) {
    require_gui_thread();
    // The index must lie between 0 and count() - 1; it is not checked here.
    const auto at = _rows.begin() + index;
    // Deletion waits for the event loop because this may run inside the clicked signal of a button
    // that the widget owns. Hiding it makes the row vanish at once.
    at->widget->deleteLater();
    at->widget->hide();
    _rows.erase(at);
}

void ImageRows::clear_rows() {
    // Each pass shortens the vector by one, so removing index 0 repeatedly ends with an empty
    // list.
    while (!_rows.empty()) {
        remove_row(0);
    }
}

bool ImageRows::has(const std::string& name) const {
    for (const auto& entry : _rows) {
        if (entry.row.name == name) {
            return true;
        }
    }
    return false;
}

std::vector<ImageRow> ImageRows::rows() const {
    std::vector<ImageRow> out;
    for (const auto& entry : _rows) {
        out.push_back(entry.row);
    }
    return out;
}

}  // namespace desk

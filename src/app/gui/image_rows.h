// The image rows of the download page's "Firmware Options": name, read-only path, "@",
// read-only address and a "Delete" button per firmware image, in row order.
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QVBoxLayout;

namespace desk {

struct ImageRow {
    std::string name;
    std::string path;
    std::string address;
    bool operator==(const ImageRow&) const = default;
};

class ImageRows : public QWidget {
    Q_OBJECT

  public:
    explicit ImageRows(QWidget* parent = nullptr);

    // Appends a row; `blue` marks a row typed in the Add Image window.
    void add_row(const ImageRow& row, bool blue);
    void remove_row(int index);
    void clear_rows();
    bool has(const std::string& name) const;
    std::vector<ImageRow> rows() const;
    int count() const { return static_cast<int>(_rows.size()); }
    // The row's widget (tests press its "Delete" button).
    QWidget* row_widget(int index) const {
        return _rows.at(static_cast<std::size_t>(index)).widget;
    }

  private:
    struct Entry {
        QWidget* widget;
        ImageRow row;
    };
    QVBoxLayout* _layout;
    std::vector<Entry> _rows;
};

}  // namespace desk

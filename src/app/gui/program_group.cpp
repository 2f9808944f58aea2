// The "Flash Program" group.
#include "app/gui/program_group.h"

#include "app/gui/download_settings.h"
#include "app/gui/file_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "core/korv_bytes.h"
#include "core/korv_log.h"

namespace desk {

// Builds one row of widgets for a single image and moves its values between the screen, the flash
// group of a run configuration and saved settings. The `otp` flag decides once, here, whether the
// index list and the lock box exist; fill and load later test the pointer to know which page they
// serve. check_inputs reads the same trimmed address and path that fill hands over.
ProgramGroup::ProgramGroup(bool otp, QWidget* parent) : QGroupBox("Flash Program", parent) {
    auto* line = new QHBoxLayout(this);
    _addr = new QLineEdit("0x0", this);
    _addr->setPlaceholderText("flash addr");
    _path = new QLineEdit(this);
    _path->setPlaceholderText("image file");
    _browse = new QPushButton("Browse", this);
    _label = new QLabel("Addr", this);
    line->addWidget(_label);
    line->addWidget(_addr);
    if (otp) {
        _addr->setFixedSize(100, 28);
        _index = new QComboBox(this);
        _index->addItems({"0", "1", "2"});
        _index->setFixedSize(60, 28);
        line->addWidget(_index);
        _lock = new QCheckBox("Lock", this);
    } else {
        _addr->setMaximumWidth(160);
        setMaximumHeight(100);
    }
    line->addWidget(_path, 1);
    line->addWidget(_browse);
    // The box is created earlier but added last, which puts it to the right of "Browse".
    if (_lock != nullptr) {
        line->addWidget(_lock);
    }
    connect(_browse, &QPushButton::clicked, this, &ProgramGroup::browse_image);
}

// Only for a group built with `otp`: `_index` is null otherwise and is used here without a test.
void ProgramGroup::show_index(bool by_index) {
    _label->setText(by_index ? "Index" : "Addr");
    _addr->setVisible(!by_index);
    _addr->setEnabled(!by_index);
    _index->setVisible(by_index);
    _index->setEnabled(by_index);
}

std::string ProgramGroup::address() const {
    return _addr->text().trimmed().toStdString();
}

std::string ProgramGroup::image_path() const {
    return _path->text().toStdString();
}

void ProgramGroup::fill(RunFlash& flash) const {
    flash.addr = address();
    flash.path = image_path();
    // `_index` and `_lock` are created together, so this one test covers both.
    if (_index != nullptr) {
        flash.otpindex2 = _index->currentText().toStdString();
        flash.lock = _lock->isChecked();
    }
}

void ProgramGroup::load(const SavedSettings& saved) {
    _addr->setText(QString::fromStdString(saved.text("flash", "addr")));
    _path->setText(QString::fromStdString(saved.text("flash", "path")));
    if (_index != nullptr) {
        // The list is not editable, so a saved text other than "0", "1" or "2" leaves the current
        // selection as it is.
        _index->setCurrentText(QString::fromStdString(saved.text("flash", "otpindex2")));
        _lock->setChecked(saved.flag("flash", "lock"));
    }
}

std::optional<std::string> ProgramGroup::check_inputs(const char* bad_address) const {
    std::error_code ec;
    const std::string path = image_path();
    std::optional<std::string> refusal;
    // The path is tested first, so with both inputs bad only the image is reported. Passing `ec`
    // makes a failed file query count as a missing file instead of throwing.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        refusal = "Error: The image file does not exist";
    } else if (!korv_utils::is_hex(address())) {
        refusal = bad_address;
    }
    if (refusal) {
        korv_utils::printf(*refusal);
    }
    return refusal;
}

void ProgramGroup::browse_image() {
    const QFileInfo current(_path->text());
    browse_into(this, _path, "*.*", current.exists() ? current.absoluteFilePath() : app_dir());
}

}  // namespace desk

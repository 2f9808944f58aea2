// The "Flash Otp" page.
#include "app/gui/otp_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/gui/download_settings.h"
#include "app/gui/gui_thread.h"
#include "app/gui/page_settings.h"
#include "app/gui/program_group.h"
#include "core/config.h"
#include "core/korv_log.h"

namespace desk {

// Lets the user work on the OTP area by address or by index, with one radio button pair deciding
// which group of fields is active. The constructor builds the groups, registers their buttons
// under text keys, then loads the saved settings and applies interface and mode to match them.
// Every operation takes its configuration from get_value, which also saves the page, and goes on
// to the page base, which checks the operation slot and starts the task.
PageFlashOtp::PageFlashOtp(DeskServices& services, QWidget* parent)
    : PageBase(services, "Flash Otp", false, parent) {
    // Replaces the chips the base constructor listed. It has to come before load_settings, which
    // selects the saved chip from this list.
    set_chip_list(config::list_chip_otp());
    auto* grid = new QGridLayout(this);
    QWidget* mode = build_mode_group();
    grid->addWidget(mode, 0, 0, 1, 2);
    grid->addWidget(build_address_group(), 1, 0);
    grid->addWidget(build_index_group(), 1, 1);
    // The page base column spans the mode, operation and program rows: one grid, no band.
    grid->addWidget(basic_column(), 0, 2, 3, 1);
    _o.program = new ProgramGroup(true, this);
    // Disabling a group disables everything inside it, so these four cover all inputs of the page
    // itself during a run. The groups must be built by now, because their pointers are read here.
    register_defining({mode, _o.address_group, _o.index_group, _o.program});
    grid->addWidget(_o.program, 2, 0, 1, 2);
    grid->addWidget(progress_row(), 3, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    const std::pair<const char*, QPushButton*> keyed[] = {{"button_read1", _o.read1},
                                                          {"button_erase1", _o.erase1},
                                                          {"button_read2", _o.read2},
                                                          {"button_erase2", _o.erase2}};
    for (const auto& [key, button] : keyed) {
        register_widget(key, button);
        const QString k = key;
        // The key's prefix picks the operation: "button_read1" and "button_read2" read, the two
        // other keys erase. The same key later lets the task find its button again.
        const bool read = k.startsWith("button_read");
        connect(button, &QPushButton::clicked, this,
                [this, k, read] { read ? read_flash(k) : erase_flash(k); });
    }
    // The clicked signal comes from the user only, not from setChecked, so restoring a saved mode
    // does not run apply_mode. That is why the constructor calls it once after load_settings.
    connect(_o.by_address, &QRadioButton::clicked, this, &PageFlashOtp::apply_mode);
    connect(_o.by_index, &QRadioButton::clicked, this, &PageFlashOtp::apply_mode);
    connect(base().download, &QPushButton::clicked, this, &PageFlashOtp::download);
    load_settings();
    apply_interface();
    apply_mode();
}

QWidget* PageFlashOtp::build_mode_group() {
    auto* group = new QGroupBox("Flash Mode", this);
    group->setMaximumSize(200, 80);
    auto* line = new QHBoxLayout(group);
    _o.by_address = new QRadioButton("Address", group);
    _o.by_index = new QRadioButton("Index", group);
    _o.by_address->setChecked(true);
    line->addWidget(_o.by_address);
    line->addWidget(_o.by_index);
    return group;
}

QWidget* PageFlashOtp::build_address_group() {
    _o.address_group = operation_group("Flash Read / Erase by Address", this, 350);
    auto* grid = new QGridLayout(_o.address_group);
    _o.start_addr = new QLineEdit(_o.address_group);
    _o.end_addr = new QLineEdit(_o.address_group);
    _o.read1 = new QPushButton("Read Flash", _o.address_group);
    _o.erase1 = new QPushButton("Erase Flash", _o.address_group);
    add_operation_row(grid, 0, "Start Addr", _o.start_addr, _o.read1);
    add_operation_row(grid, 1, "End Addr", _o.end_addr, _o.erase1);
    return _o.address_group;
}

QWidget* PageFlashOtp::build_index_group() {
    _o.index_group = operation_group("Flash Read / Erase by Index", this, 300);
    auto* grid = new QGridLayout(_o.index_group);
    _o.index = new QComboBox(_o.index_group);
    _o.index->addItems({"0", "1", "2"});
    _o.length = new QLineEdit("0x0", _o.index_group);
    _o.read2 = new QPushButton("Read Flash", _o.index_group);
    _o.erase2 = new QPushButton("Erase Flash", _o.index_group);
    add_operation_row(grid, 0, "Index", _o.index, _o.read2);
    add_operation_row(grid, 1, "Length", _o.length, _o.erase2);
    return _o.index_group;
}

// The group disabled here also stays disabled after a run, because lock_defining records each
// group's state and unlock_defining puts that state back instead of enabling everything.
void PageFlashOtp::apply_mode() {
    require_gui_thread();
    const bool by_index = _o.by_index->isChecked();
    _o.program->show_index(by_index);
    _o.address_group->setEnabled(!by_index);
    _o.index_group->setEnabled(by_index);
    const QString on = "color:black";
    const QString off = "color:grey";
    _o.read1->setStyleSheet(by_index ? off : on);
    _o.erase1->setStyleSheet(by_index ? off : on);
    _o.read2->setStyleSheet(by_index ? on : off);
    _o.erase2->setStyleSheet(by_index ? on : off);
}

// Without a saved file the built-in defaults stay. When a value throws, the error is logged and
// the fields set before it keep their loaded values.
void PageFlashOtp::load_settings() {
    const auto saved = SavedSettings::read(page_settings_path(SinglePage::otp));
    if (!saved) {
        return;
    }
    try {
        load_base_settings(*saved);
        _o.program->load(*saved);
        // Any text other than "index", an empty one included, selects the address mode.
        const bool by_index = saved->text("flash", "mode") == "index";
        (by_index ? _o.by_index : _o.by_address)->setChecked(true);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
}

// Address and index fields are both copied, whichever mode is active, so the saved file keeps the
// inputs of the inactive group too; flash.mode tells which of them count. Each call writes the
// settings file, so it is more than a getter.
RunConfig PageFlashOtp::get_value() {
    RunConfig config;
    config.param = base_param();
    RunFlash flash;
    flash.start_addr = _o.start_addr->text().toStdString();
    flash.end_addr = _o.end_addr->text().toStdString();
    flash.length = _o.length->text().toStdString();
    flash.otpindex1 = _o.index->currentText().toStdString();
    _o.program->fill(flash);
    flash.mode = _o.by_index->isChecked() ? "index" : "address";
    flash.flash_otp = true;
    flash.whole_chip = false;
    config.flash = flash;
    save_page_settings(SinglePage::otp, config);
    return config;
}

void PageFlashOtp::read_flash(const QString& button_key) {
    // The configuration is passed as a function, so it is collected and saved only after the user
    // has chosen a target file.
    start_read(button_key, [this] { return get_value(); });
}

void PageFlashOtp::erase_flash(const QString& button_key) {
    start_operation("Erasing", task_spec(TaskKind::erase_flash, button_key), get_value());
}

void PageFlashOtp::download() {
    // The question is empty unless the lock box is checked, and an empty question counts as
    // confirmed without a dialog.
    const QString question =
        _o.program->lock()->isChecked()
            ? "Write the image and then lock the OTP region? A locked region can never be "
              "erased or written again; this cannot be undone."
            : QString();
    start_single_download(get_value(), *_o.program, "Error: The address is empty or incorrect",
                          question);
}

}  // namespace desk

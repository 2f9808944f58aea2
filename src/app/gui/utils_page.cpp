// The "Flash Utils" page.
#include "app/gui/utils_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/download_settings.h"
#include "app/gui/gui_thread.h"
#include "app/gui/page_settings.h"
#include "app/gui/program_group.h"
#include "core/korv_log.h"

namespace desk {

// Builds the page and connects its buttons to slots that each collect the inputs and hand one
// operation to the page base. The build functions fill `_u`, so they run before the widgets are
// registered, connected or loaded with saved settings. Every operation takes its `RunConfig` from
// `get_value`, which also saves the page's settings. `ProgramGroup` holds the inputs of the image
// to write and contributes them to that configuration.
PageFlashUtils::PageFlashUtils(DeskServices& services, QWidget* parent)
    : PageBase(services, "Flash Utils", false, parent) {
    auto* grid = new QGridLayout(this);
    QWidget* read_erase = build_read_erase_group();
    QWidget* registers = build_register_group();
    // One grid: the groups fill the height of their row, the page base column spans the rows
    // of the groups and of "Flash Program", so no band stays empty beside or above them.
    grid->addWidget(read_erase, 0, 0);
    grid->addWidget(registers, 0, 1);
    grid->addWidget(basic_column(), 0, 2, 2, 1);
    _u.program = new ProgramGroup(false, this);
    register_defining({read_erase, registers, _u.program});
    grid->addWidget(_u.program, 1, 0, 1, 2);
    grid->addWidget(progress_row(), 2, 0, 1, 3);
    grid->setColumnStretch(0, 4);
    grid->setColumnStretch(1, 3);
    grid->setRowStretch(0, 1);
    // The array copies the pointers as they are now, so it has to come after both groups are
    // built; earlier, the entries would still be null.
    const std::pair<const char*, QWidget*> keyed[] = {{"text_id", _u.id},
                                                      {"button_id", _u.read_id},
                                                      {"button_read1", _u.read_flash},
                                                      {"button_erase", _u.erase_flash},
                                                      {"button_read2", _u.read_register},
                                                      {"text_val", _u.value},
                                                      {"button_write", _u.write_register}};
    for (const auto& [key, widget] : keyed) {
        register_widget(key, widget);
    }
    connect(_u.read_id, &QPushButton::clicked, this, &PageFlashUtils::read_id);
    connect(_u.read_flash, &QPushButton::clicked, this, &PageFlashUtils::read_flash);
    connect(_u.erase_flash, &QPushButton::clicked, this, &PageFlashUtils::erase_flash);
    connect(_u.read_register, &QPushButton::clicked, this, &PageFlashUtils::read_register);
    connect(_u.write_register, &QPushButton::clicked, this, &PageFlashUtils::write_register);
    connect(base().download, &QPushButton::clicked, this, &PageFlashUtils::download);
    // Loading writes into the base inputs and `_u.program`, so these widgets must exist by now.
    load_settings();
    apply_interface();
}

QWidget* PageFlashUtils::build_read_erase_group() {
    QGroupBox* group = operation_group("Flash Read / Erase", this, 400);
    auto* grid = new QGridLayout(group);
    _u.read_id = new QPushButton("Read ID", group);
    _u.read_flash = new QPushButton("Read Flash", group);
    _u.erase_flash = new QPushButton("Erase Flash", group);
    _u.id = new QLineEdit(group);
    _u.start_addr = new QLineEdit(group);
    _u.end_addr = new QLineEdit(group);
    add_operation_row(grid, 0, "ID", _u.id, _u.read_id);
    add_operation_row(grid, 1, "Start Addr", _u.start_addr, _u.read_flash);
    add_operation_row(grid, 2, "End Addr", _u.end_addr, _u.erase_flash);
    _u.whole_chip = new QCheckBox("Whole Chip", group);
    // The check box sits in the button column under "Erase Flash". Its row is not made by
    // `add_operation_row`, so its minimum height is set here to `kRowPitch`.
    grid->addWidget(_u.whole_chip, 3, 2);
    grid->setRowMinimumHeight(3, kRowPitch);
    return group;
}

QWidget* PageFlashUtils::build_register_group() {
    QGroupBox* group = operation_group("Register Read / Write", this, 300);
    auto* grid = new QGridLayout(group);
    _u.read_register = new QPushButton("Read Register", group);
    _u.write_register = new QPushButton("Write Register", group);
    _u.command = new QLineEdit(group);
    _u.length = new QLineEdit(group);
    _u.value = new QLineEdit(group);
    // The command has no button of its own; the read and write buttons below both use it through
    // `get_value`.
    add_operation_row(grid, 0, "Command", _u.command, nullptr);
    add_operation_row(grid, 1, "Length", _u.length, _u.read_register);
    add_operation_row(grid, 2, "Value", _u.value, _u.write_register);
    return group;
}

void PageFlashUtils::load_settings() {
    const auto saved = SavedSettings::read(page_settings_path(SinglePage::utils));
    // With no saved settings the page keeps the values its widgets were built with.
    if (!saved) {
        return;
    }
    // An error while loading is logged and the page still opens. What was loaded before the error
    // stays: if the program inputs fail, the base settings are already in place.
    try {
        load_base_settings(*saved);
        _u.program->load(*saved);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
}

// Copies the input texts as typed, without checking or converting them here. Every call has the
// side effect of saving the page's settings, so call it once per operation and not merely to look
// at the values.
RunConfig PageFlashUtils::get_value() {
    RunConfig config;
    config.param = base_param();
    RunFlash flash;
    flash.cmd = _u.command->text().toStdString();
    flash.len = _u.length->text().toStdString();
    flash.val = _u.value->text().toStdString();
    flash.start_addr = _u.start_addr->text().toStdString();
    flash.end_addr = _u.end_addr->text().toStdString();
    flash.whole_chip = _u.whole_chip->isChecked();
    _u.program->fill(flash);
    // Set after `fill`, so that these two values hold whatever the program group put there: this
    // page writes to an address and never to the flash OTP.
    flash.flash_otp = false;
    flash.mode = "address";
    config.flash = flash;
    save_page_settings(SinglePage::utils, config);
    return config;
}

void PageFlashUtils::read_id() {
    start_operation("Reading", task_spec(TaskKind::read_id), get_value());
}

void PageFlashUtils::read_flash() {
    // The configuration is passed as a function rather than a value, so the inputs are read, and
    // the settings saved, only when `start_read` calls it. The lambda captures the page, which
    // must still exist then.
    start_read("button_read1", [this] { return get_value(); });
}

void PageFlashUtils::erase_flash() {
    // Only a whole-chip erase carries a question; an erase of a range passes a null string.
    const QString question =
        _u.whole_chip->isChecked()
            ? "Erase the whole flash of the chip? Every image and setting in it is lost; this "
              "cannot be undone."
            : QString();
    // `get_value` is evaluated before `start_operation` is entered, so the settings, including the
    // whole-chip choice, are saved even if the user then declines the question.
    start_operation("Erasing", task_spec(TaskKind::erase_flash, "button_erase"), get_value(),
                    question);
}

void PageFlashUtils::read_register() {
    start_operation("Reading", task_spec(TaskKind::read_reg, "button_read2"), get_value());
}

void PageFlashUtils::write_register() {
    start_operation("Writing", task_spec(TaskKind::write_reg), get_value());
}

void PageFlashUtils::download() {
    // The program group goes along with the configuration that was just filled from it, together
    // with the message for a bad address.
    start_single_download(get_value(), *_u.program, "Error: The addr is empty or incorrect");
}

}  // namespace desk

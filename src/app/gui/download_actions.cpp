// The download page's actions: flash configuration files in and out, cfg1.toml, the run
// configuration of a download and the download itself.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "app/cmd/file_entry.h"
#include "app/cmd/flash_config_file.h"
#include "app/gui/download_page.h"
#include "app/gui/download_settings.h"
#include "app/gui/flash_config_writer.h"
#include "app/gui/gui_thread.h"
#include "core/korv_error.h"
#include "core/korv_log.h"
#include "core/korv_paths.h"
#include "link/cli_inf_uart.h"

namespace fs = std::filesystem;

namespace desk {

namespace {

// Moves the download page's state between the widgets, the flash configuration file, the saved
// settings and a run. download() and verify() meet in start_download, which checks that an
// operation may start, collects a RunConfig with get_value, closes the serial console and only
// then starts the task. `_cfg` is shared state: load_config_file and get_value both refill it from
// the file's cfg section, and save_config falls back on it. Failures to parse or write a file end
// up in the log and do not leave these methods as exceptions.
std::string text_of(const QLineEdit* field) {
    return field->text().toStdString();
}

void log_parse_error(const std::exception& e) {
    korv_utils::printf("ConfigParser Error: ", e.what());
}

}  // namespace

bool PageDownload::load_config_file(const QString& qpath) {
    require_gui_thread();
    const fs::path path = qpath.toStdString();
    std::error_code ec;
    // With `ec` a path that cannot be examined counts as missing instead of throwing. The
    // extension must match exactly, so "flash.INI" is refused.
    if (!fs::exists(path, ec) || path.extension() != ".ini") {
        korv_utils::printf("Error: The config file ", path.string(), " is not an ini file");
        return false;
    }
    try {
        const auto file = FlashConfigFile::read(path);
        // Resetting first keeps the values of an earlier file from living on when this one has no
        // cfg section.
        set_cfg_defaults(_cfg);
        if (const auto* cfg = file.find("cfg")) {
            take_cfg_section(*cfg, _cfg);
        }
        // Every section but cfg is one image row. Rows are added as they are read, so those before
        // a faulty section stay in the table although the result is false.
        for (const auto& section : file.sections()) {
            if (section.name == "cfg") {
                continue;
            }
            const auto dir = section.get("filedir");
            const auto address = section.get("address");
            if (!dir || !address) {
                // A section "boot" with only a filedir gives "No option 'address' in section:
                // 'boot'"; when both are missing, filedir is named.
                throw KorvError("No option '" + std::string(dir ? "address" : "filedir") +
                                "' in section: '" + section.name + "'");
            }
            _d.rows->add_row({section.name, *dir, *address}, false);
        }
    } catch (const std::exception& e) {
        log_parse_error(e);
        return false;
    }
    return true;
}

void PageDownload::save_config() {
    require_gui_thread();
    const fs::path path = text_of(_d.config_path);
    if (path.extension() != ".ini") {
        korv_utils::printf("Error: Config file must be an ini file");
        return;
    }
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    // Works on a copy, so saving leaves `_cfg` as it was. A cfg section already in the file takes
    // precedence over these values, including the erase set here; a file that cannot be read is
    // logged and then replaced using them.
    RunParam values = _cfg;
    values.erase = "1";
    if (existed) {
        try {
            const auto file = FlashConfigFile::read(path);
            if (const auto* cfg = file.find("cfg")) {
                set_cfg_defaults(values);
                take_cfg_section(*cfg, values);
            }
        } catch (const std::exception& e) {
            log_parse_error(e);
        }
    }
    try {
        korv_utils::write_file_atomic(path, flash_config_text(values, _d.rows->rows()));
        korv_utils::printf("Config file saved successfully");
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
        korv_utils::printf(existed ? "Failed to save config file" : "Fail to save config file");
    }
}

void PageDownload::load_settings() {
    // The image rows are not among the saved settings. They come back from the configuration file
    // at the end, and load_config_file only appends, so the table has to be emptied first.
    _d.rows->clear_rows();
    const auto saved = SavedSettings::read(download_settings_path());
    if (!saved) {
        return;
    }
    try {
        load_base_settings(*saved);
        _d.efuse->setChecked(saved->flag("check_box", "efuse"));
        _d.efuse_path->setText(QString::fromStdString(saved->text("input_path", "efuse")));
        _d.config_path->setText(QString::fromStdString(saved->text("input_path", "config")));
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());
    }
    // Outside the try block, so it also runs after a setting failed to load, with the check box as
    // it then stands.
    apply_efuse();
    if (!_d.config_path->text().isEmpty()) {
        load_config_file(_d.config_path->text());
    }
}

void PageDownload::save_settings(const RunConfig& config) {
    DownloadSettings s;
    s.interface_type = config.param.interface_type;
    s.comport_uart = config.param.comport_uart.value_or("");
    s.chip = config.param.chip;
    s.speed_uart = config.param.speed_uart;
    s.speed_jlink = config.param.speed_jlink;
    s.erase = config.param.erase;
    s.skip_mode = config.param.skip_mode;
    s.boot2_isp_mode = config.param.boot2_isp_mode;
    s.pre_program = config.param.pre_program;
    s.pre_program_args = config.param.pre_program_args;
    s.efuse = config.check_box.efuse;
    s.efuse_path = config.input_path.efuse;
    s.config_path = text_of(_d.config_path);
    try {
        write_download_settings(download_settings_path(), s);
    } catch (const std::exception& e) {
        korv_utils::printf("Error: ", e.what());  // the download goes ahead without them
    }
}

bool PageDownload::get_value_file(RunConfig& config, const ImageRow& row) {
    return resolve_file_entry(config, row.name, row.path, row.address, "", EntryLabel::name);
}

std::optional<RunConfig> PageDownload::get_value() {
    RunConfig config;
    config.param = base_param();
    config.check_box.efuse = _d.efuse->isChecked();
    config.input_path.efuse = text_of(_d.efuse_path);
    config.flash = RunFlash{};  // flash_otp off
    const std::string cfg_path = text_of(_d.config_path);
    if (!cfg_path.empty()) {
        config.input_path.config = cfg_path;
        std::error_code ec;
        // The file is read again at each start, so changes made to it since it was loaded take
        // effect. If it is gone, the values already in `_cfg` are used.
        if (fs::exists(cfg_path, ec)) {
            try {
                const auto file = FlashConfigFile::read(cfg_path);
                set_cfg_defaults(_cfg);
                if (const auto* cfg = file.find("cfg")) {
                    take_cfg_section(*cfg, _cfg);
                }
            } catch (const std::exception& e) {
                log_parse_error(e);
                // The failure may have come halfway through, so the defaults replace whatever was
                // taken; the run goes on with them.
                set_cfg_defaults(_cfg);
            }
        }
    }
    config.param.erase = _cfg.erase;
    config.param.skip_mode = _cfg.skip_mode;
    config.param.boot2_isp_mode = _cfg.boot2_isp_mode;
    config.param.pre_program = _cfg.pre_program;
    config.param.pre_program_args = _cfg.pre_program_args;
    config.param.cpu_id = "";
    // Comes before the row check, so the settings are kept even when a row is refused, and before
    // the AES key, IV and key paths enter `config`, so they are not in what save_settings
    // receives.
    save_settings(config);
    config.check_box.encrypt = _d.aes->isChecked();
    config.check_box.sign = _d.sign->isChecked();
    config.param.aes_key = text_of(_d.aes_key);
    config.param.aes_iv = text_of(_d.aes_iv);
    config.input_path.publickey = text_of(_d.public_key);
    config.input_path.privatekey = text_of(_d.private_key);
    for (const auto& row : _d.rows->rows()) {
        // The first refused row ends the collection; `_bad_row` carries its name to the message in
        // start_download.
        if (!get_value_file(config, row)) {
            _bad_row = row.name;
            return std::nullopt;
        }
    }
    return config;
}

// True means that no console stands in the way: there is none, it was not open, or it has just
// been closed. The Open Uart button is reset only after a successful close, so after a failure it
// still shows an open console.
bool PageDownload::close_console_for_download() {
    CliInfUart* console = services().console;
    if (console == nullptr || !console->is_open()) {
        return true;
    }
    if (!console->close()) {
        return false;
    }
    base().open_uart->setText("Open Uart");
    base().open_uart->setStyleSheet("color:black");
    base().open_uart->setChecked(false);
    return true;
}

void PageDownload::download() {
    start_download(TaskKind::write_flash, base().download);
}

void PageDownload::verify() {
    start_download(TaskKind::verify_flash, base().verify);
}

// A click on a checkable button has already toggled it by the time this runs, so each early return
// must uncheck it again.
void PageDownload::start_download(TaskKind kind, QPushButton* button) {
    require_gui_thread();
    if (!operation_may_start()) {
        button->setChecked(false);
        return;
    }
    auto config = get_value();
    if (!config) {
        button->setChecked(false);
        show_refusal(QString::fromStdString("The image row " + _bad_row +
                                            " cannot be used; the log says why"));
        return;
    }
    // A checkable button stays pressed during the run; for a plain one the argument is false.
    button->setChecked(button->isCheckable());
    // Disabled before the console is closed, which is why the failure path below has to enable it
    // again.
    button->setEnabled(false);
    if (!close_console_for_download()) {
        button->setChecked(false);
        button->setEnabled(true);
        return;
    }
    const QString key = kind == TaskKind::verify_flash ? "button_verify" : "button_download";
    // Moves the configuration into the task, so `config` must not be read after this.
    start_task(task_spec(kind, key), std::move(*config), true);
    show_running(kind);
}

}  // namespace desk

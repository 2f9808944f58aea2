// PageDownload, the "Flash Download" tab: the page base plus the flash configuration file, the
// image rows, efuse and encryption options, Save Config, the saved settings cfg1.toml and the
// download itself, which runs the operation front's write on a worker task.
#pragma once

#include <optional>

#include "app/gui/image_rows.h"
#include "app/gui/page_base.h"
#include "app/run_config.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace desk {

class ChildWindow;

struct DownloadWidgets {
    QGroupBox* firmware_group = nullptr;  // config file, Browse, Add and the image rows
    QLineEdit* config_path = nullptr;
    QPushButton* browse_config = nullptr;
    QPushButton* add = nullptr;
    ImageRows* rows = nullptr;
    QGroupBox* efuse_group = nullptr;
    QCheckBox* efuse = nullptr;
    QLineEdit* efuse_path = nullptr;
    QPushButton* efuse_browse = nullptr;
    QGroupBox* encrypt_group = nullptr;
    QCheckBox* aes = nullptr;
    QLineEdit* aes_key = nullptr;
    QLineEdit* aes_iv = nullptr;
    QCheckBox* sign = nullptr;
    QLineEdit* public_key = nullptr;
    QLineEdit* private_key = nullptr;
    QPushButton* public_browse = nullptr;
    QPushButton* private_browse = nullptr;
};

class PageDownload : public PageBase {
    Q_OBJECT

  public:
    // `window_sheet` is the window style sheet, also carried by the Add Image window.
    PageDownload(DeskServices& services, const QString& window_sheet, QWidget* parent = nullptr);
    ~PageDownload() override;

    const DownloadWidgets& ui() const { return _d; }
    ChildWindow* add_image_window() const { return _child; }

    // The run configuration of a download (also writes cfg1.toml); nullopt when an image row
    // cannot be resolved.
    std::optional<RunConfig> get_value();
    // Resolves one image row into the record; false after logging why.
    bool get_value_file(RunConfig& config, const ImageRow& row);

  public slots:
    // What Browse does with a chosen file: rows removed, path field filled, file loaded.
    void choose_config_file(const QString& path);
    // Takes the "cfg" values and adds one row per other section; false after logging why.
    bool load_config_file(const QString& path);
    void save_config();
    void download();
    // Compares the flash with the image rows, as a download would program them; writes nothing.
    void verify();
    // A row confirmed in the Add Image window.
    void add_image(const QString& name, const QString& address, const QString& file);
    void apply_chip();
    void apply_efuse();
    void apply_encrypt();

  protected:
    // Files dropped on the page: a flash configuration file (.ini) is loaded as Browse loads
    // it; an image opens the Add Image window with its name and file filled in, for the address
    // that only the user knows.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void build_firmware_group(QWidget* column);
    void build_efuse_group(QWidget* column);
    void build_encrypt_group(QWidget* column);
    void browse_config();
    void load_settings();
    void save_settings(const RunConfig& config);
    bool close_console_for_download();
    // Download or Verify: the same run configuration, the same checks, another task.
    void start_download(TaskKind kind, QPushButton* button);

    DownloadWidgets _d;
    ChildWindow* _child = nullptr;
    RunParam _cfg;         // the "cfg" values of the flash configuration file read last
    std::string _bad_row;  // the image row that stopped the last get_value
};

}  // namespace desk

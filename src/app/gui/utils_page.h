// PageFlashUtils, the "Flash Utils" tab: single flash operations on a connected chip (JEDEC ID,
// read a range into a file, erase a range or the whole chip, status registers) and one image
// written at one address. Each button runs one operation of the operation front on a worker
// task; the page collects the values, checks the program inputs, keeps cfg2.toml and shows
// the results.
#pragma once

#include "app/gui/page_base.h"
#include "app/run_config.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace desk {

class ProgramGroup;

struct UtilsWidgets {
    QLineEdit* id = nullptr;  // text_id
    QPushButton* read_id = nullptr;
    QLineEdit* start_addr = nullptr;
    QPushButton* read_flash = nullptr;
    QLineEdit* end_addr = nullptr;
    QPushButton* erase_flash = nullptr;
    QCheckBox* whole_chip = nullptr;
    QLineEdit* command = nullptr;
    QLineEdit* length = nullptr;
    QPushButton* read_register = nullptr;
    QLineEdit* value = nullptr;  // text_val
    QPushButton* write_register = nullptr;
    ProgramGroup* program = nullptr;
};

class PageFlashUtils : public PageBase {
    Q_OBJECT

  public:
    explicit PageFlashUtils(DeskServices& services, QWidget* parent = nullptr);

    const UtilsWidgets& ui() const { return _u; }
    // The run configuration of every operation of the page; also writes cfg2.toml.
    RunConfig get_value();

  public slots:
    void read_id();
    void read_flash();
    void erase_flash();
    void read_register();
    void write_register();
    void download();

  private:
    QWidget* build_read_erase_group();
    QWidget* build_register_group();
    void load_settings();

    UtilsWidgets _u;
};

}  // namespace desk

// PageFlashOtp, the "Flash Otp" tab: reads, erases and programs the one-time-programmable area
// of the external flash, by address within the area or by region index, and can lock a region
// after programming. Every button runs one operation of the operation front on a worker task;
// the page keeps cfg3.toml. Not shown in the branded edition.
#pragma once

#include "app/gui/page_base.h"
#include "app/run_config.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace desk {

class ProgramGroup;

struct OtpWidgets {
    QRadioButton* by_address = nullptr;  // mode "Address"
    QRadioButton* by_index = nullptr;    // mode "Index"
    QGroupBox* address_group = nullptr;
    QLineEdit* start_addr = nullptr;
    QLineEdit* end_addr = nullptr;
    QPushButton* read1 = nullptr;   // button_read1
    QPushButton* erase1 = nullptr;  // button_erase1
    QGroupBox* index_group = nullptr;
    QComboBox* index = nullptr;
    QLineEdit* length = nullptr;
    QPushButton* read2 = nullptr;   // button_read2
    QPushButton* erase2 = nullptr;  // button_erase2
    ProgramGroup* program = nullptr;
};

class PageFlashOtp : public PageBase {
    Q_OBJECT

  public:
    explicit PageFlashOtp(DeskServices& services, QWidget* parent = nullptr);

    const OtpWidgets& ui() const { return _o; }
    // The run configuration of every operation of the page; also writes cfg3.toml.
    RunConfig get_value();

  public slots:
    // Enables the chosen mode's widgets and greys out the other's.
    void apply_mode();
    void read_flash(const QString& button_key);
    void erase_flash(const QString& button_key);
    void download();

  private:
    QWidget* build_mode_group();
    QWidget* build_address_group();
    QWidget* build_index_group();
    void load_settings();

    OtpWidgets _o;
};

}  // namespace desk

// The "Flash Program" group of the utilities and OTP pages: one image written at one flash
// address ("Addr"), and on the OTP page also at a region index ("Index") with "Lock", plus the
// two input checks that a single-image download makes before anything starts.
#pragma once

#include <QGroupBox>
#include <optional>
#include <string>

#include "app/run_config.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace desk {

class SavedSettings;

class ProgramGroup : public QGroupBox {
    Q_OBJECT

  public:
    // `otp` adds the region index list and the "Lock" box.
    ProgramGroup(bool otp, QWidget* parent = nullptr);

    QLineEdit* addr() const { return _addr; }
    QComboBox* index() const { return _index; }  // nullptr on the utilities page
    QLineEdit* path() const { return _path; }
    QPushButton* browse() const { return _browse; }
    QCheckBox* lock() const { return _lock; }  // nullptr on the utilities page

    // The address as the run configuration takes it: blanks trimmed at both ends.
    std::string address() const;
    std::string image_path() const;
    // `addr` and `path` of the flash group; on the OTP page also `otpindex2` and `lock`.
    void fill(RunFlash& flash) const;
    // The same keys from table `flash` of saved settings; throws KorvError at the first missing
    // one, leaving the values set before it.
    void load(const SavedSettings& saved);
    // The image must exist and the address be hexadecimal after removing "0x"; otherwise the
    // refusal, "Error: The image file does not exist" or `bad_address`, logged and returned.
    std::optional<std::string> check_inputs(const char* bad_address) const;

    // OTP page: the region index list instead of the address (shown and enabled), or back.
    void show_index(bool by_index);

  public slots:
    // "Choose File" for any file, starting at the current path if it exists, else in the
    // application directory.
    void browse_image();

  private:
    QLabel* _label = nullptr;  // "Addr", or "Index" while the index list is shown
    QLineEdit* _addr = nullptr;
    QComboBox* _index = nullptr;
    QLineEdit* _path = nullptr;
    QPushButton* _browse = nullptr;
    QCheckBox* _lock = nullptr;
};

}  // namespace desk

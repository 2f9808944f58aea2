// What the run knows of the chip it talks to.
#include "core/config.h"
#include "loader/loader_settings.h"

std::string ChipIdentity::revision() const {
    if (bootinfo && bootinfo->size() >= 8) {
        if (auto ver = config::get_chip_type_and_ver(bootinfo->substr(0, 8)).second) {
            return *ver;
        }
    }
    return chip_ver;
}

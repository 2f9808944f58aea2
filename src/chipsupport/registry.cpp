// The registry of chip support modules, fixed at compile time.
#include <array>

#include "chipsupport/chip_support_module.h"
#include "chipsupport/kr310/kr310_module.h"
#include "chipsupport/kr420/kr420_module.h"
#include "chipsupport/kr420e/kr420e_module.h"
#include "chipsupport/kr530/kr530_module.h"
#include "chipsupport/kr530mx/kr530mx_module.h"
#include "chipsupport/kr532rt/kr532rt_module.h"
#include "core/korv_error.h"

namespace chipsupport {

namespace {

// constinit rules out run-time initialisation, so lookups work even from another file's static
// initialisers.
constinit const std::array<const ChipSupportModule*, 6> registry{
    &kr310::module, &kr420::module,   &kr420e::module,
    &kr530::module, &kr530mx::module, &kr532rt::module,
};

// Holds only the default member values; chip_facts() hands it out for a type that is not
// registered.
constinit const ChipSupportModule other_chip{};

}  // namespace

// Compares the whole name exactly, case included; null when no module has it.
const ChipSupportModule* find_chip_module(std::string_view chip_type) noexcept {
    for (const ChipSupportModule* m : registry) {
        if (m->chip_type == chip_type) {
            return m;
        }
    }
    return nullptr;
}

// Never fails: use it where defaults will do for an unknown chip, and get_chip_module() where the
// run must stop instead.
const ChipSupportModule& chip_facts(std::string_view chip_type) noexcept {
    const ChipSupportModule* m = find_chip_module(chip_type);
    return m ? *m : other_chip;
}

const ChipSupportModule& get_chip_module(std::string_view chip_type) {
    if (const ChipSupportModule* m = find_chip_module(chip_type)) {
        return *m;
    }
    throw KorvError("Unsupported chip type " + std::string(chip_type));
}

}  // namespace chipsupport

// The fast link: the boot ROM loads the flash loader at the boot speed, and the rest of the run
// goes at the load speed the flash loader is switched to.
#include "core/korv_utils.h"
#include "loader/base_eflash_loader.h"

namespace ku = korv_utils;

bool BaseEflashLoader::switch_to_fast_link() {
    if (!_session.loader_link().has_line_speed() || _settings.speed == _settings.boot_speed) {
        return true;  // a probe has no line speed to raise; an equal speed needs no switch
    }
    ku::printf("Fast link: switching from ", _settings.boot_speed, " to ", _settings.speed,
               " baud");
    // The chip confirms the new speed by answering a handshake at it; without that answer the
    // run must not go on at a speed the chip may not be at.
    if (!set_clock_pll(_session.need_handshake(), true, {}) ||
        !_session.handshake_if(true, "Handshake")) {
        ku::printf("Error: The switch to ", _settings.speed,
                   " baud failed; run again without --fast-link to stay at ", _settings.boot_speed,
                   " baud");
        return false;
    }
    return true;
}

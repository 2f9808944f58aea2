// The probe link of an interface name, for the loader driver's step 1 and the RAM download.
#pragma once

#include <memory>
#include <string>

#include "core/clock.h"
#include "link/chip_link.h"

// A new, closed KorvJLinkPort for "jlink" or KorvCKLinkPort for "cklink"; nullptr for an
// interface this build has no probe link for. The clock must outlive the link.
std::unique_ptr<ChipLink> make_probe_link(const std::string& interface, Clock& clock);

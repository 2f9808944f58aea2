// Switches of a run that travel unchanged from the user to the driver's settings: the command
// line or a desktop page sets them in the run configuration, the operation front hands them to
// the loader request, and step 1 to the settings. A new switch is a field here, its option or
// control, and the code that acts on it.
#pragma once

struct RunSwitches {
    bool fast_link = false;       // UART: switch to the load speed once the flash loader runs
    bool skip_unchanged = false;  // write only the sectors whose content differs from the file
    bool verify_only = false;     // compare the flash with the files of a write; write nothing
};

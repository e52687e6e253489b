// The install sequence: the folder, the two executables, the shortcuts and the registration,
// in an order that a kill or a failure cannot leave unregistered; and the install in another
// folder that a new one replaces.
#pragma once

#include <cstdint>
#include <string_view>

#include "win32.h"

using progressFunc = void (*)(intptr_t percent, std::string_view text);
result doInstall(progressFunc progress);

// What the last install that got that far could not do, for the window and the silent line to
// tell: the shortcuts (ok when both were made), and the removal of the install in another
// folder that it replaced (ok when that is gone, or there was none).
struct installNotes {
    result shortcuts;
    result formerFolder;
};
installNotes notesOfLastInstall();

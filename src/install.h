// The install sequence: the folder, the two executables, the shortcuts and the registration,
// in an order that a kill or a failure cannot leave unregistered.
#pragma once

#include <cstdint>
#include <string_view>

#include "win32.h"

using progressFunc = void (*)(intptr_t percent, std::string_view text);
result doInstall(progressFunc progress);

// What createShortcuts gave in the last install that got that far; ok when both were made.
result shortcutsOfLastInstall();

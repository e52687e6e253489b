// The uninstall sequence: shortcuts, registration and install folder removed; on a folder that
// cannot go, everything put back so that the uninstall can be finished later.
#pragma once

#include "win32.h"

result doUninstall();

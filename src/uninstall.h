// The uninstall sequence: which install folder it removes; the shortcuts, the folder and the
// registration removed in an order that keeps whatever is left registered; on a folder that
// cannot go, everything put back so that the uninstall can be finished later.
#pragma once

#include <string>

#include "win32.h"

// Asked once the uninstall holds the setup lock and has chosen its folder, before anything is
// removed: false ends it as cancelled, with nothing changed.
using uninstallGoOn = bool (*)(const std::string& folder);
result doUninstall(uninstallGoOn goOn = nullptr);

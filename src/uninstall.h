// The uninstall sequence: which install folder it removes; the shortcuts, the folder and the
// registration removed in an order that keeps whatever is left registered; on a folder that
// cannot go, everything put back so that the uninstall can be finished later.
#pragma once

#include "win32.h"

result doUninstall();

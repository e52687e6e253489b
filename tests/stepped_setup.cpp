// Linked into yuxa-setup-stepped.exe only, a test build of the setup: its install waits for
// the test before it starts and after each progress report, one release of the semaphore
// named by YUXA_INSTALL_STEPS at a time. Without that variable it installs as the setup does.
#include <windows.h>

#include "install.h"
#include "ui.h"

namespace {

progressFunc windowProgress;
HANDLE steps;

void waitForStep() {
    if (steps) WaitForSingleObject(steps, 60000);
}

void steppedProgress(intptr_t percent, std::string_view text) {
    windowProgress(percent, text);
    waitForStep();
}

result steppedInstall(progressFunc progress) {
    windowProgress = progress;
    if (const wchar_t* name = _wgetenv(L"YUXA_INSTALL_STEPS")) steps = OpenSemaphoreW(SYNCHRONIZE, FALSE, name);
    waitForStep();
    return doInstall(steppedProgress);
}

[[maybe_unused]] const bool stepped = (installSequence = steppedInstall, true);

}  // namespace

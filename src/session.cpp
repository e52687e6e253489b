// What an install and an uninstall share at their start: the install folder's check, one
// setup of this user at a time, and the leftovers of earlier runs.
#include "session.h"

#include <algorithm>
#include <vector>

#include "layout.h"
#include "paths.h"
#include "texts.h"

setupLock::~setupLock() {
    if (mutex == nullptr) return;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// An install racing an uninstall could leave a registration that points at a folder the
// other has just removed, so each holds this user's mutex while it works. A mutex whose
// owner died without releasing it comes back abandoned, which still makes it ours.
static result takeSetupLock(setupLock& lock) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wstr(setupLockName));
    if (mutex == nullptr) return fail(std::string(setupBusyText) + "：" + systemErrorText(GetLastError()));
    DWORD waited = WaitForSingleObject(mutex, setupLockWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock.mutex = mutex;
        return ok();
    }
    DWORD error = waited == WAIT_FAILED ? GetLastError() : 0;
    CloseHandle(mutex);
    if (waited == WAIT_FAILED) return fail("无法等待其他 YUXA 安装或卸载程序：" + systemErrorText(error), error);
    return fail(setupBusyText);
}

static void noStep() {}
void (*betweenSteps)() = noStep;

// A running uninstaller moved out of the install folder keeps its ".old" name until a later
// run, when it no longer runs, deletes it. An interrupted uninstall may have left the
// registration starting such a copy, which must stay while it does.
void removeLeftovers(const std::string& folder) {
    std::vector<std::string> registered = registeredUninstallers();
    for (std::string& program : registered) program = foldCase(program);
    for (const std::string& place : leftoverPlaces(folder)) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(wstr(joinPath({place, std::string(uninstallerName) + "*.old"})), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) continue;
        auto closeSearch = scopeExit([&] { FindClose(search); });
        do {
            std::string path = joinPath({place, utf8(found.cFileName)});
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ||
                std::find(registered.begin(), registered.end(), foldCase(path)) != registered.end())
                continue;
            DeleteFileW(wstr(path));  // fails while it still runs
        } while (FindNextFileW(search, &found));
    }
}

setupRun beginSetupRun(const std::string& folder) {
    setupRun run;
    if (run.status = checkInstallRoot(folder); !run.status) return run;
    if (run.status = takeSetupLock(run.lock); !run.status) return run;
    removeLeftovers(folder);
    return run;
}

// What an install and an uninstall share at their start: the install folder's check, one
// setup of this user at a time, and the leftovers of earlier runs.
#include "session.h"

#include <algorithm>

#include "files.h"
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

// The names a running uninstaller takes when it moves aside: "卸载 YUXA.exe.old", or with a
// process id, "卸载 YUXA.exe.<digits>.old". A user's copy ("卸载 YUXA.exe - 副本.old") is not ours.
bool isLeftoverName(std::string_view name) {
    const std::string stem = std::string(uninstallerName) + ".", end = "old";
    if (name.size() < stem.size() + end.size() || name.substr(0, stem.size()) != stem ||
        name.substr(name.size() - end.size()) != end)
        return false;
    std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - end.size());
    if (middle.empty()) return true;
    if (middle.size() < 2 || middle.back() != '.') return false;
    middle.remove_suffix(1);
    return std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A running uninstaller moved out of the install folder keeps its ".old" name until a later
// run, when it no longer runs, deletes it. The search also matches short 8.3 names and any
// name in between, so each name found is checked in full.
static void removeLeftovers(const std::string& folder) {
    for (const std::string& place : leftoverPlaces(folder)) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(longPath(joinPath({place, std::string(uninstallerName) + "*.old"})),
                                         FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) continue;
        auto closeSearch = scopeExit([&] { FindClose(search); });
        do {
            std::string name = utf8(found.cFileName);
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isLeftoverName(name))
                DeleteFileW(longPath(joinPath({place, name})));  // fails while it still runs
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

// The start of every install and uninstall run: the checks of the install folder and the
// account, one setup of this user at a time (the lock and its wait), and the leftovers of
// earlier runs.
#include "setup-run.h"

#include <algorithm>
#include <vector>

#include "files.h"
#include "layout.h"
#include "paths.h"
#include "registration.h"
#include "shell.h"
#include "steps.h"
#include "texts.h"

static std::string lockUnknown(DWORD error) {
    return "无法确认是否有另一个 YUXA 安装或卸载程序正在运行。请稍后再试。（" + systemErrorText(error) + "）";
}

setupLock::~setupLock() {
    for (int i = 1; i >= 0; --i) {
        if (mutexes[i] == nullptr) continue;
        ReleaseMutex(mutexes[i]);
        CloseHandle(mutexes[i]);
    }
}

lockWaitHooks lockWaiting;

// The lock in the Global namespace, made for this user alone: the user is its owner and the one
// account its list admits, so that no other user can hold it. Another user may have made one of
// that name first, to hold this user's setups up: a lock owned by anyone else is not taken for
// this user's. Null where the Global namespace is refused, or the lock is not this user's.
static HANDLE globalSetupMutex() {
    std::optional<accountSid> user = processUser(GetCurrentProcess());
    if (!user) return nullptr;
    const std::string sid = sidText(*user);
    PSECURITY_DESCRIPTOR descriptor = securityDescriptor("O:" + sid + "D:P(A;;GA;;;" + sid + ")");
    if (descriptor == nullptr) return nullptr;
    auto freeDescriptor = scopeExit([&] { LocalFree(descriptor); });
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, wstr(globalLockPrefix + sid));
    if (mutex == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS && objectOwner(mutex) != user) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

static HANDLE sessionSetupMutex() { return CreateMutexW(nullptr, FALSE, wstr(sessionLockName)); }

HANDLE openSetupMutex() {
    if (HANDLE mutex = globalSetupMutex()) return mutex;
    return sessionSetupMutex();
}

// Waits for one lock as lockWaiting says; ok once it is this run's. A mutex whose owner died
// without releasing it comes back abandoned, which still makes it ours.
static result waitForLock(HANDLE mutex) {
    DWORD waited = WaitForSingleObject(mutex, 0);
    while (waited == WAIT_TIMEOUT) {
        whenBusy answer = lockWaiting.busy ? lockWaiting.busy() : whenBusy::wait;
        if (answer == whenBusy::cancel) return cancelledByUser();
        if (answer == whenBusy::retry) {
            waited = WaitForSingleObject(mutex, 0);
            continue;
        }
        if (lockWaiting.cancel == nullptr) {
            waited = WaitForSingleObject(mutex, setupLockWaitMs);
        } else {
            // The cancel comes first, so that it wins when both are signalled.
            const HANDLE both[] = {lockWaiting.cancel, mutex};
            waited = WaitForMultipleObjects(2, both, FALSE, setupLockWaitMs);
            if (waited == WAIT_OBJECT_0) return cancelledByUser();
            if (waited == WAIT_OBJECT_0 + 1) waited = WAIT_OBJECT_0;
            if (waited == WAIT_ABANDONED_0 + 1) waited = WAIT_ABANDONED;
        }
        if (waited == WAIT_TIMEOUT) return fail(setupBusyText);
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        DWORD error = GetLastError();
        return fail(lockUnknown(error), error);
    }
    return ok();
}

// An install racing an uninstall could leave a registration that points at a folder the other
// has just removed, so each holds this user's locks while it works: the Global one, where there
// is one, and then always the session's, which is all that an earlier version takes.
static result takeSetupLock(setupLock& lock) {
    HANDLE session = sessionSetupMutex();
    if (session == nullptr) return fail(lockUnknown(GetLastError()));
    const HANDLE inOrder[] = {globalSetupMutex(), session};
    for (int i = 0; i < 2; ++i) {
        if (inOrder[i] == nullptr) continue;
        if (auto r = waitForLock(inOrder[i]); !r) {
            for (int later = i; later < 2; ++later) {
                if (inOrder[later] != nullptr) CloseHandle(inOrder[later]);
            }
            return r;  // the locks already held go back with the run
        }
        lock.mutexes[i] = inOrder[i];
    }
    afterLockTaken();
    if (lockWaiting.goOn && !lockWaiting.goOn()) return cancelledByUser();
    return ok();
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
// name in between, so each name found is checked in full. An interrupted uninstall may have
// left the registration starting such a copy, which must stay while it does.
void removeLeftovers(const std::string& folder) {
    const std::vector<std::string> registered = registeredUninstallers();
    auto isRegistered = [&](const std::string& path) {
        return std::any_of(registered.begin(), registered.end(),
                           [&](const std::string& program) { return !program.empty() && sameEntry(program, path); });
    };
    for (const std::string& place : leftoverPlaces(folder)) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(longPath(place, wstr(std::string(uninstallerName) + "*.old").units),
                                         FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) continue;
        auto closeSearch = scopeExit([&] { FindClose(search); });
        do {
            std::string name = utf8(found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !isLeftoverName(name) ||
                isRegistered(joinPath({place, name})))
                continue;
            DeleteFileW(longPath(place, found.cFileName));  // fails while it still runs
        } while (FindNextFileW(search, &found));
    }
    // The window's icon goes there where TMP and TEMP are unset; it is written again at its next start.
    DeleteFileW(longPath(joinPath({ownAsidePlace(folder), windowIconName})));
    RemoveDirectoryW(longPath(ownAsidePlace(folder)));  // the program's own place, once nothing is left in it
}

result checkUserAccount(const std::string& folder) {
    // The uninstall may work on the registered folder, but the profile it runs in is told by
    // the environment's folder.
    std::string windows = windowsFolder(), profileFolder = installRoot();
    bool profileUnderWindows = !windows.empty() && liesInside(profileFolder, windows);
    bool underWindows = profileUnderWindows || (!windows.empty() && liesInside(folder, windows));
    if (!runsAsServiceAccount() && !underWindows) return ok();
    std::string shown = profileUnderWindows ? profileFolder : folder;
    return fail("YUXA 客户端 只为已登录的用户安装，不能在系统账户下安装或卸载（安装位置 " + shown +
                "）。部署工具请以已登录用户的身份运行安装程序。");
}

static result askDesktopUser() {
    if (!runsElevated()) return ok();
    std::optional<accountSid> own = processUser(GetCurrentProcess()), desktop = desktopAccount();
    if (!own || !desktop || *own == *desktop) return ok();
    const std::string runner = accountName(*own), user = accountName(*desktop);
    return fail("安装程序正以管理员权限在账户 " + runner + " 下运行，而桌面属于账户 " + user + "：YUXA 客户端 只为运行它的账户安装和卸载，" +
                user + " 用不上。请在 " + user + " 的账户中直接运行安装程序，不要用其他账户的管理员权限运行。");
}

// Neither account changes while the program runs, so the window's start and the install it then
// runs on its worker share one answer. The worker starts after the window has asked.
result checkDesktopUser() {
    static std::optional<result> answer;
    if (!answer) answer = askDesktopUser();
    return *answer;
}

setupRun beginSetupRun(const std::string& folder) {
    setupRun run;
    run.folder = folder;
    if (run.status = checkInstallRoot(folder); !run.status) return run;
    if (run.status = checkUserAccount(folder); !run.status) return run;
    if (run.status = takeSetupLock(run.lock); !run.status) return run;
    removeLeftovers(folder);
    return run;
}

setupRun beginSetupRun(std::string (*chooseFolder)()) {
    setupRun run;
    if (run.status = checkUserAccount(installRoot()); !run.status) return run;
    if (run.status = takeSetupLock(run.lock); !run.status) return run;
    run.folder = chooseFolder();
    if (run.status = checkInstallRoot(run.folder); !run.status) return run;
    if (run.status = checkUserAccount(run.folder); !run.status) return run;
    removeLeftovers(run.folder);
    return run;
}

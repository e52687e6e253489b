// The start of every install and uninstall run: the checks of the install folder and the
// account, one setup of this user at a time (the lock and its wait), and the leftovers of
// earlier runs.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "win32.h"

// Held by every install and uninstall of this user, so that two never run at once: first the
// lock in the Global namespace, which all of the user's sessions share (a console and a remote
// session of one user), under this prefix and the user's SID (none where the Global namespace is
// refused); then the session's own, under the second name. A lock name, once shipped, stays taken
// by every later version, in this order: a setup of an earlier version takes only the names it
// knows, and must still find every later one waiting.
constexpr const char* globalLockPrefix = "Global\\YUXA-setup-";
constexpr const char* sessionLockName = "Local\\YUXA-setup";
// This user's Global lock as every run opens (or makes) it, not yet held, or the session's where
// the Global namespace is refused; null when neither can be had.
HANDLE openSetupMutex();
// How long a run waits for another setup; the stepped test build shortens it.
inline DWORD setupLockWaitMs = 30000;

// This user's setup locks while they are held; released and closed when it goes out of scope,
// the last taken first.
struct setupLock {
    HANDLE mutexes[2] = {nullptr, nullptr};
    setupLock() = default;
    setupLock(setupLock&& other) noexcept {
        for (int i = 0; i < 2; ++i) mutexes[i] = std::exchange(other.mutexes[i], nullptr);
    }
    setupLock(const setupLock&) = delete;
    setupLock& operator=(const setupLock&) = delete;
    ~setupLock();
};

// How a run goes on when another setup of this user holds the lock. The mode that runs the
// sequence sets it before the run starts; left as it is, the run waits up to setupLockWaitMs
// in silence, as the silent modes do.
enum class whenBusy { wait, retry, cancel };
struct lockWaitHooks {
    whenBusy (*busy)() = nullptr;  // asked each time the lock is found held; null: wait
    HANDLE cancel = nullptr;       // while waiting: once signalled, the run ends as cancelled
    // Asked once the lock is ours, before anything is done: false gives it back and the run
    // ends as cancelled (the user cancelled just as the other setup ended).
    bool (*goOn)() = nullptr;
};
extern lockWaitHooks lockWaiting;
struct setupRun {
    result status;       // why the run cannot go on, or ok
    setupLock lock;      // held while the run goes on
    std::string folder;  // the install folder the run works on
};

// Refuses the system account and the services, and an install folder (the one given, or the
// environment's) under the Windows folder: the client is per user, and those profiles are
// ones no user ever signs in to.
result checkUserAccount(const std::string& folder);
// Refuses a run with an administrator's rights under another account than the desktop's user
// (an elevation with another user's credentials): it would install for that account, not for
// the person at the desk. The failure names both accounts. A run without elevation as another
// user (runas) is what it asks for, and goes on. Asked of the system once; later calls give the
// first answer.
result checkDesktopUser();

// Whether a file of that name is an uninstaller that an earlier run moved aside.
bool isLeftoverName(std::string_view name);

// Deletes the uninstallers that earlier runs moved aside and that no longer run, except the
// one the registration starts.
void removeLeftovers(const std::string& folder);

// Checks the install folder and the account, waits for any other setup of this user to finish
// (as lockWaiting says), then removes what earlier runs left behind.
setupRun beginSetupRun(const std::string& folder);
// The same for a run that chooses its folder (chooseFolder) only once the lock is its own, so
// that it sees what another setup did meanwhile: the account is checked before the wait, the
// folder after it.
setupRun beginSetupRun(std::string (*chooseFolder)());

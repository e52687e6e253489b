// What an install and an uninstall share at their start: the install folder's check, one
// setup of this user at a time, and the leftovers of earlier runs.
#pragma once

#include <string>
#include <utility>

#include "win32.h"

// Held by every install and uninstall of this user, so that two never run at once.
constexpr const char* setupLockName = "Local\\YUXA-setup";
constexpr DWORD setupLockWaitMs = 30000;

// This user's setup mutex while it is held; released and closed when it goes out of scope.
struct setupLock {
    HANDLE mutex = nullptr;
    setupLock() = default;
    explicit setupLock(HANDLE held) : mutex(held) {}
    setupLock(setupLock&& other) noexcept : mutex(std::exchange(other.mutex, nullptr)) {}
    setupLock(const setupLock&) = delete;
    setupLock& operator=(const setupLock&) = delete;
    ~setupLock();
};

struct setupRun {
    result status;    // why the run cannot go on, or ok
    setupLock lock;   // held while the run goes on
};

// Called between the steps of an install or an uninstall that no progress report marks. Only
// the stepped test build puts a function here, to stop the run at each of them.
extern void (*betweenSteps)();

// Deletes the uninstallers that earlier runs moved aside and that no longer run, except the
// one the registration starts.
void removeLeftovers(const std::string& folder);

// Checks the install folder, waits up to setupLockWaitMs for any other setup of this user to
// finish, then removes what earlier runs left behind.
setupRun beginSetupRun(const std::string& folder);

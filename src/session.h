// What an install and an uninstall share at their start: the install folder's check, one
// setup of this user at a time, and the leftovers of earlier runs.
#pragma once

#include <string>
#include <string_view>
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

// Whether a file of that name is an uninstaller that an earlier run moved aside.
bool isLeftoverName(std::string_view name);

// Checks the install folder, waits up to setupLockWaitMs for any other setup of this user to
// finish, then removes what earlier runs left behind.
setupRun beginSetupRun(const std::string& folder);

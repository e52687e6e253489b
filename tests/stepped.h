// What the stepped test build (tests/stepped_setup.cpp) does with YUXA_SHORT_WAITS=1: the
// waits that a test only needs to run out, shortened.
#pragma once

#include <windows.h>

constexpr DWORD shortLockWaitMs = 3000;
constexpr DWORD shortCloseWaitMs = 3000;
constexpr DWORD shortBusyFileWaitMs = 3000;

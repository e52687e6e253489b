// The setup window and the background install that reports into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "install.h"
#include "win32.h"

// The controls' ids, by which the window procedure and UI automation tell them apart.
constexpr int locationId = 1001, progressId = 1002, statusId = 1003, runAfterId = 1004, installId = 1005,
              cancelId = 1006;

// Shows the setup window until it is closed: 0, or 1 when it cannot be made.
int runUI();

// The rest is here for the tests, which make the window in-process (wndProc, messageLoop),
// feed and drain the queue, and read the busy flag and the status line; and for the stepped
// test build of the setup, which puts its own install, thread start and client start in.
void messageLoop(HWND window);  // until WM_QUIT
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- background install ------------------------------------------------------------------

constexpr UINT msgInstallDone = WM_APP;
constexpr UINT msgInstallFailed = WM_APP + 1;
// Posted by the worker when it starts (wParam TRUE) and stops (FALSE) waiting for another
// setup of this user; Cancel and the close box work while it waits.
constexpr UINT msgSetupWaiting = WM_APP + 2;
// Posted by the worker when the user cancelled a wait of the install and what the run had
// changed is put back: the window closes.
constexpr UINT msgInstallCancelled = WM_APP + 3;

struct progressPair {
    intptr_t percent;
    std::string text;  // empty: the status line stays as it is
};

// First in, first out, between one producing and one consuming thread. The system's slim
// lock and condition variable need no set-up and nothing beyond kernel32.
struct boundedQueue {
    static constexpr size_t capacity = 64;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE notFull = CONDITION_VARIABLE_INIT;
    std::deque<progressPair> pairs;
};
void queuePut(boundedQueue& queue, progressPair pair);            // waits while the queue is full
std::optional<progressPair> queueTake(boundedQueue& queue);       // never waits

extern boundedQueue& progressQueue;
// Set and cleared by the window thread alone, while an install runs: the buttons and the
// close box do nothing then, except while the worker waits for another setup.
extern std::atomic<bool> installing;

// What the window runs: doInstall on a thread of its own (startThread), and launchApp once it
// is done. Only the test builds put others here.
extern result (*installSequence)(progressFunc progress);
extern result (*startClient)();

void pushProgress(intptr_t percent, std::string_view text);
void drainProgress();
// The status line as it stands, read back through a buffer of 512 units: at most 511 come back.
std::string windowStatusText();

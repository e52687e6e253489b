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

int runUI();
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HFONT makeFont(int size, bool bold);
void setFont(HWND control, HFONT font);

// The window's handles, written on the window thread while the window is created.
extern HWND mainWnd, progressBar, statusLabel, runAfterCheck, installButton, cancelButton;
extern HFONT titleFont, bodyFont, buttonFont;

// ---- background install ------------------------------------------------------------------

constexpr UINT msgInstallDone = 0x8000;    // WM_APP
constexpr UINT msgInstallFailed = 0x8001;  // WM_APP + 1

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
extern std::atomic<bool> installing;

// The install the worker runs: doInstall. Only tests put another one here.
extern result (*installSequence)(progressFunc progress);

void 推进度(intptr_t percent, std::string_view text);
void startInstall(HWND window);
void drainProgress();
void handleAppMessage(HWND window, UINT message);
std::string 窗口状态文字();

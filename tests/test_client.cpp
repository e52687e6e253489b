// A stand-in for a running client, copied over the installed YUXA.exe (or anywhere else) by
// the tests: one visible window that ends on WM_CLOSE; with --ignore-close it keeps running
// as a client with unsaved work might, and with --close-after=MS it ends only MS
// milliseconds after WM_CLOSE, as a client that saves its work first does. Either way it
// leaves by itself after a minute. With --load-library=NAME it only loads NAME as any program
// does (its own folder searched first) and ends: the tests learn so which DLL names this
// system would take from beside a program.
#include <windows.h>

#include <cwchar>

namespace {

bool ignoreClose = false;
UINT closeAfterMs = 0;
constexpr UINT_PTR lifeTimer = 1, closeTimer = 2;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        if (ignoreClose) return 0;
        if (closeAfterMs > 0) SetTimer(window, closeTimer, closeAfterMs, nullptr);
        else DestroyWindow(window);
        return 0;
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    if (const wchar_t* name = wcsstr(commandLine, L"--load-library=")) return LoadLibraryW(name + 15) ? 0 : 1;
    ignoreClose = wcsstr(commandLine, L"--ignore-close") != nullptr;
    if (const wchar_t* after = wcsstr(commandLine, L"--close-after=")) closeAfterMs = wcstoul(after + 14, nullptr, 10);
    WNDCLASSEXW wndClassExW{};
    wndClassExW.cbSize = sizeof wndClassExW;
    wndClassExW.lpfnWndProc = windowProc;
    wndClassExW.hInstance = instance;
    wndClassExW.lpszClassName = L"YUXATestClient";
    if (!RegisterClassExW(&wndClassExW)) return 1;
    HWND window = CreateWindowExW(0, L"YUXATestClient", L"YUXA 客户端", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    SetTimer(window, lifeTimer, 60000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

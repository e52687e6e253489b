// A stand-in for a running client, copied over the installed YUXA.exe by the tests: one
// visible window that ends on WM_CLOSE, or with --ignore-close keeps running as a client
// with unsaved work might. Either way it leaves by itself after a minute.
#include <windows.h>

namespace {

bool ignoreClose = false;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        if (!ignoreClose) DestroyWindow(window);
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
    ignoreClose = wcsstr(commandLine, L"--ignore-close") != nullptr;
    WNDCLASSEXW wndClassExW{};
    wndClassExW.cbSize = sizeof wndClassExW;
    wndClassExW.lpfnWndProc = windowProc;
    wndClassExW.hInstance = instance;
    wndClassExW.lpszClassName = L"YUXATestClient";
    if (!RegisterClassExW(&wndClassExW)) return 1;
    HWND window = CreateWindowExW(0, L"YUXATestClient", L"YUXA 客户端", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    SetTimer(window, 1, 60000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

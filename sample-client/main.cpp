// A small stand-in for the YUXA client: one window with one line of text.
#include <windows.h>

namespace {

constexpr wchar_t className[] = L"YUXASampleClient";
constexpr int windowWidth = 400;
constexpr int windowHeight = 240;

void createControls(HWND window)
{
    HWND label = CreateWindowExW(0, L"STATIC", L"YUXA 客户端 示例程序", WS_CHILD | WS_VISIBLE | SS_CENTER,
                                 20, 80, windowWidth - 56, 24, window, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    // Asking for the GB2312 character set lets font mapping pick a Chinese face when YaHei is missing.
    // The font lives until the process ends.
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Microsoft YaHei UI");
    if (font) SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);

    // The folder it was started in, so that a test can read it back (control id 101).
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    HWND folderLine = CreateWindowExW(0, L"STATIC", folder, WS_CHILD | WS_VISIBLE | SS_CENTER | SS_PATHELLIPSIS, 20,
                                      120, windowWidth - 56, 20, window, reinterpret_cast<HMENU>(101),
                                      GetModuleHandleW(nullptr), nullptr);
    if (font) SendMessageW(folderLine, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        createControls(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    // Icon group 1 is there when the build links an icon resource; otherwise the stock icon.
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);

    WNDCLASSEXW wndClassExW{};
    wndClassExW.cbSize = sizeof(wndClassExW);
    wndClassExW.lpfnWndProc = windowProc;
    wndClassExW.hInstance = instance;
    wndClassExW.hIcon = icon;
    wndClassExW.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wndClassExW.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wndClassExW.lpszClassName = className;
    if (!RegisterClassExW(&wndClassExW)) return 1;

    int x = (GetSystemMetrics(SM_CXSCREEN) - windowWidth) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - windowHeight) / 2;
    HWND window = CreateWindowExW(0, className, L"YUXA 客户端", WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX),
                                  x, y, windowWidth, windowHeight, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

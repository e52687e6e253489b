/* Times the setup window's first appearance for bench/run.sh:

       first-window.exe SETUP.exe

   starts the setup without flags, waits until a visible window of the class YUXASetupWnd
   belongs to it, prints the milliseconds from the start, then asks the window to close and
   waits for the setup to end. It exits with 0, or 1 when no window came within 60 s (the
   setup is then ended) or the setup would not end. */
#include <windows.h>
#include <stdio.h>

static DWORD setupId;

static BOOL CALLBACK isSetupWindow(HWND window, LPARAM found) {
    wchar_t name[32];
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != setupId || !IsWindowVisible(window) || !GetClassNameW(window, name, 32) ||
        wcscmp(name, L"YUXASetupWnd") != 0)
        return TRUE;
    *(HWND*)found = window;
    return FALSE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(argv[1], NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 1;
    setupId = process.dwProcessId;
    HWND window = NULL;
    for (;;) {
        EnumWindows(isSetupWindow, (LPARAM)&window);
        QueryPerformanceCounter(&now);
        if (window != NULL || now.QuadPart - start.QuadPart >= 60 * frequency.QuadPart) break;
        Sleep(1);
    }
    if (window == NULL) {
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    printf("%.1f\n", (double)(now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

// The Windows access layer: the system's error texts, the binder for system libraries, and
// thin wrappers of single Windows calls, each taking the program's UTF-8 texts.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "text.h"

// Windows errors.
std::string systemErrorText(uint32_t code);
result fileError(std::string_view operation, std::string_view path, uint32_t code);

// System libraries are loaded from System32 by absolute path at the first call of one of
// their procedures; a procedure's address is looked up at its own first call and kept.
struct sysLib {
    const wchar_t* file;
    std::atomic<HMODULE> module{};
};
// The system's own System32 folder with a trailing backslash, whatever SystemRoot says; empty
// when the system cannot tell.
std::wstring systemFolder();
extern const std::wstring systemDir;  // systemFolder(), asked once at start
void* procAddress(sysLib& lib, const char* name);  // throws when either cannot be found
void restrictDllSearch();

// Thin wrappers.
std::string envVar(const char* name);
std::string knownFolder(int csidl);
std::string exePath();
// The whole path a module was loaded from, however long; empty when the system cannot tell.
std::string modulePath(HMODULE module);
// The 64-bit index the file system gives an open file or folder (FileInternalInformation):
// the same for every handle to one entry; nothing when it gives none.
std::optional<uint64_t> fileIndex(HANDLE file);
// The file mapped at address (the program's own image, say), as a path that CreateFileW takes;
// empty when the system cannot tell.
std::string mappedFileName(const void* address);
std::string tempFolder();
std::string windowsFolder();  // the system's own Windows folder, whatever SystemRoot says; empty when unknown
// LocalSystem, LocalService or NetworkService: accounts whose profiles no user signs in to.
bool isServiceAccount(PSID sid);
bool runsAsServiceAccount();  // the process's own account; false when it cannot be told

// An account, by the bytes of its security identifier (SID).
using accountSid = std::vector<uint8_t>;
// The user a process runs as (its token's user); nothing when its token cannot be read.
std::optional<accountSid> processUser(HANDLE process);
// The same for a process of any account, as the session manager reports it (a token of another
// account cannot be opened without the debug privilege); nothing when it does not.
std::optional<accountSid> processUserById(DWORD processId);
// Whether this process has an administrator's full rights (its token is elevated).
bool runsElevated();
std::string sidText(const accountSid& sid);  // the S-1-... form
// DOMAIN\name as the system knows the account, or the S-1-... form where it knows no name.
std::string accountName(const accountSid& sid);
// The owner recorded in a kernel object's security descriptor; nothing when it cannot be read.
std::optional<accountSid> objectOwner(HANDLE object);
// A security descriptor from its text form (SDDL), freed with LocalFree; null when the text is refused.
PSECURITY_DESCRIPTOR securityDescriptor(std::string_view sddl);
// The Shell's desktop window (GetShellWindow) and the process that owns a window.
HWND shellWindow();
DWORD windowProcess(HWND window);
int msgBox(HWND owner, std::string_view text, std::string_view caption, UINT flags);
bool writeStderrLine(std::string_view line);

// Starts body on a thread of its own; null when it cannot start. Only the test builds put
// another here.
extern HANDLE (*startThread)(LPTHREAD_START_ROUTINE body, void* parameter);

// Posts WM_CLOSE to every visible top-level window of the given processes.
void postCloseToWindowsOf(const std::vector<DWORD>& processIds);

LSTATUS regCreateKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* key);
LSTATUS regSetValueEx(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size);
LSTATUS regCloseKey(HKEY key);
// A REG_SZ value as text; nothing when it is missing, of another type or cannot be read.
std::optional<std::string> regGetString(HKEY root, std::string_view subKey, std::string_view name);
LSTATUS regDeleteTree(HKEY root, std::string_view subKey);
LSTATUS regOpenKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* key);
// A REG_SZ value of an open key; nothing when it is missing or of another type.
std::optional<std::string> regGetString(HKEY key, std::string_view name);
// The names of an open key's values (opened with KEY_QUERY_VALUE).
std::vector<std::string> regValueNames(HKEY key);
LSTATUS regDeleteValue(HKEY key, std::string_view name);
// A value of an open key (opened with KEY_QUERY_VALUE) as it is stored; nothing when it is
// missing or cannot be read.
struct regData {
    DWORD type = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const regData&) const = default;
};
std::optional<regData> regGetValue(HKEY key, std::string_view name);

HRESULT coInitializeEx(void* reserved, DWORD model);
// COM on the calling thread, as a single-threaded apartment, for one piece of work; initialised
// says whether coUninitialize is owed. A thread already in a multithreaded apartment uses COM
// as it is.
result enterApartment(bool& initialised);
HRESULT coCreateInstance(const GUID& classId, IUnknown* outer, DWORD context, const GUID& interfaceId, void** object);
void coUninitialize();
// Automation strings (BSTR), which the shell's scripting objects take; null when out of memory.
BSTR sysAllocString(std::string_view text);
void sysFreeString(BSTR text);

// ---- window ----------------------------------------------------------------------------
// One wrapper per Windows call of the setup window; texts go through wstr just before the call.
ATOM registerClassEx(const WNDCLASSEXW* wndClassExW);
HWND createWindowEx(DWORD exStyle, std::string_view className, std::string_view text, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance);
LRESULT defWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL showWindow(HWND window, int show);
BOOL updateWindow(HWND window);
BOOL setForegroundWindow(HWND window);
BOOL getMessage(MSG* msg, HWND window, UINT first, UINT last);
BOOL translateMessage(const MSG* msg);
LRESULT dispatchMessage(const MSG* msg);
void postQuitMessage(int exitCode);
BOOL destroyWindow(HWND window);
BOOL setWindowText(HWND window, std::string_view text);
int getWindowText(HWND window, wchar_t* buffer, int size);
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL enableWindow(HWND window, BOOL enable);
HICON loadIcon(HINSTANCE instance, const wchar_t* resource);  // a resource number, never a text
HCURSOR loadCursor(HINSTANCE instance, const wchar_t* resource);  // a resource number, never a text
BOOL isDialogMessage(HWND dialog, MSG* msg);
HWND setFocus(HWND window);
HWND getFocus();
HWND getActiveWindow();
HWND getNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
BOOL isWindowEnabled(HWND window);
BOOL isWindow(HWND window);
HANDLE loadImage(HINSTANCE instance, std::string_view name, UINT type, int width, int height, UINT flags);
UINT_PTR setTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback);
BOOL killTimer(HWND window, UINT_PTR id);
struct screenExtent {
    int width;
    int height;
};
screenExtent screenSize();  // GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)
HFONT createFont(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                 DWORD strikeOut, DWORD charSet, DWORD outputPrecision, DWORD clipPrecision, DWORD quality,
                 DWORD pitchAndFamily, std::string_view face);
BOOL deleteObject(HGDIOBJ object);
// Shown by the system beside the window when a logoff or shutdown waits for it.
BOOL shutdownBlockReasonCreate(HWND window, std::string_view reason);
BOOL shutdownBlockReasonDestroy(HWND window);
BOOL initCommonControls(const INITCOMMONCONTROLSEX* initCommonControlsEx);
HINSTANCE moduleHandle();  // GetModuleHandleW(NULL)
inline WORD loWord(WPARAM value) { return static_cast<WORD>(value & 0xFFFF); }

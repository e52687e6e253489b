// The Windows access layer: the system's error texts, the binder for system libraries, and
// thin wrappers of single Windows calls, each taking the program's UTF-8 texts.
#include "win32.h"

#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <stdexcept>

// ---- errors -----------------------------------------------------------------------------

std::string systemErrorText(uint32_t code) {
    // FORMAT_MESSAGE_FROM_SYSTEM reads the system's message table. IGNORE_INSERTS leaves any
    // %1-style placeholders in the text as they are, since no arguments are passed.
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t buffer[300];
    // The first call asks for the text in one fixed language id. When that language's text is not
    // there, n is 0 and the next call asks with language 0, which lets the system pick by its own
    // rules. The buffer holds 300 units.
    DWORD n = FormatMessageW(flags, nullptr, code, 0x409, buffer, 300, nullptr);
    if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, buffer, 300, nullptr);
    // When no text is found in either way, the code is given in decimal: code 1234 gives "winapi
    // error #1234".
    if (n == 0) return "winapi error #" + std::to_string(code);
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
    // The trailing CR/LF has just been cut, so "Access is denied.\r\n" comes back as "Access is
    // denied." and can sit inside a longer message.
    return utf8(std::wstring_view(buffer, n));
}

// Builds "operation path: system text", for example "copy C:\x\a.exe: Access is denied.". The code
// also goes into fail, so a caller can still test the number and not only read the text.
result fileError(std::string_view operation, std::string_view path, uint32_t code) {
    std::string message(operation);
    message += ' ';
    message += path;
    message += ": ";
    message += systemErrorText(code);
    return fail(std::move(message), code);
}

// ---- binding ----------------------------------------------------------------------------

// Asked of the system, never of the environment: a parent process can set SystemRoot to any
// folder, and every library would then be loaded from the one it names. Should the call fail,
// the bare file name goes to LoadLibraryExW, whose flag searches System32 alone.
std::wstring systemFolder() {
    // GetSystemDirectoryW returns the length without the NUL when the path fits. When it does not
    // fit, it returns the size it needs, which is larger than MAX_PATH. Either failure gives empty
    // here.
    wchar_t folder[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    // The backslash is appended so that systemDir + lib.file forms a full path straight away.
    return std::wstring(folder, n) + L"\\";
}

// Computed once during static initialisation. procAddress prefixes every library file with it.
const std::wstring systemDir = systemFolder();

// Programs are often started from a Downloads folder, where a planted DLL named like a
// system library would otherwise be found first; from here on only System32 is searched.
void restrictDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

// Loads the library at its first use and keeps the module in lib.module, then looks up the name.
// Every failure throws, so a caller of PROC gets either a usable address or an exception, never
// null.
void* procAddress(sysLib& lib, const char* name) {
    // A null module means this library has not been loaded yet by any call.
    HMODULE module = lib.module.load();
    if (module == nullptr) {
        std::wstring path = systemDir + lib.file;
        // The flag keeps the library's own dependencies in System32 as well.
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // The message names the full path tried and the system's reason.
        if (module == nullptr) throw std::runtime_error("无法加载 " + utf8(path) + "：" + systemErrorText(GetLastError()));
        lib.module.store(module);
    }
    // GetProcAddress returns a FARPROC. It becomes void* so it can sit in the per-call atomic slot
    // of cachedProc.
    void* address = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (address == nullptr) throw std::runtime_error("找不到 " + utf8(lib.file) + " 中的 " + name);
    return address;
}

// Each sysLib names only a file. A library is loaded by procAddress only when one of the wrappers
// below first uses it, so one none of them calls is never loaded.
static sysLib shell32{L"shell32.dll"};
static sysLib advapi32{L"advapi32.dll"};
static sysLib user32{L"user32.dll"};
static sysLib ole32{L"ole32.dll"};
static sysLib gdi32{L"gdi32.dll"};
static sysLib comctl32{L"comctl32.dll"};
static sysLib oleaut32{L"oleaut32.dll"};
static sysLib wtsapi32{L"wtsapi32.dll"};
static sysLib ntdll{L"ntdll.dll"};

// The procedure's type comes from the SDK declaration, so a wrong argument list does not compile.
// Each use has a slot of its own, constant-initialised, so no guarded static is needed (the
// runtime's guard would bring in a whole thread library).
#define PROC(lib, fn) \
    reinterpret_cast<decltype(&::fn)>([] { static std::atomic<void*> slot; return cachedProc(slot, lib, #fn); }())

// The first call for a procedure resolves it and stores it with release. Later calls see it
// through the acquire load and skip procAddress. Two threads racing on the first call both resolve
// the name in the same module and store the same address.
static void* cachedProc(std::atomic<void*>& slot, sysLib& lib, const char* name) {
    void* address = slot.load(std::memory_order_acquire);
    if (address == nullptr) {
        address = procAddress(lib, name);
        slot.store(address, std::memory_order_release);
    }
    return address;
}

// ---- thin wrappers ----------------------------------------------------------------------

std::string envVar(const char* name) {
    // The first call with no buffer returns the size needed, NUL included. It returns 0 when the
    // variable is not set or is empty, and both give an empty string. The second call returns the
    // units copied without the NUL: a 10-unit value gives 11, then 10, and the resize drops the
    // NUL.
    wideText wname = wstr(name);
    DWORD n = GetEnvironmentVariableW(wname, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname, value.data(), n);
    value.resize(n);
    return utf8(value);
}

// Any status but S_OK gives empty. This includes S_FALSE, which the call returns for a folder that
// does not exist.
std::string knownFolder(int csidl) {
    wchar_t buffer[1024] = {};
    HRESULT status = PROC(shell32, SHGetFolderPathW)(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (status != S_OK) return {};
    return utf8(buffer);
}

// GetModuleFileNameW cuts a path that does not fit and says so only by filling the buffer, so
// the buffer grows until the path fits: a failure must name the setup's whole path.
std::string modulePath(HMODULE module) {
    // Capacities go 260, 520, 1040, … 16640; the next, 33280, passes 32768 and ends the loop. n
    // equal to the capacity means the path was cut, so the next size is tried. A path that never
    // fits gives empty.
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        std::wstring buffer(capacity, L'\0');
        DWORD n = GetModuleFileNameW(module, buffer.data(), capacity);
        if (n == 0) return {};
        if (n < capacity) {
            std::wstring_view path(buffer.data(), n);
            // The path is also cut at the first NUL, should one come before n.
            return utf8(path.substr(0, path.find(L'\0')));
        }
    }
    return {};
}

std::string exePath() { return modulePath(nullptr); }

// Returns the number the file system gives the file on its volume, read through the handle rather
// than a name. Returns nullopt when the query fails.
std::optional<uint64_t> fileIndex(HANDLE file) {
    struct { LARGE_INTEGER IndexNumber; } internal{};  // FILE_INTERNAL_INFORMATION
    constexpr auto fileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
    IO_STATUS_BLOCK status{};
    // An NTSTATUS with the high bit set, which is negative as a signed value, is taken as failure.
    if (PROC(ntdll, NtQueryInformationFile)(file, &status, &internal, sizeof internal, fileInternalInformation) < 0)
        return std::nullopt;
    return static_cast<uint64_t>(internal.IndexNumber.QuadPart);
}

std::string mappedFileName(const void* address) {
    // The same growth as modulePath. A result of capacity − 1 or more is taken as possibly cut and
    // tried again larger.
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        std::wstring buffer(capacity, L'\0');
        DWORD n = GetMappedFileNameW(GetCurrentProcess(), const_cast<void*>(address), buffer.data(), capacity);
        if (n == 0) return {};
        if (n >= capacity - 1) continue;
        buffer.resize(n);
        const std::wstring& name = buffer;
        // \??\C:\… (Wine) is the \\?\ form; \Device\HarddiskVolume3\… (Windows) is reached
        // through the object namespace's root.
        if (name.rfind(L"\\??\\", 0) == 0) return utf8(L"\\\\?\\" + name.substr(4));
        // "\Device\HarddiskVolume3\a.exe" becomes "\\?\GLOBALROOT\Device\HarddiskVolume3\a.exe", a
        // path the file calls accept.
        return utf8(L"\\\\?\\GLOBALROOT" + name);
    }
    return {};
}

// The same length rule as systemFolder, but with no backslash appended.
std::string windowsFolder() {
    wchar_t buffer[MAX_PATH + 1];
    UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return utf8(std::wstring_view(buffer, n));
}

// True only for LocalSystem, LocalService and NetworkService; any other SID, an administrator's
// included, gives false.
bool isServiceAccount(PSID sid) {
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid}) {
        if (PROC(advapi32, IsWellKnownSid)(sid, type)) return true;
    }
    return false;
}

// The SID's GetLengthSid bytes, made into an accountSid.
static accountSid sidBytes(PSID sid) {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return accountSid(bytes, bytes + PROC(advapi32, GetLengthSid)(sid));
}

std::optional<accountSid> processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!PROC(advapi32, OpenProcessToken)(process, TOKEN_QUERY, &token)) return std::nullopt;
    auto closeToken = scopeExit([&] { CloseHandle(token); });
    // TOKEN_USER and the SID it points to, which follows it in the same buffer.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    // The buffer holds a TOKEN_USER and the largest SID, so one call is enough. Any failure gives
    // nullopt.
    if (!PROC(advapi32, GetTokenInformation)(token, TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
    // The SID pointer points into the buffer, so it is read before the buffer leaves scope.
    return sidBytes(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Finds the user through the session service's process list at level 1, which carries each
// process's SID. No handle to the process itself is opened. Returns nullopt when the id is not
// listed or has no SID.
std::optional<accountSid> processUserById(DWORD processId) {
    WTS_PROCESS_INFOW* processes = nullptr;
    DWORD count = 0;
    if (!PROC(wtsapi32, WTSEnumerateProcessesW)(WTS_CURRENT_SERVER_HANDLE, 0, 1, &processes, &count)) return std::nullopt;
    // The list is freed at scope exit, after sidBytes has read the SID out of it.
    auto freeList = scopeExit([&] { PROC(wtsapi32, WTSFreeMemory)(processes); });
    for (DWORD i = 0; i < count; ++i) {
        if (processes[i].ProcessId == processId && processes[i].pUserSid != nullptr) return sidBytes(processes[i].pUserSid);
    }
    return std::nullopt;
}

// False when the token cannot be read.
bool runsAsServiceAccount() {
    std::optional<accountSid> user = processUser(GetCurrentProcess());
    return user && isServiceAccount(user->data());
}

// Any failure to open or query the token gives false, the same answer as "not elevated".
bool runsElevated() {
    HANDLE token = nullptr;
    if (!PROC(advapi32, OpenProcessToken)(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    auto closeToken = scopeExit([&] { CloseHandle(token); });
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return PROC(advapi32, GetTokenInformation)(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// Returns "?" when the SID cannot be converted. The text the call allocates is released with
// LocalFree.
std::string sidText(const accountSid& sid) {
    wchar_t* text = nullptr;
    if (!PROC(advapi32, ConvertSidToStringSidW)(const_cast<uint8_t*>(sid.data()), &text)) return "?";
    auto freeText = scopeExit([&] { LocalFree(text); });
    return utf8(text);
}

// Both buffers hold 256 units. When the lookup fails, for any reason including a name too long,
// the SID's text form is returned instead.
std::string accountName(const accountSid& sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (!PROC(advapi32, LookupAccountSidW)(nullptr, const_cast<uint8_t*>(sid.data()), name, &nameSize, domain,
                                           &domainSize, &use))
        return sidText(sid);
    return domainSize > 0 ? utf8(domain) + "\\" + utf8(name) : utf8(name);
}

// The owner of a kernel object, read through its handle.
std::optional<accountSid> objectOwner(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (PROC(advapi32, GetSecurityInfo)(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    // owner points into descriptor, so sidBytes below has to run before this scope exit frees it.
    auto freeDescriptor = scopeExit([&] { LocalFree(descriptor); });
    if (owner == nullptr) return std::nullopt;
    return sidBytes(owner);
}

// Returns null for SDDL the system does not accept.
PSECURITY_DESCRIPTOR securityDescriptor(std::string_view sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!PROC(advapi32, ConvertStringSecurityDescriptorToSecurityDescriptorW)(wstr(sddl), SDDL_REVISION_1, &descriptor,
                                                                               nullptr))
        return nullptr;
    return descriptor;
}

HWND shellWindow() { return PROC(user32, GetShellWindow)(); }

// Returns 0 when the window does not exist, because process stays as initialised.
DWORD windowProcess(HWND window) {
    DWORD process = 0;
    PROC(user32, GetWindowThreadProcessId)(window, &process);
    return process;
}

// Looked up directly in kernel32 rather than through PROC, because PROC throws when a name is
// missing. A null address picks the older call, with the same length rule as systemFolder.
std::string tempFolder() {
    // GetTempPath2W is new in Windows 11; older systems have only GetTempPathW.
    using getTempPath2W = DWORD(WINAPI*)(DWORD, LPWSTR);
    auto getTempPath2 = reinterpret_cast<getTempPath2W>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = getTempPath2 ? getTempPath2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    return utf8(std::wstring_view(buffer, n));
}

// Returns the id of the button pressed, or 0 on failure.
int msgBox(HWND owner, std::string_view text, std::string_view caption, UINT flags) {
    return PROC(user32, MessageBoxW)(owner, wstr(text), wstr(caption), flags);
}

// Returns false when the process has no standard error.
bool writeStderrLine(std::string_view line) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // One line, whatever a path or a system text inside it holds.
    std::string text(line);
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    text += '\n';
    DWORD mode, written;
    // A console gets UTF-16 through WriteConsoleW, so any character shows. A file or pipe gets the
    // UTF-8 bytes, and only a complete write counts as success.
    if (GetConsoleMode(handle, &mode)) {
        wideText units = wstr(text);
        return WriteConsoleW(handle, units.units.data(), static_cast<DWORD>(units.units.size()), &written, nullptr);
    }
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// Creates the key or opens it when it is there. Whether it was made is not passed on.
LSTATUS regCreateKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* key) {
    DWORD disposition;
    return PROC(advapi32, RegCreateKeyExW)(root, wstr(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                           key, &disposition);
}

// size is in bytes.
LSTATUS regSetValueEx(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size) {
    return PROC(advapi32, RegSetValueExW)(key, wstr(name), 0, type, static_cast<const BYTE*>(data), size);
}

LSTATUS regCloseKey(HKEY key) { return PROC(advapi32, RegCloseKey)(key); }

// A text value of the key, or of its subkey when subKey is not null; read again when it grows
// between the two calls.
static std::optional<std::string> regGetStringIn(HKEY key, const wchar_t* subKey, std::string_view name) {
    // Bound once before the loop rather than on each pass.
    auto getValue = PROC(advapi32, RegGetValueW);
    wideText wname = wstr(name);
    for (;;) {
        DWORD size = 0;
        // The first call asks only for the size in bytes, NUL included. A missing value, or one
        // that is not REG_SZ, ends with nullopt.
        if (getValue(key, subKey, wname, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        // size/2 units plus one: 12 bytes gives 7 units.
        std::wstring units(size / 2 + 1, L'\0');
        LSTATUS status = getValue(key, subKey, wname, RRF_RT_REG_SZ, nullptr, units.data(), &size);
        // The value grew between the calls, so the size is asked for again.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The result is cut at the first NUL, which drops the terminator and anything after it.
        units.resize(units.find(L'\0'));
        return utf8(units);
    }
}

// The subkey is named under root; the overload below reads the open key itself.
std::optional<std::string> regGetString(HKEY root, std::string_view subKey, std::string_view name) {
    return regGetStringIn(root, wstr(subKey), name);
}

// Deletes the subkey with all its values and subkeys.
LSTATUS regDeleteTree(HKEY root, std::string_view subKey) {
    return PROC(advapi32, RegDeleteTreeW)(root, wstr(subKey));
}

LSTATUS regOpenKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* key) {
    return PROC(advapi32, RegOpenKeyExW)(root, wstr(subKey), 0, access, key);
}

std::optional<std::string> regGetString(HKEY key, std::string_view name) { return regGetStringIn(key, nullptr, name); }

// Lists the names by index until the first call that does not succeed: normally no more items, but
// any error also ends the list there.
std::vector<std::string> regValueNames(HKEY key) {
    std::vector<std::string> names;
    auto enumValue = PROC(advapi32, RegEnumValueW);
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];  // the longest value name the registry allows, and its NUL
        // Set again on each pass, since the call overwrites it with the name's length.
        DWORD length = 16384;
        if (enumValue(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(utf8(std::wstring_view(name, length)));
    }
    return names;
}

LSTATUS regDeleteValue(HKEY key, std::string_view name) { return PROC(advapi32, RegDeleteValueW)(key, wstr(name)); }

// Read again when the value grows between the two calls.
std::optional<regData> regGetValue(HKEY key, std::string_view name) {
    auto queryValue = PROC(advapi32, RegQueryValueExW);
    wideText wname = wstr(name);
    for (;;) {
        regData value;
        DWORD size = 0;
        if (queryValue(key, wname, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        value.bytes.resize(size);
        LSTATUS status = queryValue(key, wname, nullptr, &value.type, value.bytes.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        // Trimmed to the size the second call reports.
        value.bytes.resize(size);
        return value;
    }
}

HRESULT coInitializeEx(void* reserved, DWORD model) { return PROC(ole32, CoInitializeEx)(reserved, model); }

HRESULT coCreateInstance(const GUID& classId, IUnknown* outer, DWORD context, const GUID& interfaceId, void** object) {
    return PROC(ole32, CoCreateInstance)(classId, outer, context, interfaceId, object);
}

void coUninitialize() { PROC(ole32, CoUninitialize)(); }

// S_OK and S_FALSE both leave COM entered on this thread and need a matching coUninitialize.
// RPC_E_CHANGED_MODE means the thread already runs in another model: that is accepted, but
// initialised stays false so the caller does not uninitialise. Any other status fails with its hex
// code.
result enterApartment(bool& initialised) {
    uint32_t status = static_cast<uint32_t>(coInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (status != S_OK && status != S_FALSE && status != static_cast<uint32_t>(RPC_E_CHANGED_MODE))
        return fail("CoInitializeEx 失败：" + hex32(status));
    initialised = status != static_cast<uint32_t>(RPC_E_CHANGED_MODE);
    return ok();
}

// Null when the text cannot be converted to UTF-16 (units.valid false), as well as when allocation
// fails.
BSTR sysAllocString(std::string_view text) {
    wideText units = wstr(text);
    return units.valid ? PROC(oleaut32, SysAllocString)(units) : nullptr;
}

void sysFreeString(BSTR text) { PROC(oleaut32, SysFreeString)(text); }

static HANDLE createThread(LPTHREAD_START_ROUTINE body, void* parameter) {
    return CreateThread(nullptr, 0, body, parameter, 0, nullptr);
}
// Every thread start goes through this pointer, which holds createThread unless a test build puts
// its own in.
HANDLE (*startThread)(LPTHREAD_START_ROUTINE body, void* parameter) = createThread;

// Posts WM_CLOSE to each visible top-level window owned by one of the listed processes. Posting
// does not wait for the window to handle it.
void postCloseToWindowsOf(const std::vector<DWORD>& processIds) {
    // A lambda without captures converts to the plain callback EnumWindows wants. The id list
    // arrives through the LPARAM, and TRUE keeps the enumeration going.
    auto postClose = [](HWND window, LPARAM ids) -> BOOL {
        DWORD owner = 0;
        PROC(user32, GetWindowThreadProcessId)(window, &owner);
        const auto& wanted = *reinterpret_cast<const std::vector<DWORD>*>(ids);
        if (std::find(wanted.begin(), wanted.end(), owner) != wanted.end() && PROC(user32, IsWindowVisible)(window))
            PROC(user32, PostMessageW)(window, WM_CLOSE, 0, 0);
        return TRUE;
    };
    PROC(user32, EnumWindows)(postClose, reinterpret_cast<LPARAM>(&processIds));
}

// ---- window -----------------------------------------------------------------------------

ATOM registerClassEx(const WNDCLASSEXW* wndClassExW) { return PROC(user32, RegisterClassExW)(wndClassExW); }

// The creation parameter is always null.
HWND createWindowEx(DWORD exStyle, std::string_view className, std::string_view text, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance) {
    return PROC(user32, CreateWindowExW)(exStyle, wstr(className), wstr(text), style, x, y, width, height, parent, menu,
                                         instance, nullptr);
}

LRESULT defWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PROC(user32, DefWindowProcW)(window, message, wParam, lParam);
}

BOOL showWindow(HWND window, int show) { return PROC(user32, ShowWindow)(window, show); }
BOOL updateWindow(HWND window) { return PROC(user32, UpdateWindow)(window); }
BOOL setForegroundWindow(HWND window) { return PROC(user32, SetForegroundWindow)(window); }

BOOL getMessage(MSG* msg, HWND window, UINT first, UINT last) {
    return PROC(user32, GetMessageW)(msg, window, first, last);
}

BOOL translateMessage(const MSG* msg) { return PROC(user32, TranslateMessage)(msg); }
LRESULT dispatchMessage(const MSG* msg) { return PROC(user32, DispatchMessageW)(msg); }
void postQuitMessage(int exitCode) { PROC(user32, PostQuitMessage)(exitCode); }
BOOL destroyWindow(HWND window) { return PROC(user32, DestroyWindow)(window); }
BOOL setWindowText(HWND window, std::string_view text) { return PROC(user32, SetWindowTextW)(window, wstr(text)); }

// Returns the units copied, without the NUL, or 0.
int getWindowText(HWND window, wchar_t* buffer, int size) {
    return PROC(user32, GetWindowTextW)(window, buffer, size);
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PROC(user32, SendMessageW)(window, message, wParam, lParam);
}

BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PROC(user32, PostMessageW)(window, message, wParam, lParam);
}

BOOL enableWindow(HWND window, BOOL enable) { return PROC(user32, EnableWindow)(window, enable); }
HICON loadIcon(HINSTANCE instance, const wchar_t* resource) { return PROC(user32, LoadIconW)(instance, resource); }
HCURSOR loadCursor(HINSTANCE instance, const wchar_t* resource) { return PROC(user32, LoadCursorW)(instance, resource); }
BOOL isDialogMessage(HWND dialog, MSG* msg) { return PROC(user32, IsDialogMessageW)(dialog, msg); }
HWND setFocus(HWND window) { return PROC(user32, SetFocus)(window); }
HWND getFocus() { return PROC(user32, GetFocus)(); }
HWND getActiveWindow() { return PROC(user32, GetActiveWindow)(); }

HWND getNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    return PROC(user32, GetNextDlgTabItem)(dialog, control, previous);
}

BOOL isWindowEnabled(HWND window) { return PROC(user32, IsWindowEnabled)(window); }
BOOL isWindow(HWND window) { return PROC(user32, IsWindow)(window); }

HANDLE loadImage(HINSTANCE instance, std::string_view name, UINT type, int width, int height, UINT flags) {
    return PROC(user32, LoadImageW)(instance, wstr(name), type, width, height, flags);
}

// Returns the timer's id, or 0 on failure.
UINT_PTR setTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback) {
    return PROC(user32, SetTimer)(window, id, milliseconds, callback);
}

BOOL killTimer(HWND window, UINT_PTR id) { return PROC(user32, KillTimer)(window, id); }

// Width and height in pixels of the primary screen.
screenExtent screenSize() {
    auto getSystemMetrics = PROC(user32, GetSystemMetrics);
    return {getSystemMetrics(SM_CXSCREEN), getSystemMetrics(SM_CYSCREEN)};
}

HFONT createFont(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                 DWORD strikeOut, DWORD charSet, DWORD outputPrecision, DWORD clipPrecision, DWORD quality,
                 DWORD pitchAndFamily, std::string_view face) {
    return PROC(gdi32, CreateFontW)(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                                    outputPrecision, clipPrecision, quality, pitchAndFamily, wstr(face));
}

BOOL deleteObject(HGDIOBJ object) { return PROC(gdi32, DeleteObject)(object); }

// The reason is the text the system shows while this window blocks a shutdown.
BOOL shutdownBlockReasonCreate(HWND window, std::string_view reason) {
    return PROC(user32, ShutdownBlockReasonCreate)(window, wstr(reason));
}

BOOL shutdownBlockReasonDestroy(HWND window) { return PROC(user32, ShutdownBlockReasonDestroy)(window); }

BOOL initCommonControls(const INITCOMMONCONTROLSEX* initCommonControlsEx) {
    return PROC(comctl32, InitCommonControlsEx)(initCommonControlsEx);
}

// The handle of the running executable, not of any DLL.
HINSTANCE moduleHandle() { return GetModuleHandleW(nullptr); }

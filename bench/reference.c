/* The plain reference for the benchmark: the system calls of an install and nothing else. It
   makes the install folder, copies the client image into it with CopyFileW, saves the two
   shortcuts through IShellLinkW and writes the eleven values of the uninstall entry; no
   checks, no lock, no way back.

       reference.exe IMAGE             a first install
       reference.exe --replace IMAGE   a reinstall that survives a crash: the image is copied
                                       beside the client, then moved over it
       reference.exe --durable IMAGE   a reinstall that survives a power cut as well: the
                                       copy's data is flushed to the disk before the move

   It exits with 0, or 1 when a step that an install cannot do without fails. With
   YUXA_STEP_TIMES set, it notes the time and the peak of its resident memory after each
   step as the timed setup does (bench/timed_setup.cpp) and appends the marks to that file. */
#define COBJMACROS
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wchar.h>

#define KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\YUXA"
#define NAME L"YUXA 客户端"

static char marks[4096];
static size_t marked;

static void markNumber(long long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = (char)('0' + value % 10); while ((value /= 10) > 0);
    while (n > 0) marks[marked++] = digits[--n];
}

static void markAt(const char* point, FILETIME time) {
    PROCESS_MEMORY_COUNTERS counters = {0};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    while (*point) marks[marked++] = *point++;
    marks[marked++] = '\t';
    markNumber(((long long)time.dwHighDateTime << 32 | time.dwLowDateTime) / 10 - 11644473600000000LL);
    marks[marked++] = '\t';
    markNumber((long long)(counters.PeakWorkingSetSize / 1024));
    marks[marked++] = '\n';
}

static void mark(const char* point) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    markAt(point, now);
}

static void writeMarks(void) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"YUXA_STEP_TIMES", path, MAX_PATH)) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(file, marks, (DWORD)marked, &written, NULL);
    CloseHandle(file);
}

static void join(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
    wcscat(wcscat(wcscpy(out, folder), L"\\"), name);
}

static void command(wchar_t* out, const wchar_t* program, const wchar_t* arguments) {
    wcscat(wcscat(wcscat(wcscpy(out, L"\""), program), L"\" "), arguments);
}

static void setString(HKEY key, const wchar_t* name, const wchar_t* value) {
    RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)(2 * (wcslen(value) + 1)));
}

static void setDword(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE*)&value, 4);
}

static void saveLink(const wchar_t* link, const wchar_t* target, const wchar_t* folder) {
    IShellLinkW* shellLink;
    IPersistFile* file;
    if (FAILED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void**)&shellLink)))
        return;
    IShellLinkW_SetPath(shellLink, target);
    IShellLinkW_SetWorkingDirectory(shellLink, folder);
    IShellLinkW_SetDescription(shellLink, NAME);
    IShellLinkW_SetIconLocation(shellLink, target, 0);
    if (SUCCEEDED(IShellLinkW_QueryInterface(shellLink, &IID_IPersistFile, (void**)&file))) {
        IPersistFile_Save(file, link, TRUE);
        IPersistFile_Release(file);
    }
    IShellLinkW_Release(shellLink);
}

int wmain(int argc, wchar_t** argv) {
    int durable = argc == 3 && wcscmp(argv[1], L"--durable") == 0;
    int replace = durable || (argc == 3 && wcscmp(argv[1], L"--replace") == 0);
    if (argc != 2 + replace) return 2;
    const wchar_t* image = argv[1 + replace];
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    markAt("process created", created);
    mark("program code");

    wchar_t local[MAX_PATH], desktop[MAX_PATH], programs[MAX_PATH];
    wchar_t parent[MAX_PATH], folder[MAX_PATH], exe[MAX_PATH], temporary[MAX_PATH], uninstaller[MAX_PATH];
    wchar_t menu[MAX_PATH], link[MAX_PATH], text[2 * MAX_PATH];
    if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, local) != S_OK ||
        SHGetFolderPathW(NULL, CSIDL_DESKTOPDIRECTORY, NULL, SHGFP_TYPE_CURRENT, desktop) != S_OK ||
        SHGetFolderPathW(NULL, CSIDL_PROGRAMS, NULL, SHGFP_TYPE_CURRENT, programs) != S_OK)
        return 1;
    mark("folders known");
    join(parent, local, L"Programs");
    join(folder, parent, L"YUXA");
    join(exe, folder, L"YUXA.exe");
    join(uninstaller, folder, L"卸载 YUXA.exe");

    CreateDirectoryW(parent, NULL);
    CreateDirectoryW(folder, NULL);
    if (replace) {
        join(temporary, folder, L"YUXA.exe.tmp");
        if (!CopyFileW(image, temporary, FALSE)) return 1;
        if (durable) {
            HANDLE copy = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
            if (copy == INVALID_HANDLE_VALUE || !FlushFileBuffers(copy)) return 1;
            CloseHandle(copy);
        }
        if (!MoveFileExW(temporary, exe, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
    } else if (!CopyFileW(image, exe, FALSE)) {
        return 1;
    }

    mark("client copied");

    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    join(link, desktop, NAME L".lnk");
    saveLink(link, exe, folder);
    mark("desktop link");
    join(menu, programs, L"YUXA");
    CreateDirectoryW(menu, NULL);
    join(link, menu, NAME L".lnk");
    saveLink(link, exe, folder);
    CoUninitialize();
    mark("menu link");

    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) != ERROR_SUCCESS) return 1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    DWORD kib = GetFileAttributesExW(exe, GetFileExInfoStandard, &data) ? data.nFileSizeLow / 1024 : 0;
    setString(key, L"DisplayName", NAME);
    setString(key, L"DisplayVersion", L"1.0.0");
    setString(key, L"Publisher", L"YUXA");
    setString(key, L"InstallLocation", folder);
    setString(key, L"DisplayIcon", exe);
    command(text, uninstaller, L"--uninstall");
    setString(key, L"UninstallString", text);
    command(text, uninstaller, L"--uninstall --silent");
    setString(key, L"QuietUninstallString", text);
    setString(key, L"URLInfoAbout", L"https://www.yuxa.example/");
    setDword(key, L"NoModify", 1);
    setDword(key, L"NoRepair", 1);
    setDword(key, L"EstimatedSize", kib);
    RegCloseKey(key);
    mark("registered");
    writeMarks();
    return 0;
}

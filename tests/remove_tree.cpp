// Removing a test's files and folders, without ever following a link out of them.
#include "remove_tree.h"

#include <windows.h>

#include <string>

// In the \\?\ form every name is reached, a device name (aux) or a trailing dot too, and
// every depth.
static std::wstring longForm(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    return path;
}

// The Unix path Wine gives a Windows path, through its kernel32 export; empty on Windows.
static std::wstring unixPathOf(const std::wstring& path) {
    using toUnix = char*(CDECL*)(const wchar_t*);
    auto convert = reinterpret_cast<toUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert ? convert(path.c_str()) : nullptr;
    if (name == nullptr) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), size);
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
}

// Whether the entry's folder lists it by exactly its name. A link whose folder is gone answers
// no question about itself, but is still listed.
static bool listed(const std::wstring& path) {
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos) return false;
    const std::wstring name = path.substr(cut + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path.substr(0, cut) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool seen = false;
    do seen = name == found.cFileName;
    while (!seen && FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

// Wine has no call that removes a Unix link to a folder as a link (RemoveDirectoryW would remove
// an empty folder it leads to instead), but it starts Unix programs, and rm -rf removes links,
// never what they lead to. Wine gives no handle of a Unix program to wait on: the entry's going
// from its folder tells that rm has run.
static void removeTheUnixWay(const std::wstring& path) {
    std::wstring unix = unixPathOf(path);
    if (unix.empty()) return;
    std::wstring commandLine = L"rm -rf -- \"" + unix + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\rm", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    for (int waited = 0; waited < 10000 && listed(path); waited += 20) Sleep(20);
}

static void removeTheWindowsWay(const std::wstring& path, DWORD attributes, bool underWine) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (underWine) return;  // left for rm
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring inner = path + L"\\" + name;
            DWORD innerAttributes = GetFileAttributesW(inner.c_str());
            if (innerAttributes != INVALID_FILE_ATTRIBUTES) removeTheWindowsWay(inner, innerAttributes, underWine);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

void removeTree(const std::wstring& given) {
    const std::wstring path = longForm(given);
    const bool underWine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) removeTheWindowsWay(path, attributes, underWine);
    // What is left (links, and what a link whose folder is gone keeps from going), rm takes.
    if (underWine && listed(path)) removeTheUnixWay(path);
}

// The installed client, YUXA.exe: started after an install, its running processes found, and
// closed the way its close box would.
#include "client.h"

#include <tlhelp32.h>

#include <string>

#include "files.h"
#include "layout.h"
#include "shell.h"

// As if the user had opened its shortcut: a setup run as administrator must not hand the
// client its rights, nor a deployment tool's pipes, which would stay open while the client runs.
result launchApp() {
    if (!isInstalled()) return fail("没有找到 " + installedExe());
    return startFromDesktop(installedExe(), installRoot());
}

busyTarget clientHeld(const std::string& folder) {
    if (!clientProcesses(folder).empty()) return {"正在被 YUXA 客户端 使用。请关闭 YUXA 客户端后重试。", false};
    return {"正在被其他程序使用，可能是 YUXA 客户端 正在运行。请关闭 YUXA 客户端后重试。"};
}

// The full path of a process's image, or empty when the process cannot be asked (another
// user's). The buffer grows until the path fits: a long path must not go unseen.
static std::string processImage(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return {};
    auto closeProcess = scopeExit([&] { CloseHandle(process); });
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        std::wstring image(capacity, L'\0');
        DWORD size = capacity;
        if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) return utf8(std::wstring_view(image.data(), size));
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    }
    return {};
}

// A process counts when its image is the installed client, by the file system's identity of the
// two files, whatever name the process was started by. The snapshot's file name sorts out the
// others first, so that only processes named like the client are opened.
std::vector<DWORD> clientProcesses(const std::string& folder) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    auto closeSnapshot = scopeExit([&] { CloseHandle(snapshot); });
    const std::string client = installedExe(folder);
    const std::string name = foldCase(clientName);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (foldCase(utf8(entry.szExeFile)) != name) continue;
        std::string image = processImage(entry.th32ProcessID);
        if (!image.empty() && sameEntry(image, client)) found.push_back(entry.th32ProcessID);
    }
    return found;
}

void closeClient(const std::string& folder) {
    std::vector<DWORD> ids = clientProcesses(folder);
    std::vector<HANDLE> processes;
    auto closeHandles = scopeExit([&] { for (HANDLE process : processes) CloseHandle(process); });
    for (DWORD id : ids) {
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id)) processes.push_back(process);
    }
    postCloseToWindowsOf(ids);
    // One after the other, against one deadline: WaitForMultipleObjects takes at most 64.
    const ULONGLONG deadline = GetTickCount64() + closeClientWaitMs;
    for (HANDLE process : processes) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        WaitForSingleObject(process, static_cast<DWORD>(deadline - now));
    }
}

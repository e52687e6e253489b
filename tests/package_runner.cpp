// yuxa-test-run.exe, which run-tests.cmd starts: checks that the package is whole and that this
// user has no YUXA of their own, runs every test program of the package in turn with a JUnit
// report each, and ends with one line "N passed, N failed[, N skipped]".
//   yuxa-test-run.exe [RESULTS-FOLDER [GTEST-FILTER]]      exit 0: all passed; 1: a failure;
//                                                          2: no case ran (the line says why)
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "package_contents.h"
#include "remove_tree.h"

namespace {

// The console takes UTF-16; a pipe or a file (a CI log) takes UTF-8. Every line also goes to
// the results folder's summary.txt once that is open.
HANDLE summary = INVALID_HANDLE_VALUE;

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void say(const std::wstring& line) {
    std::wstring text = line + L"\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    std::string bytes = utf8(text);
    if (GetConsoleMode(out, &mode)) WriteConsoleW(out, text.data(), DWORD(text.size()), &written, nullptr);
    else WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    if (summary != INVALID_HANDLE_VALUE) WriteFile(summary, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring ownFolder() {
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size())));
    return folderOf(exe);
}

std::wstring fullPath(const std::wstring& path) {
    wchar_t buffer[32768];
    DWORD n = GetFullPathNameW(path.c_str(), 32768, buffer, nullptr);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
}

std::wstring knownFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    return SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) == S_OK ? buffer : L"";
}

const wchar_t* const registrationKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\YUXA";
const wchar_t* const shellFoldersKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Where the tests install, uninstall and clean up in the user's own profile: the two shortcuts'
// places and the profile's own install folder (a folder the shell cannot name is left out).
std::vector<std::wstring> yuxaPlaces() {
    std::vector<std::wstring> places;
    if (std::wstring desktop = knownFolder(CSIDL_DESKTOPDIRECTORY); !desktop.empty())
        places.push_back(desktop + L"\\YUXA 客户端.lnk");
    if (std::wstring programs = knownFolder(CSIDL_PROGRAMS); !programs.empty()) places.push_back(programs + L"\\YUXA");
    if (std::wstring local = knownFolder(CSIDL_LOCAL_APPDATA); !local.empty())
        places.push_back(local + L"\\Programs\\YUXA");
    return places;
}

// What of YUXA this user has there, and the registration.
std::vector<std::wstring> usersOwnYuxa() {
    std::vector<std::wstring> found;
    HKEY key{};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        found.push_back(L"the registration HKEY_CURRENT_USER\\" + std::wstring(registrationKey));
    }
    for (const std::wstring& place : yuxaPlaces())
        if (exists(place)) found.push_back(place);
    return found;
}

using registryValues = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;

registryValues readValues(const wchar_t* keyName) {
    registryValues values;
    HKEY key{};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        std::vector<BYTE> data(65536);
        DWORD nameLength = 16384, type = 0, size = DWORD(data.size());
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        data.resize(size);
        values[name] = {type, data};
    }
    RegCloseKey(key);
    return values;
}

// Puts the user's shell folders back as they were before the run, should a test that moves one
// have been cut short; says which it had to put back.
std::vector<std::wstring> restoreValues(const wchar_t* keyName, const registryValues& before) {
    std::vector<std::wstring> restored;
    registryValues now = readValues(keyName);
    for (const auto& [name, value] : now)
        if (!before.count(name)) {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, keyName, name.c_str());
            restored.push_back(name);
        }
    for (const auto& [name, value] : before) {
        auto it = now.find(name);
        if (it != now.end() && it->second == value) continue;
        RegSetKeyValueW(HKEY_CURRENT_USER, keyName, name.c_str(), value.first, value.second.data(),
                        DWORD(value.second.size()));
        restored.push_back(name);
    }
    return restored;
}

std::string readWhole(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

struct counts {
    int passed = 0, failed = 0, skipped = 0;
};

// GoogleTest's JUnit report: one <testcase> a case, result="skipped" for a skipped one, a
// <failure> inside a failed one; a case that did not run (filtered, disabled) is not listed
// or has status="notrun".
counts countCases(const std::string& xml) {
    counts c;
    for (size_t at = xml.find("<testcase "); at != std::string::npos; at = xml.find("<testcase ", at + 1)) {
        size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos) break;
        std::string tag = xml.substr(at, tagEnd - at);
        bool selfClosed = xml[tagEnd - 1] == '/';
        size_t end = selfClosed ? tagEnd : xml.find("</testcase>", tagEnd);
        if (tag.find("status=\"notrun\"") != std::string::npos) continue;
        if (tag.find("result=\"skipped\"") != std::string::npos) ++c.skipped;
        else if (!selfClosed && xml.substr(tagEnd, end - tagEnd).find("<failure") != std::string::npos) ++c.failed;
        else ++c.passed;
    }
    return c;
}

std::wstring quote(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Runs one test program with the console as its output; a program that has not ended after
// half an hour is ended, and counts as failed.
DWORD runProgram(const std::wstring& exe, const std::wstring& report, const std::wstring& filter) {
    std::wstring commandLine = quote(exe) + L" " + quote(L"--gtest_output=xml:" + report);
    if (!filter.empty()) commandLine += L" " + quote(L"--gtest_filter=" + filter);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folderOf(exe).c_str(),
                        &si, &process))
        return GetLastError() | 0x80000000;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 30 * 60 * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// A work folder of our own beside the temporary files, in its long form: TEMP is given in the
// 8.3 form on some machines, and the uninstaller compares folders by their long names.
std::wstring workFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder = std::wstring(temp, n) + L"yuxa-tests";
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t longForm[32768];
    n = GetLongPathNameW(folder.c_str(), longForm, 32768);
    return n > 0 && n < 32768 ? std::wstring(longForm, n) : folder;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring package = ownFolder();
    for (const wchar_t* name : packageFiles)
        if (!exists(package + L"\\" + name)) {
            say(L"run-tests: the package is incomplete: " + std::wstring(name) + L" is missing from " + package);
            return 2;
        }

    if (auto found = usersOwnYuxa(); !found.empty()) {
        say(L"run-tests: refused: this user already has YUXA (" + found.front() +
            L"), which the tests would change; run them in Windows Sandbox or on a CI runner, "
            L"or uninstall YUXA first");
        return 2;
    }

    const std::wstring results = fullPath(argc > 1 && argv[1][0] ? argv[1] : package + L"\\results");
    const std::wstring filter = argc > 2 ? argv[2] : L"";
    SHCreateDirectoryExW(nullptr, results.c_str(), nullptr);
    summary = CreateFileW((results + L"\\summary.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          0, nullptr);
    if (summary == INVALID_HANDLE_VALUE) {
        say(L"run-tests: cannot write the results into " + results + L" (error " + std::to_wstring(GetLastError()) +
            L"); give a writable folder as the first argument");
        return 2;
    }

    const std::wstring work = workFolder();
    SetEnvironmentVariableW(L"YUXA_TEST_WORK", work.c_str());
    using wineVersion = const char*(CDECL*)();
    if (auto version = reinterpret_cast<wineVersion>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))))
        say(L"note: running under Wine " + std::wstring(version(), version() + strlen(version())) +
            L": the checks that only Windows can show skip");
    const registryValues shellFoldersBefore = readValues(shellFoldersKey);

    counts total;
    for (const wchar_t* name : testPrograms) {
        std::wstring program = name, report = results + L"\\" + program.substr(0, program.size() - 4) + L".xml";
        DeleteFileW(report.c_str());
        say(L"== " + program);
        DWORD started = GetTickCount();
        DWORD code = runProgram(package + L"\\" + program, report, filter);
        DWORD seconds = (GetTickCount() - started) / 1000;
        std::string xml = readWhole(report);
        counts c = countCases(xml);
        std::wstring why;
        if (xml.empty() || (code != 0 && c.failed == 0)) {
            // Ended without its report, or failed outside any case (a crash at exit, say): the
            // program's line counts it as failed, as the closing line does.
            ++c.failed;
            why = L"; the program ended with exit code " + std::to_wstring(code) +
                  (xml.empty() ? L" and wrote no report" : L" outside its cases");
        }
        std::wstring outcome = std::to_wstring(c.passed) + L" passed, " + std::to_wstring(c.failed) + L" failed";
        if (c.skipped) outcome += L", " + std::to_wstring(c.skipped) + L" skipped";
        say(program + L": " + outcome + why + L" (" + std::to_wstring(seconds) + L" s)");
        total.passed += c.passed;
        total.failed += c.failed;
        total.skipped += c.skipped;
    }

    // The tests clean up after themselves; what a test cut short left is cleaned here and
    // counts as a failure, so that the user's desktop, Start menu and key are as they were.
    for (const std::wstring& name : restoreValues(shellFoldersKey, shellFoldersBefore)) {
        say(L"run-tests: a test left the shell folder " + name + L" moved; put back");
        ++total.failed;
    }
    for (const std::wstring& left : usersOwnYuxa()) {
        say(L"run-tests: a test left " + left + L" behind; removed");
        ++total.failed;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, registrationKey);
    for (const std::wstring& place : yuxaPlaces()) removeTree(place);
    removeTree(work);

    say(L"reports: " + results);
    if (total.passed + total.failed + total.skipped == 0) {
        say(L"run-tests: no case ran" + (filter.empty() ? std::wstring(L"") : L": the filter " + filter + L" matches none"));
        CloseHandle(summary);
        return 2;
    }
    std::wstring closing = std::to_wstring(total.passed) + L" passed, " + std::to_wstring(total.failed) + L" failed";
    if (total.skipped) closing += L", " + std::to_wstring(total.skipped) + L" skipped";
    say(closing);
    CloseHandle(summary);
    return total.failed == 0 ? 0 : 1;
}

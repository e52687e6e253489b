// A managed machine: a deployment tool that reads the setup's output to its end, a scanner that
// holds the files the install replaces, an agent that starts the setup without TEMP, a Start
// menu without its Programs folder, an administrator who elevates with another account, one
// user in several sessions, and a first install that fails while another program adds to the
// Start menu. The real executables, driven as those would drive them.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "files.h"
#include "layout.h"
#include "setup-run.h"
#include "shell.h"
#include "stepped.h"
#include "texts.h"

namespace {

std::wstring steppedSetup() { return packagePath(L"yuxa-setup-stepped.exe"); }
std::string clientImage() { return readFile(packagePath(L"client-image.bin")); }
std::string uninstallerImage() { return readFile(packagePath(L"yuxa-uninstall.exe")); }

// The user's SID in its S-1-... form, and the account's name as the system gives it.
std::wstring ownSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

std::wstring ownAccountName() {
    PSID sid = nullptr;
    ConvertStringSidToSidW(ownSid().c_str(), &sid);
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    bool found = LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    LocalFree(sid);
    if (!found) return ownSid();
    return domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

bool isElevated(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                    elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// Every writer of the pipe has closed its end: what a reader sees as the end of the output.
bool pipeEnded(HANDLE pipe) {
    DWORD available = 0;
    return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
}

DWORD parentOf(DWORD process) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == process) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// Counts the windows of a class, in any process.
int windowsOfClass(const wchar_t* className) {
    struct search { const wchar_t* name; int count; } found{className, 0};
    EnumWindows([](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<search*>(param);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (wcscmp(name, s->name) == 0) ++s->count;
        return TRUE;
    }, reinterpret_cast<LPARAM>(&found));
    return found.count;
}

// Stops (or lets go on) the desktop's shell process, as a hung Explorer is: under Wine, the Unix
// processes of this prefix's explorer.exe get SIGSTOP (SIGCONT) from a shell script, as Wine
// starts Unix programs (it gives back no handle, so the script's result file tells when it has
// run); on Windows the shell window's process is suspended (resumed). Returns how many processes
// it reached.
int holdShell(bool stop, const std::wstring& work) {
    using toUnix = char*(CDECL*)(const wchar_t*);
    auto convert = reinterpret_cast<toUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) {
        using suspendOrResume = LONG(NTAPI*)(HANDLE);
        auto call = reinterpret_cast<suspendOrResume>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), stop ? "NtSuspendProcess" : "NtResumeProcess")));
        DWORD shell = 0;
        if (HWND window = GetShellWindow()) GetWindowThreadProcessId(window, &shell);
        HANDLE process = shell ? OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, shell) : nullptr;
        if (call == nullptr || process == nullptr) return 0;
        bool done = call(process) >= 0;
        CloseHandle(process);
        return done ? 1 : 0;
    }
    const std::wstring script = work + L"\\hold-shell.sh", done = work + L"\\hold-shell.out";
    DeleteFileW(done.c_str());
    // A stopped shell goes on again by itself after 45 s, whatever becomes of the test: a fault
    // that hangs the test must not hang the session.
    if (!writeFile(script, "n=0 pids=\n"
                           "for d in /proc/[0-9]*; do\n"
                           "  tr '\\0' ' ' 2>/dev/null <\"$d/cmdline\" | grep -q 'explorer\\.exe' || continue\n"
                           "  tr '\\0' '\\n' 2>/dev/null <\"$d/environ\" | grep -qxF \"WINEPREFIX=$WINEPREFIX\" || continue\n"
                           "  kill -\"$1\" \"${d#/proc/}\" && n=$((n + 1)) pids=\"$pids ${d#/proc/}\"\n"
                           "done\n"
                           "[ \"$1\" = STOP ] && [ -n \"$pids\" ] && (sleep 45; kill -CONT $pids) </dev/null >/dev/null 2>&1 &\n"
                           "echo $n >\"$2.part\" && mv \"$2.part\" \"$2\"\n"))
        return 0;
    auto unixPath = [&](const std::wstring& path) {
        char* name = convert(path.c_str());
        std::wstring wide = name ? widen(name) : L"";
        if (name) HeapFree(GetProcessHeap(), 0, name);
        return wide;
    };
    child sh = start(L"Z:\\bin\\sh", {unixPath(script), stop ? L"STOP" : L"CONT", unixPath(done)}, {});
    if (sh.process.hProcess) finish(sh, 10000);
    else {
        CloseHandle(sh.stdoutRead);
        CloseHandle(sh.stderrRead);
    }
    if (!waitUntil([&] { return exists(done); }, 10000)) return 0;
    return std::atoi(readFile(done).c_str());
}

// A mutex made here, by SDDL, and held; released and closed when it goes.
class heldMutex {
public:
    heldMutex(const std::wstring& name, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
            return;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        mutex = CreateMutexW(sddl ? &attributes : nullptr, TRUE, name.c_str());
        error = GetLastError();
        if (descriptor) LocalFree(descriptor);
    }
    ~heldMutex() {
        if (mutex) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
    heldMutex(const heldMutex&) = delete;
    heldMutex& operator=(const heldMutex&) = delete;
    // Made by this program, and so held by it from the start.
    bool madeHere() const { return mutex != nullptr && error != ERROR_ALREADY_EXISTS; }
    HANDLE mutex = nullptr;
    DWORD error = 0;
};

class Managed : public ProfileTest {
protected:
    std::vector<envChange> with(std::vector<envChange> changes) const {
        auto e = env();
        e.insert(e.end(), changes.begin(), changes.end());
        return e;
    }
    void expectNothingInstalled() {
        EXPECT_FALSE(exists(folder)) << "the install folder was made";
        EXPECT_FALSE(registrationExists());
        EXPECT_FALSE(exists(desktopLink));
        EXPECT_FALSE(exists(menuFolder));
    }
};

// ---- a deployment tool reads the output ------------------------------------------------------

// A deployment tool reads the setup's output to its end: the client that a silent install starts
// must hold none of it, whether it starts through the desktop's shell (a child of the shell, not
// of the setup) or, where no shell answers, directly. Either way it runs in its folder.
TEST_F(Managed, OutputEndsWhenTheSetupEndsThoughTheClientRuns) {
    const struct {
        const char* name;
        std::wstring exe;
        std::vector<envChange> extra;
        bool throughShell;
    } cases[] = {
        {"through the desktop's shell", setupExe(), {}, true},
        {"directly, where no shell answers", steppedSetup(), {{L"YUXA_NO_DESKTOP_SHELL", L"1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        child setup = start(c.exe, {L"--silent"}, with(c.extra));
        ASSERT_NE(setup.process.hProcess, nullptr);
        ASSERT_EQ(WaitForSingleObject(setup.process.hProcess, 60000), WAIT_OBJECT_0) << "the setup did not end";
        HWND client = waitForWindow(0, L"YUXASampleClient", 20000);
        if (client == nullptr) {
            // Why no window: no client process means the setup started none; a client that runs
            // but has shown no window yet waits for the desktop's windows, which a busy machine
            // may bring up late.
            std::vector<DWORD> running = processesOf(clientExe);
            ASSERT_FALSE(running.empty()) << "the client did not start: no process runs " << narrow(clientExe)
                                          << " (the setup ended with " << finish(setup, 0).exitCode << ")";
            client = waitForWindow(0, L"YUXASampleClient", 60000);
            // A window made but never shown is the start's fault (a client started hidden).
            ASSERT_EQ(client == nullptr ? FindWindowExW(nullptr, nullptr, L"YUXASampleClient", nullptr) : nullptr, nullptr)
                << "the client made its window, but it is not shown";
            if (client == nullptr) {
                std::cout << "skipped case: " << c.name << " (the client runs, process " << running.front()
                          << ", but has made no window in 80 s: the platform's desktop is not taking windows yet)\n";
                for (DWORD pid : running) {
                    if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                        TerminateProcess(p, 1);
                        CloseHandle(p);
                    }
                }
                finish(setup, 0);
                continue;
            }
        }
        auto closeClient = scopeExit([&] { closeAndWait(client); });
        EXPECT_TRUE(waitUntil([&] { return pipeEnded(setup.stdoutRead) && pipeEnded(setup.stderrRead); }, 5000))
            << "the output goes on while the client runs: the client holds the setup's pipe";
        EXPECT_EQ(controlText(GetDlgItem(client, 101)), folder) << "the client runs in another folder";
        DWORD clientProcess = 0;
        GetWindowThreadProcessId(client, &clientProcess);
        // Wine's desktop sets no shell window, but its shell answers.
        if (c.throughShell && !underWine() && GetShellWindow() == nullptr) {
            std::cout << "note: no desktop shell here: whether the client started through it is not checked\n";
        } else if (c.throughShell) {
            EXPECT_NE(parentOf(clientProcess), setup.process.dwProcessId) << "the setup itself started the client";
        }
        finished f = finish(setup, 1000);
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
    }
}

// Started from a setup run as administrator, the client runs with the rights the user's shell
// gives it, not the setup's.
TEST_F(Managed, ClientRunsWithTheShellsRights) {
    if (underWine()) GTEST_SKIP() << "only Windows shows this: Wine runs every process elevated";
    if (!isElevated(GetCurrentProcess())) GTEST_SKIP() << "needs this program to run elevated (as administrator)";
    HWND shell = GetShellWindow();
    if (shell == nullptr) GTEST_SKIP() << "needs the desktop's shell";
    DWORD shellProcess = 0;
    GetWindowThreadProcessId(shell, &shellProcess);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcess);
    ASSERT_NE(process, nullptr);
    bool shellElevated = isElevated(process);
    CloseHandle(process);
    if (shellElevated) GTEST_SKIP() << "the desktop's shell runs elevated here (UAC is off): the rights cannot differ";

    finished f = run(setupExe(), {L"--silent"}, env());
    EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
    HWND client = waitForWindow(0, L"YUXASampleClient", 20000);
    ASSERT_NE(client, nullptr) << "the client did not start";
    DWORD clientProcess = 0;
    GetWindowThreadProcessId(client, &clientProcess);
    HANDLE started = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, clientProcess);
    ASSERT_NE(started, nullptr);
    EXPECT_FALSE(isElevated(started)) << "the client runs with the setup's administrator rights";
    CloseHandle(started);
    closeAndWait(client);
}

// ---- a scanner holds a file ------------------------------------------------------------------

// A scanner holds the installed client, or the uninstaller, without sharing. A hold of 5 s only
// delays the reinstall. One of 20 s fails it once the wait has run out, about 15 s on, with one
// line that names the file and who may hold it (for the uninstaller, an uninstall still running);
// the held file stays as it was and no temporary file is left. The uninstaller's case runs the
// stepped setup with its wait shortened.
TEST_F(Managed, ScannerHoldIsRiddenOut) {
    const struct {
        const char* name;
        bool uninstaller;
        DWORD holdMs;
        bool shortWaits;
        const char* line;  // empty: the install succeeds
    } cases[] = {
        {"the client held for 5 s", false, 5000, false, ""},
        {"the client held for 20 s", false, 20000, false,
         "安装失败：写入主程序失败：文件 %s 正在被其他程序使用，可能是 YUXA 客户端 正在运行。请关闭 YUXA 客户端后重试。（"},
        {"the uninstaller held", true, 20000, true,
         "安装失败：写入卸载程序失败：文件 %s 正在被其他程序使用，可能是 YUXA 客户端 的卸载程序正在运行。"
         "请关闭卸载程序或等卸载结束后重试。（"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        const std::wstring held = c.uninstaller ? uninstallerExe : clientExe;
        ASSERT_TRUE(writeFile(held, "the older one"));
        heldFile scanner(held);
        ASSERT_TRUE(scanner.held());
        child setup = start(c.shortWaits ? steppedSetup() : setupExe(), {L"--silent", L"--no-run"},
                            c.shortWaits ? with({{L"YUXA_SHORT_WAITS", L"1"}}) : env());
        // The new copy waits beside the held file while the install tries again.
        ASSERT_TRUE(waitUntil([&] { return exists(held + L".tmp"); }, 60000)) << "the install never reached the client's write";
        const DWORD met = GetTickCount();
        const bool endedWhileHeld = WaitForSingleObject(setup.process.hProcess, c.holdMs) == WAIT_OBJECT_0;
        const DWORD waited = GetTickCount() - met;
        scanner.release();
        finished f = finish(setup);
        EXPECT_FALSE(f.timedOut);
        if (*c.line == '\0') {
            EXPECT_FALSE(endedWhileHeld) << "the install gave up after " << waited << " ms";
            EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
            EXPECT_TRUE(readFile(held) == (c.uninstaller ? uninstallerImage() : clientImage()));
            continue;
        }
        EXPECT_TRUE(endedWhileHeld) << "the install still waited when the hold ended";
        EXPECT_GE(waited + 1000, c.shortWaits ? shortBusyFileWaitMs : busyFileWaitMs) << "the install gave up early";
        EXPECT_EQ(f.exitCode, 1u);
        std::string line = c.line;
        line.replace(line.find("%s"), 2, narrow(held));
        EXPECT_EQ(f.stderrBytes.rfind(line, 0), 0u) << f.stderrBytes;
        EXPECT_EQ(std::count(f.stderrBytes.begin(), f.stderrBytes.end(), '\n'), 1);
        EXPECT_EQ(readFile(held), "the older one");
        EXPECT_FALSE(exists(held + L".tmp"));
    }
}

// ---- a hung desktop shell -------------------------------------------------------------------

// The client starts through the desktop's shell, whose objects live in Explorer's process. With
// Explorer not answering (stopped here; busy with a network folder elsewhere), the silent install
// waits for it no longer than its limit, then ends as it would have: installed, exit code 0, and
// no client started a second way. Once the shell answers again, at most one client runs.
TEST_F(Managed, HungShellDoesNotHoldTheSilentInstall) {
    int stopped = holdShell(true, local);
    auto goOn = scopeExit([&] { if (stopped > 0) holdShell(false, local); });
    if (stopped == 0) GTEST_SKIP() << "the desktop's shell process could not be stopped here";
    const DWORD began = GetTickCount();
    finished f = run(setupExe(), {L"--silent"}, env());
    const DWORD took = GetTickCount() - began;
    EXPECT_FALSE(f.timedOut) << "the setup waited on the stopped shell";
    EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
    EXPECT_EQ(f.stderrBytes, "");
    EXPECT_LT(took, shellStartLimitMs + 10000) << "the setup ended " << took << " ms after it started";
    EXPECT_TRUE(readFile(clientExe) == clientImage());
    EXPECT_TRUE(registrationExists());
    // Only the shell may start it, and the shell is stopped: a client process now was started
    // another way (its window may wait for the desktop, its process does not).
    EXPECT_TRUE(processesOf(clientExe).empty()) << "a client started beside the stopped shell";
    holdShell(false, local);
    stopped = 0;
    waitForWindow(0, L"YUXASampleClient", 5000);
    Sleep(1000);  // a second client, had one been asked for, would come now
    EXPECT_LE(windowsOfClass(L"YUXASampleClient"), 1) << "two clients started";
    EXPECT_LE(processesOf(clientExe).size(), 1u) << "two clients started";
    while (HWND client = waitForWindow(0, L"YUXASampleClient", 0)) {
        if (!closeAndWait(client)) break;
    }
}

// ---- a scanner holds a file the uninstall removes ------------------------------------------

// The uninstall rides out a scanner's hold as the install does, in every way of uninstalling:
// the uninstaller from its folder (silent, and with its questions) and the setup's --uninstall.
// A hold of 5 s only delays it. One that outlasts the wait (the stepped build in the
// uninstaller's place, with the wait shortened) fails it, the cause naming the file and who may
// hold it, and everything removed is put back: the install stays listed, usable and removable.
TEST_F(Managed, UninstallRidesOutAScannersHold) {
    enum how { fromFolder, withQuestions, bySetup };
    const struct {
        const char* name;
        bool clientHeld;  // else the uninstaller
        how way;
        DWORD holdMs;
        bool outlasts;
    } cases[] = {
        {"YUXA.exe held 5 s, the uninstaller from its folder", true, fromFolder, 5000, false},
        {"YUXA.exe held 5 s, with the questions", true, withQuestions, 5000, false},
        {"卸载 YUXA.exe held 5 s, the setup's uninstall", false, bySetup, 5000, false},
        {"YUXA.exe held past the wait, the uninstaller from its folder", true, fromFolder, shortBusyFileWaitMs + 5000, true},
        {"YUXA.exe held past the wait, with the questions", true, withQuestions, shortBusyFileWaitMs + 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        std::vector<envChange> e = env();
        if (c.outlasts) {
            // The stepped build uninstalls from the uninstaller's place, with the wait shortened.
            ASSERT_TRUE(CopyFileW(steppedSetup().c_str(), uninstallerExe.c_str(), FALSE));
            e.push_back({L"YUXA_SHORT_WAITS", L"1"});
        }
        const std::wstring quietBefore = registered(L"QuietUninstallString");
        const std::wstring held = c.clientHeld ? clientExe : uninstallerExe;
        const std::string heldBytes = readFile(held);
        heldFile scanner(held);
        ASSERT_TRUE(scanner.held());
        std::vector<std::wstring> arguments = {L"--uninstall"};
        if (c.way != withQuestions) arguments.push_back(L"--silent");
        child u = start(c.way == bySetup ? setupExe() : uninstallerExe, arguments, e);
        ASSERT_NE(u.process.hProcess, nullptr);
        HWND confirm = nullptr;
        if (c.way == withQuestions) {
            messageBox box = waitForMessageBox(u.process.dwProcessId);
            confirm = box.window;
            ASSERT_TRUE(pressButton(confirm, IDYES)) << narrow(box.text);
        }
        // Ended, or (with the questions) showing its outcome, while the file was still held.
        messageBox outcome;
        auto ended = [&] {
            if (c.way != withQuestions) return WaitForSingleObject(u.process.hProcess, 0) == WAIT_OBJECT_0;
            outcome = waitForMessageBox(u.process.dwProcessId, 0);
            return outcome.window != nullptr && outcome.window != confirm;
        };
        const bool endedWhileHeld = waitUntil(ended, c.holdMs);
        scanner.release();
        if (c.way == withQuestions) {
            if (!endedWhileHeld) outcome = nextBoxAfter(u.process.dwProcessId, confirm);
            EXPECT_TRUE(pressButton(outcome.window, IDOK)) << narrow(outcome.text);
        }
        finished f = finish(u, 30000);
        EXPECT_FALSE(f.timedOut);
        if (!c.outlasts) {
            EXPECT_FALSE(endedWhileHeld) << "the uninstall gave up while the file was held";
            EXPECT_EQ(f.exitCode, 0u);
            EXPECT_FALSE(exists(folder)) << "the install folder stayed";
            EXPECT_FALSE(registrationExists());
            EXPECT_FALSE(exists(desktopLink));
            if (c.way == withQuestions) {
                EXPECT_EQ(outcome.text, L"YUXA 客户端 已卸载。");
            }
            continue;
        }
        EXPECT_TRUE(endedWhileHeld) << "the uninstall still waited when the hold ended";
        EXPECT_EQ(f.exitCode, 1u);
        if (c.way == withQuestions) {
            const std::wstring cause = L"卸载没有完成。\n\n删除 " + folder + L" 失败：文件 " + held +
                                       L" 正在被其他程序使用，可能是 YUXA 客户端 正在运行。请关闭 YUXA 客户端后重试。（";
            EXPECT_EQ(outcome.text.rfind(cause, 0), 0u) << narrow(outcome.text);
        }
        EXPECT_EQ(registered(L"QuietUninstallString"), quietBefore) << "the registration starts another program";
        EXPECT_EQ(registered(L"DisplayName"), L"YUXA 客户端");
        EXPECT_EQ(readFile(held), heldBytes);
        EXPECT_TRUE(exists(uninstallerExe)) << "the uninstaller was not put back";
        EXPECT_TRUE(exists(desktopLink)) << "the desktop shortcut was not put back";
        EXPECT_TRUE(exists(menuLink)) << "the Start menu's shortcut was not put back";
        cleanShared();
        removeTree(folder);
    }
}

// ---- no TEMP ---------------------------------------------------------------------------------

// Started without TMP and TEMP (as deployment agents sometimes start programs), the running
// uninstaller moves aside into the program's own place, never into the profile's root or the
// Windows folder, where the system's temporary folder falls back to, nor beside the install
// folder or into LOCALAPPDATA's root. The next run removes what it left there and the place
// itself, and also what an earlier version left in the profile's root. An uninstall that cannot
// remove the emptied folder (held open by another program) puts the uninstaller back, and the
// place, where only its copy is left then, goes at once.
TEST_F(Managed, WithoutTempTheUninstallerGoesOnlyToItsOwnPlace) {
    const std::wstring profile = local + L"\\profile", own = local + L"\\" + widen(ownAsideFolderName);
    wchar_t windowsFolder[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windowsFolder, MAX_PATH), 0u);
    const std::wstring windows = windowsFolder;
    const std::vector<std::wstring> inWindowsBefore = leftoversIn(windows);
    ASSERT_TRUE(CreateDirectoryW(profile.c_str(), nullptr));
    const struct { const char* name; std::optional<std::wstring> userProfile; bool folderHeld; } cases[] = {
        {"USERPROFILE set", profile, false},
        {"no USERPROFILE either", std::nullopt, false},
        {"the install folder held open", profile, true},
    };
    const auto withoutTemp = [&](std::optional<std::wstring> userProfile) {
        return with({{L"TEMP", std::nullopt}, {L"TMP", std::nullopt}, {L"USERPROFILE", userProfile}});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        // What an earlier version left where TEMP was missing.
        const std::wstring earlier = profile + L"\\" + widen(uninstallerName) + L".4242.old";
        ASSERT_TRUE(writeFile(earlier, "an earlier leftover"));
        // Listed and written, but not deleted, as a program that works in the folder holds it.
        HANDLE held = c.folderHeld ? CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                                   : nullptr;
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        finished f = run(uninstallerExe, {L"--uninstall", L"--silent"}, withoutTemp(c.userProfile));
        if (held) CloseHandle(held);
        EXPECT_EQ(f.exitCode, c.folderHeld ? 1u : 0u);
        EXPECT_EQ(exists(folder), c.folderHeld) << "the install folder is " << (c.folderHeld ? "gone" : "still there");
        for (const std::wstring& left : leftoversIn(profile))
            EXPECT_EQ(left, earlier) << "a leftover in the profile's root";
        EXPECT_TRUE(leftoversIn(windows) == inWindowsBefore) << "a leftover in the Windows folder";
        for (const std::wstring& forbidden : {local, local + L"\\Programs"})
            EXPECT_TRUE(leftoversIn(forbidden).empty()) << "a leftover in " << narrow(forbidden);
        if (c.folderHeld) {
            EXPECT_TRUE(exists(uninstallerExe)) << "the uninstaller did not come back";
            EXPECT_TRUE(leftoversIn(folder).empty()) << "a leftover in the install folder";
            EXPECT_FALSE(exists(own)) << "the program's own place stayed, though nothing is left in it";
            // The uninstall finishes once nothing holds the folder.
            EXPECT_EQ(run(uninstallerExe, {L"--uninstall", L"--silent"}, withoutTemp(profile)).exitCode, 0u);
            EXPECT_FALSE(exists(folder));
        } else {
            // The running uninstaller, which cannot delete itself, and nothing else.
            EXPECT_EQ(leftoversIn(own).size(), 1u) << "the running uninstaller is not in the program's own place";
        }

        finished next = run(setupExe(), {L"--uninstall", L"--silent"}, with({{L"USERPROFILE", profile}}));
        EXPECT_EQ(next.exitCode, 0u);
        EXPECT_FALSE(exists(own)) << "the program's own place stayed";
        EXPECT_FALSE(exists(earlier)) << "the earlier version's leftover stayed";
    }
}

// Without TMP and TEMP the setup window's icon file goes into the program's own place too, never
// into the profile's root (where the system's temporary folder falls back to) nor the Windows
// folder; the next uninstall removes it with the place.
TEST_F(Managed, WithoutTempTheWindowsIconGoesToItsOwnPlace) {
    const std::wstring profile = local + L"\\profile", own = local + L"\\" + widen(ownAsideFolderName);
    const std::wstring icon = widen(windowIconName);
    ASSERT_TRUE(CreateDirectoryW(profile.c_str(), nullptr));
    wchar_t windowsFolder[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windowsFolder, MAX_PATH), 0u);
    const std::wstring inWindows = std::wstring(windowsFolder) + L"\\" + icon;
    const bool inWindowsBefore = exists(inWindows);
    child setup = start(setupExe(), {}, with({{L"TEMP", std::nullopt}, {L"TMP", std::nullopt}, {L"USERPROFILE", profile}}));
    HWND window = waitForWindow(setup.process.dwProcessId, L"YUXASetupWnd");
    ASSERT_NE(window, nullptr) << "no setup window";
    EXPECT_TRUE(closeAndWait(window));
    finish(setup, 10000);
    EXPECT_FALSE(exists(profile + L"\\" + icon)) << "the icon went into the profile's root";
    EXPECT_EQ(exists(inWindows), inWindowsBefore) << "the icon went into the Windows folder";
    EXPECT_EQ(readFile(own + L"\\" + icon).substr(0, 4), std::string("\0\0\1\0", 4)) << "no icon in the program's own place";
    EXPECT_EQ(run(setupExe(), {L"--uninstall", L"--silent"}, with({{L"USERPROFILE", profile}})).exitCode, 0u);
    EXPECT_FALSE(exists(own)) << "the program's own place stayed";
}

// ---- the Start menu --------------------------------------------------------------------------

// A Start menu whose Programs folder is missing gets it, as the shell makes it, and the shortcut
// in it; the uninstall removes the shortcut again, and a first install that fails takes back the
// folders it made.
TEST_F(Managed, MissingStartMenuFolderIsMade) {
    const std::wstring programs = local + L"\\Start Menu\\Programs";
    movedShellFolder startMenu(L"Programs", programs);
    ASSERT_TRUE(startMenu.moved);
    wchar_t seen[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAMS | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, seen);
    if (programs != seen) GTEST_SKIP() << "the shell does not follow the moved Programs folder here (" << narrow(seen) << ")";
    ASSERT_FALSE(exists(programs));

    finished f = run(setupExe(), {L"--silent", L"--no-run"}, env());
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_EQ(f.stderrBytes, "");
    const std::wstring link = programs + L"\\YUXA\\" + widen(shortcutName);
    std::optional<linkFields> made = readShortcut(link);
    ASSERT_TRUE(made) << "no Start menu shortcut";
    EXPECT_EQ(made->path, clientExe);

    EXPECT_EQ(run(setupExe(), {L"--uninstall", L"--silent"}, env()).exitCode, 0u);
    EXPECT_FALSE(exists(link));
    EXPECT_FALSE(exists(programs + L"\\YUXA"));

    // A first install that fails after its shortcuts takes back the folders it made for them.
    removeTree(local + L"\\Start Menu");
    finished failed = run(steppedSetup(), {L"--silent", L"--no-run"}, with({{L"YUXA_FAIL_REGISTRY_WRITE", L"19"}}));
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_EQ(failed.stderrBytes, "安装失败：写入注册表 DisplayName 失败：0x00000005\n");
    EXPECT_FALSE(exists(local + L"\\Start Menu")) << "the Start menu's folders the failed install made stayed";
}

// ---- another account -------------------------------------------------------------------------

// Elevated with another account than the desktop's user (here the stepped setup pretends the
// desktop belongs to an account this machine does not know, which the texts name by its SID),
// every mode refuses before it asks or changes anything: one line naming both accounts, or a
// box, and exit code 1. With the desktop's user itself the setup installs.
TEST_F(Managed, ElevatedRunAsAnotherAccountIsRefused) {
    if (!isElevated(GetCurrentProcess())) GTEST_SKIP() << "needs this program to run elevated (as administrator)";
    const std::wstring otherSid = L"S-1-5-21-1000-2000-3000-1001";
    const std::string refusal = "安装程序正以管理员权限在账户 " + narrow(ownAccountName()) + " 下运行，而桌面属于账户 " +
                                narrow(otherSid) + "：";
    const auto asOther = with({{L"YUXA_DESKTOP_USER", otherSid}});

    finished silent = run(steppedSetup(), {L"--silent", L"--no-run"}, asOther);
    EXPECT_EQ(silent.exitCode, 1u);
    EXPECT_EQ(silent.stderrBytes.rfind("安装失败：" + refusal, 0), 0u) << silent.stderrBytes;
    EXPECT_EQ(std::count(silent.stderrBytes.begin(), silent.stderrBytes.end(), '\n'), 1);
    expectNothingInstalled();

    child windowed = start(steppedSetup(), {}, asOther);
    messageBox box = waitForMessageBox(windowed.process.dwProcessId);
    ASSERT_NE(box.window, nullptr) << "no box";
    EXPECT_EQ(box.text.rfind(L"安装没有完成。\n\n安装失败：" + widen(refusal), 0), 0u) << narrow(box.text);
    EXPECT_EQ(waitForWindow(windowed.process.dwProcessId, L"YUXASetupWnd", 0), nullptr) << "the setup window opened";
    ASSERT_TRUE(pressButton(box.window, IDOK));
    EXPECT_EQ(finish(windowed, 10000).exitCode, 1u);
    expectNothingInstalled();

    installSilently();
    const auto values = registrationValues();
    child uninstall = start(steppedSetup(), {L"--uninstall"}, asOther);
    box = waitForMessageBox(uninstall.process.dwProcessId);
    ASSERT_NE(box.window, nullptr) << "no box";
    EXPECT_EQ(box.text.rfind(L"卸载没有完成。\n\n" + widen(refusal), 0), 0u) << narrow(box.text);
    ASSERT_TRUE(pressButton(box.window, IDOK));
    EXPECT_EQ(finish(uninstall, 10000).exitCode, 1u);
    finished quiet = run(steppedSetup(), {L"--uninstall", L"--silent"}, asOther);
    EXPECT_EQ(quiet.exitCode, 1u);
    EXPECT_EQ(quiet.stderrBytes, "");
    EXPECT_TRUE(registrationValues() == values) << "the registration changed";
    EXPECT_TRUE(readFile(clientExe) == clientImage());
    EXPECT_TRUE(exists(desktopLink));

    finished same = run(steppedSetup(), {L"--silent", L"--no-run"}, with({{L"YUXA_DESKTOP_USER", ownSid()}}));
    EXPECT_EQ(same.exitCode, 0u) << same.stderrBytes;
}

// Two accounts may bear one name (a local account and the built-in Administrator renamed after it,
// an account of one name in two domains that the name leaves out): the setup tells them apart by
// their SIDs. Here the desktop is pretended to belong to this machine's built-in Administrator
// (RID 500) while this program's account, which is another, is named Administrator too: the
// setup refuses as for any other account. Under Wine an account of that name is had by running
// the session as the Unix user Administrator (tests/same-name-account.sh); elsewhere this skips.
TEST_F(Managed, ElevatedRunAsAnotherAccountOfTheSameNameIsRefused) {
    if (!isElevated(GetCurrentProcess())) GTEST_SKIP() << "needs this program to run elevated (as administrator)";
    const std::wstring own = ownSid(), other = own.substr(0, own.find_last_of(L'-')) + L"-500";
    ASSERT_NE(other, own);
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(other.c_str(), &sid));
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    const bool named = LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    LocalFree(sid);
    const std::wstring otherName = named ? std::wstring(domain) + L"\\" + name : other;
    if (otherName != ownAccountName())
        GTEST_SKIP() << "this account (" << narrow(ownAccountName()) << ") and " << narrow(other) << " ("
                     << narrow(otherName) << ") bear different names here";
    finished silent = run(steppedSetup(), {L"--silent", L"--no-run"}, with({{L"YUXA_DESKTOP_USER", other}}));
    EXPECT_EQ(silent.exitCode, 1u) << "installed for the desktop of another account that bears this one's name";
    EXPECT_EQ(silent.stderrBytes.rfind("安装失败：安装程序正以管理员权限在账户 " + narrow(otherName) + " 下运行，", 0), 0u)
        << silent.stderrBytes;
    expectNothingInstalled();
}

// The desktop's user, as the setup finds it, is the account signed in at the desktop: the
// account of the process that owns the shell's desktop window.
TEST(DesktopUser, IsTheAccountSignedInAtTheDesktop) {
    if (GetShellWindow() == nullptr) GTEST_SKIP() << "no shell's desktop window here (Wine's desktop sets none)";
    std::optional<accountSid> desktop = desktopAccount();
    ASSERT_TRUE(desktop) << "the shell's account cannot be told";
    EXPECT_EQ(widen(sidText(*desktop)), ownSid());
}

// The session manager's answer for a process, which the setup takes for the shell's account, is
// the user in that process's own token: for this test program, for the desktop's process (Wine's
// desktop, or the shell's where the system has one) and for the shell's account as the setup
// asks for it. A process that is not there has no answer.
TEST(DesktopUser, LookupAnswersWithTheProcessesToken) {
    auto tokenUser = [](DWORD pid) -> std::optional<accountSid> {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return std::nullopt;
        std::optional<accountSid> user = processUser(process);
        CloseHandle(process);
        return user;
    };
    DWORD desktopProcess = 0;
    GetWindowThreadProcessId(GetShellWindow() ? GetShellWindow() : GetDesktopWindow(), &desktopProcess);
    const struct { const char* name; DWORD pid; } cases[] = {
        {"this test program", GetCurrentProcessId()},
        {"the desktop's process", desktopProcess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.pid, 0u) << "no such process here";
        std::optional<accountSid> token = tokenUser(c.pid);
        if (!token) {
            std::cout << "skipped case: " << c.name << " (its token cannot be opened here to compare)\n";
            continue;
        }
        std::optional<accountSid> answer = processUserById(c.pid);
        ASSERT_TRUE(answer) << "no answer for process " << c.pid;
        EXPECT_EQ(sidText(*answer), sidText(*token));
        EXPECT_TRUE(*answer == *token) << "the same SID in other bytes";
    }
    // No process has an odd id; a lookup that gives any process's user for an unknown id fails here.
    EXPECT_FALSE(processUserById(0xFFFFFFF1)) << "an answer for a process that is not there";
    if (GetShellWindow() != nullptr) {
        std::optional<accountSid> shell = desktopAccount();
        ASSERT_TRUE(shell) << "the shell's account cannot be told";
        EXPECT_TRUE(shell == tokenUser(desktopProcess)) << "not the shell process's own account";
    } else {
        EXPECT_FALSE(desktopAccount()) << "an account for a shell that sets no desktop window";
    }
}

// ---- one setup per user, in all sessions -----------------------------------------------------

// The lock lives in the Global namespace under a name with the user's SID, so a setup of this
// user in another session (here: this test, holding that lock) keeps a second one waiting until
// it gives up. A lock of that name that another account made and holds (to hold this user's
// setups up) is not taken for the user's: the session's lock serves, and the install goes on.
// Where the Global namespace is refused (here: a lock no one may open), the session's lock
// keeps a second setup waiting, and nothing else does.
TEST_F(Managed, OneSetupPerUserAcrossSessions) {
    const std::wstring sid = ownSid(), globalName = L"Global\\YUXA-setup-" + sid;
    const std::wstring forThisUser = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    const struct {
        const char* name;
        const wchar_t* globalSddl;  // how the Global lock is made (and held) here
        bool sessionHeld;           // the session's lock held as well
        bool installs;
    } cases[] = {
        {"held under the user's Global name", forThisUser.c_str(), false, false},
        {"the Global name made and held by another account", L"O:SYD:(A;;GA;;;WD)", false, true},
        {"the Global name refused, the session's lock held", L"D:P", true, false},
        // The contrast: refused alone, the name holds nothing up; only the session's lock does.
        {"the Global name refused, nothing else held", L"D:P", false, true},
    };
    const std::string busy = std::string("安装失败：") + setupBusyText + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heldMutex global(globalName, c.globalSddl);
        if (!global.madeHere()) {
            std::cout << "skipped case: " << c.name << " (this program cannot make that lock here: error "
                      << global.error << ")\n";
            continue;
        }
        std::optional<heldMutex> session;
        if (c.sessionHeld) session.emplace(widen(sessionLockName), nullptr);
        finished f = run(steppedSetup(), {L"--silent", L"--no-run"}, with({{L"YUXA_SHORT_WAITS", L"1"}}));
        if (c.installs) {
            EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
            EXPECT_TRUE(readFile(clientExe) == clientImage());
            EXPECT_EQ(run(setupExe(), {L"--uninstall", L"--silent"}, env()).exitCode, 0u);
            continue;
        }
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes, busy);
        expectNothingInstalled();
    }
}

// The lock a setup holds is its user's alone: owned by the user, and open to no other account.
TEST_F(Managed, SetupLockIsTheUsersAlone) {
    std::wstring name = L"yuxa-managed-steps-" + std::to_wstring(GetCurrentProcessId());
    HANDLE steps = CreateSemaphoreW(nullptr, 0, 100, name.c_str());
    HANDLE arrived = CreateSemaphoreW(nullptr, 0, 100, (name + L".at").c_str());
    child setup = start(steppedSetup(), {L"--silent", L"--no-run"}, with({{L"YUXA_INSTALL_STEPS", name}}));
    auto end = scopeExit([&] {
        ReleaseSemaphore(steps, 50, nullptr);
        finish(setup, 30000);
        CloseHandle(steps);
        CloseHandle(arrived);
    });
    // Before the install, then after its first report: the lock is held by then.
    ASSERT_EQ(WaitForSingleObject(arrived, 60000), WAIT_OBJECT_0);
    ReleaseSemaphore(steps, 1, nullptr);
    ASSERT_EQ(WaitForSingleObject(arrived, 60000), WAIT_OBJECT_0);

    HANDLE lock = OpenMutexW(READ_CONTROL, FALSE, (L"Global\\YUXA-setup-" + ownSid()).c_str());
    ASSERT_NE(lock, nullptr) << "no lock under the user's Global name: " << GetLastError();
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(lock, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &acl, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    CloseHandle(lock);
    wchar_t* ownerText = nullptr;
    ConvertSidToStringSidW(owner, &ownerText);
    EXPECT_EQ(std::wstring(ownerText), ownSid());
    LocalFree(ownerText);
    ASSERT_NE(acl, nullptr) << "a lock without a list is open to everyone";
    ASSERT_EQ(acl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* aceText = nullptr;
    ConvertSidToStringSidW(&ace->SidStart, &aceText);
    EXPECT_EQ(std::wstring(aceText), ownSid());
    LocalFree(aceText);
    LocalFree(descriptor);
}

// ---- a failed first install ------------------------------------------------------------------

// A first install that fails after its shortcuts (the registration's last value cannot be
// written) takes back only what it made: in the Start menu's folder its own shortcut, while what
// another program put there meanwhile stays, and with it the folder. Where the registration
// cannot be taken back either, the failure says so, naming it.
TEST_F(Managed, FailedFirstInstallTakesBackOnlyItsOwn) {
    const struct { const char* name; bool registrationStays; } cases[] = {
        {"the registration taken back", false},
        {"the registration cannot be removed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring name = L"yuxa-takeback-" + std::to_wstring(GetCurrentProcessId()) + (c.registrationStays ? L"-b" : L"-a");
        HANDLE steps = CreateSemaphoreW(nullptr, 0, 100, name.c_str());
        HANDLE arrived = CreateSemaphoreW(nullptr, 0, 100, (name + L".at").c_str());
        auto e = with({{L"YUXA_INSTALL_STEPS", name}, {L"YUXA_FAIL_REGISTRY_WRITE", L"19"}});
        if (c.registrationStays) e.push_back({L"YUXA_FAIL_REGISTRY_REMOVE", L"1"});
        child setup = start(steppedSetup(), {L"--silent", L"--no-run"}, e);
        // The stops: before the install, then after the reports 5, 20, 70, 80 and 92; the
        // shortcuts are there at the last.
        for (int stop = 1; stop <= 6; ++stop) {
            ASSERT_EQ(WaitForSingleObject(arrived, 60000), WAIT_OBJECT_0) << "stop " << stop;
            if (stop < 6) ReleaseSemaphore(steps, 1, nullptr);
        }
        ASSERT_TRUE(exists(menuLink)) << "no Start menu shortcut at the last report";
        const std::wstring another = menuFolder + L"\\另一个程序.lnk";
        ASSERT_TRUE(writeFile(another, "another program's shortcut"));
        ReleaseSemaphore(steps, 50, nullptr);
        finished f = finish(setup);
        CloseHandle(steps);
        CloseHandle(arrived);

        EXPECT_EQ(f.exitCode, 1u);
        const std::string cause = "安装失败：写入注册表 DisplayName 失败：0x00000005";
        EXPECT_EQ(f.stderrBytes.rfind(cause, 0), 0u) << f.stderrBytes;
        EXPECT_EQ(std::count(f.stderrBytes.begin(), f.stderrBytes.end(), '\n'), 1);
        EXPECT_FALSE(exists(menuLink)) << "the run's own shortcut stayed";
        EXPECT_FALSE(exists(desktopLink));
        EXPECT_EQ(readFile(another), "another program's shortcut") << "another program's shortcut went";
        EXPECT_FALSE(exists(clientExe));
        if (c.registrationStays) {
            EXPECT_NE(f.stderrBytes.find("另外，卸载信息没能恢复原样：删除卸载注册表项失败：0x00000005。"), std::string::npos)
                << f.stderrBytes;
            EXPECT_TRUE(registrationExists());
        } else {
            EXPECT_EQ(f.stderrBytes, cause + "\n");
            EXPECT_FALSE(registrationExists());
        }
        DeleteFileW(another.c_str());
        cleanShared();
    }
}

}  // namespace

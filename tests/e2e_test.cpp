// The real yuxa-setup.exe and yuxa-uninstall.exe, started as child processes with their own
// LOCALAPPDATA, checked through their exit code, standard error, files, registry and boxes.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <shlobj.h>
#include <commctrl.h>
#include <shobjidl.h>
#include <winioctl.h>

#include "driver.h"
#include "stepped.h"
#include "layout.h"
#include "shortcut.h"
#include "texts.h"
#include "win32.h"
#include "ui.h"

namespace {


// A junction (a mount point reparse point) at link, leading to the folder target: the layout
// of REPARSE_DATA_BUFFER's MountPointReparseBuffer, which FSCTL_SET_REPARSE_POINT takes.
bool makeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    auto close = scopeExit([&] { CloseHandle(handle); });
    const std::wstring substitute = L"\\??\\" + target;
    const WORD substituteBytes = WORD(substitute.size() * 2), printBytes = WORD(target.size() * 2);
    struct {
        DWORD ReparseTag;
        WORD ReparseDataLength;
        WORD Reserved;
        WORD SubstituteNameOffset;
        WORD SubstituteNameLength;
        WORD PrintNameOffset;
        WORD PrintNameLength;
        wchar_t PathBuffer[2048];
    } data{};
    data.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    data.SubstituteNameLength = substituteBytes;
    data.PrintNameOffset = WORD(substituteBytes + 2);
    data.PrintNameLength = printBytes;
    memcpy(data.PathBuffer, substitute.c_str(), substituteBytes + 2);
    memcpy(data.PathBuffer + substitute.size() + 1, target.c_str(), printBytes + 2);
    data.ReparseDataLength = WORD(8 + substituteBytes + 2 + printBytes + 2);
    DWORD returned = 0;
    return DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data, DWORD(8 + data.ReparseDataLength), nullptr, 0,
                           &returned, nullptr);
}

// The Unix path Wine gives a Windows path (its kernel32 export, which Windows does not have).
std::string unixPathOf(const std::wstring& path) {
    using toUnix = char*(CDECL*)(const wchar_t*);
    auto convert = reinterpret_cast<toUnix>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert ? convert(path.c_str()) : nullptr;
    if (name == nullptr) return {};
    std::string unix(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
}

// A folder link at link that leads to target: a junction where this program can make one
// (Windows), else a Unix symbolic link, made with ln: Wine has no call that makes one, but starts
// Unix programs.
bool makeFolderLink(const std::wstring& link, const std::wstring& target) {
    if (makeJunction(link, target)) return true;
    RemoveDirectoryW(link.c_str());
    std::string unixLink = unixPathOf(link), unixTarget = unixPathOf(target);
    if (unixLink.empty() || unixTarget.empty()) return false;
    // Wine neither waits for a Unix program nor gives its exit code back: the link's coming tells.
    child ln = start(L"Z:\\bin\\ln", {L"-s", widen(unixTarget), widen(unixLink)}, {});
    // It gives no process handle either.
    if (ln.startError != 0) return false;
    if (ln.process.hProcess != nullptr) {
        finish(ln, 10000);
    } else {
        CloseHandle(ln.stdoutRead);
        CloseHandle(ln.stderrRead);
    }
    return waitUntil([&] {
        DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }, 10000);
}

std::wstring uninstallerBuildExe() { return packagePath(L"yuxa-uninstall.exe"); }

class Setup : public ProfileTest {
protected:
    finished setup(const std::vector<std::wstring>& arguments) const { return run(setupExe(), arguments, env()); }
};

std::string appImage() { return readFile(packagePath(L"client-image.bin")); }
std::string uninstallerImage() { return readFile(uninstallerBuildExe()); }

TEST_F(Setup, SilentInstallWritesClientUninstallerAndRegistration) {
    finished f = setup({L"--silent", L"--no-run"});
    ASSERT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_EQ(f.stderrBytes, "");

    std::string app = appImage(), uninstaller = uninstallerImage();
    ASSERT_GT(app.size(), 0u);
    ASSERT_GT(uninstaller.size(), 0u);
    EXPECT_TRUE(readFile(clientExe) == app) << "YUXA.exe differs from the client image";
    EXPECT_TRUE(readFile(uninstallerExe) == uninstaller) << "the uninstaller differs from yuxa-uninstall.exe";
    EXPECT_FALSE(exists(clientExe + L".tmp"));
    EXPECT_FALSE(exists(uninstallerExe + L".tmp"));

    const struct { const wchar_t* name; std::wstring text; } strings[] = {
        {L"DisplayName", L"YUXA 客户端"},
        {L"DisplayVersion", widen(VERSION)},
        {L"Publisher", L"YUXA"},
        {L"InstallLocation", folder},
        {L"DisplayIcon", clientExe},
        {L"UninstallString", L"\"" + uninstallerExe + L"\" --uninstall"},
        {L"QuietUninstallString", L"\"" + uninstallerExe + L"\" --uninstall --silent"},
        {L"URLInfoAbout", widen(HOME_URL)},
    };
    for (const auto& s : strings) {
        auto v = readValue(HKEY_CURRENT_USER, registrationKey, s.name);
        ASSERT_TRUE(v) << narrow(s.name);
        EXPECT_EQ(v->type, DWORD(REG_SZ)) << narrow(s.name);
        EXPECT_EQ(v->data.size(), 2 * (s.text.size() + 1)) << narrow(s.name);
        EXPECT_EQ(regString(*v), s.text) << narrow(s.name);
    }
    const struct { const wchar_t* name; uint32_t value; } dwords[] = {
        {L"NoModify", 1},
        {L"NoRepair", 1},
        {L"EstimatedSize", uint32_t(app.size() / 1024 + uninstaller.size() / 1024)},
    };
    for (const auto& d : dwords) {
        auto v = readValue(HKEY_CURRENT_USER, registrationKey, d.name);
        ASSERT_TRUE(v) << narrow(d.name);
        EXPECT_EQ(v->type, DWORD(REG_DWORD));
        ASSERT_EQ(v->data.size(), 4u);
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(v->data.data()), d.value) << narrow(d.name);
    }
}

TEST_F(Setup, SilentFlagSpellingsOfDeploymentTools) {
    const std::vector<std::wstring> cases[] = {
        {L"/S", L"--no-run"},
        {L"-s", L"--NO-RUN", L"/?"},
        {L" --SILENT ", L"--no-run"},
        {L"\u3000--S\u0130LENT\u3000", L"--No-Run"},
    };
    for (const auto& arguments : cases) {
        removeTree(folder);
        finished f = setup(arguments);
        EXPECT_EQ(f.exitCode, 0u) << narrow(arguments[0]);
        EXPECT_EQ(f.stderrBytes, "");
        EXPECT_TRUE(readFile(clientExe) == appImage()) << narrow(arguments[0]);
    }
}

// A reinstall over a key that an older or foreign install left (values that hide the client
// or forbid its removal, a value of the wrong type) ends with exactly what the install writes.
TEST_F(Setup, ReinstallLeavesExactlyTheInstallsValues) {
    installSilently();
    auto written = registrationValues();
    ASSERT_EQ(written.size(), 11u);
    ASSERT_TRUE(writeFile(clientExe, "damaged"));
    HKEY key{};
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_SET_VALUE, &key), 0);
    const DWORD one = 1;
    for (const wchar_t* name : {L"SystemComponent", L"NoRemove", L"DisplayVersion"})
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegSetValueExW(key, L"Custom", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"left"), 10);
    RegCloseKey(key);

    finished f = setup({L"--silent", L"--no-run"});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_EQ(f.stderrBytes, "");
    EXPECT_TRUE(readFile(clientExe) == appImage());
    EXPECT_TRUE(registrationValues() == written) << "the key holds other values than the install wrote";
}

TEST_F(Setup, FailedSilentInstallWritesExactlyOneLine) {
    ASSERT_TRUE(CreateDirectoryW((local + L"\\Programs").c_str(), nullptr));
    ASSERT_TRUE(writeFile(folder, "a file where the install folder must go"));
    finished f = setup({L"--silent", L"--no-run"});
    EXPECT_EQ(f.exitCode, 1u);
    std::string path = narrow(folder);
    EXPECT_EQ(f.stderrBytes, "安装失败：无法创建 " + path + "：mkdir " + path + ": " +
                                 narrow(englishErrorText(ERROR_ALREADY_EXISTS)) + "\n");
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, registrationKey, L"DisplayName"), std::nullopt);
}

// Started from a Downloads folder that holds DLLs named like system libraries, or with SystemRoot
// naming a folder whose System32 holds them, the setup loads none of them, not even as a
// dependency of a library it uses: no planted library's code runs (it marks its load), and none
// of the modules the uninstall holds at its boxes lies there. Beside the setup, a name is
// checked only where this system would take a DLL of that name from beside a program (the test
// client loads each by name first), so that every name checked could fail.
TEST_F(Setup, IgnoresPlantedDlls) {
    if (std::string why = plantedNamesNotPreferred(); !why.empty()) GTEST_SKIP() << why;
    std::wstring downloads = local + L"\\Downloads", fakeRoot = local + L"\\FakeWindows";
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    std::wstring copy = downloads + L"\\yuxa-setup.exe";
    ASSERT_TRUE(CopyFileW(setupExe().c_str(), copy.c_str(), FALSE));
    const std::vector<std::wstring> besideNames = namesLoadedFromBesideAProgram(local);

    const struct { const char* name; std::wstring planted; std::vector<std::wstring> names; std::vector<envChange> env; } cases[] = {
        {"beside the setup", downloads, besideNames, {}},
        {"in the System32 of the folder that SystemRoot names", fakeRoot + L"\\System32", systemLibraryNames,
         {{L"SystemRoot", fakeRoot}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.names.empty()) {
            std::cout << "skipped case: " << c.name << " (this system loads none of the names from there)\n";
            continue;
        }
        std::vector<envChange> caseEnv = env();
        caseEnv.insert(caseEnv.end(), c.env.begin(), c.env.end());
        if (!c.env.empty()) {
            // The child must see the variable as given, or nothing is shown here.
            wchar_t system[MAX_PATH] = {};
            GetSystemDirectoryW(system, MAX_PATH);
            finished echo = run(std::wstring(system) + L"\\cmd.exe", {L"/c", L"echo %SystemRoot%"}, caseEnv);
            std::string seen = echo.stdoutBytes.substr(0, echo.stdoutBytes.find_first_of("\r\n"));
            if (seen != narrow(fakeRoot)) {
                std::cout << "skipped case: " << c.name << " (this platform gives the child SystemRoot=" << seen
                          << " whatever its parent sets, as Wine does)\n";
                continue;
            }
        }
        ASSERT_TRUE(SHCreateDirectoryExW(nullptr, c.planted.c_str(), nullptr) == ERROR_SUCCESS || exists(c.planted));
        for (const std::wstring& name : c.names)
            ASSERT_TRUE(CopyFileW(packagePath(L"planted.dll").c_str(), (c.planted + L"\\" + name + L".dll").c_str(), FALSE));

        EXPECT_EQ(run(copy, {L"--silent", L"--no-run"}, caseEnv).exitCode, 0u);
        // The uninstall with its boxes, which wait for an answer: what it holds is listed at each.
        child u = start(copy, {L"--uninstall"}, caseEnv);
        ASSERT_NE(u.process.hProcess, nullptr);
        messageBox confirm = waitForMessageBox(u.process.dwProcessId);
        ASSERT_NE(confirm.window, nullptr) << "no confirmation";
        for (const std::wstring& path : modulesIn(u.process.dwProcessId, c.planted)) ADD_FAILURE() << narrow(path) << " is loaded";
        ASSERT_TRUE(pressButton(confirm.window, IDYES));
        messageBox outcome = nextBoxAfter(u.process.dwProcessId, confirm.window);
        ASSERT_NE(outcome.window, nullptr) << "no box after the uninstall";
        EXPECT_EQ(outcome.text, L"YUXA 客户端 已卸载。");
        for (const std::wstring& path : modulesIn(u.process.dwProcessId, c.planted)) ADD_FAILURE() << narrow(path) << " is loaded";
        ASSERT_TRUE(pressButton(outcome.window, IDOK));
        EXPECT_EQ(finish(u).exitCode, 0u);
        EXPECT_EQ(run(copy, {L"--uninstall", L"--silent"}, caseEnv).exitCode, 0u);
        for (const std::wstring& name : c.names)
            EXPECT_FALSE(exists(c.planted + L"\\" + name + L".dll.loaded")) << narrow(name) << ".dll was loaded";
    }
}

// The client starts after a silent install, in its folder, and --no-run starts nothing. The
// shell has made the client's process by the time the setup has ended, so a client that is not
// running then was not started.
TEST_F(Setup, SilentInstallStartsTheClientUnlessNoRun) {
    ASSERT_EQ(waitForWindow(0, L"YUXASampleClient", 0), nullptr) << "a sample client is already running";
    const struct { std::vector<std::wstring> arguments; bool starts; } cases[] = {
        {{L"--silent"}, true},
        {{L"--silent", L"--no-run"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.arguments.back()));
        finished f = setup(c.arguments);
        EXPECT_EQ(f.exitCode, 0u);
        std::vector<DWORD> running = processesOf(clientExe);
        EXPECT_EQ(running.size(), c.starts ? 1u : 0u);
        if (!c.starts) continue;
        HWND client = waitForWindow(0, L"YUXASampleClient");
        ASSERT_NE(client, nullptr) << "the client did not start";
        EXPECT_EQ(windowText(client), L"YUXA 客户端");
        EXPECT_EQ(controlText(GetDlgItem(client, 101)), folder) << "the client runs in another folder";
        EXPECT_TRUE(closeAndWait(client));
    }
}

TEST_F(Setup, UninstallerBuildRefusesToInstallSilently) {
    installSilently();
    finished f = run(uninstallerBuildExe(), {L"--silent"}, env());
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes, "安装失败：这是 YUXA 客户端 的卸载程序，不能用来安装。要卸载，请加上 --uninstall 参数。\n");
    EXPECT_TRUE(readFile(clientExe) == appImage()) << "the installed client was touched";
}

// ---- shortcuts ----

// The shortcuts are made on a thread of their own, or on the install's when that thread cannot
// start (the stepped build's first thread fails to start), and made afresh by a reinstall.
TEST_F(Setup, ShortcutsStartTheInstalledClient) {
    const struct {
        const char* name;
        std::wstring setup;
        const wchar_t* failOnce;
        bool over;  // over an install whose shortcuts were deleted
    } cases[] = {
        {"first install", setupExe(), nullptr, false},
        {"first install, no thread for the shortcuts", packagePath(L"yuxa-setup-stepped.exe"), L"thread", false},
        {"reinstall", setupExe(), nullptr, true},
        {"reinstall, no thread for the shortcuts", packagePath(L"yuxa-setup-stepped.exe"), L"thread", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanShared();
        removeTree(folder);
        if (c.over) {
            installSilently();
            ASSERT_TRUE(DeleteFileW(desktopLink.c_str()));
            removeTree(menuFolder);
        }
        std::vector<envChange> environment = env();
        if (c.failOnce) environment.push_back({L"YUXA_FAIL_ONCE", c.failOnce});
        finished f = run(c.setup, {L"--silent", L"--no-run"}, environment);
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        for (const std::wstring& file : {desktopLink, menuLink}) {
            auto link = readShortcut(file);
            if (!link) {
                ADD_FAILURE() << "no shortcut " << narrow(file);
                continue;
            }
            EXPECT_EQ(link->path, clientExe);
            EXPECT_EQ(link->icon, clientExe);
            EXPECT_EQ(link->iconIndex, 0);
            EXPECT_EQ(link->workingFolder, folder);
            EXPECT_EQ(link->description, L"YUXA 客户端");
            EXPECT_EQ(link->arguments, L"");
        }
    }
}

// ---- uninstall ----

class Uninstall : public Setup {
protected:
    std::wstring userData, userFile;
    void SetUp() override {
        Setup::SetUp();
        userData = local + L"\\YUXA";
        userFile = userData + L"\\settings.json";
        ASSERT_TRUE(CreateDirectoryW(userData.c_str(), nullptr));
        ASSERT_TRUE(writeFile(userFile, "{\"token\": \"keep me\"}"));
    }
    void expectUserDataKept() { EXPECT_EQ(readFile(userFile), "{\"token\": \"keep me\"}"); }
    // The uninstall a held file fails: the stepped build in the uninstaller's place (it uninstalls
    // too), with its wait for a held file shortened; the environment to start it with.
    std::vector<envChange> shortWaitsInTheUninstaller() {
        EXPECT_TRUE(CopyFileW(packagePath(L"yuxa-setup-stepped.exe").c_str(), uninstallerExe.c_str(), FALSE));
        auto e = env();
        e.push_back({L"YUXA_SHORT_WAITS", L"1"});
        return e;
    }
    void expectAllRemoved() {
        EXPECT_FALSE(exists(folder)) << "the install folder is still there";
        EXPECT_FALSE(exists(desktopLink));
        EXPECT_FALSE(exists(menuFolder));
        EXPECT_FALSE(registrationExists());
        expectUserDataKept();
    }
};

TEST_F(Uninstall, QuietUninstallStringRemovesEverythingButUserData) {
    installSilently();
    ASSERT_TRUE(exists(desktopLink));
    child c = startRegistered(L"QuietUninstallString", env());
    ASSERT_NE(c.process.hProcess, nullptr);
    finished f = finish(c);
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_EQ(f.stderrBytes, "");
    expectAllRemoved();
}

// A file whose name is not valid UTF-16 (a lone surrogate, which the client may make) goes with
// the folder, in it and in a subfolder: each entry is removed by the name the folder lists.
TEST_F(Uninstall, NameThatIsNotValidUtf16IsRemoved) {
    installSilently();
    const std::wstring name = L"cache-\xD800.dat";
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\data").c_str(), nullptr));
    for (const std::wstring& place : {folder, folder + L"\\data"}) {
        HANDLE file = CreateFileW((place + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "this platform makes no file whose name holds a lone surrogate (error " << GetLastError()
                         << "; Wine keeps names as UTF-8)";
        CloseHandle(file);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((place + L"\\cache-*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        FindClose(search);
        if (found.cFileName != name) GTEST_SKIP() << "this platform lists the lone surrogate under another name";
    }
    child c = startRegistered(L"QuietUninstallString", env());
    ASSERT_NE(c.process.hProcess, nullptr);
    EXPECT_EQ(finish(c).exitCode, 0u);
    expectAllRemoved();
}

TEST_F(Uninstall, SetupBuildUninstallsFromAnotherFolderWithoutRenamingItself) {
    installSilently();
    const std::wstring temp = local + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    finished f = run(setupExe(), {L"--uninstall", L"--silent"}, {{L"LOCALAPPDATA", local}, {L"TEMP", temp}, {L"TMP", temp}});
    EXPECT_EQ(f.exitCode, 0u);
    expectAllRemoved();
    EXPECT_TRUE(exists(setupExe()));
    EXPECT_EQ(leftoversIn(temp).size() + leftoversIn(local + L"\\Programs").size(), 0u) << "the setup moved itself aside";
}

TEST_F(Uninstall, SilentFlagSpellingsAndNothingInstalled) {
    const std::vector<std::wstring> cases[] = {
        {L"--uninstall", L"--silent"}, {L"-u", L"-s"}, {L"/UNINSTALL", L"/S"}, {L"--silent", L"--uninstall", L"--no-run"}};
    for (const auto& arguments : cases) {
        finished f = run(uninstallerBuildExe(), arguments, env());
        EXPECT_EQ(f.exitCode, 0u) << narrow(arguments[0]);
        EXPECT_EQ(f.stderrBytes, "");
    }
    expectUserDataKept();
}

// The uninstall takes only its own shortcuts. A shortcut file of the client's name goes when it
// starts the client of the folder being removed, or a program that is gone; one that starts an
// existing program elsewhere, a file of that name that is no shortcut, and whatever else lies in
// the Start menu's YUXA folder (another program of the publisher may keep its shortcuts there)
// are the user's. With nothing of ours installed, the registration alone goes.
TEST_F(Uninstall, TakesOnlyItsOwnShortcuts) {
    const std::wstring elsewhere = local + L"\\elsewhere\\tool.exe", gone = local + L"\\gone\\YUXA.exe";
    const std::wstring userUrl = menuFolder + L"\\YUXA 网页版.url";
    enum desktopFile { ours, toElsewhere, toGone, noLink };
    const struct {
        const char* name;
        bool installed;
        desktopFile desktop;
        bool userUrlInMenu;
        bool desktopStays;
    } cases[] = {
        {"nothing installed: a link of the client's name to a program elsewhere, a user's .url in the Start menu",
         false, toElsewhere, true, true},
        {"nothing installed: a file of the shortcut's name that is no shortcut", false, noLink, false, true},
        {"installed, a user's .url beside the Start menu's shortcut", true, ours, true, false},
        {"installed, the desktop link the user's own, to a program elsewhere", true, toElsewhere, false, true},
        {"installed, the desktop link to a client that is gone", true, toGone, false, false},
    };
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (local + L"\\elsewhere").c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(writeFile(elsewhere, "the user's program"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) {
            installSilently();
        } else {
            // A registration whose install is gone: nothing of it is left to remove.
            const std::wstring name = L"YUXA 客户端";
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, L"DisplayName", REG_SZ, name.c_str(),
                                      DWORD(2 * (name.size() + 1))), 0);
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, L"InstallLocation", REG_SZ, folder.c_str(),
                                      DWORD(2 * (folder.size() + 1))), 0);
        }
        if (c.desktop == toElsewhere || c.desktop == toGone) {
            ASSERT_TRUE(createShortcut(narrow(desktopLink), narrow(c.desktop == toGone ? gone : elsewhere), "", "", "", ""));
        }
        if (c.desktop == noLink) {
            ASSERT_TRUE(writeFile(desktopLink, "the user's notes"));
        }
        if (c.userUrlInMenu) {
            int made = SHCreateDirectoryExW(nullptr, menuFolder.c_str(), nullptr);
            ASSERT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
            ASSERT_TRUE(writeFile(userUrl, "[InternetShortcut]\r\nURL=https://www.example.com/\r\n"));
        }
        const std::string desktopBefore = readFile(desktopLink);

        child u = c.installed ? startRegistered(L"QuietUninstallString", env())
                              : start(uninstallerBuildExe(), {L"--uninstall", L"--silent"}, env());
        ASSERT_NE(u.process.hProcess, nullptr);
        EXPECT_EQ(finish(u).exitCode, 0u);
        EXPECT_FALSE(registrationExists());
        EXPECT_FALSE(exists(folder));
        EXPECT_FALSE(exists(menuLink)) << "the Start menu's shortcut stayed";
        EXPECT_EQ(exists(menuFolder), c.userUrlInMenu) << "the Start menu's YUXA folder";
        if (c.userUrlInMenu) {
            EXPECT_TRUE(exists(userUrl)) << "the user's .url went";
        }
        EXPECT_EQ(exists(desktopLink), c.desktopStays) << "the desktop's " << shortcutName;
        if (c.desktopStays) {
            EXPECT_TRUE(readFile(desktopLink) == desktopBefore) << "the desktop's " << shortcutName << " changed";
        }
        expectUserDataKept();
        cleanShared();
    }
}

// A user's own YUXA 客户端.lnk that starts another YUXA.exe (a portable copy, say) is the
// user's, whatever the program is called: the uninstall leaves it, on the desktop and in the
// Start menu.
TEST_F(Uninstall, LinkToAnotherYuxaExeStays) {
    const std::wstring portable = local + L"\\portable\\YUXA.exe";
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (local + L"\\portable").c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(writeFile(portable, "the user's portable copy"));
    installSilently();
    for (const std::wstring& link : {desktopLink, menuLink})
        ASSERT_TRUE(createShortcut(narrow(link), narrow(portable), "", "", "", ""));
    const std::string desktopBefore = readFile(desktopLink), menuBefore = readFile(menuLink);

    child u = startRegistered(L"QuietUninstallString", env());
    ASSERT_NE(u.process.hProcess, nullptr);
    EXPECT_EQ(finish(u).exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(registrationExists());
    EXPECT_TRUE(exists(desktopLink) && readFile(desktopLink) == desktopBefore) << "the desktop's link to the copy went";
    EXPECT_TRUE(exists(menuLink) && readFile(menuLink) == menuBefore) << "the Start menu's link to the copy went";
    EXPECT_EQ(readFile(portable), "the user's portable copy");
}

// An uninstall that cannot remove the folder puts back the shortcut it removed also when the
// user had deleted the other one before, which stays deleted.
TEST_F(Uninstall, FailedUninstallPutsBackTheOneShortcutItRemoved) {
    const struct { const char* name; bool desktopLeft; } cases[] = {
        {"only the desktop's left", true},
        {"only the Start menu's left", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        const std::wstring left = c.desktopLeft ? desktopLink : menuLink, deleted = c.desktopLeft ? menuLink : desktopLink;
        ASSERT_TRUE(DeleteFileW(deleted.c_str()));
        // Held open without delete sharing, as by a running client.
        HANDLE held = CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        child first = startRegistered(L"QuietUninstallString", shortWaitsInTheUninstaller());
        finished f = finish(first);
        CloseHandle(held);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_TRUE(exists(left)) << "the shortcut the uninstall removed was not put back";
        EXPECT_FALSE(exists(deleted)) << "the shortcut the user had deleted came back";

        child again = startRegistered(L"QuietUninstallString", env());
        ASSERT_NE(again.process.hProcess, nullptr) << "nothing registered to uninstall with";
        EXPECT_EQ(finish(again).exitCode, 0u);
        expectAllRemoved();
    }
}

// Everything but EstimatedSize, which follows what is left in the folder.
std::map<std::wstring, std::pair<DWORD, std::string>> registrationWithoutSize() {
    auto values = registrationValues();
    values.erase(L"EstimatedSize");
    return values;
}

// An uninstall that cannot remove the folder leaves the client uninstallable (registration,
// uninstaller and, with the client still there, its shortcuts back); once the cause is gone
// the registered command finishes the job.
TEST_F(Uninstall, FailedUninstallCanBeFinishedLater) {
    // The third fails only once the folder is empty and the registration starts a copy of the
    // uninstaller: the registration must then come back to the folder's own.
    const struct { const char* name; const wchar_t* held; const wchar_t* failingWrite = nullptr; } cases[] = {
        {"the client held open", L"YUXA.exe"},
        {"a file in a subfolder held open", L"logs\\today.log"},
        {"the install folder itself held open", L""},
        // The stepped setup uninstalls, and its first registry write fails: the registration cannot
        // be pointed at the copy of the uninstaller, which would start it while the folder goes.
        {"the registration cannot be pointed at the uninstaller's copy", nullptr, L"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        auto uninstallEnv = shortWaitsInTheUninstaller();
        if (c.failingWrite) uninstallEnv.push_back({L"YUXA_FAIL_REGISTRY_WRITE", c.failingWrite});
        const std::string uninstallerBefore = readFile(uninstallerExe);
        auto values = registrationWithoutSize();
        ASSERT_TRUE(writeFile(folder + L"\\extra.txt", "placed by the user"));
        SetFileAttributesW((folder + L"\\extra.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\logs").c_str(), nullptr));
        ASSERT_TRUE(writeFile(folder + L"\\logs\\today.log", "log"));
        // Held open without delete sharing, as by a running client.
        HANDLE held = c.held ? CreateFileW((*c.held ? folder + L"\\" + c.held : folder).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                             : nullptr;
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        child first = startRegistered(L"QuietUninstallString", uninstallEnv);
        finished f = finish(first);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes, "") << "a silent uninstall reports by its exit code alone";
        EXPECT_TRUE(registrationWithoutSize() == values) << "the registration did not come back";
        EXPECT_TRUE(readValue(HKEY_CURRENT_USER, registrationKey, L"EstimatedSize"));
        EXPECT_TRUE(readFile(uninstallerExe) == uninstallerBefore) << "no uninstaller in the folder";
        bool clientLeft = exists(clientExe);
        EXPECT_EQ(exists(desktopLink), clientLeft);
        EXPECT_EQ(exists(menuLink), clientLeft);
        EXPECT_FALSE(exists(folder + L"\\extra.txt")) << "a removable entry stayed";
        expectUserDataKept();
        if (held) CloseHandle(held);

        child again = startRegistered(L"QuietUninstallString", env());
        ASSERT_NE(again.process.hProcess, nullptr) << "nothing registered to uninstall with";
        EXPECT_EQ(finish(again).exitCode, 0u);
        expectAllRemoved();
    }
}

// The interactive uninstall as started from the list of installed programs.
TEST_F(Uninstall, UninstallStringAsksAndReports) {
    const struct {
        const char* name;
        bool holdClient;
        int answer;
        DWORD exitCode;
        bool removed;
        bool registrationStays = false;  // the stepped setup uninstalls, and cannot remove the registration
    } flows[] = {
        {"No keeps everything", false, IDNO, 0, false},
        {"Yes removes and reports", false, IDYES, 0, true},
        {"a held file shows the failure box", true, IDYES, 1, false},
        {"a registration that cannot be removed shows the failure box", false, IDYES, 1, false, true},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        installSilently();
        HANDLE held = flow.holdClient ? CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)
                                      : nullptr;
        auto uninstallEnv = flow.registrationStays || flow.holdClient ? shortWaitsInTheUninstaller() : env();
        if (flow.registrationStays) uninstallEnv.push_back({L"YUXA_FAIL_REGISTRY_REMOVE", L"1"});
        child c = startRegistered(L"UninstallString", uninstallEnv);
        auto endUninstall = scopeExit([&] { if (c.process.hProcess) finish(c, 0); });
        messageBox confirm = waitForMessageBox(c.process.dwProcessId);
        ASSERT_NE(confirm.window, nullptr);
        EXPECT_EQ(confirm.caption, L"卸载 YUXA 客户端");
        EXPECT_EQ(confirm.text, L"确定要卸载 YUXA 客户端 吗？\n\n桌面和开始菜单的快捷方式会被删除。\n"
                                L"你的配置与登录信息保留在 %LOCALAPPDATA%\\YUXA，需要的话可以手动删除。");
        ASSERT_TRUE(pressButton(confirm.window, flow.answer));
        if (flow.answer == IDYES) {
            messageBox result = nextBoxAfter(c.process.dwProcessId, confirm.window);
            ASSERT_NE(result.window, nullptr);
            EXPECT_EQ(result.caption, L"YUXA 客户端");
            if (flow.holdClient) {
                std::wstring start = L"卸载没有完成。\n\n删除 " + folder + L" 失败：";
                std::wstring end = L"（可能有程序正在运行，请先退出 YUXA）\n\nYUXA 客户端 仍然安装着，可以照常使用。"
                                   L"请关闭 YUXA 客户端和使用其中文件的程序，稍后可以在「设置 → 应用」中再次卸载。";
                EXPECT_EQ(result.text.substr(0, start.size()), start) << narrow(result.text);
                ASSERT_GE(result.text.size(), end.size());
                EXPECT_EQ(result.text.substr(result.text.size() - end.size()), end) << narrow(result.text);
            } else if (flow.registrationStays) {
                EXPECT_EQ(result.text, L"卸载没有完成。\n\n" + widen(registrationStaysText) +
                                           L"（删除卸载注册表项失败：0x00000005）");
            } else {
                EXPECT_EQ(result.text, L"YUXA 客户端 已卸载。");
            }
            EXPECT_TRUE(pressButton(result.window, IDOK));
        }
        finished f = finish(c);
        if (held) CloseHandle(held);
        EXPECT_EQ(f.exitCode, flow.exitCode);
        if (flow.removed) expectAllRemoved();
        if (flow.holdClient) {
            EXPECT_TRUE(registrationExists()) << "a failed uninstall must leave the client uninstallable";
            EXPECT_TRUE(exists(uninstallerExe));
        }
        // The files are gone and the entry still listed, starting a program that is there: the
        // uninstall from the list, once the cause is gone, removes the entry.
        if (flow.registrationStays) {
            EXPECT_FALSE(exists(folder));
            EXPECT_FALSE(exists(desktopLink));
            EXPECT_FALSE(exists(menuFolder));
            EXPECT_EQ(registered(L"DisplayName"), L"YUXA 客户端");
            child again = startRegistered(L"QuietUninstallString", env());
            ASSERT_NE(again.process.hProcess, nullptr) << "the listed entry starts nothing";
            EXPECT_EQ(finish(again).exitCode, 0u);
            expectAllRemoved();
        }
        if (flow.answer == IDNO) {
            EXPECT_TRUE(readFile(clientExe) == appImage());
            EXPECT_TRUE(registrationExists());
            EXPECT_TRUE(exists(desktopLink));
        }
        expectUserDataKept();
    }
}

// When even the restore after a failed uninstall falls short (here a folder stands where the
// uninstaller must go back, with a file in it held open), the box says what was not put back.
TEST_F(Uninstall, FailureBoxNamesWhatWasNotRestored) {
    installSilently();
    const std::wstring blocker = uninstallerExe + L"\\held.txt";
    ASSERT_TRUE(DeleteFileW(uninstallerExe.c_str()));
    ASSERT_TRUE(CreateDirectoryW(uninstallerExe.c_str(), nullptr));
    ASSERT_TRUE(writeFile(blocker, "held"));
    HANDLE held = CreateFileW(blocker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto release = scopeExit([&] { CloseHandle(held); });

    // The stepped build, whose wait for a held file is short.
    auto e = env();
    e.push_back({L"YUXA_SHORT_WAITS", L"1"});
    child c = start(packagePath(L"yuxa-setup-stepped.exe"), {L"--uninstall"}, e);
    messageBox confirm = waitForMessageBox(c.process.dwProcessId);
    ASSERT_TRUE(pressButton(confirm.window, IDYES));
    messageBox result = nextBoxAfter(c.process.dwProcessId, confirm.window);
    ASSERT_NE(result.window, nullptr);
    const std::wstring notRestored = L"（可能有程序正在运行，请先退出 YUXA）\n\nYUXA 客户端 的部分文件已经删除，其余的还在。"
                                     L"以下内容没能恢复：卸载程序（";
    const std::wstring advice = L"。请关闭 YUXA 客户端和使用其中文件的程序，重新安装 YUXA 客户端后再卸载。";
    EXPECT_NE(result.text.find(notRestored), std::wstring::npos) << narrow(result.text);
    EXPECT_EQ(result.text.substr(result.text.size() - std::min(result.text.size(), advice.size())), advice);
    EXPECT_EQ(result.text.find(L"卸载信息（"), std::wstring::npos) << "the registration was put back";
    EXPECT_TRUE(pressButton(result.window, IDOK));
    EXPECT_EQ(finish(c).exitCode, 1u);
    EXPECT_TRUE(registrationExists());
}

// A link inside the install folder is removed as a link: what it points to stays whole. A link
// in the Start menu's folder (read-only) is not the uninstall's to remove, and is not entered.
// tests/e2e.sh makes that one, and the folders both lead to, on the Unix side.
TEST_F(Uninstall, LinksAreRemovedWithoutEnteringThem) {
    const wchar_t* made = _wgetenv(L"YUXA_LINKS");
    if (made == nullptr) GTEST_SKIP() << "run through tests/e2e.sh, which makes the links";
    const std::wstring links = made, programs = links + L"\\programs";
    local = links + L"\\local";
    folder = local + L"\\Programs\\YUXA";
    clientExe = folder + L"\\YUXA.exe";
    uninstallerExe = folder + L"\\" + widen(uninstallerName);
    const std::wstring menuLinkInFolder = programs + L"\\YUXA\\folder-link";
    DWORD attributes = GetFileAttributesW(menuLinkInFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << narrow(menuLinkInFolder) << " is no link here (attributes " << std::hex << attributes << ")";
    // The user's Start menu folder is, for this test, the one that holds the second link.
    movedShellFolder startMenu(L"Programs", programs);
    ASSERT_TRUE(startMenu.moved);
    ASSERT_EQ(knownFolderPath(CSIDL_PROGRAMS), programs);

    // A first install takes no folder that holds anything but its own files: the link comes into
    // the install once it is made (as the client could put it there).
    installSilently();
    ASSERT_TRUE(makeFolderLink(folder + L"\\folder-link", links + L"\\outside-install"));
    finished f = setup({L"--uninstall", L"--silent"});
    EXPECT_EQ(readFile(links + L"\\outside-install\\precious.txt"), "precious\n");
    EXPECT_EQ(readFile(links + L"\\outside-menu\\precious.txt"), "precious\n");
    // Wine 8 cannot remove a Unix symbolic link to a folder through any Windows call (it
    // removes an empty target instead); there the uninstall can only fail, without having
    // entered the links.
    RemoveDirectoryW((links + L"\\probe-link").c_str());
    if (exists(links + L"\\probe-link") || !exists(links + L"\\outside-probe")) {
        EXPECT_EQ(f.exitCode, 1u);
        std::cout << "note: this platform cannot remove a folder link; checked only that none was entered\n";
        return;
    }
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    // What else lies in the Start menu's folder is not the uninstall's: the link stays, and so
    // does the folder.
    EXPECT_TRUE(exists(programs + L"\\YUXA\\folder-link"));
}

// A junction, and a folder symbolic link where this user may make one, inside the install
// folder go as links: what they point to stays whole. Wine makes neither kind.
TEST_F(Uninstall, JunctionAndFolderLinkAreRemovedAsLinks) {
    if (underWine()) GTEST_SKIP() << "only Windows shows this: Wine makes no junction, and its CreateSymbolicLinkW makes nothing";
    installSilently();
    const std::wstring outside = local + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(writeFile(outside + L"\\precious.txt", "precious"));
    std::vector<std::wstring> links = {folder + L"\\junction"};
    ASSERT_TRUE(makeJunction(links[0], outside)) << "no junction: " << GetLastError();
    const std::wstring symbolic = folder + L"\\folder-link";
    if (CreateSymbolicLinkW(symbolic.c_str(), outside.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        links.push_back(symbolic);
    else
        std::cout << "skipped case: a folder symbolic link (this user may not make one: error " << GetLastError() << ")\n";
    for (const std::wstring& link : links) {
        DWORD attributes = GetFileAttributesW(link.c_str());
        ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) << narrow(link);
        ASSERT_EQ(readFile(link + L"\\precious.txt"), "precious") << "the link does not lead to the folder";
    }

    finished f = setup({L"--uninstall", L"--silent"});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(readFile(outside + L"\\precious.txt"), "precious");
}

// A double-click starts the uninstaller with its own folder as the current folder, and Windows
// removes no folder that a process has as its current folder; the install folder goes all the same.
TEST_F(Uninstall, UninstallerStartedInItsOwnFolderRemovesIt) {
    if (underWine()) GTEST_SKIP() << "only Windows shows this: Wine removes a folder that is a process's current folder";
    installSilently();
    child u = start(uninstallerExe, {L"--uninstall", L"--silent"}, env(), folder);
    ASSERT_NE(u.process.hProcess, nullptr);
    EXPECT_EQ(finish(u).exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(registrationExists());
}

TEST_F(Uninstall, ListOfInstalledProgramsFollowsTheRegistration) {
    if (!underWine()) GTEST_SKIP() << "reads the list through Wine's uninstaller.exe, which Windows does not have";
    auto listed = [](const std::wstring& name) {
        finished f = run(L"C:\\windows\\system32\\uninstaller.exe", {L"--list"}, {});
        int n = MultiByteToWideChar(CP_ACP, 0, f.stdoutBytes.data(), int(f.stdoutBytes.size()), nullptr, 0);
        std::wstring text(n, L'\0');
        MultiByteToWideChar(CP_ACP, 0, f.stdoutBytes.data(), int(f.stdoutBytes.size()), text.data(), n);
        return text.find(name) != std::wstring::npos;
    };
    // The tool must first show an entry planted here (Wine 10's lists nothing at all).
    const std::wstring probeKey = std::wstring(registrationKey) + L"-probe", probeName = L"YUXA 列表探针";
    const std::wstring probeCommand = L"\"" + local + L"\\probe-uninstall.exe\"";
    for (const auto& [name, value] : {std::pair{L"DisplayName", &probeName}, std::pair{L"UninstallString", &probeCommand}})
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, probeKey.c_str(), name, REG_SZ, value->c_str(),
                                  DWORD(2 * (value->size() + 1))), 0);
    const bool toolAnswers = listed(probeName);
    RegDeleteTreeW(HKEY_CURRENT_USER, probeKey.c_str());
    if (!toolAnswers) GTEST_SKIP() << "this Wine's uninstaller --list shows no entry, not even one planted for the check";
    installSilently();
    EXPECT_TRUE(listed(L"YUXA 客户端"));
    finished f = setup({L"--uninstall", L"--silent"});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_FALSE(listed(L"YUXA 客户端"));
}

// ---- an uninstaller running from the install folder ----

// The running uninstaller gets out of the install folder wherever TEMP points (another
// volume, a missing folder, a file, the install folder itself, a folder whose older leftover
// is in use). None of these can take it (the copy that the registration starts meanwhile takes
// the one name left in a busy TEMP), so it goes to the program's own place: exactly one leftover
// stays, there and nowhere else, and the next run removes it, and nothing else: a user's own
// *.old files stay.
TEST_F(Uninstall, RunningUninstallerGetsOutWhereverTempPoints) {
    const wchar_t* otherVolume = _wgetenv(L"YUXA_OTHER_VOLUME");
    const std::wstring olderName = widen(uninstallerName) + L".old";
    HANDLE heldOld = nullptr;
    const struct { const char* name; std::function<std::wstring()> temp; } cases[] = {
        {"TEMP on another volume",
         [&]() -> std::wstring {
             if (otherVolume == nullptr) return {};
             std::wstring temp = std::wstring(otherVolume) + L"yuxa-temp", probe = local + L"\\probe";
             CreateDirectoryW(temp.c_str(), nullptr);
             writeFile(probe, "x");
             // Only a rename that fails for want of a volume makes this case.
             if (MoveFileExW(probe.c_str(), (temp + L"\\probe").c_str(), 0) || GetLastError() != ERROR_NOT_SAME_DEVICE)
                 return {};
             DeleteFileW(probe.c_str());
             return temp;
         }},
        {"TEMP missing", [&] { return local + L"\\missing"; }},
        {"TEMP a file", [&] { writeFile(local + L"\\temp-file", "x"); return local + L"\\temp-file"; }},
        {"TEMP the install folder", [&] { return folder; }},
        {"an older leftover in use",
         [&] {
             std::wstring temp = local + L"\\temp";
             CreateDirectoryW(temp.c_str(), nullptr);
             writeFile(temp + L"\\" + olderName, "older");
             heldOld = CreateFileW((temp + L"\\" + olderName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
             return temp;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring temp = c.temp();
        if (temp.empty()) {
            std::cout << "skipped case: " << c.name << " (no second volume here; see tests/e2e.sh)\n";
            continue;
        }
        installSilently();
        const std::wstring userFiles[] = {local + L"\\Programs\\report.old", temp + L"\\notes.old"};
        const DWORD tempAttributes = GetFileAttributesW(temp.c_str());
        const bool tempIsAFolder =
            temp != folder && tempAttributes != INVALID_FILE_ATTRIBUTES && (tempAttributes & FILE_ATTRIBUTE_DIRECTORY);
        ASSERT_TRUE(writeFile(userFiles[0], "the user's"));
        if (tempIsAFolder) {
            ASSERT_TRUE(writeFile(userFiles[1], "the user's"));
        }
        auto tempEnv = env();
        tempEnv.push_back({L"TEMP", temp});
        tempEnv.push_back({L"TMP", temp});
        finished f = run(uninstallerExe, {L"--uninstall", L"--silent"}, tempEnv);
        EXPECT_EQ(f.exitCode, 0u);
        EXPECT_FALSE(exists(folder)) << "the install folder is still there";

        const std::wstring own = local + L"\\" + widen(ownAsideFolderName);
        // Every place a leftover could be put: TEMP, LOCALAPPDATA, beside the install folder, the own place.
        auto left = [&] {
            std::vector<std::wstring> found;
            for (const std::wstring& place : {temp, local, local + L"\\Programs", own}) {
                for (const std::wstring& path : leftoversIn(place)) {
                    if (!(heldOld && path == temp + L"\\" + olderName)) found.push_back(path);
                }
            }
            return found;
        };
        const std::vector<std::wstring> found = left();
        EXPECT_EQ(found.size(), 1u) << "leftovers: " << found.size();
        for (const std::wstring& path : found)
            EXPECT_EQ(path.substr(0, path.find_last_of(L'\\')), own) << narrow(path) << " is not in the program's own place";
        EXPECT_EQ(run(setupExe(), {L"--uninstall", L"--silent"}, tempEnv).exitCode, 0u);
        EXPECT_EQ(left().size(), 0u) << "the next run did not remove the leftover";
        EXPECT_FALSE(exists(local + L"\\" + widen(ownAsideFolderName))) << "the program's own place stayed";
        EXPECT_EQ(readFile(userFiles[0]), "the user's");
        if (tempIsAFolder) {
            EXPECT_EQ(readFile(userFiles[1]), "the user's");
        }
        DeleteFileW(userFiles[0].c_str());
        DeleteFileW(userFiles[1].c_str());
        if (heldOld) CloseHandle(std::exchange(heldOld, nullptr));
    }
}

// The uninstaller finds itself in the install folder whatever the letter case of the two paths.
TEST_F(Uninstall, FolderComparisonIgnoresLetterCase) {
    installSilently();
    std::wstring upper = local;
    CharUpperBuffW(upper.data(), DWORD(upper.size()));
    ASSERT_NE(upper, local);
    finished f = run(uninstallerExe, {L"--uninstall", L"--silent"}, {{L"LOCALAPPDATA", upper}});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_FALSE(exists(folder)) << "the running uninstaller did not move itself out";
}

// ---- one folder, many names ----

// The program that a registered command line starts, as the list of installed programs splits it.
std::wstring programOf(const std::wstring& commandLine) {
    std::vector<std::wstring> words = splitCommandLine(commandLine);
    return words.empty() ? L"" : words[0];
}

// The registration and both shortcuts lead to this install, in paths of their ordinary form.
void expectSoundInstall(const std::wstring& folder, const std::wstring& clientExe, const std::wstring& uninstallerExe,
                        const std::wstring& desktopLink, const std::wstring& menuLink) {
    EXPECT_TRUE(exists(clientExe)) << "no client";
    EXPECT_TRUE(exists(uninstallerExe)) << "no uninstaller";
    const std::pair<const wchar_t*, std::wstring> stored[] = {
        {L"InstallLocation", folder},
        {L"DisplayIcon", clientExe},
        {L"UninstallString", uninstallerExe},
        {L"QuietUninstallString", uninstallerExe},
    };
    for (const auto& [name, leadsTo] : stored) {
        std::wstring value = registered(name);
        std::wstring path = std::wstring(name).find(L"Uninstall") != std::wstring::npos ? programOf(value) : value;
        EXPECT_TRUE(sameFile(path, leadsTo)) << narrow(name) << " = " << narrow(value);
        EXPECT_NE(path.rfind(L"\\\\?\\", 0), 0u) << narrow(name) << " is not in its ordinary form: " << narrow(value);
    }
    for (const std::wstring& link : {desktopLink, menuLink}) {
        auto fields = readShortcut(link);
        ASSERT_TRUE(fields) << narrow(link) << " is missing";
        EXPECT_TRUE(sameFile(fields->path, clientExe)) << narrow(link) << " starts " << narrow(fields->path);
        EXPECT_NE(fields->path.rfind(L"\\\\?\\", 0), 0u) << narrow(link) << " starts " << narrow(fields->path);
    }
}

// An install folder has many names: LOCALAPPDATA in other letter case, in the \\?\ form, through
// a drive letter mapped onto the profile (subst, a mapped share), its 8.3 short name, a folder
// link. Installed through one and again through the plain name, it is one install, reinstalled:
// never an install elsewhere that the second one replaces and removes, taking itself with it.
// The paths stored are ordinary ones, and the registered uninstall takes everything.
TEST_F(Setup, SameFolderUnderAnotherNameIsOneInstall) {
    // Where the platform maps no drive and makes no junction for this program (Wine), tests/e2e.sh
    // makes both onto YUXA_ALIAS_PROFILE.
    if (const wchar_t* profile = _wgetenv(L"YUXA_ALIAS_PROFILE")) useLocal(profile);
    const std::wstring marker = local + L"\\alias-marker.txt";
    ASSERT_TRUE(writeFile(marker, "here"));
    auto leadsHere = [&](const std::wstring& alias) { return readFile(alias + L"\\alias-marker.txt") == "here"; };

    std::vector<std::pair<std::string, std::wstring>> names;  // the row, LOCALAPPDATA
    std::wstring upper = local;
    CharUpperBuffW(upper.data(), DWORD(upper.size()));
    names.push_back({"other letter case", upper});
    names.push_back({"the \\\\?\\ form", L"\\\\?\\" + local});

    std::wstring drive;
    for (wchar_t letter = L'W'; letter > L'L' && drive.empty(); --letter) {
        std::wstring candidate = std::wstring(1, letter) + L":";
        if (GetLogicalDrives() & (1u << (letter - L'A'))) continue;
        if (DefineDosDeviceW(0, candidate.c_str(), local.c_str())) drive = candidate;
    }
    auto unmap = scopeExit([&] {
        if (!drive.empty()) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
    });
    const wchar_t* harnessDrive = _wgetenv(L"YUXA_ALIAS_DRIVE");
    if (!drive.empty() && leadsHere(drive + L"\\")) names.push_back({"a drive letter mapped onto it", drive + L"\\"});
    else if (harnessDrive && leadsHere(std::wstring(harnessDrive) + L"\\"))
        names.push_back({"a drive letter mapped onto it", std::wstring(harnessDrive) + L"\\"});
    else std::cout << "skipped case: a drive letter mapped onto the profile (this platform maps none here)\n";

    wchar_t shortName[MAX_PATH] = {};
    DWORD shortLength = GetShortPathNameW(local.c_str(), shortName, MAX_PATH);
    if (shortLength > 0 && shortLength < MAX_PATH && _wcsicmp(shortName, local.c_str()) != 0 && leadsHere(shortName))
        names.push_back({"its 8.3 short name", shortName});
    else std::cout << "skipped case: the profile's 8.3 short name (this volume gives none)\n";

    const std::wstring junction = local + L"-junction";
    removeTree(junction);
    auto removeJunction = scopeExit([&] { RemoveDirectoryW(junction.c_str()); });
    const wchar_t* harnessLink = _wgetenv(L"YUXA_ALIAS_LINK");
    if (makeJunction(junction, local) && leadsHere(junction)) names.push_back({"a junction onto it", junction});
    else if (harnessLink && leadsHere(harnessLink)) names.push_back({"a folder link onto it", harnessLink});
    else std::cout << "skipped case: a folder link onto the profile (this platform makes none here)\n";

    for (const auto& [row, alias] : names) {
        SCOPED_TRACE(row + ": " + narrow(alias));
        const std::vector<envChange> aliasEnv = {{L"LOCALAPPDATA", alias}};
        cleanShared();
        removeTree(folder);
        finished first = run(setupExe(), {L"--silent", L"--no-run"}, aliasEnv);
        ASSERT_EQ(first.exitCode, 0u) << first.stderrBytes;
        expectSoundInstall(folder, clientExe, uninstallerExe, desktopLink, menuLink);
        finished again = run(setupExe(), {L"--silent", L"--no-run"}, env());
        EXPECT_EQ(again.exitCode, 0u);
        EXPECT_EQ(again.stderrBytes, "");
        expectSoundInstall(folder, clientExe, uninstallerExe, desktopLink, menuLink);
        finished third = run(setupExe(), {L"--silent", L"--no-run"}, aliasEnv);
        EXPECT_EQ(third.exitCode, 0u);
        EXPECT_EQ(third.stderrBytes, "");
        expectSoundInstall(folder, clientExe, uninstallerExe, desktopLink, menuLink);

        child u = startRegistered(L"QuietUninstallString", aliasEnv);
        ASSERT_NE(u.process.hProcess, nullptr) << "nothing registered to uninstall with";
        EXPECT_EQ(finish(u).exitCode, 0u);
        EXPECT_FALSE(exists(folder)) << "the install folder is still there";
        EXPECT_FALSE(exists(desktopLink)) << "the desktop shortcut stayed";
        EXPECT_FALSE(exists(menuFolder)) << "the Start menu's shortcut stayed";
        EXPECT_FALSE(registrationExists());
        EXPECT_EQ(readFile(marker), "here");
    }
}

// Two folders whose names differ only by a trailing dot ("Local" and "Local.", the second reached
// only in the \\?\ form) are two folders, though Wine gives both the same final path. The second
// has no ordinary form, which the shortcuts and the registration would need (the shell's link
// drops the dot, and would start the client in the first), so no install goes there: the run
// fails with one line, and the install in the first stays registered and is the one removed.
TEST_F(Setup, FoldersThatShareAFinalPathAreTwo) {
    const std::wstring dottedForm = L"\\\\?\\" + local + L".", dottedFolder = dottedForm + L"\\Programs\\YUXA";
    removeTree(dottedForm);
    auto removeDotted = scopeExit([&] { removeTree(dottedForm); });
    ASSERT_TRUE(CreateDirectoryW(dottedForm.c_str(), nullptr));
    ASSERT_FALSE(sameFile(dottedForm, local)) << "the platform makes one folder of the two names";
    installSilently();
    const auto registrationBefore = registrationValues();
    finished f = run(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", dottedForm}});
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes, "安装失败：安装位置 " + narrow(dottedFolder) +
                                 " 中有以点或空格结尾的名称或设备名（如 NUL），快捷方式和「设置 → 应用」都无法使用这样的路径。"
                                 "请把 LOCALAPPDATA 设为普通的文件夹路径后重试。\n");
    EXPECT_FALSE(exists(dottedFolder)) << "the run made the folder";
    EXPECT_TRUE(registrationValues() == registrationBefore) << "the registration changed";
    EXPECT_TRUE(readFile(clientExe) == appImage()) << "the install in the other folder changed";

    child u = startRegistered(L"QuietUninstallString", {{L"LOCALAPPDATA", dottedForm}});
    ASSERT_NE(u.process.hProcess, nullptr);
    EXPECT_EQ(finish(u).exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(registrationExists());
}

// ---- what is not ours ----

// A first install never takes a folder that someone else made for its install folder: the
// user's own files there, or a link that leads to a folder of the user's, would go with the
// uninstall. It writes nothing and fails with one line naming the folder and what is in it (or
// the link). A folder that holds only the names of the program's own files, as a run cut short
// leaves it, is taken.
TEST_F(Setup, FolderThatIsNotOursIsNeverAdopted) {
    const std::wstring linkedLocal = local + L"\\linked", target = local + L"\\elsewhere";
    const std::wstring linkedFolder = linkedLocal + L"\\Programs\\YUXA";
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (linkedLocal + L"\\Programs").c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(writeFile(target + L"\\precious.txt", "the user's"));
    const bool haveLink = makeFolderLink(linkedFolder, target) && readFile(linkedFolder + L"\\precious.txt") == "the user's";
    const std::map<std::wstring, std::string> usersFiles = {
        {L"我的笔记\\notes.txt", "notes"}, {L"readme-user.txt", "read me"}};
    const std::map<std::wstring, std::string> ownNames = {
        {L"YUXA.exe", "a client from before"}, {L"YUXA.exe.tmp", "half"}, {widen(uninstallerName) + L".4242.old", "old"}};
    const std::string notOurs = "。安装程序不会使用这个文件夹，以免卸载时把其中的内容一起删除。请把这个文件夹中的内容移到别处后重试。\n";
    const struct {
        const char* name;
        std::wstring local, folder;
        std::map<std::wstring, std::string> files;
        std::vector<std::string> lines;  // the failure's line, one of these; none: it installs
    } cases[] = {
        {"the user's files", local, folder, usersFiles,
         {"安装失败：安装位置 " + narrow(folder) + " 中已有不属于 YUXA 客户端的内容：我的笔记" + notOurs,
          "安装失败：安装位置 " + narrow(folder) + " 中已有不属于 YUXA 客户端的内容：readme-user.txt" + notOurs}},
        {"a link to the user's folder", linkedLocal, linkedFolder, {},
         {"安装失败：安装位置 " + narrow(linkedFolder) + " 是一个指向别处文件夹的链接，安装程序不会在那里安装，"
          "以免卸载时删除它所指向的文件夹中的内容。请删除这个链接后重试。\n"}},
        {"only the program's own names", local, folder, ownNames, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == linkedFolder && !haveLink) {
            std::cout << "skipped case: " << c.name << " (this platform makes no folder link here)\n";
            continue;
        }
        cleanShared();
        if (c.folder == folder) {
            removeTree(folder);
            for (const auto& [name, bytes] : c.files) {
                const std::wstring path = folder + L"\\" + name;
                SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
                ASSERT_TRUE(writeFile(path, bytes)) << narrow(path);
            }
        }
        const std::vector<envChange> caseEnv = {{L"LOCALAPPDATA", c.local}};
        finished f = run(setupExe(), {L"--silent", L"--no-run"}, caseEnv);
        if (c.lines.empty()) {
            EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
            EXPECT_EQ(readFile(c.folder + L"\\YUXA.exe"), appImage());
            child u = startRegistered(L"QuietUninstallString", caseEnv);
            ASSERT_NE(u.process.hProcess, nullptr);
            EXPECT_EQ(finish(u).exitCode, 0u);
            EXPECT_FALSE(exists(c.folder));
            continue;
        }
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), f.stderrBytes), c.lines.end()) << f.stderrBytes;
        EXPECT_FALSE(registrationExists()) << "something was registered";
        EXPECT_FALSE(exists(desktopLink)) << "a shortcut was made";
        EXPECT_FALSE(exists(c.folder + L"\\YUXA.exe")) << "a client was written";
        EXPECT_FALSE(exists(c.folder + L"\\" + widen(uninstallerName))) << "an uninstaller was written";
        // Nor does an uninstall take them.
        EXPECT_EQ(run(setupExe(), {L"--uninstall", L"--silent"}, caseEnv).exitCode, 0u);
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(readFile(c.folder + L"\\" + name), bytes) << narrow(name);
        if (c.folder == linkedFolder) {
            EXPECT_EQ(readFile(target + L"\\precious.txt"), "the user's");
            EXPECT_TRUE(exists(linkedFolder)) << "the link went";
        }
    }
}

// LOCALAPPDATA through a folder link that lies inside the registered install folder (the new
// install folder is named through the old one, wherever the link leads: once the old folder went,
// the link with it, the new install's registration and shortcuts would name nothing), or through
// a link elsewhere that leads into it (the new folder really lies there). Either is refused, as
// LOCALAPPDATA inside that folder is, and the registered install stays as it was.
TEST_F(Setup, InstallThroughALinkIntoTheRegisteredFolderIsRefused) {
    // The registered install first: a first install takes no folder that holds anything else.
    installSilently();
    const std::wstring registeredFolder = folder, elsewhere = local + L"\\elsewhere",
                       auxInner = L"\\\\?\\" + folder + L"\\aux\\inner";
    const std::wstring links[3] = {folder + L"\\inner-link", local + L"\\into", local + L"\\into-aux"};
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr) && CreateDirectoryW(elsewhere.c_str(), nullptr));
    // A subfolder whose name has no ordinary form: only the \\?\ form reaches it.
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder + L"\\aux").c_str(), nullptr) && CreateDirectoryW(auxInner.c_str(), nullptr));
    ASSERT_TRUE(writeFile(folder + L"\\sub\\marker.txt", "sub") && writeFile(elsewhere + L"\\marker.txt", "elsewhere") &&
                writeFile(auxInner + L"\\marker.txt", "aux"));
    const std::wstring targets[3] = {elsewhere, folder + L"\\sub", auxInner};
    const char* markers[3] = {"elsewhere", "sub", "aux"};
    for (int i = 0; i < 3; ++i) {
        if (!makeFolderLink(links[i], targets[i])) GTEST_SKIP() << "this platform makes no folder link here";
        // Each link must be seen to lead where it was made to, read through it.
        ASSERT_EQ(readFile(links[i] + L"\\marker.txt"), markers[i]) << narrow(links[i]) << " leads elsewhere";
    }
    const auto registrationBefore = registrationValues();
    const struct { const char* name; std::wstring link; } cases[] = {
        {"a link inside the registered folder", links[0]},
        {"a link elsewhere into the registered folder", links[1]},
        {"a link elsewhere into a subfolder named aux", links[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finished f = run(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", c.link}});
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes, "安装失败：安装位置 " + narrow(c.link) + "\\Programs\\YUXA 与已安装的 YUXA 客户端的位置 " +
                                     narrow(registeredFolder) +
                                     " 重叠，无法在这里安装。请把 LOCALAPPDATA 设为与它不重叠的文件夹后重试，或者先卸载 YUXA 客户端。\n");
        EXPECT_TRUE(registrationValues() == registrationBefore) << "the registration changed";
        EXPECT_TRUE(exists(registeredFolder + L"\\YUXA.exe"));
        EXPECT_TRUE(exists(c.link)) << "the link went";
    }
}

// ---- a session without a desktop ----

// Where no box can be shown (a deployment agent's session without a desktop), a question is no
// answer: the run that would ask changes nothing and fails with one line that says so and names
// --silent, which asks nothing and works there. tests/e2e.sh runs these in a session with no
// display at all.
class NoDesktop : public Uninstall {};

TEST_F(NoDesktop, QuestionThatCannotBeShownIsNoAnswer) {
    if (_wgetenv(L"YUXA_NO_DESKTOP") == nullptr) GTEST_SKIP() << "runs in a session without a desktop (tests/e2e.sh makes one)";
    {
        boxWatch watch(3000);
        int answer = MessageBoxW(nullptr, L"Can this box be shown?", L"probe", MB_YESNO);
        if (answer == IDYES || answer == IDNO) GTEST_SKIP() << "a box can be shown here: this session has a desktop";
    }
    installSilently();
    const auto registrationBefore = registrationValues();
    const std::string clientBefore = readFile(clientExe), linkBefore = readFile(desktopLink);
    const std::string installLine = std::string(installFailedPrefix) + questionNotShownText + "\n";
    const std::string uninstallLine = std::string(uninstallFailedPrefix) + questionNotShownText + "\n";
    const struct {
        const char* name;
        const wchar_t* registeredCommand;  // started as registered, or else the setup with arguments
        std::vector<std::wstring> arguments;
        std::string line;
    } cases[] = {
        {"the setup over an install", nullptr, {}, installLine},
        {"the registered UninstallString", L"UninstallString", {}, uninstallLine},
        {"the setup's uninstall", nullptr, {L"--uninstall"}, uninstallLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        child started = c.registeredCommand ? startRegistered(c.registeredCommand, env()) : start(setupExe(), c.arguments, env());
        ASSERT_NE(started.process.hProcess, nullptr);
        finished f = finish(started, 60000);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes, c.line);
        EXPECT_TRUE(registrationValues() == registrationBefore) << "the registration changed";
        EXPECT_EQ(readFile(clientExe), clientBefore);
        EXPECT_EQ(readFile(desktopLink), linkBefore);
        EXPECT_TRUE(exists(uninstallerExe));
    }
    // What a deployment tool runs there asks nothing, and works.
    finished again = run(setupExe(), {L"--silent", L"--no-run"}, env());
    EXPECT_EQ(again.exitCode, 0u) << again.stderrBytes;
    child u = startRegistered(L"QuietUninstallString", env());
    ASSERT_NE(u.process.hProcess, nullptr);
    EXPECT_EQ(finish(u).exitCode, 0u);
    expectAllRemoved();
}

// An uninstall that ends with exit code 0 leaves no registration that starts an uninstaller that
// is not there. The install registered under a name that no longer reaches it (the profile folder
// renamed, a drive letter that went away) is removed under the name it has now, and the
// registration that names it by the old one goes with it.
TEST_F(Uninstall, RegistrationThatStartsNothingAfterwardsGoes) {
    const std::wstring before = local + L"\\before", after = local + L"\\after";
    std::wstring drive;
    for (wchar_t letter = L'W'; letter > L'L' && drive.empty(); --letter) {
        std::wstring candidate = std::wstring(1, letter) + L":";
        if (GetLogicalDrives() & (1u << (letter - L'A'))) continue;
        if (DefineDosDeviceW(0, candidate.c_str(), after.c_str())) drive = candidate;
    }
    auto unmap = scopeExit([&] { if (!drive.empty()) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr); });
    const struct { const char* name; bool driveGoes; } cases[] = {
        {"the profile folder renamed", false},
        {"a drive letter that went away", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanShared();
        removeTree(before);
        removeTree(after);
        ASSERT_TRUE(CreateDirectoryW((c.driveGoes ? after : before).c_str(), nullptr));
        std::wstring installedThrough = c.driveGoes ? drive + L"\\" : before;
        if (c.driveGoes && (drive.empty() || !CreateDirectoryW((drive + L"\\probe").c_str(), nullptr) ||
                            !exists(after + L"\\probe"))) {
            std::cout << "skipped case: " << c.name << " (this platform maps no drive letter here)\n";
            continue;
        }
        ASSERT_EQ(run(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", installedThrough}}).exitCode, 0u);
        ASSERT_TRUE(registrationExists());
        if (c.driveGoes) {
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
            drive.clear();
        } else {
            ASSERT_TRUE(MoveFileW(before.c_str(), after.c_str()));
        }
        finished f = run(setupExe(), {L"--uninstall", L"--silent"}, {{L"LOCALAPPDATA", after}});
        EXPECT_EQ(f.exitCode, 0u);
        EXPECT_FALSE(exists(after + L"\\Programs\\YUXA")) << "the install stayed";
        EXPECT_FALSE(exists(desktopLink));
        EXPECT_FALSE(registrationExists()) << "the registration stayed, starting " << narrow(registered(L"QuietUninstallString"));
    }
}

// ---- a running client ----

// The interactive uninstall asks before it closes a running client, never ends it by force,
// and waits for it to end; a YUXA.exe that runs from another folder is not the client: it is
// neither asked about nor closed. The client is the one of the folder being removed, wherever
// LOCALAPPDATA points by then.
TEST_F(Uninstall, RunningClientIsClosedOnlyWithConsent) {
    const struct {
        const char* name;
        bool clientRuns;
        std::vector<std::wstring> clientArguments;
        bool otherRuns;
        int answer;  // 0: no question is asked
        bool moved = false;  // LOCALAPPDATA points elsewhere when the uninstall runs
    } cases[] = {
        {"Yes, a client that takes two seconds to close", true, {L"--close-after=2000"}, false, IDYES},
        {"No", true, {}, false, IDNO},
        {"Yes, with a YUXA.exe of another folder running too", true, {}, true, IDYES},
        {"only a YUXA.exe of another folder runs", false, {}, true, 0},
        {"Yes, LOCALAPPDATA moved since the install", true, {}, false, IDYES, true},
    };
    const std::vector<envChange> movedEnv = {{L"LOCALAPPDATA", local + L"\\moved"}};
    const std::wstring elsewhere = local + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        runningClient client, other;
        auto endClients = scopeExit([&] {
            for (runningClient* r : {&client, &other}) {
                if (r->window && IsWindow(r->window)) closeAndWait(r->window);
                if (r->process) CloseHandle(r->process);
            }
        });
        // A fixture that cannot be made fails its own case; the other cases still run.
        if (c.clientRuns) {
            client = startTestClient(packagePath(L"yuxa-test-client.exe"), clientExe, folder, c.clientArguments);
            if (client.window == nullptr) {
                ADD_FAILURE() << "the test client did not start";
                continue;
            }
        }
        if (c.otherRuns) {
            other = startTestClient(packagePath(L"yuxa-test-client.exe"), elsewhere + L"\\YUXA.exe", elsewhere);
            if (other.window == nullptr) {
                ADD_FAILURE() << "the test client did not start elsewhere";
                continue;
            }
        }
        child u = startRegistered(L"UninstallString", c.moved ? movedEnv : env());
        // A box the case did not expect must not hold the uninstaller, and so the test run, open.
        auto endUninstall = scopeExit([&] { if (u.process.hProcess) finish(u, 0); });
        messageBox confirm = waitForMessageBox(u.process.dwProcessId);
        ASSERT_TRUE(pressButton(confirm.window, IDYES));
        messageBox next = nextBoxAfter(u.process.dwProcessId, confirm.window);
        if (c.answer != 0) {
            ASSERT_NE(next.window, nullptr) << "no question about the running client";
            EXPECT_EQ(next.caption, L"卸载 YUXA 客户端");
            EXPECT_EQ(next.text, widen(closeClientBeforeUninstall));
            ASSERT_TRUE(pressButton(next.window, c.answer));
            if (c.answer == IDYES) next = nextBoxAfter(u.process.dwProcessId, next.window);
        }
        if (c.answer != IDNO) {
            EXPECT_EQ(next.text, L"YUXA 客户端 已卸载。");
            pressButton(next.window, IDOK);
        }
        EXPECT_EQ(finish(u).exitCode, 0u);
        if (c.answer == IDNO) {
            EXPECT_TRUE(IsWindow(client.window)) << "No closed the client";
            EXPECT_TRUE(registrationExists());
            EXPECT_TRUE(readFile(clientExe) == readFile(packagePath(L"yuxa-test-client.exe")));
        } else {
            if (c.clientRuns) {
                EXPECT_EQ(WaitForSingleObject(client.process, 0), WAIT_OBJECT_0) << "the client still runs";
            }
            expectAllRemoved();
        }
        if (c.otherRuns) {
            EXPECT_TRUE(IsWindow(other.window)) << "the YUXA.exe of another folder was closed";
        }
    }
}

// A silent uninstall never closes the client: it fails on the folder and leaves the client
// running and uninstallable.
TEST_F(Uninstall, SilentUninstallLeavesARunningClient) {
    installSilently();
    runningClient client = startTestClient(packagePath(L"yuxa-test-client.exe"), clientExe, folder);
    ASSERT_NE(client.window, nullptr) << "the test client did not start";
    auto endClient = scopeExit([&] {
        if (IsWindow(client.window)) closeAndWait(client.window);
        CloseHandle(client.process);
    });
    child u = startRegistered(L"QuietUninstallString", env());
    EXPECT_EQ(finish(u).exitCode, 1u);
    EXPECT_TRUE(IsWindow(client.window)) << "a silent uninstall closed the user's client";
    EXPECT_TRUE(registrationExists());
}

// ---- a busy, imperfect machine ----

// While one setup installs, a second install and an uninstall wait for it, then give up
// without changing anything; a third waits, and gets the lock once the first is killed midway
// (a lock that a dead setup held is no obstacle).
TEST_F(Uninstall, OneSetupAtATime) {
    installSilently();
    auto values = registrationValues();
    std::wstring stepsName = L"yuxa-lock-steps-" + std::to_wstring(GetCurrentProcessId());
    HANDLE steps = CreateSemaphoreW(nullptr, 0, 100, stepsName.c_str());
    ASSERT_NE(steps, nullptr);
    auto stepsEnv = env();
    stepsEnv.push_back({L"YUXA_INSTALL_STEPS", stepsName});
    child first = start(packagePath(L"yuxa-setup-stepped.exe"), {}, stepsEnv);
    auto endFirst = scopeExit([&] {
        ReleaseSemaphore(steps, 50, nullptr);
        if (first.process.hProcess) finish(first, 10000);  // ended by force only after a failure
        CloseHandle(steps);
    });
    // Generous: on a fresh machine the tests of another Wine session may be making their prefix.
    messageBox question = waitForMessageBox(first.process.dwProcessId, 60000);
    ASSERT_NE(question.window, nullptr) << "no reinstall question; the setup window is "
                                        << (waitForWindow(first.process.dwProcessId, L"YUXASetupWnd", 0) ? "up" : "not up");
    ASSERT_TRUE(pressButton(question.window, IDYES));
    HWND window = waitForWindow(first.process.dwProcessId, L"YUXASetupWnd", 60000);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(clickControl(GetDlgItem(window, runAfterId)));
    ASSERT_TRUE(clickControl(GetDlgItem(window, installId)));
    ReleaseSemaphore(steps, 1, nullptr);  // the install takes the lock, reports 5 and waits
    ASSERT_TRUE(waitUntil([&] { return SendMessageW(GetDlgItem(window, progressId), PBM_GETPOS, 0, 0) == 5; }));

    // The others are the stepped build running as the setup does, with the lock's wait shortened.
    auto shortEnv = env();
    shortEnv.push_back({L"YUXA_SHORT_WAITS", L"1"});
    const std::wstring setupAsWell = packagePath(L"yuxa-setup-stepped.exe");
    child install = start(setupAsWell, {L"--silent", L"--no-run"}, shortEnv);
    child uninstall = start(setupAsWell, {L"--uninstall", L"--silent"}, shortEnv);
    finished installed = finish(install, 90000), uninstalled = finish(uninstall, 90000);
    EXPECT_EQ(installed.exitCode, 1u);
    EXPECT_EQ(installed.stderrBytes, std::string("安装失败：") + setupBusyText + "\n");
    EXPECT_EQ(uninstalled.exitCode, 1u);
    EXPECT_TRUE(registrationValues() == values);
    EXPECT_TRUE(exists(uninstallerExe));
    EXPECT_TRUE(exists(desktopLink));

    child waiting = start(setupAsWell, {L"--silent", L"--no-run"}, shortEnv);
    EXPECT_EQ(WaitForSingleObject(waiting.process.hProcess, shortLockWaitMs / 2), DWORD(WAIT_TIMEOUT))
        << "the third install did not wait";
    ASSERT_TRUE(TerminateProcess(first.process.hProcess, 9));
    finish(first, 10000);
    finished third = finish(waiting, 20000);
    EXPECT_EQ(third.exitCode, 0u) << third.stderrBytes;
    EXPECT_TRUE(readFile(clientExe) == appImage());
    child last = startRegistered(L"QuietUninstallString", env());
    EXPECT_EQ(finish(last).exitCode, 0u);
    expectAllRemoved();
}

// A client in use is not replaced: the install names the file and says why, keeps the old
// client and leaves no temporary file.
TEST_F(Setup, ReinstallOverAClientInUseKeepsIt) {
    const struct { const char* name; bool running; const char* why; } cases[] = {
        {"held open", false, "正在被其他程序使用，可能是 YUXA 客户端 正在运行。请关闭 YUXA 客户端后重试。（"},
        {"running", true, "正在被 YUXA 客户端 使用。请关闭 YUXA 客户端后重试。（"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        if (!c.running) {
            ASSERT_TRUE(writeFile(clientExe, "the old client"));
        }
        HANDLE held = nullptr;
        runningClient client;
        if (c.running) {
            client = startTestClient(packagePath(L"yuxa-test-client.exe"), clientExe, folder);
            ASSERT_NE(client.window, nullptr) << "the test client did not start";
        } else {
            held = CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        std::string old = readFile(clientExe);
        finished f = setup({L"--silent", L"--no-run"});
        if (held) CloseHandle(held);
        if (client.window) {
            EXPECT_TRUE(IsWindow(client.window)) << "a silent install closed the user's client";
            EXPECT_TRUE(closeAndWait(client.window));
            CloseHandle(client.process);
        }
        EXPECT_EQ(f.exitCode, 1u);
        std::string start = "安装失败：写入主程序失败：文件 " + narrow(clientExe) + " " + c.why;
        EXPECT_EQ(f.stderrBytes.substr(0, start.size()), start) << f.stderrBytes;
        EXPECT_EQ(std::count(f.stderrBytes.begin(), f.stderrBytes.end(), '\n'), 1);
        EXPECT_TRUE(readFile(clientExe) == old) << "the old client was touched";
        EXPECT_FALSE(exists(clientExe + L".tmp"));
    }
}

// A scanner that holds the new client for a moment only delays the install.
TEST_F(Setup, ClientHeldForAMomentIsReplaced) {
    installSilently();
    ASSERT_TRUE(writeFile(clientExe, "the old client"));
    HANDLE held = CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    child c = start(setupExe(), {L"--silent", L"--no-run"}, env());
    // The temporary file waits beside the client while the install tries again; without the
    // retry it is gone at once.
    bool met = waitUntil([&] { return exists(clientExe + L".tmp"); }, 10000);
    Sleep(300);
    CloseHandle(held);
    ASSERT_TRUE(met) << "the install never met the held client";
    finished f = finish(c);
    EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
    EXPECT_TRUE(readFile(clientExe) == appImage());
}

// Windows refuses to replace a read-only file; the install clears the flag first.
TEST_F(Setup, ReadOnlyExecutablesAreReplaced) {
    std::wstring from = local + L"\\from", to = local + L"\\to";
    ASSERT_TRUE(writeFile(from, "a") && writeFile(to, "b"));
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY);
    if (underWine()) GTEST_SKIP() << "only Windows shows this: Wine replaces read-only files anyway";
    // MoveFileExW does not replace a read-only file; Windows answers ERROR_ACCESS_DENIED.
    ASSERT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << "a read-only file was replaced";
    ASSERT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    installSilently();
    for (const std::wstring& exe : {clientExe, uninstallerExe}) {
        ASSERT_TRUE(writeFile(exe, "old"));
        SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    finished f = setup({L"--silent", L"--no-run"});
    EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
    EXPECT_TRUE(readFile(clientExe) == appImage());
    EXPECT_TRUE(readFile(uninstallerExe) == uninstallerImage());
}

// The one line on standard error stays one line whatever the path in it holds.
TEST_F(Setup, FailedInstallLineStaysOneLine) {
    finished f = run(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", local + L"\\a\nb\rc"}});
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes.rfind("安装失败：无法创建 " + narrow(local) + "\\a b c\\Programs\\YUXA：", 0), 0u) << f.stderrBytes;
    EXPECT_EQ(std::count(f.stderrBytes.begin(), f.stderrBytes.end(), '\n'), 1) << f.stderrBytes;
    EXPECT_EQ(f.stderrBytes.back(), '\n');
}

// A LOCALAPPDATA that is not an absolute path is not used: the shell's folder is, never the
// current folder.
TEST_F(Setup, RelativeLocalAppDataIsNotUsed) {
    const std::wstring shellFolder = knownFolderPath(CSIDL_LOCAL_APPDATA) + L"\\Programs\\YUXA";
    ASSERT_FALSE(exists(shellFolder + L"\\YUXA.exe")) << "the profile's own install is in use";
    const std::wstring cwd = local + L"\\current";
    ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), nullptr));
    for (const wchar_t* value : {L"foo", L".", L"%USERPROFILE%\\AppData\\Local", L" C:\\users", L"C:", L"\\users"}) {
        SCOPED_TRACE(narrow(value));
        child c = start(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", value}}, cwd);
        EXPECT_EQ(finish(c).exitCode, 0u);
        EXPECT_TRUE(exists(shellFolder + L"\\YUXA.exe"));
        EXPECT_EQ(registered(L"InstallLocation"), shellFolder);
        child u = start(setupExe(), {L"--uninstall", L"--silent"}, {{L"LOCALAPPDATA", value}}, cwd);
        EXPECT_EQ(finish(u).exitCode, 0u);
        EXPECT_FALSE(exists(shellFolder));
        EXPECT_TRUE(RemoveDirectoryW(cwd.c_str())) << "something was made in the current folder";
        CreateDirectoryW(cwd.c_str(), nullptr);
    }
    RemoveDirectoryW((knownFolderPath(CSIDL_LOCAL_APPDATA) + L"\\Programs").c_str());  // when the install made it
}

// A deployment tool that runs the setup as the system account gives it that account's profile,
// under the Windows folder: the install and the uninstall refuse it and touch nothing there.
TEST_F(Setup, SystemProfileIsRefused) {
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring profile = std::wstring(windows) + L"\\system32\\config\\systemprofile";
    const std::wstring base = profile + L"\\AppData\\Local", programs = base + L"\\Programs";
    ASSERT_FALSE(exists(programs + L"\\YUXA")) << "an earlier run left an install in the system profile";
    const bool hadPrograms = exists(programs);
    installSilently();  // the user's own install, which neither run may touch
    const auto values = registrationValues();
    const std::vector<envChange> systemEnv = {{L"LOCALAPPDATA", base}, {L"USERPROFILE", profile}};
    const struct { const char* name; std::vector<std::wstring> arguments; const char* line; } cases[] = {
        {"install", {L"--silent", L"--no-run"}, "安装失败：YUXA 客户端 只为已登录的用户安装"},
        {"uninstall", {L"--uninstall", L"--silent"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finished f = run(setupExe(), c.arguments, systemEnv);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes.rfind(c.line, 0), 0u) << f.stderrBytes;
        EXPECT_EQ(exists(programs), hadPrograms);
        EXPECT_FALSE(exists(programs + L"\\YUXA"));
        EXPECT_TRUE(registrationValues() == values) << "the user's registration changed";
        EXPECT_TRUE(exists(desktopLink) && readFile(clientExe) == appImage()) << "the user's install changed";
    }
}

// Fills the disk, leaving `room` bytes free (to the nearest 4 KiB page).
void fillDisk(const std::wstring& local, DWORD room) {
    const std::wstring gap = local + L"\\gap";
    if (room > 0) {
        ASSERT_TRUE(writeFile(gap, std::string(room, 'g')));
    }
    HANDLE filler = CreateFileW((local + L"\\filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(filler, INVALID_HANDLE_VALUE);
    std::string chunk(1 << 16, 'f');
    for (DWORD size = 1 << 16; size > 0; size /= 2) {
        DWORD written;
        while (WriteFile(filler, chunk.data(), size, &written, nullptr) && written == size) {}
    }
    CloseHandle(filler);
    DeleteFileW(gap.c_str());
}

// A first install that runs out of room takes back all it wrote, so that a second try meets
// the same free space, and the same failure; once there is room, the install works.
TEST_F(Setup, FullDiskFirstInstallLeavesNothing) {
    const wchar_t* disk = _wgetenv(L"YUXA_FULL_DISK");
    if (disk == nullptr) GTEST_SKIP() << "needs a small disk: run tests/full-disk.sh";
    const DWORD uninstallerBytes = DWORD(uninstallerImage().size()), clientBytes = DWORD(appImage().size());
    const struct { const char* name; DWORD room; const char* step; bool atClient; } cases[] = {
        {"no room at all", 0, "写入卸载程序失败", false},
        // Room for the uninstaller, which is written first, but not for the client as well.
        {"room for the uninstaller only", uninstallerBytes + std::min<DWORD>(clientBytes / 2, 8192), "写入主程序失败",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own on the disk: Wine shows the mount point itself as a link, which
        // removeTree does not enter.
        useLocal(std::wstring(disk) + L"\\" + std::to_wstring(&c - cases));
        fillDisk(local, c.room);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            finished f = setup({L"--silent", L"--no-run"});
            EXPECT_EQ(f.exitCode, 1u);
            EXPECT_EQ(f.stderrBytes, "安装失败：" + std::string(c.step) + "：write " +
                                         narrow(c.atClient ? clientExe : uninstallerExe) + ": " +
                                         narrow(englishErrorText(ERROR_DISK_FULL)) + "\n");
            EXPECT_FALSE(exists(local + L"\\Programs")) << "the folders the install made are still there";
            EXPECT_FALSE(registrationExists());
            EXPECT_FALSE(exists(desktopLink));
            EXPECT_FALSE(exists(menuFolder));
        }
        DeleteFileW((local + L"\\filler").c_str());
        installSilently();
        EXPECT_TRUE(readFile(clientExe) == appImage());
        EXPECT_EQ(setup({L"--uninstall", L"--silent"}).exitCode, 0u);
        removeTree(local);
    }
}

// Run by tests/full-disk.sh with YUXA_FULL_DISK naming a small tmpfs.
TEST_F(Setup, FullDiskReinstallFailsCleanlyAndKeepsTheClient) {
    const wchar_t* disk = _wgetenv(L"YUXA_FULL_DISK");
    if (disk == nullptr) GTEST_SKIP() << "needs a small disk: run tests/full-disk.sh";
    useLocal(disk);
    installSilently();
    fillDisk(local, 0);

    finished f = setup({L"--silent", L"--no-run"});
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes, "安装失败：写入主程序失败：write " + narrow(clientExe) + ": " +
                                 narrow(englishErrorText(ERROR_DISK_FULL)) + "\n");
    EXPECT_TRUE(readFile(clientExe) == appImage()) << "the installed client was damaged";
    EXPECT_FALSE(exists(clientExe + L".tmp"));
    removeTree(local);
}

}  // namespace

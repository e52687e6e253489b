// What is ours and what is true: the uninstall removes the install it belongs to and nothing
// that merely lies where an install could be; only the program's own leftovers are deleted; an
// install never lies deeper than the system can start it from; the completion box tells of the
// shortcuts only what happened. The real executables, started as a user or a deployment tool
// starts them.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "files.h"
#include "layout.h"
#include "setup-run.h"
#include "ui.h"
#include "win32.h"

namespace {

// The target of a shortcut, read back through the shell's link object.
std::wstring shortcutTarget(const std::wstring& file) {
    auto link = readShortcut(file);
    return link ? link->path : L"";
}

// The install lies at the test's LOCALAPPDATA; `moved` is where LOCALAPPDATA points later,
// and holds a user's own folder named like an install folder.
class Ownership : public ProfileTest {
protected:
    std::wstring moved, usersFolder, usersFile;
    void SetUp() override {
        ProfileTest::SetUp();
        moved = local + L"\\moved";
        usersFolder = moved + L"\\Programs\\YUXA";
        usersFile = usersFolder + L"\\docs\\notes.txt";
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, (usersFolder + L"\\docs").c_str(), nullptr), ERROR_SUCCESS);
        ASSERT_TRUE(writeFile(usersFile, "the user's notes"));
    }
    std::vector<envChange> movedEnv() const { return {{L"LOCALAPPDATA", moved}}; }
    void expectUsersFolderKept() { EXPECT_EQ(readFile(usersFile), "the user's notes") << "the user's folder was touched"; }
};

// Whatever LOCALAPPDATA says now, the uninstall removes the real install and leaves alone a
// folder that only lies where an install could be.
TEST_F(Ownership, UninstallRemovesTheInstallItBelongsTo) {
    const std::wstring downloads = local + L"\\Downloads", copied = downloads + L"\\" + widen(uninstallerName);
    const struct {
        const char* name;
        std::function<child()> uninstall;
        std::function<void()> before;
        bool installRemoved;
    } cases[] = {
        {"the registered uninstaller, LOCALAPPDATA moved",
         [&] { return startRegistered(L"QuietUninstallString", movedEnv()); }, [] {}, true},
        {"the setup with --uninstall, LOCALAPPDATA moved",
         [&] { return start(setupExe(), {L"--uninstall", L"--silent"}, movedEnv()); }, [] {}, true},
        // Nothing tells where the install is: the folder at the new place is not ours either, and
        // the shortcuts start the install that stays.
        {"the setup with --uninstall, LOCALAPPDATA moved, no registration",
         [&] { return start(setupExe(), {L"--uninstall", L"--silent"}, movedEnv()); },
         [] { RegDeleteTreeW(HKEY_CURRENT_USER, registrationKey); }, false},
        {"the registration naming the user's folder",
         [&] { return start(setupExe(), {L"--uninstall", L"--silent"}, env()); },
         [&] {
             RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, L"InstallLocation", REG_SZ, usersFolder.c_str(),
                             DWORD(2 * (usersFolder.size() + 1)));
         },
         true},
        // A copy of the uninstaller started elsewhere does not take its own folder for the install.
        {"a copy of the uninstaller in Downloads, LOCALAPPDATA moved",
         [&] { return start(copied, {L"--uninstall", L"--silent"}, movedEnv()); },
         [&] {
             CreateDirectoryW(downloads.c_str(), nullptr);
             CopyFileW(uninstallerExe.c_str(), copied.c_str(), FALSE);
             writeFile(downloads + L"\\report.pdf", "the user's download");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        c.before();
        child u = c.uninstall();
        ASSERT_NE(u.process.hProcess, nullptr);
        finished f = finish(u);
        EXPECT_EQ(f.exitCode, 0u);
        EXPECT_EQ(exists(folder), !c.installRemoved) << "the install folder is " << (exists(folder) ? "there" : "gone");
        expectUsersFolderKept();
        EXPECT_FALSE(registrationExists());
        EXPECT_EQ(exists(desktopLink), !c.installRemoved);
        EXPECT_EQ(exists(menuFolder), !c.installRemoved);
        if (exists(downloads)) {
            EXPECT_EQ(readFile(downloads + L"\\report.pdf"), "the user's download");
            EXPECT_TRUE(exists(copied));
        }
        cleanShared();
        removeTree(folder);
        removeTree(downloads);
    }
}

// An uninstall that cannot remove the install puts back the registration and shortcuts of
// that install, not of the folder LOCALAPPDATA names now; the same command finishes later.
TEST_F(Ownership, FailedUninstallRestoresTheInstallItBelongsTo) {
    installSilently();
    // The stepped build in the uninstaller's place (it uninstalls too), its wait for a held
    // file shortened.
    ASSERT_TRUE(CopyFileW(packagePath(L"yuxa-setup-stepped.exe").c_str(), uninstallerExe.c_str(), FALSE));
    auto shortWaits = movedEnv();
    shortWaits.push_back({L"YUXA_SHORT_WAITS", L"1"});
    HANDLE held = CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto release = scopeExit([&] { if (held) CloseHandle(held); });

    child first = startRegistered(L"QuietUninstallString", shortWaits);
    EXPECT_EQ(finish(first).exitCode, 1u);
    EXPECT_EQ(registered(L"InstallLocation"), folder);
    EXPECT_EQ(registered(L"UninstallString"), L"\"" + uninstallerExe + L"\" --uninstall");
    EXPECT_TRUE(exists(uninstallerExe)) << "the uninstaller did not come back";
    EXPECT_EQ(shortcutTarget(desktopLink), clientExe);
    EXPECT_EQ(shortcutTarget(menuLink), clientExe);
    EXPECT_FALSE(exists(usersFolder + L"\\" + widen(uninstallerName))) << "something was put into the user's folder";
    expectUsersFolderKept();

    CloseHandle(std::exchange(held, nullptr));
    child again = startRegistered(L"QuietUninstallString", movedEnv());
    ASSERT_NE(again.process.hProcess, nullptr) << "nothing registered to uninstall with";
    EXPECT_EQ(finish(again).exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(registrationExists());
    expectUsersFolderKept();
}

// The relative paths of everything under folder, sorted; empty when it is not there.
std::vector<std::wstring> treeOf(const std::wstring& folder, const std::wstring& below = L"") {
    std::vector<std::wstring> paths;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + below + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return paths;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        paths.push_back(below + L"\\" + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (const std::wstring& inner : treeOf(folder, below + L"\\" + name)) paths.push_back(inner);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Installed with LOCALAPPDATA at one folder (A), then installed again with it at another (B):
// the install into B replaces the one in A, which is removed once B is complete and registered,
// so that no client is left on disk that nothing lists or removes. When A cannot go, B stays
// and the leftover is named; when B fails, A stays installed and registered as it was, and B
// is as it was.
TEST_F(Ownership, InstallElsewhereReplacesTheRegisteredInstall) {
    const std::wstring other = local + L"\\roaming", otherFolder = other + L"\\Programs\\YUXA";
    const std::wstring otherClient = otherFolder + L"\\YUXA.exe", otherUninstaller = otherFolder + L"\\" + widen(uninstallerName);
    const std::vector<envChange> otherEnv = {{L"LOCALAPPDATA", other}};
    HANDLE held = nullptr;
    auto release = scopeExit([&] { if (held) CloseHandle(held); });
    // Held open without delete sharing, as by a client still running from A.
    auto holdFormerClient = [&] {
        held = CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    };
    const std::wstring formerLeft = L"旧的安装位置 " + folder + L" 没能删除。请关闭从那里运行的 YUXA 客户端和使用其中文件的程序，"
                                    L"再手动删除这个文件夹。（remove " + clientExe + L": " +
                                    englishErrorText(ERROR_SHARING_VIOLATION) + L"）";
    enum outcome { replaced, formerLeftOver, failed };
    // Silent, or in the window: with "安装完成后立即运行" cleared (the completion box), or checked
    // (no completion box: a box of its own comes before the client starts).
    enum way { silently, inWindow, inWindowThenClient };
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::vector<envChange> faults;  // given: the stepped setup installs, with these
        way how;
        outcome want;
        std::string line;  // standard error, or how it begins when the install fails
    } cases[] = {
        {"B installs and A goes", [] {}, {}, silently, replaced, ""},
        {"A's client held open", holdFormerClient, {}, silently, formerLeftOver, "安装完成，但" + narrow(formerLeft) + "\n"},
        {"A's client held open, in the window", holdFormerClient, {}, inWindow, formerLeftOver, ""},
        {"A's client held open, in the window that starts the client", holdFormerClient, {}, inWindowThenClient,
         formerLeftOver, ""},
        // B's folder is left from a run cut short, its uninstaller held by a scanner past the wait.
        {"B's uninstaller held",
         [&] {
             ASSERT_EQ(SHCreateDirectoryExW(nullptr, otherFolder.c_str(), nullptr), ERROR_SUCCESS);
             ASSERT_TRUE(writeFile(otherUninstaller, "left by a run cut short"));
             held = CreateFileW(otherUninstaller.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             ASSERT_NE(held, INVALID_HANDLE_VALUE);
         },
         {{L"YUXA_SHORT_WAITS", L"1"}}, silently, failed,
         "安装失败：写入卸载程序失败：文件 " + narrow(otherUninstaller) + " 正在被其他程序使用"},
        // B's folder holds the user's own files: it is not taken for an install.
        {"the user's files where B goes",
         [&] {
             ASSERT_EQ(SHCreateDirectoryExW(nullptr, (otherFolder + L"\\我的笔记").c_str(), nullptr), ERROR_SUCCESS);
             ASSERT_TRUE(writeFile(otherFolder + L"\\我的笔记\\notes.txt", "mine"));
         },
         {}, silently, failed,
         "安装失败：安装位置 " + narrow(otherFolder) + " 中已有不属于 YUXA 客户端的内容：我的笔记。"},
        // The first value written, before anything of B is made, and the last, after its shortcuts.
        {"B's first registration value cannot be written", [] {}, {{L"YUXA_FAIL_REGISTRY_WRITE", L"1"}}, silently, failed,
         "安装失败：写入注册表 UninstallString 失败：0x00000005\n"},
        {"B's last registration value cannot be written", [] {}, {{L"YUXA_FAIL_REGISTRY_WRITE", L"19"}}, silently, failed,
         "安装失败：写入注册表 DisplayName 失败：0x00000005\n"},
    };
    const std::string client = readFile(packagePath(L"client-image.bin"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        HKEY key{};
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_SET_VALUE, &key), 0);
        RegSetValueExW(key, L"Comments", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"older"), 12);
        RegCloseKey(key);
        const auto registrationBefore = registrationValues();
        const std::string desktopBefore = readFile(desktopLink), menuBefore = readFile(menuLink);
        ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
        c.prepare();
        const std::vector<std::wstring> otherBefore = treeOf(other);

        finished f;
        if (c.how != silently) {
            child setup = start(setupExe(), {}, otherEnv);
            // Whatever the case meets, neither the setup nor a client it started stays running.
            auto end = scopeExit([&] {
                if (setup.process.hProcess) finish(setup, 0);
                while (HWND client = waitForWindow(0, L"YUXASampleClient", 0)) {
                    if (!closeAndWait(client)) break;
                }
            });
            HWND window = waitForWindow(setup.process.dwProcessId, L"YUXASetupWnd");
            ASSERT_NE(window, nullptr) << "no setup window (B is not installed: no question comes first)";
            if (c.how == inWindow) {
                ASSERT_TRUE(clickControl(GetDlgItem(window, runAfterId)));
            }
            ASSERT_TRUE(clickControl(GetDlgItem(window, installId)));
            messageBox box = waitForMessageBox(setup.process.dwProcessId);
            ASSERT_NE(box.window, nullptr) << "no box after the install";
            if (c.how == inWindow) {
                EXPECT_EQ(box.text, L"安装完成。\n\n桌面和开始菜单已经创建好快捷方式，随时可以打开。\n\n" + formerLeft +
                                        L"\n\n是否现在退出安装程序？");
                ASSERT_TRUE(pressButton(box.window, IDYES));
            } else {
                EXPECT_EQ(box.text, L"安装完成，但" + formerLeft);
                ASSERT_TRUE(pressButton(box.window, IDOK));
            }
            f = finish(setup, 30000);
            if (c.how == inWindowThenClient) {
                HWND client = waitForWindow(0, L"YUXASampleClient");
                EXPECT_NE(client, nullptr) << "the client did not start";
            }
        } else if (c.faults.empty()) {
            f = run(setupExe(), {L"--silent", L"--no-run"}, otherEnv);
        } else {
            auto e = otherEnv;
            e.insert(e.end(), c.faults.begin(), c.faults.end());
            f = run(packagePath(L"yuxa-setup-stepped.exe"), {L"--silent", L"--no-run"}, e);
        }
        if (held) CloseHandle(std::exchange(held, nullptr));

        if (c.want == failed) {
            EXPECT_EQ(f.exitCode, 1u);
            EXPECT_EQ(f.stderrBytes.rfind(c.line, 0), 0u) << f.stderrBytes;
            EXPECT_TRUE(registrationValues() == registrationBefore) << "A's registration changed";
            EXPECT_TRUE(readFile(clientExe) == client) << "A's client changed";
            EXPECT_TRUE(exists(uninstallerExe));
            EXPECT_TRUE(readFile(desktopLink) == desktopBefore) << "the desktop shortcut changed";
            EXPECT_TRUE(readFile(menuLink) == menuBefore) << "the Start menu's shortcut changed";
            EXPECT_TRUE(treeOf(other) == otherBefore) << "B is not as it was";
        } else {
            EXPECT_EQ(f.exitCode, 0u);
            EXPECT_EQ(f.stderrBytes, c.line);
            EXPECT_TRUE(readFile(otherClient) == client) << "B has no client";
            EXPECT_TRUE(exists(otherUninstaller));
            EXPECT_EQ(registered(L"InstallLocation"), otherFolder);
            EXPECT_EQ(registered(L"QuietUninstallString"), L"\"" + otherUninstaller + L"\" --uninstall --silent");
            EXPECT_EQ(shortcutTarget(desktopLink), otherClient);
            EXPECT_EQ(shortcutTarget(menuLink), otherClient);
            if (c.want == replaced) {
                EXPECT_FALSE(exists(folder)) << "A stayed on disk, listed nowhere";
            } else {
                EXPECT_TRUE(exists(clientExe)) << "the held client went";
            }
            // B's own uninstall removes B, and only B.
            child u = startRegistered(L"QuietUninstallString", otherEnv);
            ASSERT_NE(u.process.hProcess, nullptr);
            EXPECT_EQ(finish(u).exitCode, 0u);
            EXPECT_FALSE(exists(otherFolder));
            EXPECT_FALSE(registrationExists());
        }
        expectUsersFolderKept();
        cleanShared();
        removeTree(other);
        removeTree(folder);
    }
}

// A registration whose InstallLocation is empty or relative, and whose uninstall commands start
// another program, names no folder: such a value would be taken against whatever the current
// folder happens to be. A first install started from inside its install folder that fails at its
// last step puts that registration back exactly as it was, instead of taking it for its own.
TEST_F(Ownership, EmptyOrRelativeRegistrationProvesNothing) {
    const std::wstring other = local + L"\\other\\uninstall.exe";
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (local + L"\\other").c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(writeFile(other, "another program's uninstaller"));
    const struct { const char* name; const wchar_t* location; std::wstring startedIn; } cases[] = {
        {"InstallLocation empty", L"", folder},
        {"InstallLocation \".\"", L".", folder},
        {"InstallLocation relative", L"Programs\\YUXA", local},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanShared();
        removeTree(folder);
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
        HKEY key{};
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, registrationKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
        auto setText = [&](const wchar_t* name, const std::wstring& value) {
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(2 * (value.size() + 1)));
        };
        setText(L"DisplayName", L"另一个程序");
        setText(L"InstallLocation", c.location);
        setText(L"UninstallString", L"\"" + other + L"\" --uninstall");
        setText(L"QuietUninstallString", L"\"" + other + L"\" --uninstall --silent");
        RegCloseKey(key);
        const auto before = registrationValues();
        auto e = env();
        e.push_back({L"YUXA_FAIL_REGISTRY_WRITE", L"19"});  // the last value of the complete registration
        child setup = start(packagePath(L"yuxa-setup-stepped.exe"), {L"--silent", L"--no-run"}, e, c.startedIn);
        ASSERT_NE(setup.process.hProcess, nullptr);
        finished f = finish(setup);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes, "安装失败：写入注册表 DisplayName 失败：0x00000005\n");
        EXPECT_TRUE(registrationValues() == before) << "the other program's registration changed";
        EXPECT_FALSE(exists(clientExe));
        EXPECT_FALSE(exists(desktopLink));
    }
}

// A registration names the user's own folder, shaped like an install folder and holding a file
// called YUXA.exe (edited by hand, or by another program under the same key). That proves
// nothing: neither an uninstall nor an install deletes that folder, and the real install is
// the one removed or reinstalled. Nor does it when the uninstall commands name that folder too:
// the uninstaller they start is not there.
TEST_F(Ownership, RegisteredFolderWithAStrayClientIsNotOurs) {
    const std::wstring strayClient = usersFolder + L"\\YUXA.exe", strayUninstaller = usersFolder + L"\\" + widen(uninstallerName);
    enum way { installAgain, setupUninstall, registeredUninstall };
    const struct { const char* name; way how; bool commandsToo; } cases[] = {
        {"an install", installAgain, false},
        {"the setup with --uninstall", setupUninstall, false},
        {"the registered uninstall", registeredUninstall, false},
        // Every value names the user's folder; nothing registered can be started.
        {"an install, the uninstall commands naming that folder too", installAgain, true},
        {"the setup with --uninstall, the uninstall commands naming that folder too", setupUninstall, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        ASSERT_TRUE(writeFile(strayClient, "a program of the user's"));
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, L"InstallLocation", REG_SZ, usersFolder.c_str(),
                                  DWORD(2 * (usersFolder.size() + 1))), 0);
        if (c.commandsToo) {
            for (const auto& [name, command] : {std::pair{L"UninstallString", L"\"" + strayUninstaller + L"\" --uninstall"},
                                                std::pair{L"QuietUninstallString",
                                                          L"\"" + strayUninstaller + L"\" --uninstall --silent"}})
                ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, name, REG_SZ, command.c_str(),
                                          DWORD(2 * (command.size() + 1))), 0);
        }
        finished f;
        if (c.how == installAgain) {
            f = run(setupExe(), {L"--silent", L"--no-run"}, env());
        } else if (c.how == setupUninstall) {
            f = run(setupExe(), {L"--uninstall", L"--silent"}, env());
        } else {
            child u = startRegistered(L"QuietUninstallString", env());
            ASSERT_NE(u.process.hProcess, nullptr);
            f = finish(u);
        }
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        expectUsersFolderKept();
        EXPECT_EQ(readFile(strayClient), "a program of the user's");
        if (c.how == installAgain) {
            EXPECT_TRUE(exists(clientExe));
            EXPECT_EQ(registered(L"InstallLocation"), folder);
            EXPECT_EQ(shortcutTarget(desktopLink), clientExe);
        } else {
            EXPECT_FALSE(exists(folder)) << "the real install stayed";
            EXPECT_FALSE(registrationExists());
            EXPECT_FALSE(exists(desktopLink));
        }
        cleanShared();
        removeTree(folder);
        DeleteFileW(strayClient.c_str());
    }
}

// A registration that is not the uninstalled folder's stays as it is while it can remove what it
// lists; one that lacks an uninstall command, or whose command starts a program that is gone,
// cannot, and nothing but this program would ever remove it. An uninstall where nothing is
// installed (LOCALAPPDATA's folder holds no install) removes such a registration, and only such.
TEST_F(Ownership, UninstallOfNoInstallRemovesOnlyARegistrationThatStartsNothing) {
    const std::wstring other = local + L"\\other\\uninstall.exe", gone = local + L"\\other\\gone.exe";
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, (local + L"\\other").c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(writeFile(other, "another program's uninstaller"));
    const std::wstring starts = L"\"" + other + L"\" --uninstall", startsGone = L"\"" + gone + L"\" --uninstall";
    const struct {
        const char* name;
        std::optional<std::wstring> uninstall, quiet;  // nullopt: the value is missing
        bool stays;
    } cases[] = {
        {"both commands start a program that is there", starts, starts + L" --silent", true},
        {"no UninstallString", std::nullopt, starts + L" --silent", false},
        {"no QuietUninstallString", starts, std::nullopt, false},
        {"an empty QuietUninstallString", starts, L"", false},
        {"QuietUninstallString starts a program that is gone", starts, startsGone + L" --silent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanShared();
        HKEY key{};
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, registrationKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
        auto setText = [&](const wchar_t* name, const std::wstring& value) {
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(2 * (value.size() + 1)));
        };
        setText(L"DisplayName", L"YUXA 客户端");
        setText(L"InstallLocation", usersFolder);
        if (c.uninstall) setText(L"UninstallString", *c.uninstall);
        if (c.quiet) setText(L"QuietUninstallString", *c.quiet);
        RegCloseKey(key);
        const auto before = registrationValues();
        ASSERT_FALSE(exists(folder));

        finished f = run(setupExe(), {L"--uninstall", L"--silent"}, env());
        EXPECT_EQ(f.exitCode, 0u);
        if (c.stays) EXPECT_TRUE(registrationValues() == before) << "the registration changed";
        else EXPECT_FALSE(registrationExists()) << "a registration that starts nothing stayed";
        EXPECT_EQ(readFile(other), "another program's uninstaller");
        expectUsersFolderKept();
    }
}

// Installed at A, then installed at B: the install into B removes A once B is complete, but only
// what is still an install of ours then. Here the user puts a folder of their own in A's place,
// or takes the program's files out of A, while B installs (the stepped setup waits after its
// first report): A stays as the user left it.
TEST_F(Ownership, FormerInstallChangedWhileTheNewOneRunsIsCheckedAgain) {
    const std::wstring other = local + L"\\roaming", otherFolder = other + L"\\Programs\\YUXA";
    const std::wstring otherClient = otherFolder + L"\\YUXA.exe", aside = folder + L"-moved";
    const std::wstring usersNotes = folder + L"\\我的笔记.txt";
    const struct { const char* name; std::function<void()> change; } cases[] = {
        {"A moved away and a folder of the user's made in its place",
         [&] {
             ASSERT_TRUE(MoveFileW(folder.c_str(), aside.c_str()));
             ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
             ASSERT_TRUE(writeFile(usersNotes, "mine"));
         }},
        {"the program's files taken out of A, the user's file put in",
         [&] {
             ASSERT_TRUE(DeleteFileW(clientExe.c_str()));
             ASSERT_TRUE(DeleteFileW(uninstallerExe.c_str()));
             ASSERT_TRUE(writeFile(usersNotes, "mine"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        static int runs = 0;
        const std::wstring name = L"yuxa-former-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs);
        HANDLE steps = CreateSemaphoreW(nullptr, 0, 1000, name.c_str());
        HANDLE arrived = CreateSemaphoreW(nullptr, 0, 1000, (name + L".at").c_str());
        auto closeSemaphores = scopeExit([&] { CloseHandle(steps); CloseHandle(arrived); });
        child setup = start(packagePath(L"yuxa-setup-stepped.exe"), {L"--silent", L"--no-run"},
                            {{L"LOCALAPPDATA", other}, {L"YUXA_INSTALL_STEPS", name}});
        ASSERT_NE(setup.process.hProcess, nullptr);
        auto end = scopeExit([&] { if (setup.process.hProcess) finish(setup, 0); });
        // The first stop comes before the install starts, the second after its first report, by
        // when the registered install has been read.
        for (int stop = 0; stop < 2; ++stop) {
            HANDLE waits[] = {arrived, setup.process.hProcess};
            ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "the setup did not reach stop " << stop;
            if (stop == 0) ReleaseSemaphore(steps, 1, nullptr);
        }
        c.change();
        ReleaseSemaphore(steps, 100, nullptr);
        finished f = finish(setup);
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        EXPECT_EQ(f.stderrBytes, "");
        EXPECT_EQ(readFile(usersNotes), "mine") << "the folder in A's place went";
        EXPECT_TRUE(exists(otherClient));
        EXPECT_EQ(registered(L"InstallLocation"), otherFolder);
        cleanShared();
        removeTree(folder);
        removeTree(aside);
        removeTree(otherFolder);
    }
}

// A copy of the uninstaller in another folder shaped like an install folder (a backup of the
// install, or the old folder left after a move) removes its own folder when started there, and
// leaves the live install, its registration and its shortcuts exactly as they were, also when it
// cannot remove its folder and puts it back.
TEST_F(Ownership, UninstallerCopyElsewhereLeavesTheLiveInstall) {
    const std::wstring backup = local + L"\\backup\\Programs\\YUXA";
    const std::wstring copiedUninstaller = backup + L"\\" + widen(uninstallerName), copiedClient = backup + L"\\YUXA.exe";
    const struct { const char* name; std::vector<envChange> env; bool holdCopy; } cases[] = {
        {"started there", env(), false},
        {"started there, LOCALAPPDATA moved", movedEnv(), false},
        {"started there, a file of its folder held open", env(), true},
    };
    const std::string client = readFile(packagePath(L"client-image.bin"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, backup.c_str(), nullptr), ERROR_SUCCESS);
        ASSERT_TRUE(CopyFileW(uninstallerExe.c_str(), copiedUninstaller.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(clientExe.c_str(), copiedClient.c_str(), FALSE));
        const auto registrationBefore = registrationValues();
        const std::string desktopBefore = readFile(desktopLink), menuBefore = readFile(menuLink);
        HANDLE held = nullptr;
        auto e = c.env;
        if (c.holdCopy) {
            held = CreateFileW(copiedClient.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            // The stepped build as the copy (it uninstalls too), its wait for a held file shortened.
            ASSERT_TRUE(CopyFileW(packagePath(L"yuxa-setup-stepped.exe").c_str(), copiedUninstaller.c_str(), FALSE));
            e.push_back({L"YUXA_SHORT_WAITS", L"1"});
        }
        finished f = run(copiedUninstaller, {L"--uninstall", L"--silent"}, e);
        if (held) CloseHandle(held);

        EXPECT_EQ(f.exitCode, c.holdCopy ? 1u : 0u);
        EXPECT_EQ(exists(copiedClient), c.holdCopy) << "the copy's own folder";
        EXPECT_TRUE(registrationValues() == registrationBefore) << "the live install's registration changed";
        EXPECT_TRUE(readFile(clientExe) == client) << "the live client changed";
        EXPECT_TRUE(exists(uninstallerExe));
        EXPECT_EQ(readFile(desktopLink), desktopBefore) << "the desktop shortcut changed";
        EXPECT_EQ(readFile(menuLink), menuBefore) << "the Start menu's shortcut changed";
        expectUsersFolderKept();
        // The live install is still removed by its own registration.
        child u = startRegistered(L"QuietUninstallString", env());
        ASSERT_NE(u.process.hProcess, nullptr);
        EXPECT_EQ(finish(u).exitCode, 0u);
        EXPECT_FALSE(exists(folder));
        EXPECT_FALSE(registrationExists());
        cleanShared();
        removeTree(local + L"\\backup");
    }
}

// An install folder that is, contains or lies inside the registered install's folder would take
// the one with the other when the replaced install goes: the install is refused and the
// registered one stays as it was. Here LOCALAPPDATA names the registered folder itself, and the
// other way round the registered install lies inside this run's install folder.
TEST_F(Ownership, InstallOverlappingTheRegisteredOneIsRefused) {
    const std::wstring nested = folder + L"\\Programs\\YUXA";
    const struct {
        const char* name;
        std::vector<envChange> registeredEnv, installEnv;
        std::wstring registeredFolder, installFolder;
    } cases[] = {
        {"LOCALAPPDATA inside the registered folder", env(), {{L"LOCALAPPDATA", folder}}, folder, nested},
        {"the registered folder inside this install's", {{L"LOCALAPPDATA", folder}}, env(), nested, folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(setupExe(), {L"--silent", L"--no-run"}, c.registeredEnv).exitCode, 0u);
        const auto registrationBefore = registrationValues();
        const std::string desktopBefore = readFile(desktopLink), menuBefore = readFile(menuLink);
        const std::vector<std::wstring> before = treeOf(local);

        finished f = run(setupExe(), {L"--silent", L"--no-run"}, c.installEnv);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes, "安装失败：安装位置 " + narrow(c.installFolder) + " 与已安装的 YUXA 客户端的位置 " +
                                     narrow(c.registeredFolder) +
                                     " 重叠，无法在这里安装。请把 LOCALAPPDATA 设为与它不重叠的文件夹后重试，或者先卸载 YUXA 客户端。\n");
        EXPECT_TRUE(registrationValues() == registrationBefore) << "the registration changed";
        EXPECT_TRUE(treeOf(local) == before) << "the files changed";
        EXPECT_EQ(readFile(desktopLink), desktopBefore);
        EXPECT_EQ(readFile(menuLink), menuBefore);
        cleanShared();
        removeTree(folder);
    }
}

// Only files named as a moved-aside uninstaller are deleted, in each place where one is left:
// TEMP, beside the install folder and in it.
TEST_F(Ownership, OnlyTheProgramsOwnLeftoversAreDeleted) {
    const std::wstring stem = widen(uninstallerName);
    const std::wstring ours[] = {stem + L".old", stem + L".4242.old"};
    const std::wstring decoys[] = {stem + L" - 副本.old", stem + L"X.old",     stem + L".1.2.old", stem + L"..old",
                                   stem + L".12a.old",     stem + L".old.old", stem + L".-1.old",  stem + L". 7.old"};
    const std::wstring decoyFolder = stem + L".7.old";
    const std::wstring temp = local + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    auto tempEnv = env();
    tempEnv.push_back({L"TEMP", temp});
    tempEnv.push_back({L"TMP", temp});
    ASSERT_EQ(run(setupExe(), {L"--silent", L"--no-run"}, tempEnv).exitCode, 0u);

    const std::wstring places[] = {temp, local + L"\\Programs", folder};
    for (const std::wstring& place : places) {
        for (const std::wstring& name : ours) ASSERT_TRUE(writeFile(place + L"\\" + name, "left by an uninstall"));
        for (const std::wstring& name : decoys) ASSERT_TRUE(writeFile(place + L"\\" + name, "the user's"));
        ASSERT_TRUE(CreateDirectoryW((place + L"\\" + decoyFolder).c_str(), nullptr));
        ASSERT_TRUE(writeFile(place + L"\\" + decoyFolder + L"\\inside.txt", "the user's"));
    }
    finished f = run(setupExe(), {L"--silent", L"--no-run"}, tempEnv);
    EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
    for (const std::wstring& place : places) {
        SCOPED_TRACE(narrow(place));
        for (const std::wstring& name : ours) EXPECT_FALSE(exists(place + L"\\" + name)) << narrow(name);
        for (const std::wstring& name : decoys) EXPECT_EQ(readFile(place + L"\\" + name), "the user's") << narrow(name);
        EXPECT_EQ(readFile(place + L"\\" + decoyFolder + L"\\inside.txt"), "the user's");
    }
}

// The longest path an install makes is its uninstaller's temporary file with a process id:
// "卸载 YUXA.exe.<10 digits>.tmp" in the install folder, LOCALAPPDATA\Programs\YUXA. It must
// stay within the 259 characters that CreateProcessW and the shell take.
constexpr size_t longestLocalAppData = 259 - 15 - 11 - 1 - 14;

TEST_F(Ownership, InstallFolderStaysWithinWhatTheSystemCanStart) {
    ASSERT_LT(local.size() + 1, longestLocalAppData);
    const struct { size_t length; bool installs; } cases[] = {{longestLocalAppData, true}, {longestLocalAppData + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::wstring root = local + L"\\" + std::wstring(c.length - local.size() - 1, L'd');
        ASSERT_EQ(root.size(), c.length);
        std::wstring deepFolder = root + L"\\Programs\\YUXA";
        std::vector<envChange> deep = {{L"LOCALAPPDATA", root}};
        finished f = run(setupExe(), {L"--silent", L"--no-run"}, deep);
        if (!c.installs) {
            EXPECT_EQ(f.exitCode, 1u);
            EXPECT_EQ(f.stderrBytes, "安装失败：安装位置 " + narrow(deepFolder) +
                                         " 的路径太长，其中的文件路径会超过 Windows 能使用的 259 个字符。"
                                         "请把 LOCALAPPDATA 设为较短的路径后重试。\n");
            EXPECT_FALSE(exists(root)) << "the install made its folder";
            EXPECT_FALSE(registrationExists());
            EXPECT_FALSE(exists(desktopLink));
            EXPECT_FALSE(exists(menuFolder));
            continue;
        }
        ASSERT_EQ(f.exitCode, 0u) << f.stderrBytes;
        EXPECT_EQ(registered(L"InstallLocation"), deepFolder);
        EXPECT_EQ(shortcutTarget(desktopLink), deepFolder + L"\\YUXA.exe");
        child u = startRegistered(L"QuietUninstallString", deep);
        ASSERT_NE(u.process.hProcess, nullptr) << "the registered uninstaller could not be started";
        EXPECT_EQ(finish(u).exitCode, 0u);
        EXPECT_FALSE(exists(deepFolder));
        EXPECT_FALSE(registrationExists());
        removeTree(root);
    }
}

// The limit the install keeps to is where Windows stops starting programs: a command line whose
// program path is 259 characters long starts, one of 260 does not (the module name of a command
// line is limited to MAX_PATH with its terminating zero), so neither would the client or the
// uninstaller from a deeper install.
TEST_F(Ownership, PathLimitIsWhereWindowsStopsStartingPrograms) {
    if (underWine()) GTEST_SKIP() << "only Windows shows this: Wine starts programs from longer paths";
    const std::string testClient = readFile(packagePath(L"yuxa-test-client.exe"));
    ASSERT_FALSE(testClient.empty());
    const std::wstring base = local + L"\\limit";
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    const struct { size_t length; bool starts; } cases[] = {{longestUsablePath, true}, {longestUsablePath + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::wstring exe = base + L"\\" + std::wstring(c.length - base.size() - 1 - 4, L'p') + L".exe";
        ASSERT_EQ(exe.size(), c.length);
        ASSERT_TRUE(writeFile(L"\\\\?\\" + exe, testClient));
        std::wstring commandLine = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION process{};
        bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process);
        DWORD error = GetLastError();
        if (started) {
            TerminateProcess(process.hProcess, 0);
            WaitForSingleObject(process.hProcess, 5000);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        EXPECT_EQ(started, c.starts) << "error " << error;
        DeleteFileW((L"\\\\?\\" + exe).c_str());
    }
}

// An install that already lies deeper (made by an older setup) is still removed, with the
// user's files deeper still. The system's own calls reach such paths only in the \\?\ form.
TEST_F(Ownership, InstallThatLiesTooDeepIsStillRemoved) {
    std::wstring root = local + L"\\" + std::wstring(240 - local.size() - 1, L'd');
    std::wstring deepFolder = root + L"\\Programs\\YUXA";
    auto longForm = [](const std::wstring& path) { return L"\\\\?\\" + path; };
    for (const std::wstring& made : {root, root + L"\\Programs", deepFolder, deepFolder + L"\\logs", deepFolder + L"\\logs\\older"})
        ASSERT_TRUE(CreateDirectoryW(longForm(made).c_str(), nullptr)) << narrow(made) << ": " << GetLastError();
    const std::wstring files[] = {deepFolder + L"\\YUXA.exe", deepFolder + L"\\" + widen(uninstallerName),
                                  deepFolder + L"\\logs\\older\\" + std::wstring(30, L'l') + L".log"};
    for (const std::wstring& file : files) {
        ASSERT_GT(file.size(), 259u);
        ASSERT_TRUE(writeFile(longForm(file), "x")) << narrow(file);
    }
    // Windows reaches a path beyond 259 characters only in the \\?\ form (this program declares
    // no long-path awareness), so there the uninstall's success shows that it used that form.
    if (underWine())
        std::cout << "note: only Windows shows that the \\\\?\\ form is needed: Wine reaches deep paths without it\n";
    else
        ASSERT_EQ(GetFileAttributesW(files[0].c_str()), INVALID_FILE_ATTRIBUTES) << "a deep path was reached without \\\\?\\";

    child u = start(setupExe(), {L"--uninstall", L"--silent"}, {{L"LOCALAPPDATA", root}});
    ASSERT_NE(u.process.hProcess, nullptr) << "the setup did not start: " << GetLastError();
    EXPECT_EQ(finish(u).exitCode, 0u);
    EXPECT_EQ(GetFileAttributesW(longForm(deepFolder).c_str()), INVALID_FILE_ATTRIBUTES) << "the deep install is still there";
    EXPECT_NE(GetFileAttributesW(longForm(root + L"\\Programs").c_str()), INVALID_FILE_ATTRIBUTES);
    removeTree(root);
}

// The box after a windowed install says which shortcut is missing and why, instead of telling
// of shortcuts that were not made; the silent install still succeeds. The desktop is moved to
// a drive that does not exist.
TEST_F(Ownership, CompletionBoxTellsOfAShortcutThatCouldNotBeMade) {
    DWORD drives = GetLogicalDrives();
    wchar_t letter = 0;
    for (wchar_t l = L'Q'; l <= L'W' && letter == 0; ++l)
        if (!(drives & (1u << (l - L'A')))) letter = l;
    ASSERT_NE(letter, 0) << "no free drive letter";
    const std::wstring missingDesktop = std::wstring(1, letter) + L":\\Desktop";
    movedShellFolder desktop(L"Desktop", missingDesktop);
    ASSERT_TRUE(desktop.moved);
    std::wstring seen = knownFolderPath(CSIDL_DESKTOPDIRECTORY);
    if (!seen.empty() && seen != missingDesktop)
        GTEST_SKIP() << "the shell does not follow the moved desktop here (" << narrow(seen) << ")";

    finished silent = run(setupExe(), {L"--silent", L"--no-run"}, env());
    EXPECT_EQ(silent.exitCode, 0u);
    EXPECT_EQ(silent.stderrBytes, "");
    EXPECT_TRUE(exists(clientExe));
    EXPECT_TRUE(exists(menuLink));

    child setup = start(setupExe(), {}, env());
    auto end = scopeExit([&] { if (setup.process.hProcess) finish(setup, 0); });
    messageBox question = waitForMessageBox(setup.process.dwProcessId);  // installed already
    ASSERT_TRUE(pressButton(question.window, IDYES));
    HWND window = waitForWindow(setup.process.dwProcessId, L"YUXASetupWnd");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(clickControl(GetDlgItem(window, runAfterId)));
    ASSERT_TRUE(clickControl(GetDlgItem(window, installId)));
    messageBox box = nextBoxAfter(setup.process.dwProcessId, question.window);
    ASSERT_NE(box.window, nullptr) << "no completion box";
    const std::wstring opening = L"安装完成，但没能创建桌面快捷方式";
    EXPECT_EQ(box.text.substr(0, opening.size()), opening) << narrow(box.text);
    EXPECT_EQ(box.text.find(L"开始菜单快捷方式"), std::wstring::npos) << "the Start menu's was made";
    EXPECT_EQ(box.text.find(L"已经创建好快捷方式"), std::wstring::npos);
    const std::wstring ending = L"可以直接打开 " + clientExe + L"；问题解决后重新安装即可补上快捷方式。\n\n是否现在退出安装程序？";
    ASSERT_GE(box.text.size(), ending.size());
    EXPECT_EQ(box.text.substr(box.text.size() - ending.size()), ending) << narrow(box.text);
    ASSERT_TRUE(pressButton(box.window, IDYES));
    EXPECT_EQ(finish(setup, 30000).exitCode, 0u);
}

// ---- the exact rules ----

TEST(LeftoverNames, OnlyTheNamesAnUninstallerTakesWhenItMovesAside) {
    const std::string stem = uninstallerName;
    const struct { std::string name; bool ours; } cases[] = {
        {stem + ".old", true},       {stem + ".0.old", true},         {stem + ".4294967295.old", true},
        {stem + " - 副本.old", false}, {stem + "X.old", false},         {stem + ".1.2.old", false},
        {stem + "..old", false},      {stem + ".12a.old", false},       {stem + ".old.old", false},
        {stem + ".-1.old", false},    {"卸载 yuxa.exe.old", false},
        {stem, false},                {stem + ".ol", false},            {"x" + stem + ".old", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLeftoverName(c.name), c.ours) << c.name;
}

TEST(LongPath, OnlyDeepFullPathsTakeTheLongForm) {
    const std::string deep(250, 'd');
    const struct { std::string path; std::wstring want; } cases[] = {
        {"C:\\short", L"C:\\short"},
        {"C:\\" + std::string(244, 'd'), L"C:\\" + std::wstring(244, L'd')},  // 247 units: folder calls still take it
        {"C:\\" + std::string(245, 'd'), L"\\\\?\\C:\\" + std::wstring(245, L'd')},
        {"C:\\" + deep, L"\\\\?\\C:\\" + widen(deep)},
        {"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + widen(deep)},
        {deep + "\\relative", widen(deep) + L"\\relative"},
        // Already in the long form, or a device: as it stands.
        {"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + widen(deep)},
        {"\\\\?\\UNC\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + widen(deep)},
        {"\\\\.\\C:\\" + deep, L"\\\\.\\C:\\" + widen(deep)},
        // Normalised before the prefix, which Windows takes literally: registry text may hold
        // forward slashes, and a path may hold . and .. elements.
        {"C:/" + deep + "/YUXA.exe", L"\\\\?\\C:\\" + widen(deep) + L"\\YUXA.exe"},
        {"C:\\" + deep + "\\.\\old\\..\\\\YUXA.exe", L"\\\\?\\C:\\" + widen(deep) + L"\\YUXA.exe"},
        {"\\\\server/share/" + deep + "/", L"\\\\?\\UNC\\server\\share\\" + widen(deep)},
        {"C:/short/YUXA.exe", L"C:\\short\\YUXA.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::wstring(longPath(c.path)), c.want) << c.path;
}

// An entry of a folder is reached by the name the folder lists, unchanged: a name that is not
// valid UTF-16 (a lone surrogate) does not survive a round trip through UTF-8.
TEST(LongPath, EntryKeepsItsListedName) {
    const std::string deep(250, 'd');
    const std::wstring lone = L"cache-\xD800.dat";
    const struct { std::string folder; std::wstring name, want; } cases[] = {
        {"C:\\short", lone, L"C:\\short\\" + lone},
        {"C:\\", lone, L"C:\\" + lone},
        {"C:\\" + deep, lone, L"\\\\?\\C:\\" + widen(deep) + L"\\" + lone},
        {"C:/" + deep + "/", L"*", L"\\\\?\\C:\\" + widen(deep) + L"\\*"},
        {"C:\\" + std::string(240, 'd'), L"12345678", L"\\\\?\\C:\\" + std::wstring(240, L'd') + L"\\12345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::wstring(longPath(c.folder, c.name)), c.want) << c.folder;
}

}  // namespace

// The real yuxa-setup.exe and yuxa-uninstall.exe, started as child processes with their own
// LOCALAPPDATA, checked through their exit code, standard error, files, registry and boxes.
#include <gtest/gtest.h>
#include <algorithm>
#include <shlobj.h>
#include <shobjidl.h>

#include "driver.h"

namespace {


std::wstring uninstallerBuildExe() { return buildPath(L"yuxa-uninstall.exe"); }

class Setup : public ProfileTest {
protected:
    finished setup(const std::vector<std::wstring>& arguments) const { return run(setupExe(), arguments, env()); }
    void installSilently() {
        finished f = setup({L"--silent", L"--no-run"});
        ASSERT_EQ(f.exitCode, 0u) << f.stderrBytes;
    }
};

std::string appImage() { return readFile(winPath(APP_IMAGE)); }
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
        {L"DisplayVersion", L"1.0.0"},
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

TEST_F(Setup, SilentReinstallReplacesFilesAndKeepsOtherValues) {
    installSilently();
    ASSERT_TRUE(writeFile(clientExe, "damaged"));
    HKEY key{};
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_SET_VALUE, &key), 0);
    RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"0.9"), 8);
    RegSetValueExW(key, L"Custom", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"kept"), 10);
    RegCloseKey(key);

    finished f = setup({L"--silent", L"--no-run"});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_EQ(f.stderrBytes, "");
    EXPECT_TRUE(readFile(clientExe) == appImage());
    EXPECT_EQ(regString(*readValue(HKEY_CURRENT_USER, registrationKey, L"DisplayVersion")), L"1.0.0");
    auto custom = readValue(HKEY_CURRENT_USER, registrationKey, L"Custom");
    ASSERT_TRUE(custom);
    EXPECT_EQ(regString(*custom), L"kept");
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

// Started from a Downloads folder that holds DLLs named like system libraries, the setup
// loads none of them, not even as a dependency of a library it uses.
TEST_F(Setup, IgnoresDllsPlantedBesideIt) {
    std::wstring downloads = local + L"\\Downloads";
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    std::wstring copy = downloads + L"\\yuxa-setup.exe";
    ASSERT_TRUE(CopyFileW(setupExe().c_str(), copy.c_str(), FALSE));
    const wchar_t* names[] = {L"shcore", L"shlwapi", L"shell32", L"advapi32", L"ole32", L"user32", L"version",
                              L"comctl32", L"uxtheme", L"propsys", L"profapi", L"userenv", L"cryptbase"};
    for (const wchar_t* name : names)
        ASSERT_TRUE(CopyFileW(winPath(PLANTED_DLL).c_str(), (downloads + L"\\" + name + L".dll").c_str(), FALSE));

    EXPECT_EQ(run(copy, {L"--silent", L"--no-run"}, env()).exitCode, 0u);
    EXPECT_EQ(run(copy, {L"--uninstall", L"--silent"}, env()).exitCode, 0u);
    for (const wchar_t* name : names)
        EXPECT_FALSE(exists(downloads + L"\\" + name + L".dll.loaded")) << narrow(name) << ".dll was loaded";
}

TEST_F(Setup, SilentInstallStartsTheClientUnlessNoRun) {
    ASSERT_EQ(waitForWindow(0, L"YUXASampleClient", 0), nullptr) << "a sample client is already running";
    finished f = setup({L"--silent"});
    EXPECT_EQ(f.exitCode, 0u);
    HWND client = waitForWindow(0, L"YUXASampleClient");
    ASSERT_NE(client, nullptr) << "the client did not start";
    EXPECT_EQ(windowText(client), L"YUXA 客户端");
    EXPECT_TRUE(closeAndWait(client));
}

TEST_F(Setup, UninstallerBuildRefusesToInstallSilently) {
    installSilently();
    finished f = run(uninstallerBuildExe(), {L"--silent"}, env());
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes, "安装失败：这是 YUXA 客户端 的卸载程序，不能用来安装。\n");
    EXPECT_TRUE(readFile(clientExe) == appImage()) << "the installed client was touched";
}

TEST_F(Setup, UninstallerBuildRefusesToInstallWithABox) {
    child c = start(uninstallerBuildExe(), {}, env());
    messageBox box = waitForMessageBox(c.process.dwProcessId);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, L"YUXA 安装程序");
    EXPECT_EQ(box.text, L"这是 YUXA 客户端 的卸载程序，不能用来安装。");
    EXPECT_TRUE(pressButton(box.window, IDOK));
    finished f = finish(c);
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_FALSE(exists(folder));
}

// ---- shortcuts ----

struct linkFields {
    std::wstring path, icon, workingFolder, description, arguments;
    int iconIndex = -1;
};

// Reads a .lnk back through the shell's own link object.
std::optional<linkFields> readShortcut(const std::wstring& file) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    std::optional<linkFields> fields;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        wchar_t buffer[MAX_PATH];
        linkFields f;
        if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) f.path = buffer;
        if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &f.iconIndex))) f.icon = buffer;
        if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) f.workingFolder = buffer;
        if (SUCCEEDED(link->GetDescription(buffer, MAX_PATH))) f.description = buffer;
        if (SUCCEEDED(link->GetArguments(buffer, MAX_PATH))) f.arguments = buffer;
        fields = f;
    }
    if (persist) persist->Release();
    if (link) link->Release();
    CoUninitialize();
    return fields;
}

TEST_F(Setup, ShortcutsStartTheInstalledClient) {
    installSilently();
    ASSERT_TRUE(exists(menuFolder));
    for (const std::wstring& file : {desktopLink, menuFolder + L"\\YUXA 客户端.lnk"}) {
        auto link = readShortcut(file);
        ASSERT_TRUE(link) << narrow(file);
        EXPECT_EQ(link->path, clientExe);
        EXPECT_EQ(link->icon, clientExe);
        EXPECT_EQ(link->iconIndex, 0);
        EXPECT_EQ(link->workingFolder, folder);
        EXPECT_EQ(link->description, L"YUXA 客户端");
        EXPECT_EQ(link->arguments, L"");
    }
}

// ---- uninstall ----

std::wstring registered(const wchar_t* name) {
    auto v = readValue(HKEY_CURRENT_USER, registrationKey, name);
    return v ? regString(*v) : L"";
}

bool registrationExists() {
    HKEY key{};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
}

// Starts a command line read from the registry, split as Windows splits it.
child startRegistered(const wchar_t* valueName, const std::vector<envChange>& env) {
    std::vector<std::wstring> words = splitCommandLine(registered(valueName));
    if (words.empty()) return {};
    return start(words[0], {words.begin() + 1, words.end()}, env);
}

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

TEST_F(Uninstall, SetupBuildUninstallsFromAnotherFolderWithoutRenamingItself) {
    installSilently();
    finished f = setup({L"--uninstall", L"--silent"});
    EXPECT_EQ(f.exitCode, 0u);
    expectAllRemoved();
    EXPECT_TRUE(exists(setupExe()));
    EXPECT_FALSE(exists(setupExe() + L".old"));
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

TEST_F(Uninstall, HeldFileFailsButEverythingElseGoes) {
    installSilently();
    ASSERT_TRUE(writeFile(folder + L"\\extra.txt", "placed by the user"));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\logs").c_str(), nullptr));
    ASSERT_TRUE(writeFile(folder + L"\\logs\\today.log", "log"));
    SetFileAttributesW((folder + L"\\extra.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // Held open without delete sharing, as by a running client.
    HANDLE held = CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    child c = startRegistered(L"QuietUninstallString", env());
    finished f = finish(c);
    CloseHandle(held);
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes, "") << "a silent uninstall reports by its exit code alone";
    EXPECT_TRUE(exists(clientExe));
    EXPECT_FALSE(exists(uninstallerExe));
    EXPECT_FALSE(exists(uninstallerExe + L".old"));
    EXPECT_FALSE(exists(folder + L"\\extra.txt"));
    EXPECT_FALSE(exists(folder + L"\\logs"));
    EXPECT_FALSE(exists(desktopLink));
    EXPECT_FALSE(exists(menuFolder));
    EXPECT_FALSE(registrationExists());
    expectUserDataKept();
}

// The interactive uninstall as started from the list of installed programs.
TEST_F(Uninstall, UninstallStringAsksAndReports) {
    const struct {
        const char* name;
        bool holdClient;
        int answer;
        DWORD exitCode;
        bool removed;
    } flows[] = {
        {"No keeps everything", false, IDNO, 0, false},
        {"Yes removes and reports", false, IDYES, 0, true},
        {"a held file shows the failure box", true, IDYES, 1, false},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        installSilently();
        HANDLE held = flow.holdClient ? CreateFileW(clientExe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)
                                      : nullptr;
        child c = startRegistered(L"UninstallString", env());
        messageBox confirm = waitForMessageBox(c.process.dwProcessId);
        ASSERT_NE(confirm.window, nullptr);
        EXPECT_EQ(confirm.caption, L"卸载 YUXA 客户端");
        EXPECT_EQ(confirm.text, L"确定要卸载 YUXA 客户端 吗？\n\n桌面和开始菜单的快捷方式会被删除。\n"
                                L"你的配置与登录信息保留在 %LOCALAPPDATA%\\YUXA，需要的话可以手动删除。");
        ASSERT_TRUE(pressButton(confirm.window, flow.answer));
        if (flow.answer == IDYES) {
            // Wait for the result box, not for the confirmation that is closing.
            messageBox result;
            for (int i = 0; i < 200 && (result.window == nullptr || result.window == confirm.window); ++i)
                result = waitForMessageBox(c.process.dwProcessId);
            ASSERT_NE(result.window, nullptr);
            EXPECT_EQ(result.caption, L"YUXA 客户端");
            if (flow.holdClient) {
                std::wstring start = L"卸载没有完成。\n\n删除 " + folder + L" 失败：";
                std::wstring end = L"（可能有程序正在运行，请先退出 YUXA）";
                EXPECT_EQ(result.text.substr(0, start.size()), start) << narrow(result.text);
                ASSERT_GE(result.text.size(), end.size());
                EXPECT_EQ(result.text.substr(result.text.size() - end.size()), end) << narrow(result.text);
            } else {
                EXPECT_EQ(result.text, L"YUXA 客户端 已卸载。");
            }
            EXPECT_TRUE(pressButton(result.window, IDOK));
        }
        finished f = finish(c);
        if (held) CloseHandle(held);
        EXPECT_EQ(f.exitCode, flow.exitCode);
        if (flow.removed) expectAllRemoved();
        if (flow.answer == IDNO) {
            EXPECT_TRUE(readFile(clientExe) == appImage());
            EXPECT_TRUE(registrationExists());
            EXPECT_TRUE(exists(desktopLink));
        }
        expectUserDataKept();
    }
}

// A junction inside the install folder is removed as a link; its target stays whole.
TEST_F(Uninstall, JunctionTargetIsNotEntered) {
    installSilently();
    std::wstring outside = local + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(writeFile(outside + L"\\precious.txt", "precious"));
    if (!CreateSymbolicLinkW((folder + L"\\link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "this platform cannot make a folder link (error " << GetLastError() << ")";
    finished f = setup({L"--uninstall", L"--silent"});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(readFile(outside + L"\\precious.txt"), "precious");
}

TEST_F(Uninstall, ListOfInstalledProgramsFollowsTheRegistration) {
    auto listed = [] {
        finished f = run(L"C:\\windows\\system32\\uninstaller.exe", {L"--list"}, {});
        int n = MultiByteToWideChar(CP_ACP, 0, f.stdoutBytes.data(), int(f.stdoutBytes.size()), nullptr, 0);
        std::wstring text(n, L'\0');
        MultiByteToWideChar(CP_ACP, 0, f.stdoutBytes.data(), int(f.stdoutBytes.size()), text.data(), n);
        return text.find(L"YUXA 客户端") != std::wstring::npos;
    };
    installSilently();
    EXPECT_TRUE(listed());
    finished f = setup({L"--uninstall", L"--silent"});
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_FALSE(listed());
}

// Run by tests/full-disk.sh with YUXA_FULL_DISK naming a small tmpfs.
TEST_F(Setup, FullDiskReinstallFailsCleanlyAndKeepsTheClient) {
    const wchar_t* disk = _wgetenv(L"YUXA_FULL_DISK");
    if (disk == nullptr) GTEST_SKIP() << "needs a small disk: run tests/full-disk.sh";
    useLocal(disk);
    installSilently();

    HANDLE filler = CreateFileW((local + L"\\filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(filler, INVALID_HANDLE_VALUE);
    std::string chunk(1 << 16, 'f');
    for (DWORD size = 1 << 16; size > 0; size /= 2) {
        DWORD written;
        while (WriteFile(filler, chunk.data(), size, &written, nullptr) && written == size) {}
    }
    CloseHandle(filler);

    finished f = setup({L"--silent", L"--no-run"});
    EXPECT_EQ(f.exitCode, 1u);
    EXPECT_EQ(f.stderrBytes, "安装失败：写入主程序失败：write " + narrow(clientExe) + ".tmp: " +
                                 narrow(englishErrorText(ERROR_DISK_FULL)) + "\n");
    EXPECT_TRUE(readFile(clientExe) == appImage()) << "the installed client was damaged";
    EXPECT_FALSE(exists(clientExe + L".tmp"));
    removeTree(local);
}

}  // namespace

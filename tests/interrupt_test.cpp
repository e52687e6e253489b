// Installs and uninstalls cut short: the real programs killed at each of their steps and in the
// middle of a long write, or failing half-way, then what they left checked: nothing of the
// client, a complete install, or an install that is listed, whose registered uninstall removes
// it and over which the setup ends complete. Also the logoff held off while the window installs.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "layout.h"
#include "ui.h"
#include "win32.h"

namespace {

std::wstring steppedSetup() { return packagePath(L"yuxa-setup-stepped.exe"); }
std::wstring largeSetup() { return packagePath(L"yuxa-setup-stepped-large.exe"); }
std::string clientImage() { return readFile(packagePath(L"client-image.bin")); }
std::string uninstallerImage() { return readFile(packagePath(L"yuxa-uninstall.exe")); }

std::vector<std::wstring> entriesOf(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t bytesOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Each test's runs have a TEMP of their own, where a running uninstaller moves aside.
class Interrupted : public ProfileTest {
protected:
    std::wstring temp;

    void SetUp() override {
        ProfileTest::SetUp();
        temp = local + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    }
    std::vector<envChange> env() const override {
        auto e = ProfileTest::env();
        e.push_back({L"TEMP", temp});
        e.push_back({L"TMP", temp});
        return e;
    }
    // Back to a machine without the client.
    void reset() {
        cleanShared();
        removeTree(local + L"\\Programs");
        removeTree(temp);
        CreateDirectoryW(temp.c_str(), nullptr);
    }

    // The registration is listed: the key has its DisplayName.
    bool isListed() const { return !registered(L"DisplayName").empty(); }

    // Why the machine is in none of the allowed states (as before, as the run should leave it,
    // or registered with an uninstaller that is there); empty when it is in one of them. An
    // empty install folder may stay, and a moved-aside uninstaller outside it; so may a key
    // that a kill left before its first value, which the list does not show.
    std::string whatIsWrong() const {
        std::vector<std::wstring> ours;
        for (const std::wstring& name : entriesOf(folder)) ours.push_back(folder + L"\\" + name);
        if (exists(desktopLink)) ours.push_back(desktopLink);
        if (exists(menuFolder)) ours.push_back(menuFolder);
        // The shortcuts come after the client and go before it: none starts a missing client.
        if ((exists(desktopLink) || exists(menuLink)) && !isFile(clientExe)) return "a shortcut without the client";
        if (!isListed()) {
            std::string left;
            for (const std::wstring& path : ours) left += " " + narrow(path);
            return left.empty() ? "" : "left without a registration:" + left;
        }
        if (registered(L"DisplayName") != L"YUXA 客户端") return "listed under another name";
        for (const wchar_t* name : {L"UninstallString", L"QuietUninstallString"}) {
            std::vector<std::wstring> words = splitCommandLine(registered(name));
            if (registered(name).empty() || words.empty() || !isFile(words[0])) return narrow(name) + " starts nothing: " + narrow(registered(name));
        }
        return "";
    }

    void expectNothingLeft() {
        EXPECT_TRUE(entriesOf(folder).empty()) << "the install folder is not empty";
        EXPECT_FALSE(exists(desktopLink));
        EXPECT_FALSE(exists(menuFolder));
        EXPECT_FALSE(registrationExists());
    }

    void expectCompleteInstall() {
        EXPECT_TRUE(readFile(clientExe) == clientImage()) << "YUXA.exe is not the client";
        EXPECT_TRUE(readFile(uninstallerExe) == uninstallerImage()) << "the uninstaller is not yuxa-uninstall.exe";
        for (const std::wstring& name : entriesOf(folder))
            EXPECT_NE(name.substr(name.size() > 4 ? name.size() - 4 : 0), L".tmp") << "a temporary file stayed";
        EXPECT_TRUE(exists(desktopLink));
        EXPECT_TRUE(exists(menuLink));
        EXPECT_EQ(registered(L"DisplayName"), L"YUXA 客户端");
        EXPECT_EQ(registered(L"InstallLocation"), folder);
        EXPECT_EQ(registered(L"UninstallString"), L"\"" + uninstallerExe + L"\" --uninstall");
        EXPECT_EQ(registered(L"QuietUninstallString"), L"\"" + uninstallerExe + L"\" --uninstall --silent");
    }

    // The first recovery: the registered uninstall, silent or with its boxes, removes it all.
    void uninstallAsRegistered(bool withBoxes) {
        std::wstring command = registered(withBoxes ? L"UninstallString" : L"QuietUninstallString");
        ASSERT_FALSE(command.empty()) << "no uninstall command";  // the system's split would give this program
        std::vector<std::wstring> words = splitCommandLine(command);
        child c = start(words[0], {words.begin() + 1, words.end()}, env());
        ASSERT_NE(c.process.hProcess, nullptr) << "the registered uninstall does not start";
        if (withBoxes) {
            messageBox confirm = waitForMessageBox(c.process.dwProcessId);
            ASSERT_TRUE(pressButton(confirm.window, IDYES)) << narrow(confirm.text);
            messageBox outcome = nextBoxAfter(c.process.dwProcessId, confirm.window);
            EXPECT_EQ(outcome.text, L"YUXA 客户端 已卸载。");
            EXPECT_TRUE(pressButton(outcome.window, IDOK));
        }
        EXPECT_EQ(finish(c).exitCode, 0u);
        expectNothingLeft();
        EXPECT_FALSE(exists(folder));
    }

    // The second recovery: the setup again ends in a complete install.
    void setupAgain() {
        finished f = run(setupExe(), {L"--silent", L"--no-run"}, env());
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        expectCompleteInstall();
    }

    // Starts exe with the stepped build's semaphores, lets it pass `stop` of its stops and
    // kills it at the next one. False when it ended before. With valueSteps it also stops
    // between the registration's values.
    bool killAtStop(const std::wstring& exe, const std::vector<std::wstring>& arguments, int stop,
                    bool valueSteps = false) {
        return killAtFirstStop(exe, arguments, [&](int passed) { return passed == stop; }, valueSteps);
    }
    // The same, killing it at the first of its stops where here(number of stops passed) holds.
    bool killAtFirstStop(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                         const std::function<bool(int)>& here, bool valueSteps = false) {
        static int runs = 0;
        std::wstring name = L"yuxa-kill-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs);
        HANDLE steps = CreateSemaphoreW(nullptr, 0, 1000, name.c_str());
        HANDLE arrived = CreateSemaphoreW(nullptr, 0, 1000, (name + L".at").c_str());
        auto closeSemaphores = scopeExit([&] { CloseHandle(steps); CloseHandle(arrived); });
        auto e = env();
        e.push_back({L"YUXA_INSTALL_STEPS", name});
        e.push_back({L"YUXA_FINE_STEPS", L"1"});
        if (valueSteps) e.push_back({L"YUXA_VALUE_STEPS", L"1"});
        child c = start(exe, arguments, e);
        if (c.process.hProcess == nullptr) {
            ADD_FAILURE() << "cannot start " << narrow(exe);
            return false;
        }
        for (int passed = 0;; ++passed) {
            HANDLE waits[] = {arrived, c.process.hProcess};
            if (WaitForMultipleObjects(2, waits, FALSE, 60000) != WAIT_OBJECT_0) {
                finished f = finish(c, 10000);
                EXPECT_EQ(f.exitCode, 0u) << "the run did not end well: " << f.stderrBytes;
                return false;
            }
            if (here(passed)) {
                TerminateProcess(c.process.hProcess, 9);
                finish(c, 10000);
                return true;
            }
            ReleaseSemaphore(steps, 1, nullptr);
        }
    }

    struct run_ {
        const char* name;
        std::function<void()> prepare;  // on a machine without the client
        std::function<std::wstring()> exe;
        std::vector<std::wstring> arguments;
        bool uninstallWithBoxes;
        bool valueSteps = false;  // stops between the registration's values too
    };

    // Kills the run at each of its stops in turn, and checks what it left. Each kill is then
    // recovered from both ways (the registered uninstall, the setup again), each from a kill of
    // its own; with the stops between the registration's values, which are many and alike, the
    // two ways take turns from one stop to the next.
    void killAtEveryStop(const run_& r) {
        SCOPED_TRACE(r.name);
        int killed = 0;
        for (int stop = 0; stop < 200; ++stop) {
            SCOPED_TRACE("killed at stop " + std::to_string(stop));
            const bool byUninstall = !r.valueSteps || stop % 2 == 0, bySetup = !r.valueSteps || stop % 2 == 1;
            reset();
            r.prepare();
            if (!killAtStop(r.exe(), r.arguments, stop, r.valueSteps)) {
                EXPECT_EQ(whatIsWrong(), "") << "after the whole run";
                break;
            }
            ++killed;
            EXPECT_EQ(whatIsWrong(), "");
            if (byUninstall && isListed()) uninstallAsRegistered(r.uninstallWithBoxes);
            if (!bySetup) continue;
            if (byUninstall) {
                reset();
                r.prepare();
                ASSERT_TRUE(killAtStop(r.exe(), r.arguments, stop, r.valueSteps));
            }
            setupAgain();
        }
        EXPECT_GE(killed, 5) << "the run stopped fewer times than it has steps";
    }
};

// Each run killed at each of its stops: a table of runs, one parameter each, so that the long
// ones can run in Wine sessions of their own, side by side.
struct killedRun {
    const char* name;
};

void PrintTo(const killedRun& r, std::ostream* out) { *out << r.name; }

class KilledAtEachStep : public Interrupted, public ::testing::WithParamInterface<killedRun> {};

TEST_P(KilledAtEachStep, LeavesWhatCanBeRecovered) {
    const run_ runs[] = {
        {"FirstInstall", [] {}, steppedSetup, {L"--silent", L"--no-run"}, false, true},
        {"Reinstall", [&] { installSilently(); }, steppedSetup, {L"--silent", L"--no-run"}, false},
        // The stepped build in the uninstaller's place, so that it runs from the install folder.
        {"Uninstall",
         [&] {
             installSilently();
             ASSERT_TRUE(CopyFileW(steppedSetup().c_str(), uninstallerExe.c_str(), FALSE));
         },
         [&] { return uninstallerExe; }, {L"--uninstall", L"--silent"}, true, true},
        // The setup uninstalling from another folder: the folder's own uninstaller stays until
        // the folder goes, and the registration with it.
        {"UninstallByTheSetupFromElsewhere", [&] { installSilently(); }, steppedSetup,
         {L"--uninstall", L"--silent"}, false, true},
        // The uninstall killed once its folder is empty: the registration starts the copy of the
        // uninstaller outside it, which a setup must keep until it has registered its own.
        {"InstallOverAnInterruptedUninstall",
         [&] {
             installSilently();
             ASSERT_TRUE(CopyFileW(steppedSetup().c_str(), uninstallerExe.c_str(), FALSE));
             ASSERT_TRUE(killAtStop(uninstallerExe, {L"--uninstall", L"--silent"}, 3));
             ASSERT_TRUE(entriesOf(folder).empty());
             ASSERT_EQ(registered(L"QuietUninstallString").find(L"\"" + temp + L"\\"), 0u) << "not the copy";
             ASSERT_EQ(whatIsWrong(), "");
         },
         steppedSetup, {L"--silent", L"--no-run"}, false},
    };
    const run_* chosen = nullptr;
    for (const run_& r : runs) {
        if (std::string(r.name) == GetParam().name) chosen = &r;
    }
    ASSERT_NE(chosen, nullptr) << "no run named " << GetParam().name;
    killAtEveryStop(*chosen);
}

const killedRun killedRuns[] = {
    {"FirstInstall"}, {"Reinstall"}, {"Uninstall"}, {"UninstallByTheSetupFromElsewhere"}, {"InstallOverAnInterruptedUninstall"},
};
INSTANTIATE_TEST_SUITE_P(, KilledAtEachStep, ::testing::ValuesIn(killedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// A registration that lacks one of its uninstall commands cannot remove what it lists, so an
// install over it goes as a first install does, the commands first: killed once the client is
// replaced, it leaves an install that its registration lists and removes.
TEST_F(Interrupted, RegistrationWithoutAnUninstallCommandIsMadeWholeFirst) {
    for (const wchar_t* emptied : {L"UninstallString", L"QuietUninstallString"}) {
        SCOPED_TRACE(narrow(emptied));
        reset();
        installSilently();
        ASSERT_TRUE(writeFile(clientExe, "an older client"));
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, emptied, REG_SZ, L"", 2), 0);
        ASSERT_TRUE(killAtFirstStop(steppedSetup(), {L"--silent", L"--no-run"},
                                    [&](int) { return readFile(clientExe) != "an older client"; }))
            << "the install ended without a stop once the client was replaced";
        EXPECT_EQ(whatIsWrong(), "");
        uninstallAsRegistered(false);
    }
}

// A first install cut short while its registration still starts the setup itself: the
// registration names the install folder, so the setup's uninstall removes that folder even
// when LOCALAPPDATA points elsewhere by then (a roaming profile, a deployment tool's run).
TEST_F(Interrupted, CutShortFirstInstallIsRemovedWhereverLocalAppDataPoints) {
    const std::wstring moved = local + L"\\moved";
    for (int stop = 0; stop < 40; ++stop) {
        reset();
        if (!killAtStop(steppedSetup(), {L"--silent", L"--no-run"}, stop)) break;
        std::vector<std::wstring> words = splitCommandLine(registered(L"QuietUninstallString"));
        if (!isFile(uninstallerExe) || words.empty() || words[0] == uninstallerExe) continue;
        SCOPED_TRACE("killed at stop " + std::to_string(stop));
        ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        auto e = env();
        for (envChange& change : e) {
            if (change.first == L"LOCALAPPDATA") change.second = moved;
        }
        finished f = run(words[0], {words.begin() + 1, words.end()}, e);
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        EXPECT_FALSE(exists(folder)) << "the install folder stayed";
        EXPECT_FALSE(registrationExists());
        return;
    }
    FAIL() << "the first install never stopped with its uninstaller written and the setup registered";
}

// Kills the large setup once its temporary client holds at least `part` of the image; whether
// the kill landed inside the write is given back.
bool killDuringClientWrite(const std::vector<envChange>& env, const std::wstring& clientExe, double part) {
    const uint64_t imageBytes = 64ull << 20;
    const std::wstring temporary = clientExe + L".tmp";
    child c = start(largeSetup(), {L"--silent", L"--no-run"}, env);
    if (c.process.hProcess == nullptr) return false;
    // Looks every millisecond, giving the core back in between: the setup whose write this
    // times needs it more than the look does.
    const DWORD started = GetTickCount();
    while (WaitForSingleObject(c.process.hProcess, 1) == WAIT_TIMEOUT && GetTickCount() - started < 60000) {
        if (bytesOf(temporary) >= uint64_t(part * imageBytes)) break;
    }
    TerminateProcess(c.process.hProcess, 9);
    finish(c, 10000);
    uint64_t written = bytesOf(temporary);
    return written > 0 && written < imageBytes;
}

TEST_F(Interrupted, KilledInTheMiddleOfWritingTheClient) {
    const struct { const char* name; bool reinstall; double part; } cases[] = {
        {"first install, early", false, 0.1}, {"first install, late", false, 0.8},
        {"reinstall, early", true, 0.1},      {"reinstall, late", true, 0.8},
    };
    int inside = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool byUninstall : {true, false}) {
            reset();
            if (c.reinstall) installSilently();
            inside += killDuringClientWrite(env(), clientExe, c.part);
            EXPECT_EQ(whatIsWrong(), "");
            ASSERT_TRUE(isListed()) << "the client's bytes were written unregistered";
            if (byUninstall) uninstallAsRegistered(false);
            else setupAgain();
        }
    }
    if (inside == 0) GTEST_SKIP() << "every kill landed after the 64 MiB write had ended; no instant inside it was met";
}

// The large setup's client, run to its end: 64 MiB of numbered blocks (tests/large-client.pl),
// read from the setup's own file block by block, lands byte for byte, in a first install and in
// a reinstall that replaces a client.
TEST_F(Interrupted, ClientOfManyBlocksIsInstalledByteForByte) {
    const std::string setup = readFile(largeSetup()), start = "YUXA large test client, block 0 of 1024\n";
    const size_t imageBytes = 64u << 20, at = setup.find(start);
    ASSERT_NE(at, std::string::npos) << "the large setup carries no numbered client";
    ASSERT_LE(at + imageBytes, setup.size());
    const std::string carried = setup.substr(at, imageBytes);
    // Only blocks that differ show one read from the wrong place.
    ASSERT_NE(carried.compare(0, 1 << 19, carried, 1 << 19, 1 << 19), 0) << "the carried client's blocks are alike";
    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "first install");
        reset();
        if (reinstall) installSilently();
        finished f = run(largeSetup(), {L"--silent", L"--no-run"}, env());
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        const std::string installed = readFile(clientExe);
        EXPECT_EQ(installed.size(), imageBytes);
        if (installed != carried) {
            size_t block = 0;
            while (block * 65536 < installed.size() && installed.compare(block * 65536, 65536, carried, block * 65536, 65536) == 0)
                ++block;
            ADD_FAILURE() << "the installed client differs from the carried one from its 64 KiB block " << block << " on";
        }
        EXPECT_EQ(whatIsWrong(), "");
    }
}

// An uninstall killed while it removes a folder of many files.
TEST_F(Interrupted, KilledWhileRemovingManyFiles) {
    constexpr int files = 1000;
    for (int left : {900, 500, 100}) {
        for (bool byUninstall : {true, false}) {
            SCOPED_TRACE(std::to_string(left) + " files left, then " + (byUninstall ? "the uninstall" : "the setup"));
            reset();
            installSilently();
            const std::wstring data = folder + L"\\data";
            ASSERT_TRUE(CreateDirectoryW(data.c_str(), nullptr));
            for (int i = 0; i < files; ++i) ASSERT_TRUE(writeFile(data + L"\\" + std::to_wstring(i) + L".dat", "x"));
            child u = start(uninstallerExe, {L"--uninstall", L"--silent"}, env());
            ASSERT_NE(u.process.hProcess, nullptr);
            bool met = waitUntil([&] { return entriesOf(data).size() <= size_t(left); }, 30000);
            TerminateProcess(u.process.hProcess, 9);
            finish(u, 10000);
            EXPECT_TRUE(met) << "the uninstall never got there";
            EXPECT_EQ(whatIsWrong(), "");
            ASSERT_TRUE(isListed()) << "the files were left unregistered";
            if (byUninstall) uninstallAsRegistered(false);
            else setupAgain();
        }
    }
}

// A first install that fails takes back what it made and reports the cause; a second try
// fails the same way and leaves no more.
TEST_F(Interrupted, FailedFirstInstallLeavesNothing) {
    HANDLE held = nullptr;  // a scanner's hold, until the run has ended
    auto release = scopeExit([&] { if (held) CloseHandle(held); });
    const std::string notOurs = "。安装程序不会使用这个文件夹，以免卸载时把其中的内容一起删除。请把这个文件夹中的内容移到别处后重试。\n";
    const struct {
        const char* name;
        std::function<void()> block;
        std::function<std::string()> cause;
        std::function<std::wstring()> blocker;  // stays: it is not the run's; empty: none
        std::vector<envChange> faults = {};      // given: the stepped setup installs, with these
    } cases[] = {
        {"a file where the install folder goes",
         [&] {
             CreateDirectoryW((local + L"\\Programs").c_str(), nullptr);
             writeFile(folder, "in the way");
         },
         [&] { return "安装失败：无法创建 " + narrow(folder) + "：mkdir " + narrow(folder) + ": "; },
         [&] { return folder; }},
        // A folder of the client's name is not the program's: the folder is not taken.
        {"a folder where the client goes",
         [&] {
             CreateDirectoryW((local + L"\\Programs").c_str(), nullptr);
             CreateDirectoryW(folder.c_str(), nullptr);
             CreateDirectoryW(clientExe.c_str(), nullptr);
             writeFile(clientExe + L"\\inside.txt", "in the way");
         },
         [&] { return "安装失败：安装位置 " + narrow(folder) + " 中已有不属于 YUXA 客户端的内容：YUXA.exe" + notOurs; },
         [&] { return clientExe + L"\\inside.txt"; }},
        // A client that an older, interrupted install left unregistered is not this run's to take
        // back: it stays, and registered (the running setup removes it), as a client on disk must be.
        {"a client from before, and the uninstaller left held by a scanner",
         [&] {
             CreateDirectoryW((local + L"\\Programs").c_str(), nullptr);
             CreateDirectoryW(folder.c_str(), nullptr);
             writeFile(clientExe, "a client from before");
             writeFile(uninstallerExe, "an uninstaller from before");
             held = CreateFileW(uninstallerExe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         },
         [&] { return "安装失败：写入卸载程序失败：文件 " + narrow(uninstallerExe) + " 正在被其他程序使用"; },
         [&] { return uninstallerExe; }, {{L"YUXA_SHORT_WAITS", L"1"}}},
        // Of the 19 values written in all, the first (before anything else is made) and the last
        // (after the shortcuts).
        {"the first registration value cannot be written", [] {},
         [] { return std::string("安装失败：写入注册表 UninstallString 失败：0x00000005\n"); }, [] { return L""; },
         {{L"YUXA_FAIL_REGISTRY_WRITE", L"1"}}},
        {"the last registration value cannot be written", [] {},
         [] { return std::string("安装失败：写入注册表 DisplayName 失败：0x00000005\n"); }, [] { return L""; },
         {{L"YUXA_FAIL_REGISTRY_WRITE", L"19"}}},
        // An empty Programs folder that another program made stays: only the folders the run
        // made go, up to the outermost of them.
        {"an empty Programs folder from before, the last registration value cannot be written",
         [&] { CreateDirectoryW((local + L"\\Programs").c_str(), nullptr); },
         [] { return std::string("安装失败：写入注册表 DisplayName 失败：0x00000005\n"); },
         [&] { return local + L"\\Programs"; }, {{L"YUXA_FAIL_REGISTRY_WRITE", L"19"}}},
        // The shortcuts' thread meets a fault (a procedure that cannot be bound) once the client is in.
        {"a fault on the shortcuts' thread", [] {},
         [] { return std::string("安装失败：找不到 ole32.dll 中的 CoCreateInstance\n"); }, [] { return L""; },
         {{L"YUXA_FAIL_ONCE", L"shortcuts-fault"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.block();
        // With a client from before, the first try registers it, and the next is a reinstall.
        const bool clientBefore = isFile(clientExe);
        auto e = env();
        e.insert(e.end(), c.faults.begin(), c.faults.end());
        for (int attempt = 1; attempt <= (clientBefore ? 1 : 2); ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            finished f = run(c.faults.empty() ? setupExe() : steppedSetup(), {L"--silent", L"--no-run"}, e);
            EXPECT_EQ(f.exitCode, 1u);
            EXPECT_EQ(f.stderrBytes.rfind(c.cause(), 0), 0u) << f.stderrBytes;
            if (clientBefore) {
                EXPECT_EQ(whatIsWrong(), "");
                EXPECT_TRUE(isListed()) << "the client from before is on disk unregistered";
            } else {
                EXPECT_FALSE(registrationExists());
            }
            if (c.blocker() != uninstallerExe) {
                EXPECT_FALSE(isFile(uninstallerExe));
            }
            EXPECT_FALSE(exists(uninstallerExe + L".tmp"));
            EXPECT_FALSE(exists(clientExe + L".tmp"));
            EXPECT_FALSE(exists(desktopLink));
            EXPECT_FALSE(exists(menuFolder));
            if (!c.blocker().empty()) {
                EXPECT_TRUE(exists(c.blocker())) << "what was there before went";
            } else {
                EXPECT_FALSE(exists(local + L"\\Programs")) << "a folder the run made stayed";
            }
            if (clientBefore) {
                EXPECT_EQ(readFile(clientExe), "a client from before") << "the client from before went";
            }
        }
        if (held) CloseHandle(std::exchange(held, nullptr));
    }
}

// A copy of the stepped setup whose carried client differs from its own in one byte, in the
// middle of the client; empty when the client cannot be found in it.
std::string setupWithOneByteChanged() {
    std::string setup = readFile(packagePath(L"yuxa-setup-stepped.exe")), client = clientImage();
    size_t at = client.empty() ? std::string::npos : setup.find(client);
    if (at == std::string::npos) return {};
    setup[at + client.size() / 2] ^= 0x5A;
    return setup;
}

// The setup reads what it installs from the file it was started from, which it opens first thing
// and keeps open. Moved away while it runs, with another file (another build, a copy whose client
// differs in one byte in its middle) or nothing put at that path, it installs its own client,
// byte for byte, silently and from the window.
TEST_F(Interrupted, SetupFileReplacedWhileItRuns) {
    const std::wstring setupFolder = local + L"\\下载", setupCopy = setupFolder + L"\\yuxa-setup.exe";
    const std::string oneByteChanged = setupWithOneByteChanged();
    ASSERT_FALSE(oneByteChanged.empty()) << "the client is not in the stepped setup as it is";
    enum replacement { anotherBuild, oneByte, nothing, sameBuild };
    const struct { const char* name; replacement with; bool window; } cases[] = {
        {"another build in its place", anotherBuild, false},
        {"a copy whose client differs in one byte", oneByte, false},
        {"nothing in its place", nothing, false},
        {"the same build in its place", sameBuild, false},
        {"a copy whose client differs in one byte, in the window", oneByte, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        removeTree(setupFolder);
        ASSERT_TRUE(CreateDirectoryW(setupFolder.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(steppedSetup().c_str(), setupCopy.c_str(), FALSE));
        auto replace = [&] {
            // A running program can be moved away, not deleted.
            ASSERT_TRUE(MoveFileW(setupCopy.c_str(), (setupCopy + L".moved").c_str()));
            bool put = true;
            if (c.with == anotherBuild) put = CopyFileW(largeSetup().c_str(), setupCopy.c_str(), FALSE);
            if (c.with == sameBuild) put = CopyFileW(steppedSetup().c_str(), setupCopy.c_str(), FALSE);
            if (c.with == oneByte) put = writeFile(setupCopy, oneByteChanged);
            ASSERT_TRUE(put) << "nothing put in the setup's place";
        };
        finished f;
        if (c.window) {
            child setup = start(setupCopy, {}, env());
            ASSERT_NE(setup.process.hProcess, nullptr);
            auto end = scopeExit([&] { if (setup.process.hProcess) finish(setup, 0); });
            HWND window = waitForWindow(setup.process.dwProcessId, L"YUXASetupWnd");
            ASSERT_NE(window, nullptr);
            replace();
            ASSERT_TRUE(clickControl(GetDlgItem(window, runAfterId)));  // no client started
            ASSERT_TRUE(clickControl(GetDlgItem(window, installId)));
            messageBox box = waitForMessageBox(setup.process.dwProcessId);
            ASSERT_NE(box.window, nullptr) << "no box after the install";
            EXPECT_EQ(box.text.rfind(L"安装完成。", 0), 0u) << narrow(box.text);
            ASSERT_TRUE(pressButton(box.window, IDYES));
            f = finish(setup, 30000);
        } else {
            std::wstring name = L"yuxa-swap-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(&c - cases);
            HANDLE steps = CreateSemaphoreW(nullptr, 0, 1000, name.c_str());
            HANDLE arrived = CreateSemaphoreW(nullptr, 0, 1000, (name + L".at").c_str());
            auto closeSemaphores = scopeExit([&] { CloseHandle(steps); CloseHandle(arrived); });
            auto e = env();
            e.push_back({L"YUXA_INSTALL_STEPS", name});
            child setup = start(setupCopy, {L"--silent", L"--no-run"}, e);
            ASSERT_NE(setup.process.hProcess, nullptr);
            HANDLE waits[] = {arrived, setup.process.hProcess};
            ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "the setup never reached its first step";
            replace();
            do ReleaseSemaphore(steps, 1, nullptr);
            while (WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0);
            f = finish(setup);
        }
        EXPECT_EQ(f.exitCode, 0u) << f.stderrBytes;
        EXPECT_EQ(f.stderrBytes, "");
        expectCompleteInstall();
    }
    removeTree(setupFolder);
}

// A reinstall that fails half-way leaves the working install as it was, registration and all:
// the earlier client (here one of an earlier build, whose bytes differ) is put back where the new
// one had replaced it, and so is the earlier uninstaller.
TEST_F(Interrupted, FailedReinstallKeepsTheRegistration) {
    enum heldFile { client, uninstaller, none };
    const struct { const char* name; heldFile held; const char* cause; const wchar_t* failingWrite = nullptr; } cases[] = {
        {"the client in use", client, "安装失败：写入主程序失败："},
        {"the uninstaller in use", uninstaller, "安装失败：写入卸载程序失败："},
        // The stepped setup, failing the first and the last of the registration's values.
        {"the first registration value cannot be written", none, "安装失败：写入注册表 UninstallString 失败：0x00000005\n", L"1"},
        {"the last registration value cannot be written", none, "安装失败：写入注册表 DisplayName 失败：0x00000005\n", L"11"},
        // Nor can the registration as it was be put back: the line says so, after the first cause.
        {"the registration can be neither written nor put back", none,
         "安装失败：写入注册表 DisplayName 失败：0x00000005  另外，卸载信息没能恢复原样：写入注册表 ", L"11+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        installSilently();
        HKEY key{};
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_SET_VALUE, &key), 0);
        RegSetValueExW(key, L"Comments", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"older"), 12);
        RegCloseKey(key);
        auto before = registrationValues();
        // An earlier build: another client, and another uninstaller that still uninstalls.
        const std::string earlierUninstaller = readFile(steppedSetup());
        ASSERT_TRUE(writeFile(clientExe, "an earlier client") && writeFile(uninstallerExe, earlierUninstaller));
        const std::wstring held = c.held == client ? clientExe : uninstallerExe;
        HANDLE handle = nullptr;
        if (c.held != none) {
            ASSERT_TRUE(writeFile(held, "the older one"));
            handle = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        }
        // The stepped setup, which waits for a held file only as long as a test needs.
        auto e = env();
        e.push_back({L"YUXA_SHORT_WAITS", L"1"});
        if (c.failingWrite) e.push_back({L"YUXA_FAIL_REGISTRY_WRITE", c.failingWrite});
        finished f = run(steppedSetup(), {L"--silent", L"--no-run"}, e);
        if (handle) CloseHandle(handle);
        EXPECT_EQ(f.exitCode, 1u);
        EXPECT_EQ(f.stderrBytes.rfind(c.cause, 0), 0u) << f.stderrBytes;
        if (c.failingWrite && std::wstring(c.failingWrite).back() == L'+') {
            // What could not be put back is named, and the line tells what to do.
            EXPECT_NE(f.stderrBytes.find("。它可能仍然列在「设置 → 应用」中；问题解决后重新安装，或在那里卸载它。\n"), std::string::npos)
                << f.stderrBytes;
            setupAgain();
            continue;
        }
        EXPECT_TRUE(registrationValues() == before) << "the registration changed";
        EXPECT_EQ(readFile(clientExe), c.held == client ? "the older one" : "an earlier client");
        EXPECT_TRUE(readFile(uninstallerExe) == (c.held == uninstaller ? "the older one" : earlierUninstaller))
            << "the uninstaller is not the earlier one";
        EXPECT_EQ(whatIsWrong(), "");
        // The earlier executable kept under a second name goes with the failure, but for one that
        // someone still holds: a later run takes that one.
        if (c.held == client) {
            uninstallAsRegistered(false);
            continue;
        }
        if (c.held == none) {
            for (const std::wstring& name : entriesOf(folder))
                EXPECT_EQ(name.find(L".old"), std::wstring::npos) << "a kept executable stayed: " << narrow(name);
        }
        setupAgain();
        for (const std::wstring& name : entriesOf(folder))
            EXPECT_EQ(name.find(L".old"), std::wstring::npos) << "a kept executable stayed after the next install: " << narrow(name);
    }
}

// While the window installs, a logoff or shutdown is refused; afterwards it is not.
TEST_F(Interrupted, WindowHoldsOffTheEndOfTheSessionWhileItInstalls) {
    std::wstring name = L"yuxa-hold-steps-" + std::to_wstring(GetCurrentProcessId());
    HANDLE steps = CreateSemaphoreW(nullptr, 0, 1000, name.c_str());
    auto e = env();
    e.push_back({L"YUXA_INSTALL_STEPS", name});
    child setup = start(steppedSetup(), {}, e);
    auto end = scopeExit([&] {
        ReleaseSemaphore(steps, 100, nullptr);
        if (setup.process.hProcess) finish(setup, 10000);
        CloseHandle(steps);
    });
    HWND window = waitForWindow(setup.process.dwProcessId, L"YUXASetupWnd");
    ASSERT_NE(window, nullptr);
    auto endSession = [&] {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer))
            return DWORD_PTR(2);
        return answer;
    };
    EXPECT_EQ(endSession(), TRUE) << "refused before the install";
    ASSERT_TRUE(clickControl(GetDlgItem(window, runAfterId)));
    ASSERT_TRUE(clickControl(GetDlgItem(window, installId)));
    ReleaseSemaphore(steps, 1, nullptr);  // the install starts, reports 5 and waits
    ASSERT_TRUE(waitUntil([&] { return SendMessageW(GetDlgItem(window, progressId), PBM_GETPOS, 0, 0) == 5; }));
    EXPECT_EQ(endSession(), FALSE) << "a logoff would end the install half-way";

    ReleaseSemaphore(steps, 100, nullptr);
    messageBox done = waitForMessageBox(setup.process.dwProcessId, 30000);
    ASSERT_NE(done.window, nullptr) << "the install did not finish";
    EXPECT_EQ(endSession(), TRUE) << "still refused after the install";
    ASSERT_TRUE(pressButton(done.window, IDYES));
    EXPECT_EQ(finish(setup, 30000).exitCode, 0u);
    expectCompleteInstall();
}

}  // namespace

// Waiting for another setup, and the words a user meets: the real executables, driven from
// outside while the test itself holds the setup lock as another setup would; the status line
// of a long failure; and the program's own texts, checked in one table.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "driver.h"
#include "files.h"
#include "layout.h"
#include "paths.h"
#include "setup-run.h"
#include "stepped.h"
#include "steps.h"
#include "texts.h"
#include "ui.h"

namespace {

const wchar_t* const setupClass = L"YUXASetupWnd";
const std::wstring waitingText = L"正在等待另一个 YUXA 安装或卸载程序结束…";
const std::wstring uninstallBusyText =
    L"另一个 YUXA 安装或卸载程序正在运行，要等它结束才能卸载。\n\n等它结束后点「重试」继续卸载，或点「取消」不卸载。";
const std::wstring confirmText = L"确定要卸载 YUXA 客户端 吗？\n\n桌面和开始菜单的快捷方式会被删除。\n"
                                 L"你的配置与登录信息保留在 %LOCALAPPDATA%\\YUXA，需要的话可以手动删除。";

std::wstring uninstallerBuildExe() { return packagePath(L"yuxa-uninstall.exe"); }

// Another setup of this user, as far as the lock goes: the test thread owns the mutex.
class heldLock {
public:
    // The user's lock by default; the session's Local\YUXA-setup as an earlier version holds it.
    explicit heldLock(HANDLE toHold = openSetupMutex()) {
        mutex = toHold;
        held = mutex != nullptr && WaitForSingleObject(mutex, 10000) == WAIT_OBJECT_0;
    }
    ~heldLock() {
        release();
        if (mutex) CloseHandle(mutex);
    }
    heldLock(const heldLock&) = delete;
    heldLock& operator=(const heldLock&) = delete;
    void release() {
        if (held) ReleaseMutex(mutex);
        held = false;
    }
    bool held = false;

private:
    HANDLE mutex = nullptr;
};

class Waits : public ProfileTest {
protected:
    child setup;
    HWND window = nullptr;
    HANDLE steps = nullptr;

    void TearDown() override {
        if (steps) ReleaseSemaphore(steps, 50, nullptr);
        if (setup.process.hProcess) finish(setup, 0);
        if (steps) CloseHandle(steps);
        ProfileTest::TearDown();
    }
    DWORD pid() const { return setup.process.dwProcessId; }
    // The stepped setup, whose install waits for the test before it starts and after each report.
    void openStepped() {
        std::wstring name = L"yuxa-wait-steps-" + std::to_wstring(GetCurrentProcessId());
        steps = CreateSemaphoreW(nullptr, 0, 100, name.c_str());
        ASSERT_NE(steps, nullptr);
        auto stepsEnv = env();
        stepsEnv.push_back({L"YUXA_INSTALL_STEPS", name});
        setup = start(packagePath(L"yuxa-setup-stepped.exe"), {}, stepsEnv);
        window = waitForWindow(pid(), setupClass);
        ASSERT_NE(window, nullptr) << "no setup window";
    }
    void step(LONG count = 1) { ReleaseSemaphore(steps, count, nullptr); }
    // The setup's window, with "开始安装" pressed: the real setup's, or the stepped build's
    // running as the setup does (with the waits it only needs to run out shortened).
    void openAndInstall(bool shortWaits = false) {
        auto e = env();
        if (shortWaits) e.push_back({L"YUXA_SHORT_WAITS", L"1"});
        setup = start(shortWaits ? packagePath(L"yuxa-setup-stepped.exe") : setupExe(), {}, e);
        window = waitForWindow(pid(), setupClass);
        ASSERT_NE(window, nullptr) << "no setup window";
        ASSERT_TRUE(clickControl(control(installId)));
    }
    HWND control(int id) const { return GetDlgItem(window, id); }
    std::wstring status() const { return controlText(control(statusId)); }
    LRESULT barPosition() const { return SendMessageW(control(progressId), PBM_GETPOS, 0, 0); }
    bool enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }
    void expectNothingInstalled() {
        EXPECT_FALSE(exists(folder)) << "the install folder was made";
        EXPECT_FALSE(registrationExists());
        EXPECT_FALSE(exists(desktopLink));
    }
    // A window left during a wait ends the setup at once, with exit code 0.
    void expectEndsAtOnce() {
        DWORD started = GetTickCount();
        finished f = finish(setup, 10000);
        EXPECT_FALSE(f.timedOut) << "the setup waits on";
        EXPECT_LT(GetTickCount() - started, 5000u) << "the setup did not end at once";
        EXPECT_EQ(f.exitCode, 0u);
    }
    void expectInstalled() {
        EXPECT_TRUE(exists(clientExe));
        EXPECT_TRUE(exists(uninstallerExe));
        EXPECT_TRUE(registrationExists());
        EXPECT_TRUE(exists(desktopLink));
    }
};

// ---- the window --------------------------------------------------------------------------

// While another setup holds the lock, the window says so at once, and Cancel, Esc and the
// close box end the setup at once without installing anything, also once the lock is free.
struct leaveCase {
    const char* name;
    void (*leave)(HWND window);
    bool byKey = false;
};

void PrintTo(const leaveCase& c, std::ostream* out) { *out << c.name; }

const leaveCase leaveCases[] = {
    {"Cancel", [](HWND window) { EXPECT_TRUE(clickControl(GetDlgItem(window, cancelId))) << "取消 is not usable"; }},
    {"CloseBox",
     [](HWND window) {
         DWORD_PTR answer;
         SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
     }},
    {"Esc",
     [](HWND window) {
         ASSERT_TRUE(bringToForeground(window));
         pressKey(VK_ESCAPE);
     },
     true},
};

class LeavingTheWait : public Waits, public ::testing::WithParamInterface<leaveCase> {};

TEST_P(LeavingTheWait, EndsTheSetupAndInstallsNothing) {
    if (GetParam().byKey) SKIP_WITHOUT_DESKTOP();
    heldLock other;
    ASSERT_TRUE(other.held);
    openAndInstall();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil([&] { return status() == waitingText; }, 3000)) << narrow(status());
    EXPECT_TRUE(waitUntil([&] { return enabled(cancelId); }, 3000)) << "取消 stays grey during the wait";
    EXPECT_FALSE(enabled(installId));

    GetParam().leave(window);
    expectEndsAtOnce();
    other.release();
    expectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(, LeavingTheWait, ::testing::ValuesIn(leaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the other setup ends, the install goes on, and from then on the window cannot be left
// halfway: Cancel is grey again and the close box does nothing. The other setup may be of this
// version (the user's lock) or of an earlier one, which takes only the session's lock.
struct otherSetup {
    const char* name;
    HANDLE (*lock)();
};

void PrintTo(const otherSetup& c, std::ostream* out) { *out << c.name; }

const otherSetup otherSetups[] = {
    {"ThisVersion", [] { return openSetupMutex(); }},
    {"AnEarlierVersion", [] { return CreateMutexW(nullptr, FALSE, widen(sessionLockName).c_str()); }},
};

class InstallGoesOn : public Waits, public ::testing::WithParamInterface<otherSetup> {};

TEST_P(InstallGoesOn, OnceTheOtherSetupEnds) {
    heldLock other(GetParam().lock());
    ASSERT_TRUE(other.held);
    openStepped();
    ASSERT_TRUE(clickControl(control(runAfterId)));
    ASSERT_TRUE(clickControl(control(installId)));
    step();  // the install starts and meets the lock
    ASSERT_TRUE(waitUntil([&] { return status() == waitingText && enabled(cancelId); }, 5000)) << narrow(status());

    other.release();
    EXPECT_TRUE(waitUntil([&] { return barPosition() == 5 && status() == L"创建安装目录…"; }, 5000)) << narrow(status());
    EXPECT_TRUE(waitUntil([&] { return !enabled(cancelId); }, 3000)) << "取消 is still usable during the install";
    EXPECT_FALSE(enabled(installId));
    EXPECT_FALSE(clickControl(control(cancelId)));
    DWORD_PTR answer;
    SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(cancelId, BN_CLICKED), 0, SMTO_ABORTIFHUNG, 5000, &answer);
    EXPECT_TRUE(IsWindow(window)) << "the window closed during the install";

    step(10);
    messageBox done = waitForMessageBox(pid(), 30000);
    ASSERT_NE(done.window, nullptr) << "no completion box";
    EXPECT_EQ(done.text.rfind(L"安装完成。", 0), 0u) << narrow(done.text);
    ASSERT_TRUE(pressButton(done.window, IDYES));
    finished f = finish(setup, 30000);
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
    expectInstalled();
}

INSTANTIATE_TEST_SUITE_P(, InstallGoesOn, ::testing::ValuesIn(otherSetups),
                         [](const auto& info) { return std::string(info.param.name); });

// The other setup ends just as the user cancels: the worker has the lock, and the window is
// gone. The install must not start then. Here the window is made in-process, so that a worker
// that went on anyway would be seen installing after the window had closed.
TEST_F(Waits, LockGrantedAsTheUserCancelsInstallsNothing) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    auto restore = scopeExit([] {
        SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
        installing = false;  // the window went while the worker waited
        busyWaiting = {};    // its cancelled wait is not the next test's
    });
    WNDCLASSEXW wndClassExW{};
    wndClassExW.cbSize = sizeof wndClassExW;
    wndClassExW.lpfnWndProc = wndProc;
    wndClassExW.hInstance = GetModuleHandleW(nullptr);
    wndClassExW.lpszClassName = L"YUXASetupWndWaitTest";
    RegisterClassExW(&wndClassExW);
    heldLock other;
    ASSERT_TRUE(other.held);
    window = CreateWindowExW(0, L"YUXASetupWndWaitTest", L"YUXA 安装程序", WS_CAPTION | WS_SYSMENU, 0, 0, 480, 306,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    auto pumpUntil = [&](auto done) {
        return waitUntil([&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            return done();
        }, 10000);
    };
    boxWatch boxes;  // a box of this window would otherwise wait for an answer forever
    auto noBoxes = scopeExit([&] {
        for (const std::wstring& text : boxes.answered()) ADD_FAILURE() << "a box was left open: " << narrow(text);
    });
    // The worker stops once the lock is its own, before it asks whether to go on, until the
    // window has closed: the user's cancel arrives just then, every time.
    static HANDLE granted, closed;
    granted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    afterLockTaken = [] {
        SetEvent(granted);
        WaitForSingleObject(closed, 20000);
    };
    auto unhook = scopeExit([] {
        afterLockTaken = noStep;
        SetEvent(closed);
    });
    SendMessageW(window, WM_COMMAND, installId, 0);
    ASSERT_TRUE(pumpUntil([&] { return status() == waitingText && enabled(cancelId); })) << narrow(status());

    other.release();
    ASSERT_TRUE(pumpUntil([&] { return WaitForSingleObject(granted, 0) == WAIT_OBJECT_0; })) << "the worker never got the lock";
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window)) << "the window stayed";
    SetEvent(closed);
    // The worker gives the lock back once it is done, installing or not.
    HANDLE mutex = openSetupMutex();
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0; })) << "the worker kept the lock";
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    if (IsWindow(window)) DestroyWindow(window);
    expectNothingInstalled();
}

// A wait that runs out ends as a failed install, as the silent install fails; the window is
// ready for a retry and can be closed.
TEST_F(Waits, WaitThatRunsOutEndsAsAFailure) {
    heldLock other;
    ASSERT_TRUE(other.held);
    openAndInstall(true);
    if (HasFatalFailure()) return;
    DWORD started = GetTickCount();
    ASSERT_TRUE(waitUntil([&] { return status() == waitingText; }, 3000)) << narrow(status());
    messageBox box = waitForMessageBox(pid(), shortLockWaitMs + 30000);
    ASSERT_NE(box.window, nullptr) << "no failure box";
    EXPECT_GE(GetTickCount() - started, shortLockWaitMs - 1000) << "the wait was cut short";
    const std::wstring cause = L"安装失败：" + widen(setupBusyText);
    EXPECT_EQ(box.caption, L"YUXA 客户端");
    EXPECT_EQ(box.text, L"安装没有完成。\n\n" + cause);
    EXPECT_EQ(status(), cause);
    EXPECT_TRUE(enabled(installId) && enabled(cancelId));
    ASSERT_TRUE(pressButton(box.window, IDOK));
    expectNothingInstalled();
    ASSERT_TRUE(waitUntil([&] { return waitForWindow(pid(), L"#32770", 0) == nullptr; }));
    ASSERT_TRUE(clickControl(control(cancelId)));
    EXPECT_EQ(finish(setup, 10000).exitCode, 0u);
}

// A cause longer than the status line ends in "…" on one line (it never wraps into a second
// line cut to the top of its glyphs); the line keeps the whole cause, and so does the box.
TEST_F(Waits, LongFailureFitsTheStatusLine) {
    useLocal(local + L"\\" + std::wstring(60, L'长'));
    ASSERT_TRUE(CreateDirectoryW((local + L"\\Programs").c_str(), nullptr));
    ASSERT_TRUE(writeFile(folder, "a file where the install folder must go"));
    openAndInstall();
    if (HasFatalFailure()) return;
    messageBox box = waitForMessageBox(pid(), 30000);
    ASSERT_NE(box.window, nullptr) << "no failure box";
    const std::wstring cause = L"安装失败：无法创建 " + folder + L"：mkdir " + folder + L": " +
                               englishErrorText(ERROR_ALREADY_EXISTS);
    EXPECT_EQ(status(), cause) << "the status line lost part of the cause";
    EXPECT_EQ(box.text, L"安装没有完成。\n\n" + cause);

    // The text as the control draws it, with a font made like the window's.
    HWND line = control(statusId);
    RECT place{};
    GetClientRect(line, &place);
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, 0, L"Microsoft YaHei UI");
    HGDIOBJ old = SelectObject(dc, font);
    RECT oneLine = place, wrapped = place;
    DrawTextW(dc, cause.c_str(), -1, &oneLine, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    DrawTextW(dc, cause.c_str(), -1, &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    ASSERT_GT(oneLine.right - oneLine.left, place.right - place.left) << "the cause is no longer than the line";
    LONG style = GetWindowLongW(line, GWL_STYLE);
    bool ellipsis = (style & SS_ELLIPSISMASK) != 0 && (style & SS_TYPEMASK) != SS_SIMPLE;
    bool fits = wrapped.bottom - wrapped.top <= place.bottom - place.top;
    EXPECT_TRUE(ellipsis || fits) << "a line of " << (wrapped.bottom - wrapped.top) << " pixels in a control of "
                                  << (place.bottom - place.top) << ", style " << std::hex << style;
    ASSERT_TRUE(pressButton(box.window, IDOK));
    ASSERT_TRUE(waitUntil([&] { return waitForWindow(pid(), L"#32770", 0) == nullptr; }));
    EXPECT_TRUE(closeAndWait(window));
    finish(setup, 10000);
}

// ---- a file held by a scanner ----------------------------------------------------------------

// A reinstall meets a file that a scanner holds: the window says at once that it waits for that
// file, with the bar where the install is. Cancel and the close box end the setup at once and
// leave everything as it was: waiting for the client, the first file a reinstall replaces,
// nothing has changed yet; waiting for the uninstaller, the earlier client that the new one had
// replaced is put back. Once the scanner lets go, the install goes on.
TEST_F(Waits, FileHeldByAScannerIsWaitedFor) {
    const struct {
        const char* name;
        bool uninstaller;        // the held file; else the client
        const leaveCase* leave;  // how the window is left; null: the scanner lets go
    } cases[] = {
        {"the client, Cancel", false, &leaveCases[0]},
        {"the client, the close box", false, &leaveCases[1]},
        {"the client, let go", false, nullptr},
        {"the uninstaller, Cancel", true, &leaveCases[0]},
        {"the uninstaller, let go", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        const std::wstring held = c.uninstaller ? uninstallerExe : clientExe;
        ASSERT_TRUE(writeFile(held, "the older one"));
        const auto values = registrationValues();
        ASSERT_TRUE(writeFile(clientExe, c.uninstaller ? "an earlier client" : "the older one"));
        heldFile scanner(held);
        ASSERT_TRUE(scanner.held());
        setup = start(setupExe(), {}, env());
        messageBox question = waitForMessageBox(pid());
        ASSERT_NE(question.window, nullptr) << "no reinstall question";
        ASSERT_TRUE(pressButton(question.window, IDYES));
        window = waitForWindow(pid(), setupClass);
        ASSERT_NE(window, nullptr) << "no setup window";
        ASSERT_TRUE(clickControl(control(runAfterId)));
        ASSERT_TRUE(clickControl(control(installId)));
        const std::wstring waiting = L"正在等待其他程序释放 " + held.substr(held.find_last_of(L'\\') + 1) + L"…";
        ASSERT_TRUE(waitUntil([&] { return status() == waiting; }, 10000)) << narrow(status());
        EXPECT_EQ(barPosition(), c.uninstaller ? 70 : 20);
        EXPECT_TRUE(waitUntil([&] { return enabled(cancelId); }, 2000)) << "取消 is not usable";
        EXPECT_FALSE(enabled(installId));

        if (c.leave) {
            c.leave->leave(window);
            expectEndsAtOnce();
            scanner.release();
            EXPECT_EQ(readFile(held), "the older one");
            EXPECT_EQ(readFile(clientExe), c.uninstaller ? "an earlier client" : "the older one");
            EXPECT_FALSE(exists(held + L".tmp"));
            EXPECT_TRUE(registrationValues() == values) << "the registration changed";
            continue;
        }
        scanner.release();
        EXPECT_TRUE(waitUntil([&] { return status() != waiting; }, 5000)) << "the window still says it waits";
        messageBox done = nextBoxAfter(pid(), question.window);
        ASSERT_NE(done.window, nullptr) << "no completion box";
        EXPECT_EQ(done.text.rfind(L"安装完成。", 0), 0u) << narrow(done.text);
        ASSERT_TRUE(pressButton(done.window, IDYES));
        EXPECT_EQ(finish(setup, 30000).exitCode, 0u);
        expectInstalled();
        EXPECT_TRUE(readFile(held) != "the older one") << "the held file was not replaced";
    }
}

// Cancel during a first install's wait takes back what the run made; where the registration
// cannot be put back (the stepped setup fails the registration's seventh write: the first of
// the take-back's own registration), the window says so instead of closing, and can be closed.
// The held file is an uninstaller that an older install left, unregistered.
TEST_F(Waits, CancelledFirstInstallThatCannotPutTheRegistrationBackSaysSo) {
    ASSERT_TRUE(CreateDirectoryW((local + L"\\Programs").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(writeFile(uninstallerExe, "an older uninstaller"));
    heldFile scanner(uninstallerExe);
    ASSERT_TRUE(scanner.held());
    setup = start(packagePath(L"yuxa-setup-stepped.exe"), {}, [&] {
        auto e = env();
        e.push_back({L"YUXA_FAIL_REGISTRY_WRITE", L"7"});
        return e;
    }());
    window = waitForWindow(pid(), setupClass);
    ASSERT_NE(window, nullptr) << "no setup window";
    ASSERT_TRUE(clickControl(control(installId)));
    const std::wstring waiting = L"正在等待其他程序释放 " + widen(uninstallerName) + L"…";
    ASSERT_TRUE(waitUntil([&] { return status() == waiting && enabled(cancelId); }, 10000)) << narrow(status());
    ASSERT_TRUE(clickControl(control(cancelId)));
    messageBox box = waitForMessageBox(pid(), 20000);
    ASSERT_NE(box.window, nullptr) << "no failure box: the window " << (IsWindow(window) ? "stays busy" : "closed");
    EXPECT_EQ(box.text.rfind(L"安装没有完成。\n\n安装失败：安装已取消。\n\n另外，卸载信息没能恢复原样：写入注册表 UninstallString 失败：0x00000005。", 0),
              0u) << narrow(box.text);
    ASSERT_TRUE(pressButton(box.window, IDOK));
    ASSERT_TRUE(waitUntil([&] { return enabled(cancelId); }, 5000)) << "取消 stays grey";
    ASSERT_TRUE(clickControl(control(cancelId)));
    EXPECT_EQ(finish(setup, 10000).exitCode, 0u);
    scanner.release();
    EXPECT_EQ(readFile(uninstallerExe), "an older uninstaller");
    EXPECT_FALSE(exists(desktopLink));
}

// ---- the interactive uninstall -------------------------------------------------------------

// After the confirmation a held lock asks at once: Retry tries again (the same question while
// the other setup still runs), Cancel ends with exit code 1 and nothing changed. The uninstall
// chooses its folder once the lock is its own: an install that the other setup finished
// meanwhile, in another folder than LOCALAPPDATA now names, is the one removed.
TEST_F(Waits, UninstallAsksToRetryOrCancel) {
    const struct {
        const char* name;
        std::vector<int> answers;  // to the busy question, in turn; the lock is let go before the last
        bool releaseBeforeLast;
        DWORD exitCode;
        bool registeredDuringWait = false;  // and LOCALAPPDATA moved
    } flows[] = {
        {"Cancel", {IDCANCEL}, false, 1},
        {"Retry while busy, then Cancel", {IDRETRY, IDCANCEL}, false, 1},
        {"Retry once the other setup ended", {IDRETRY}, true, 0},
        {"Retry once the other setup ended, having registered its install", {IDRETRY}, true, 0, true},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        installSilently();
        const auto registration = registrationValues();
        auto uninstallEnv = env();
        if (flow.registeredDuringWait) {
            ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, registrationKey), 0);
            uninstallEnv = {{L"LOCALAPPDATA", local + L"\\moved"}};
        }
        heldLock other;
        ASSERT_TRUE(other.held);
        setup = start(setupExe(), {L"--uninstall"}, uninstallEnv);
        messageBox previous = waitForMessageBox(pid());
        ASSERT_EQ(previous.text, confirmText);
        ASSERT_TRUE(pressButton(previous.window, IDYES));
        for (size_t i = 0; i < flow.answers.size(); ++i) {
            DWORD asked = GetTickCount();
            messageBox busy = nextBoxAfter(pid(), previous.window);
            ASSERT_NE(busy.window, nullptr) << "no question about the other setup";
            EXPECT_LT(GetTickCount() - asked, 5000u) << "the question did not come at once";
            EXPECT_EQ(busy.caption, L"卸载 YUXA 客户端");
            EXPECT_EQ(busy.text, uninstallBusyText);
            EXPECT_NE(GetDlgItem(busy.window, IDRETRY), nullptr);
            EXPECT_NE(GetDlgItem(busy.window, IDCANCEL), nullptr);
            if (flow.releaseBeforeLast && i + 1 == flow.answers.size()) {
                // The other setup ends, its install registered.
                if (flow.registeredDuringWait) {
                    for (const auto& [name, value] : registration)
                        RegSetKeyValueW(HKEY_CURRENT_USER, registrationKey, name.c_str(), value.first,
                                        value.second.data(), DWORD(value.second.size()));
                }
                other.release();
            }
            ASSERT_TRUE(pressButton(busy.window, flow.answers[i]));
            previous = busy;
        }
        if (flow.exitCode == 0) {
            messageBox done = nextBoxAfter(pid(), previous.window);
            EXPECT_EQ(done.caption, L"YUXA 客户端");
            EXPECT_EQ(done.text, L"YUXA 客户端 已卸载。");
            pressButton(done.window, IDOK);
        }
        finished f = finish(setup, 10000);
        EXPECT_FALSE(f.timedOut);
        EXPECT_EQ(f.exitCode, flow.exitCode);
        if (flow.exitCode == 0) {
            EXPECT_FALSE(exists(folder));
            EXPECT_FALSE(registrationExists());
        } else {
            EXPECT_EQ(waitForWindow(pid(), L"#32770", 0), nullptr);
            expectInstalled();
        }
        other.release();
    }
}

// The installed uninstaller, double-clicked in the install folder, uninstalls: its
// confirmation first, as with --uninstall.
TEST_F(Waits, UninstallerOpenedWithoutFlagsUninstalls) {
    const struct { const char* name; int answer; } cases[] = {{"No", IDNO}, {"Yes", IDYES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installSilently();
        setup = start(uninstallerExe, {}, env(), folder);
        messageBox confirm = waitForMessageBox(pid());
        ASSERT_NE(confirm.window, nullptr) << "no confirmation";
        EXPECT_EQ(confirm.caption, L"卸载 YUXA 客户端");
        EXPECT_EQ(confirm.text, confirmText);
        ASSERT_TRUE(pressButton(confirm.window, c.answer));
        if (c.answer == IDYES) {
            messageBox done = nextBoxAfter(pid(), confirm.window);
            EXPECT_EQ(done.text, L"YUXA 客户端 已卸载。");
            pressButton(done.window, IDOK);
        }
        finished f = finish(setup, 20000);
        EXPECT_FALSE(f.timedOut);
        EXPECT_EQ(f.exitCode, 0u);
        if (c.answer == IDNO) {
            expectInstalled();
            EXPECT_TRUE(readFile(uninstallerExe) == readFile(uninstallerBuildExe()));
        } else {
            EXPECT_FALSE(exists(folder));
            EXPECT_FALSE(registrationExists());
            EXPECT_FALSE(exists(desktopLink));
        }
    }
}

// ---- the texts -----------------------------------------------------------------------------

// The program's own words beyond the fixed ones: in Chinese, the cause in a sentence ending
// with "。", then what to do; a system's text may follow in brackets.
TEST(Texts, SayTheCauseThenWhatToDo) {
    const std::string root = joinPath({tempFolder(), "yuxa-texts"});
    (void)removeTree(root);
    ASSERT_TRUE(createFolder(root));
    const std::string target = joinPath({root, "YUXA.exe"});
    ASSERT_TRUE(writeImageOf(target, "x"));
    HANDLE held = CreateFileW(wstr(target), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const DWORD wait = std::exchange(busyFileWaitMs, 200);  // only the words count here
    result inUse = writeImageOf(target, "x");
    busyFileWaitMs = wait;
    CloseHandle(held);
    (void)removeTree(root);
    ASSERT_FALSE(inUse);

    // The words are the program's own (a copy of each here would only restate it); what is
    // checked is the shape a user can act on: the cause, then what to do.
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"another setup runs", setupBusyText},
        {"install folder not a full path", checkInstallRoot("Programs\\YUXA").message()},
        {"a file in use", inUse.message()},
        {"the uninstaller started to install", uninstallerOnlyText},
        {"the client runs before an install", closeClientBeforeInstall},
        {"the registration stays after the files", registrationStaysText},
        {"the client runs before an uninstall", closeClientBeforeUninstall},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        std::u32string text = codePoints(t.text);
        ASSERT_FALSE(text.empty());
        // Chinese first: no path or system text ahead of the words (the product's name may lead).
        bool chinese = text.front() >= U'\u3000' || t.text.rfind(productName, 0) == 0;
        EXPECT_TRUE(chinese) << "begins with " << t.text.substr(0, 4);
        // The words end with "。" or a question's answers; what follows in brackets is the system's.
        size_t bracket = text.rfind(U'（');
        std::u32string words = bracket != std::u32string::npos && text.back() == U'）' && bracket > 0 &&
                                       text[bracket - 1] == U'。'
                                   ? text.substr(0, bracket)
                                   : text;
        EXPECT_EQ(words.back(), U'。');
        EXPECT_GE(std::count(words.begin(), words.end(), U'。'), 2) << "the cause, then what to do";
    }
}

}  // namespace

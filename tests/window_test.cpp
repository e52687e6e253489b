// The setup window of the real yuxa-setup.exe, driven from outside the way UI automation
// does: find the window by class, read each control by id, click what a user could click,
// answer the boxes. yuxa-setup-stepped.exe is the same setup with an install that waits for
// the test before it starts and after each progress report.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>

#include "driver.h"

namespace {

const wchar_t* const setupClass = L"YUXASetupWnd";
const wchar_t* const clientClass = L"YUXASampleClient";
constexpr int locationId = 1001, progressId = 1002, statusId = 1003, runAfterId = 1004, installId = 1005,
              cancelId = 1006;

const std::wstring doneText =
    L"安装完成。\n\n桌面和开始菜单已经创建好快捷方式，随时可以打开。\n\n是否现在退出安装程序？";

std::wstring steppedSetupExe() { return winPath(STEPPED_SETUP); }

// Closes every sample client that an install started.
void closeClients() {
    while (HWND client = waitForWindow(0, clientClass, 0)) {
        if (!closeAndWait(client)) break;
    }
}

// The sample client is shared as well, and closed before and after every test.
class SetupWindow : public ProfileTest {
protected:
    child setup;
    HWND window = nullptr;

    void TearDown() override {
        if (setup.process.hProcess) finish(setup, 0);
        ProfileTest::TearDown();
    }
    void cleanShared() override {
        closeClients();
        ProfileTest::cleanShared();
    }

    // Starts the setup with no flags and waits for its window.
    void open(const std::wstring& exe = setupExe(), std::vector<envChange> env = {}) {
        env.push_back({L"LOCALAPPDATA", local});
        setup = start(exe, {}, env);
        ASSERT_NE(setup.process.hProcess, nullptr);
        window = waitForWindow(setup.process.dwProcessId, setupClass);
        ASSERT_NE(window, nullptr) << "no setup window";
    }
    HWND control(int id) const { return GetDlgItem(window, id); }
    std::wstring status() const { return controlText(control(statusId)); }
    LRESULT barPosition() const { return SendMessageW(control(progressId), PBM_GETPOS, 0, 0); }
    bool buttonsEnabled() const { return IsWindowEnabled(control(installId)) && IsWindowEnabled(control(cancelId)); }
    bool buttonsDisabled() const { return !IsWindowEnabled(control(installId)) && !IsWindowEnabled(control(cancelId)); }
    messageBox nextBox() const { return waitForMessageBox(setup.process.dwProcessId, 30000); }
    finished ended() { return finish(setup, 30000); }
};

// The outer rectangle is centred on the primary screen; the test scripts run it on the
// screens below.
TEST_F(SetupWindow, OpensCentredWithItsControls) {
    open();
    const struct { int width, height, x, y; } screens[] = {{1366, 768, 443, 231}, {1920, 1080, 720, 387}};
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    auto screen = std::find_if(std::begin(screens), std::end(screens),
                               [&](const auto& s) { return s.width == width && s.height == height; });
    ASSERT_NE(screen, std::end(screens)) << "unexpected screen " << width << "x" << height;
    if (const wchar_t* asked = _wgetenv(L"YUXA_SCREEN")) {  // the screen a test script started
        EXPECT_EQ(std::to_wstring(width) + L"x" + std::to_wstring(height), asked);
    }
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, screen->x);
    EXPECT_EQ(r.top, screen->y);
    EXPECT_EQ(r.right - r.left, 480);
    EXPECT_EQ(r.bottom - r.top, 306);
    EXPECT_EQ(windowText(window), L"YUXA 安装程序");
    LONG windowStyle = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(windowStyle & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX),
              LONG(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) << std::hex << windowStyle;
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HCURSOR), 0) << "the class has no cursor of its own";

    const struct {
        const wchar_t* className;
        std::wstring text;
        LONG style;  // as read back
        RECT place;
        int id;
    } controls[] = {
        {L"Static", L"YUXA 客户端", 0x50000000, {24, 20, 444, 50}, 0},
        {L"Static", L"一键接入 · 安装完成后即可使用", 0x50000000, {24, 52, 444, 74}, 0},
        {L"Static", L"安装位置", 0x50000000, {24, 92, 444, 112}, 0},
        // Created with WS_BORDER (0x50800880), which an edit control takes out of its style
        // as it draws the border itself.
        {L"Edit", folder, 0x50000880, {24, 114, 454, 140}, locationId},
        {L"msctls_progress32", L"", 0x50000000, {24, 158, 454, 176}, progressId},
        {L"Static", L"准备就绪，点「开始安装」", 0x50000000, {24, 182, 454, 202}, statusId},
        {L"Button", L"安装完成后立即运行", 0x50000003, {24, 210, 224, 234}, runAfterId},
        {L"Button", L"开始安装", 0x50010001, {244, 242, 344, 274}, installId},
        {L"Button", L"取消", 0x50010000, {354, 242, 454, 274}, cancelId},
    };
    // Children come in the order they were created.
    HWND c = GetWindow(window, GW_CHILD);
    for (const auto& want : controls) {
        ASSERT_NE(c, nullptr) << "missing " << narrow(want.text);
        EXPECT_EQ(_wcsicmp(className(c).c_str(), want.className), 0) << narrow(className(c));
        EXPECT_EQ(controlText(c), want.text);
        EXPECT_EQ(GetWindowLongW(c, GWL_STYLE), want.style) << narrow(want.text);
        RECT place = placeInParent(c);
        EXPECT_TRUE(EqualRect(&place, &want.place)) << narrow(want.text) << ": " << place.left << "," << place.top << ","
                                                    << place.right << "," << place.bottom;
        EXPECT_EQ(GetDlgCtrlID(c), want.id) << narrow(want.text);
        c = GetWindow(c, GW_HWNDNEXT);
    }
    EXPECT_EQ(c, nullptr) << "more than nine controls";

    EXPECT_EQ(SendMessageW(control(runAfterId), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(barPosition(), 0);
    EXPECT_FALSE(exists(folder)) << "nothing is installed before the click";

    ASSERT_TRUE(clickControl(control(cancelId)));
    finished f = ended();
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
}

TEST_F(SetupWindow, InstallWithTheBoxCheckedStartsTheClientAndCloses) {
    open();
    ASSERT_TRUE(clickControl(control(installId)));
    finished f = ended();
    ASSERT_FALSE(f.timedOut) << "the window did not close (a box in the way?)";
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_TRUE(exists(clientExe));
    HWND client = waitForWindow(0, clientClass);
    ASSERT_NE(client, nullptr) << "the client did not start";
    EXPECT_EQ(windowText(client), L"YUXA 客户端");
    EXPECT_TRUE(closeAndWait(client));
}

TEST_F(SetupWindow, InstallWithTheBoxClearedAsksAndNoKeepsTheWindowForAReinstall) {
    open();
    ASSERT_TRUE(clickControl(control(runAfterId)));
    ASSERT_EQ(SendMessageW(control(runAfterId), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    ASSERT_TRUE(clickControl(control(installId)));

    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr) << "no completion box";
    EXPECT_EQ(box.caption, L"YUXA 客户端");
    EXPECT_EQ(box.text, doneText);
    ASSERT_TRUE(pressButton(box.window, IDNO));

    ASSERT_TRUE(waitUntil([&] { return waitForWindow(setup.process.dwProcessId, L"#32770", 0) == nullptr; }));
    ASSERT_TRUE(IsWindow(window));
    EXPECT_EQ(controlText(control(installId)), L"重新安装");
    // Reports still queued when the outcome arrives reach the status line with the next tick.
    EXPECT_TRUE(waitUntil([&] { return status() == L"安装完成"; })) << narrow(status());
    EXPECT_EQ(barPosition(), 100);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(exists(clientExe));

    // "重新安装" runs the whole install again; Yes then ends the setup.
    ASSERT_TRUE(DeleteFileW(clientExe.c_str()));
    ASSERT_TRUE(clickControl(control(installId)));
    box = nextBox();
    ASSERT_NE(box.window, nullptr) << "no completion box after the reinstall";
    EXPECT_EQ(box.text, doneText);
    EXPECT_TRUE(exists(clientExe));
    ASSERT_TRUE(pressButton(box.window, IDYES));
    finished f = ended();
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_EQ(waitForWindow(0, clientClass, 0), nullptr) << "the client started with the box cleared";
}

TEST_F(SetupWindow, FailingInstallShowsItsCauseAndCanBeRetried) {
    ASSERT_TRUE(CreateDirectoryW((local + L"\\Programs").c_str(), nullptr));
    ASSERT_TRUE(writeFile(folder, "a file where the install folder must go"));
    open();
    ASSERT_TRUE(clickControl(control(installId)));

    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr) << "no failure box";
    std::wstring cause = L"安装失败：无法创建 " + folder + L"：mkdir " + folder + L": " +
                         englishErrorText(ERROR_ALREADY_EXISTS);
    EXPECT_EQ(box.caption, L"YUXA 客户端");
    EXPECT_EQ(box.text, L"安装没有完成。\n\n" + cause);
    EXPECT_EQ(status(), cause);
    EXPECT_EQ(barPosition(), 0);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(controlText(control(installId)), L"开始安装");
    ASSERT_TRUE(pressButton(box.window, IDOK));

    ASSERT_TRUE(DeleteFileW(folder.c_str()));
    ASSERT_TRUE(clickControl(control(installId)));
    finished f = ended();
    ASSERT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_TRUE(exists(clientExe));
}

TEST_F(SetupWindow, ReinstallQuestionComesBeforeAnyWindow) {
    const struct { int answer; bool window; } cases[] = {{IDNO, false}, {IDYES, true}};
    ASSERT_EQ(run(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", local}}).exitCode, 0u);
    for (const auto& c : cases) {
        setup = start(setupExe(), {}, {{L"LOCALAPPDATA", local}});
        DWORD pid = setup.process.dwProcessId;
        messageBox box = nextBox();
        ASSERT_NE(box.window, nullptr);
        EXPECT_EQ(box.caption, L"YUXA 安装程序");
        EXPECT_EQ(box.text, L"检测到 YUXA 客户端 已经安装。\n\n重新安装会覆盖程序文件（配置和登录信息不受影响）。\n是否继续？");
        EXPECT_EQ(waitForWindow(pid, setupClass, 0), nullptr);
        ASSERT_TRUE(pressButton(box.window, c.answer));
        if (!c.window) {
            bool windowSeen = false;
            while (WaitForSingleObject(setup.process.hProcess, 20) == WAIT_TIMEOUT)
                windowSeen = windowSeen || waitForWindow(pid, setupClass, 0) != nullptr;
            EXPECT_FALSE(windowSeen) << "a window came after No";
            EXPECT_EQ(ended().exitCode, 0u);
            EXPECT_TRUE(exists(clientExe)) << "No changed nothing";
            continue;
        }
        window = waitForWindow(pid, setupClass);
        ASSERT_NE(window, nullptr) << "no window after Yes";
        ASSERT_TRUE(clickControl(control(cancelId)));
        EXPECT_EQ(ended().exitCode, 0u);
    }
}

// ---- the stepped install -------------------------------------------------------------

class SteppedInstall : public SetupWindow {
protected:
    std::wstring stepsName;
    HANDLE steps = nullptr;

    void SetUp() override {
        SetupWindow::SetUp();
        stepsName = L"yuxa-install-steps-" + std::to_wstring(GetCurrentProcessId());
        steps = CreateSemaphoreW(nullptr, 0, 100, stepsName.c_str());
        ASSERT_NE(steps, nullptr);
        open(steppedSetupExe(), {{L"YUXA_INSTALL_STEPS", stepsName}});
    }
    void TearDown() override {
        ReleaseSemaphore(steps, 50, nullptr);
        SetupWindow::TearDown();
        CloseHandle(steps);
    }
    void step(LONG count = 1) { ReleaseSemaphore(steps, count, nullptr); }
};

TEST_F(SteppedInstall, BarAndStatusFollowEachReport) {
    ASSERT_TRUE(clickControl(control(installId)));
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_EQ(status(), L"准备就绪，点「开始安装」") << "the click resets nothing";
    const struct { LRESULT percent; const wchar_t* text; } reports[] = {
        {5, L"创建安装目录…"}, {20, L"正在解压主程序…"}, {70, L"正在写入卸载程序…"},
        {80, L"创建快捷方式…"}, {92, L"登记卸载信息…"}, {100, L"安装完成"},
    };
    for (const auto& r : reports) {
        step();
        EXPECT_TRUE(waitUntil([&] { return barPosition() == r.percent && status() == r.text; }))
            << r.percent << " " << narrow(r.text) << ": shows " << barPosition() << " " << narrow(status());
        EXPECT_TRUE(buttonsDisabled());
    }
    step();
    finished f = ended();
    ASSERT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
    HWND client = waitForWindow(0, clientClass);
    ASSERT_NE(client, nullptr) << "the client did not start";
    EXPECT_TRUE(closeAndWait(client));
}

// The close box and Cancel do nothing while the install runs and close the window after it.
TEST_F(SteppedInstall, CloseAndCancelWaitForTheInstall) {
    auto closeBox = [&] {
        DWORD_PTR answer;
        SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    };
    auto cancelCommand = [&] {
        DWORD_PTR answer;
        SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(cancelId, BN_CLICKED), 0, SMTO_ABORTIFHUNG, 5000, &answer);
    };
    ASSERT_TRUE(clickControl(control(runAfterId)));
    ASSERT_TRUE(clickControl(control(installId)));
    step(2);  // the start and the first report: the worker now waits after its second report
    ASSERT_TRUE(waitUntil([&] { return barPosition() == 20; }));

    closeBox();
    cancelCommand();
    EXPECT_FALSE(clickControl(control(cancelId))) << "Cancel is enabled during the install";
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(buttonsDisabled()) << "the install ended too early to tell";

    step(10);
    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr);
    ASSERT_TRUE(pressButton(box.window, IDNO));
    ASSERT_TRUE(waitUntil([&] { return waitForWindow(setup.process.dwProcessId, L"#32770", 0) == nullptr; }));
    ASSERT_TRUE(IsWindow(window));
    closeBox();
    finished f = ended();
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
}

TEST_F(SteppedInstall, CancelClosesTheWindowAfterTheInstall) {
    ASSERT_TRUE(clickControl(control(runAfterId)));
    ASSERT_TRUE(clickControl(control(installId)));
    step(10);
    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr);
    ASSERT_TRUE(pressButton(box.window, IDNO));
    ASSERT_TRUE(waitUntil([&] { return buttonsEnabled(); }));
    ASSERT_TRUE(clickControl(control(cancelId)));
    finished f = ended();
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
}

// The client disappears between the install and its start: a warning, then the window closes.
TEST_F(SteppedInstall, ClientThatCannotStartIsReportedAndTheWindowCloses) {
    ASSERT_TRUE(clickControl(control(installId)));
    step(6);
    ASSERT_TRUE(waitUntil([&] { return barPosition() == 100; }));
    ASSERT_TRUE(DeleteFileW(clientExe.c_str()));
    step();
    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr) << "no warning";
    EXPECT_EQ(box.caption, L"YUXA 客户端");
    EXPECT_EQ(box.text, L"启动失败：没有找到 " + clientExe);
    ASSERT_TRUE(pressButton(box.window, IDOK));
    finished f = ended();
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
}

// ---- screenshot ------------------------------------------------------------------------

// Run by tests/screenshot.sh, which takes the picture: the window as a user named 用户 first
// sees it. The test writes where the window is and holds it open until the script is done.
TEST(SetupWindowPicture, HoldsStillForTheScreenshot) {
    const wchar_t* dir = _wgetenv(L"YUXA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "run tests/screenshot.sh";
    std::wstring ready = std::wstring(dir) + L"\\window.txt", taken = std::wstring(dir) + L"\\taken";
    DeleteFileW(taken.c_str());
    // Nothing is installed there, so no reinstall question comes first.
    const std::wstring local = L"C:\\Users\\用户\\AppData\\Local";
    ASSERT_FALSE(exists(local + L"\\Programs\\YUXA\\YUXA.exe"));
    child c = start(setupExe(), {}, {{L"LOCALAPPDATA", local}});
    HWND window = waitForWindow(c.process.dwProcessId, setupClass);
    if (window == nullptr) {
        finish(c, 0);
        FAIL() << "no setup window";
    }
    Sleep(500);  // let every control paint
    RECT r{};
    GetWindowRect(window, &r);
    std::string geometry = std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                           std::to_string(r.left) + "+" + std::to_string(r.top) + "\n";
    EXPECT_TRUE(writeFile(ready, geometry));
    EXPECT_TRUE(waitUntil([&] { return exists(taken); }, 30000)) << "no screenshot taken";
    PostMessageW(window, WM_CLOSE, 0, 0);
    finished f = finish(c, 10000);
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
}

}  // namespace

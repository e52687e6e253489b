// The setup window of the real yuxa-setup.exe, driven from outside the way UI automation
// does: find the window by class, read each control by id, click what a user could click,
// type real keys, answer the boxes. yuxa-setup-stepped.exe is the same setup with an install
// that waits for the test before it starts and after each progress report.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <vector>

#include "driver.h"
#include "install_reports.h"
#include "ui.h"

namespace {

const wchar_t* const setupClass = L"YUXASetupWnd";
const wchar_t* const clientClass = L"YUXASampleClient";

const std::wstring doneText =
    L"安装完成。\n\n桌面和开始菜单已经创建好快捷方式，随时可以打开。\n\n是否现在退出安装程序？";

std::wstring steppedSetupExe() { return packagePath(L"yuxa-setup-stepped.exe"); }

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
        ASSERT_NE(setup.process.hProcess, nullptr) << "cannot start " << narrow(exe) << ": error " << setup.startError;
        window = waitForWindow(setup.process.dwProcessId, setupClass);
        ASSERT_NE(window, nullptr) << "no setup window";
    }
    HWND control(int id) const { return GetDlgItem(window, id); }
    std::wstring status() const { return controlText(control(statusId)); }
    LRESULT barPosition() const { return SendMessageW(control(progressId), PBM_GETPOS, 0, 0); }
    bool buttonsEnabled() const { return IsWindowEnabled(control(installId)) && IsWindowEnabled(control(cancelId)); }
    bool buttonsDisabled() const { return !IsWindowEnabled(control(installId)) && !IsWindowEnabled(control(cancelId)); }
    bool checked() const { return SendMessageW(control(runAfterId), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    messageBox nextBox() const { return waitForMessageBox(setup.process.dwProcessId, 30000); }
    bool noBox() const { return waitForWindow(setup.process.dwProcessId, L"#32770", 0) == nullptr; }
    finished ended() { return finish(setup, 30000); }

    // The id of the control with the keyboard focus; 0 when the focus is elsewhere.
    int focusId() const {
        HWND focus = threadState(window).hwndFocus;
        return focus != nullptr && GetParent(focus) == window ? GetDlgCtrlID(focus) : 0;
    }
    // Keys are handled in the order typed, and Tab moves the focus: once it has moved, every
    // key typed before it has been handled.
    bool keysHandled() {
        int before = focusId();
        pressKey(VK_TAB);
        return waitUntil([&] { return focusId() != before; }, 5000);
    }
};

// The outer rectangle is centred on the primary screen; the test scripts run it on the
// screens below.
TEST_F(SetupWindow, OpensCentredWithItsControls) {
    open();
    const struct { int width, height, x, y; } screens[] = {{1366, 768, 443, 231}, {1920, 1080, 720, 387}};
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    auto screen = std::find_if(std::begin(screens), std::end(screens),
                               [&](const auto& s) { return s.width == width && s.height == height; });
    if (const wchar_t* asked = _wgetenv(L"YUXA_SCREEN")) {  // the screen a test script started
        EXPECT_EQ(std::to_wstring(width) + L"x" + std::to_wstring(height), asked);
    }
    // A machine of another screen size (a Windows runner) is held to the same centring.
    const int x = screen != std::end(screens) ? screen->x : (width - 480) / 2;
    const int y = screen != std::end(screens) ? screen->y : (height - 306) / 2;
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, y);
    EXPECT_EQ(r.right - r.left, 480);
    EXPECT_EQ(r.bottom - r.top, 306);
    EXPECT_EQ(windowText(window), L"YUXA 安装程序");
    LONG windowStyle = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(windowStyle & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX),
              LONG(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) << std::hex << windowStyle;

    // What a user or an automation tool relies on: each control's kind, text, place and id, in
    // the tab order (the children's order) with the tab stops a keyboard user meets, the location
    // box read-only, the status line one line with an ellipsis, 开始安装 the default button.
    const struct {
        const wchar_t* className;
        std::wstring text;
        RECT place;
        int id;
        bool tabStop;
        LONG shows;  // style bits that change what the user sees or can do
    } controls[] = {
        {L"Static", L"YUXA 客户端", {24, 20, 444, 50}, 0, false, 0},
        {L"Static", L"一键接入 · 安装完成后即可使用", {24, 52, 444, 74}, 0, false, 0},
        {L"Static", L"安装位置", {24, 92, 444, 112}, 0, false, 0},
        {L"Edit", folder, {24, 114, 454, 140}, locationId, true, ES_READONLY},
        {L"msctls_progress32", L"", {24, 158, 454, 176}, progressId, false, 0},
        {L"Static", L"准备就绪，点「开始安装」", {24, 182, 454, 202}, statusId, false, SS_ENDELLIPSIS},
        {L"Button", L"安装完成后立即运行", {24, 210, 224, 234}, runAfterId, true, BS_AUTOCHECKBOX},
        {L"Button", L"开始安装", {244, 242, 344, 274}, installId, true, BS_DEFPUSHBUTTON},
        {L"Button", L"取消", {354, 242, 454, 274}, cancelId, true, BS_PUSHBUTTON},
    };
    // Children come in the order they were created.
    HWND c = GetWindow(window, GW_CHILD);
    for (const auto& want : controls) {
        ASSERT_NE(c, nullptr) << "missing " << narrow(want.text);
        EXPECT_EQ(_wcsicmp(className(c).c_str(), want.className), 0) << narrow(className(c));
        EXPECT_EQ(controlText(c), want.text);
        LONG style = GetWindowLongW(c, GWL_STYLE);
        EXPECT_TRUE(IsWindowVisible(c) && IsWindowEnabled(c)) << narrow(want.text);
        EXPECT_EQ((style & WS_TABSTOP) != 0, want.tabStop) << narrow(want.text);
        if (want.className == std::wstring(L"Button")) {
            EXPECT_EQ(style & BS_TYPEMASK, want.shows) << narrow(want.text);
        } else {
            EXPECT_EQ(style & want.shows, want.shows) << narrow(want.text);
        }
        RECT place = placeInParent(c);
        EXPECT_TRUE(EqualRect(&place, &want.place)) << narrow(want.text) << ": " << place.left << "," << place.top << ","
                                                    << place.right << "," << place.bottom;
        EXPECT_EQ(GetDlgCtrlID(c), want.id) << narrow(want.text);
        c = GetWindow(c, GW_HWNDNEXT);
    }
    EXPECT_EQ(c, nullptr) << "more than nine controls";

    // The pointer shows the system arrow over the empty part of the window, as over a button,
    // instead of keeping the I-beam it had over the location box. (Under Wine the class
    // cursor of another process's window cannot be read back, and cursor handles differ
    // between processes: the one shown is compared.)
    auto shownCursor = [] {
        CURSORINFO shown{};
        shown.cbSize = sizeof shown;
        GetCursorInfo(&shown);
        return shown.hCursor;
    };
    auto pointerAt = [&](POINT p) -> HCURSOR {
        ClientToScreen(window, &p);
        moveMouse(p);
        // The system has the pointer there, and the move comes before the Tab in the window's
        // input: once the focus has moved, the window has taken the move and set the cursor for
        // it (WM_SETCURSOR). The Tabs move the default button too, which is why this comes after
        // the table.
        if (!waitUntil([&] { return pointerIsAt(p); }, 5000) || !keysHandled()) return nullptr;
        return shownCursor();
    };
    if (std::string why = noDesktopReason(); why.empty()) {
        ASSERT_TRUE(bringToForeground(window));  // the cursor shown is the foreground thread's
        HCURSOR arrow = pointerAt({100, 222});  // the check box
        ASSERT_NE(pointerAt({100, 127}), nullptr) << "the window did not take the keys typed after a move";
        // The location box: the cursor the window sets there may reach the system a moment later.
        EXPECT_TRUE(waitUntil([&] { return shownCursor() != arrow; }, 5000)) << "the location box shows no I-beam";
        HCURSOR beam = shownCursor();
        ASSERT_TRUE(arrow != nullptr && beam != nullptr) << "the window did not take the keys typed after a move";
        ASSERT_NE(beam, arrow);
        ASSERT_NE(pointerAt({465, 100}), nullptr) << "the window did not take the keys typed after a move";
        EXPECT_TRUE(waitUntil([&] { return shownCursor() == arrow; }, 5000))
            << "the empty part, right of the location caption, shows " << (shownCursor() == beam ? "the I-beam" : "another cursor");
    } else {
        std::cout << "skipped case: the pointer over the window (needs a desktop session: " << why << ")\n";
    }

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

// A running client is closed only with the user's consent and never by force: Yes closes it
// and installs, No changes nothing, and one that stays makes the install fail and keeps it.
TEST_F(SetupWindow, RunningClientIsClosedOnlyWithConsent) {
    const struct { const char* name; int answer; bool ignoresClose; } cases[] = {
        {"Yes", IDYES, false},
        {"No", IDNO, false},
        {"Yes, but the client stays", IDYES, true},
    };
    const std::string testClient = readFile(packagePath(L"yuxa-test-client.exe")), newClient = readFile(packagePath(L"client-image.bin"));
    ASSERT_NE(testClient, newClient);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(setupExe(), {L"--silent", L"--no-run"}, {{L"LOCALAPPDATA", local}}).exitCode, 0u);
        runningClient client = startTestClient(packagePath(L"yuxa-test-client.exe"), clientExe, folder,
                                                 c.ignoresClose ? std::vector<std::wstring>{L"--ignore-close"}
                                                                : std::vector<std::wstring>{});
        if (client.window == nullptr) {
            ADD_FAILURE() << "the test client did not start";  // this case only; the others still run
            continue;
        }
        // The stepped build as the setup, with the wait for the client to close shortened.
        setup = start(steppedSetupExe(), {}, {{L"LOCALAPPDATA", local}, {L"YUXA_SHORT_WAITS", L"1"}});
        messageBox reinstall = nextBox();
        ASSERT_TRUE(pressButton(reinstall.window, IDYES));
        window = waitForWindow(setup.process.dwProcessId, setupClass);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(clickControl(control(runAfterId)));
        // Posted: the click's handler shows a modal box, so a sent click would not return.
        ASSERT_TRUE(PostMessageW(control(installId), BM_CLICK, 0, 0));

        messageBox question = nextBoxAfter(setup.process.dwProcessId, reinstall.window);
        ASSERT_NE(question.window, nullptr) << "no question about the running client";
        EXPECT_EQ(question.caption, L"YUXA 安装程序");
        EXPECT_EQ(question.text, L"YUXA 客户端 正在运行，安装前需要关闭它。\n\n"
                                 L"点「是」关闭 YUXA 客户端并继续安装，未保存的内容可能会丢失；点「否」不安装。");
        ASSERT_TRUE(pressButton(question.window, c.answer));
        if (c.answer == IDNO) {
            EXPECT_TRUE(waitUntil([&] { return noBox() && buttonsEnabled(); }));
            EXPECT_TRUE(IsWindow(client.window)) << "No closed the client";
            EXPECT_EQ(controlText(control(installId)), L"开始安装");
        } else {
            messageBox outcome = nextBoxAfter(setup.process.dwProcessId, question.window);
            ASSERT_NE(outcome.window, nullptr) << "no box after the install";
            if (c.ignoresClose) {
                std::wstring start = L"安装没有完成。\n\n安装失败：写入主程序失败：文件 " + clientExe +
                                     L" 正在被 YUXA 客户端 使用。请关闭 YUXA 客户端后重试。（";
                EXPECT_EQ(outcome.text.substr(0, start.size()), start) << narrow(outcome.text);
                EXPECT_TRUE(IsWindow(client.window)) << "the client was ended by force";
            } else {
                EXPECT_EQ(outcome.text, doneText);
                EXPECT_EQ(WaitForSingleObject(client.process, 0), WAIT_OBJECT_0) << "the client still runs";
            }
            pressButton(outcome.window, c.ignoresClose ? IDOK : IDYES);
        }
        bool replaced = c.answer == IDYES && !c.ignoresClose;
        EXPECT_TRUE(readFile(clientExe) == (replaced ? newClient : testClient));
        if (IsWindow(window)) closeAndWait(window);
        finish(setup, 10000);
        if (IsWindow(client.window) && !closeAndWait(client.window)) TerminateProcess(client.process, 0);  // the test's own stand-in
        WaitForSingleObject(client.process, 5000);
        CloseHandle(client.process);
    }
}

// Started from a Downloads folder that holds DLLs named like system libraries that this system
// would take from beside a program, the setup loads none of them through its window either:
// the controls, fonts and boxes, and the install the window runs. No planted library's code
// runs (it marks its load), and none of the modules the setup holds at its boxes lies there.
TEST_F(SetupWindow, IgnoresLibrariesPlantedBesideIt) {
    if (std::string why = plantedNamesNotPreferred(); !why.empty()) GTEST_SKIP() << why;
    const std::wstring downloads = local + L"\\Downloads", copy = downloads + L"\\yuxa-setup.exe";
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(setupExe().c_str(), copy.c_str(), FALSE));
    const std::vector<std::wstring> names = namesLoadedFromBesideAProgram(local);
    if (names.empty()) GTEST_SKIP() << "this system takes none of the names from beside a program";
    for (const std::wstring& name : names)
        ASSERT_TRUE(CopyFileW(packagePath(L"planted.dll").c_str(), (downloads + L"\\" + name + L".dll").c_str(), FALSE));

    open(copy);
    ASSERT_TRUE(clickControl(control(runAfterId)));
    ASSERT_TRUE(clickControl(control(installId)));
    messageBox done = nextBox();
    ASSERT_NE(done.window, nullptr) << "no completion box";
    for (const std::wstring& path : modulesIn(setup.process.dwProcessId, downloads)) ADD_FAILURE() << narrow(path) << " is loaded";
    ASSERT_TRUE(pressButton(done.window, IDYES));
    EXPECT_EQ(ended().exitCode, 0u);
    // Again, installed: the question comes first, in a box of its own.
    setup = start(copy, {}, {{L"LOCALAPPDATA", local}});
    messageBox question = nextBox();
    ASSERT_NE(question.window, nullptr) << "no reinstall question";
    for (const std::wstring& path : modulesIn(setup.process.dwProcessId, downloads)) ADD_FAILURE() << narrow(path) << " is loaded";
    ASSERT_TRUE(pressButton(question.window, IDNO));
    EXPECT_EQ(ended().exitCode, 0u);
    for (const std::wstring& name : names)
        EXPECT_FALSE(exists(downloads + L"\\" + name + L".dll.loaded")) << narrow(name) << ".dll was loaded";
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
    for (const auto& [percent, text] : installReports) {
        step();
        EXPECT_TRUE(waitUntil([&] { return barPosition() == percent && status() == widen(text); }))
            << percent << " " << text << ": shows " << barPosition() << " " << narrow(status());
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

// ---- the keyboard ----------------------------------------------------------------------

// Real keys, typed into the stepped setup, whose install waits for the test: after each key
// the focus, the check box and whether the install runs, or that the window has closed.
struct keyStep {
    WORD key;
    WORD modifier;  // held around the key, or 0
    int focus;      // the control with the focus afterwards; 0: the window has closed
    bool checked = true;
    bool installing = false;
};
struct keyCase {
    const char* name;
    std::vector<keyStep> steps;
    void (*before)(HWND window) = nullptr;  // done before the first key
};

// The pointer goes down on Cancel and up beside it: Cancel has the focus, and no click. Each
// part waits for the one before to have arrived: the button goes down once the system has the
// pointer on Cancel, and up once Cancel shows itself pushed and the pointer has left it.
void focusCancelWithThePointer(HWND window) {
    HWND cancel = GetDlgItem(window, cancelId);
    RECT r{};
    GetWindowRect(cancel, &r);
    auto pointerOn = [](POINT p) {
        moveMouse(p);
        EXPECT_TRUE(waitUntil([&] { return pointerIsAt(p); }, 5000)) << "the pointer did not reach " << p.x << "," << p.y;
    };
    pointerOn({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    mouseButton(true);
    EXPECT_TRUE(waitUntil([&] { return (SendMessageW(cancel, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }, 5000))
        << "Cancel did not go down under the pointer";
    pointerOn({(r.left + r.right) / 2, r.top - 40});
    mouseButton(false);
}

void PrintTo(const keyCase& c, std::ostream* out) { *out << c.name; }

const keyCase keyCases[] = {
    {"TabGoesRound", {{VK_TAB, 0, cancelId}, {VK_TAB, 0, locationId}, {VK_TAB, 0, runAfterId}, {VK_TAB, 0, installId}}},
    {"ShiftTabGoesRoundBack",
     {{VK_TAB, VK_SHIFT, runAfterId}, {VK_TAB, VK_SHIFT, locationId}, {VK_TAB, VK_SHIFT, cancelId},
      {VK_TAB, VK_SHIFT, installId}}},
    {"SpaceTogglesTheCheckBox",
     {{VK_TAB, VK_SHIFT, runAfterId}, {VK_SPACE, 0, runAfterId, false}, {VK_SPACE, 0, runAfterId, true}}},
    // The disabled buttons are skipped while the install runs.
    {"EnterOnTheInstallButtonInstalls",
     {{VK_RETURN, 0, locationId, true, true}, {VK_TAB, 0, runAfterId, true, true}, {VK_TAB, 0, locationId, true, true},
      {VK_TAB, VK_SHIFT, runAfterId, true, true}}},
    {"EnterOnTheLocationBoxInstalls",
     {{VK_TAB, 0, cancelId}, {VK_TAB, 0, locationId}, {VK_RETURN, 0, locationId, true, true}}},
    {"EnterOnTheCheckBoxInstalls", {{VK_TAB, VK_SHIFT, runAfterId}, {VK_RETURN, 0, runAfterId, true, true}}},
    {"EnterOnCancelCloses", {{VK_TAB, 0, cancelId}, {VK_RETURN, 0, 0}}},
    {"EnterOnCancelFocusedByThePointerCloses", {{VK_RETURN, 0, 0}}, focusCancelWithThePointer},
    {"EscCloses", {{VK_ESCAPE, 0, 0}}},
};

class SetupWindowKeys : public SteppedInstall, public ::testing::WithParamInterface<keyCase> {};

TEST_P(SetupWindowKeys, WorkAsInADialog) {
    SKIP_WITHOUT_DESKTOP();
    ASSERT_TRUE(bringToForeground(window));
    ASSERT_TRUE(waitUntil([&] { return focusId() == installId; })) << "the focus starts on " << focusId();
    if (GetParam().before) {
        GetParam().before(window);
        ASSERT_TRUE(waitUntil([&] { return focusId() == cancelId; })) << "the focus is on " << focusId();
    }
    for (const keyStep& k : GetParam().steps) {
        if (k.modifier) pressKey(k.key, {k.modifier});
        else pressKey(k.key);
        if (k.focus == 0) {
            finished f = ended();
            EXPECT_FALSE(f.timedOut) << "the window stays after key " << k.key;
            EXPECT_EQ(f.exitCode, 0u);
            return;
        }
        EXPECT_TRUE(waitUntil([&] {
            return focusId() == k.focus && checked() == k.checked && (k.installing ? buttonsDisabled() : buttonsEnabled());
        })) << "after key " << k.key << ": focus on " << focusId() << ", checked " << checked() << ", buttons "
            << (buttonsEnabled() ? "enabled" : buttonsDisabled() ? "disabled" : "mixed");
    }
}

INSTANTIATE_TEST_SUITE_P(, SetupWindowKeys, ::testing::ValuesIn(keyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The close box, Cancel, Esc and Alt+F4 do nothing while the install runs and close the window
// once it is over.
struct closeCase {
    const char* name;
    void (*close)(HWND window);
    bool byKey;
};

void PrintTo(const closeCase& c, std::ostream* out) { *out << c.name; }

const closeCase closeCases[] = {
    {"CloseBox",
     [](HWND window) {
         DWORD_PTR answer;
         SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
     },
     false},
    // The command a click on 取消 sends (Wine 8 would send it for a disabled button too).
    {"Cancel",
     [](HWND window) {
         DWORD_PTR answer;
         SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(cancelId, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(window, cancelId)), SMTO_ABORTIFHUNG, 5000, &answer);
     },
     false},
    {"Esc", [](HWND) { pressKey(VK_ESCAPE); }, true},
    {"AltF4", [](HWND) { pressKey(VK_F4, {VK_MENU}); }, true},
};

class ClosingTheWindow : public SteppedInstall, public ::testing::WithParamInterface<closeCase> {};

TEST_P(ClosingTheWindow, WaitsForTheInstall) {
    const closeCase& c = GetParam();
    if (c.byKey) SKIP_WITHOUT_DESKTOP();
    ASSERT_TRUE(clickControl(control(runAfterId)));
    ASSERT_TRUE(clickControl(control(installId)));
    step(2);  // the start and the first report: the worker now waits after its second report
    ASSERT_TRUE(waitUntil([&] { return barPosition() == 20; }));

    if (c.byKey) {
        ASSERT_TRUE(bringToForeground(window));
    }
    c.close(window);
    if (c.byKey) {
        ASSERT_TRUE(keysHandled());
    }
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(buttonsDisabled()) << "the install ended too early to tell";

    step(10);
    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr);
    ASSERT_TRUE(pressButton(box.window, IDNO));
    ASSERT_TRUE(waitUntil([&] { return noBox() && buttonsEnabled(); }));
    if (c.byKey) {
        ASSERT_TRUE(bringToForeground(window));
    }
    c.close(window);
    finished f = ended();
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(, ClosingTheWindow, ::testing::ValuesIn(closeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The outcome of the install arrives while a modal loop of the system runs instead of the
// setup's own (the user has the system menu open, or drags the window by its caption). That
// loop hands the message to the window procedure, and the outcome must be shown all the same:
// the completion box, or with the check box set the client, and the setup ends even though the
// window is destroyed inside that loop.
struct modalCase {
    const char* name;
    void (*enter)(HWND window);
    DWORD flag;  // the GUI_* flag of the window's thread while that loop runs
    void (*leave)(bool stillInLoop);
    bool runAfter;
};

void PrintTo(const modalCase& c, std::ostream* out) { *out << c.name; }

void dragByTheCaption(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    moveMouse({(r.left + r.right) / 2, r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2});
    mouseButton(true);
}

const modalCase modalCases[] = {
    {"SystemMenu", [](HWND) { pressKey(VK_SPACE, {VK_MENU}); }, GUI_INMENUMODE,
     [](bool stillInLoop) {
         if (stillInLoop) pressKey(VK_ESCAPE);
     },
     false},
    {"DragByTheCaption", dragByTheCaption, GUI_INMOVESIZE, [](bool) { mouseButton(false); }, false},
    {"DragByTheCaptionWithTheBoxChecked", dragByTheCaption, GUI_INMOVESIZE, [](bool) { mouseButton(false); }, true},
};

class OutcomeInAModalLoop : public SteppedInstall, public ::testing::WithParamInterface<modalCase> {};

TEST_P(OutcomeInAModalLoop, IsShown) {
    SKIP_WITHOUT_DESKTOP();
    const modalCase& c = GetParam();
    auto inLoop = [&] { return (threadState(window).flags & c.flag) != 0; };
    if (!c.runAfter) {
        ASSERT_TRUE(clickControl(control(runAfterId)));
    }
    ASSERT_TRUE(clickControl(control(installId)));
    step(6);  // the start and five reports: the worker now waits after its last report
    ASSERT_TRUE(waitUntil([&] { return barPosition() == 100; }));

    ASSERT_TRUE(bringToForeground(window));
    c.enter(window);
    if (!waitUntil(inLoop, 5000)) {
        c.leave(false);
        GTEST_SKIP() << "the system did not start its modal loop";
    }
    step();
    if (c.runAfter) {
        finished f = ended();
        c.leave(false);
        EXPECT_FALSE(f.timedOut) << "the setup did not end";
        EXPECT_EQ(f.exitCode, 0u);
        EXPECT_NE(waitForWindow(0, clientClass), nullptr) << "the client did not start";
        return;
    }
    messageBox box = nextBox();
    if (box.window == nullptr) c.leave(inLoop());
    ASSERT_NE(box.window, nullptr) << "the outcome was lost in the modal loop";
    EXPECT_EQ(box.text, doneText);
    ASSERT_TRUE(pressButton(box.window, IDNO));
    ASSERT_TRUE(waitUntil([&] { return noBox(); }));
    // The system menu closes by itself once the box has gone; a drag lasts until the button is up.
    c.leave(!waitUntil([&] { return !inLoop(); }, 1000));
    EXPECT_TRUE(waitUntil([&] { return !inLoop(); }));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(controlText(control(installId)), L"重新安装");
    EXPECT_TRUE(closeAndWait(window));
    EXPECT_EQ(ended().exitCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(, OutcomeInAModalLoop, ::testing::ValuesIn(modalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures ----------------------------------------------------------------------------

// Every failure, met by the worker or on the window thread, ends the same way: the cause on
// the status line and in the failure box, the bar at 0, the buttons back and the focus on the
// install button, so that Enter tries again. The stepped setup, without steps, fails one part
// of the window once (YUXA_FAIL_ONCE); a folder that cannot be made fails the real setup.
struct failureCase {
    const char* name;
    const wchar_t* failOnce;                        // null: a file stands where the folder goes
    std::wstring (*cause)(const std::wstring& folder);
    const wchar_t* installText;
};

void PrintTo(const failureCase& c, std::ostream* out) { *out << c.name; }

const failureCase failureCases[] = {
    {"FolderCannotBeMade", nullptr,
     [](const std::wstring& folder) {
         return L"安装失败：无法创建 " + folder + L"：mkdir " + folder + L": " + englishErrorText(ERROR_ALREADY_EXISTS);
     },
     L"开始安装"},
    {"WorkerCannotStart", L"thread",
     [](const std::wstring&) {
         return L"安装失败：系统没能启动安装线程。请关闭一些程序后重试。（" + englishErrorText(ERROR_NOT_ENOUGH_MEMORY) + L"）";
     },
     L"开始安装"},
    {"FaultStartingTheWorker", L"thread-fault", [](const std::wstring&) { return std::wstring(L"安装失败：std::bad_alloc"); },
     L"开始安装"},
    // After a complete install: the window procedure had already named the button for a reinstall.
    {"FaultStartingTheClient", L"client-fault",
     [](const std::wstring&) { return std::wstring(L"安装失败：找不到 shell32.dll 中的 ShellExecuteW"); }, L"重新安装"},
};

class FailedInstall : public SetupWindow, public ::testing::WithParamInterface<failureCase> {};

TEST_P(FailedInstall, EndsReadyForARetryWithEnter) {
    SKIP_WITHOUT_DESKTOP();
    const failureCase& c = GetParam();
    if (c.failOnce) {
        open(steppedSetupExe(), {{L"YUXA_FAIL_ONCE", c.failOnce}});
    } else {
        ASSERT_TRUE(CreateDirectoryW((local + L"\\Programs").c_str(), nullptr));
        ASSERT_TRUE(writeFile(folder, "a file where the install folder must go"));
        open();
    }
    ASSERT_TRUE(bringToForeground(window));
    ASSERT_TRUE(waitUntil([&] { return focusId() == installId; }));
    pressKey(VK_RETURN);

    messageBox box = nextBox();
    ASSERT_NE(box.window, nullptr) << "no failure box";
    std::wstring cause = c.cause(folder);
    EXPECT_EQ(box.caption, L"YUXA 客户端");
    EXPECT_EQ(box.text, L"安装没有完成。\n\n" + cause);
    EXPECT_EQ(status(), cause);
    EXPECT_EQ(barPosition(), 0);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(controlText(control(installId)), c.installText);

    // Enter answers the box (its OK button has the focus); the focus is back on the install
    // button, and Enter installs again.
    ASSERT_TRUE(bringToForeground(box.window));
    pressKey(VK_RETURN);
    ASSERT_TRUE(waitUntil([&] { return noBox(); }));
    EXPECT_TRUE(waitUntil([&] { return focusId() == installId; })) << "the focus is on " << focusId();
    if (!c.failOnce) {
        ASSERT_TRUE(DeleteFileW(folder.c_str()));
    }
    pressKey(VK_RETURN);
    finished f = ended();
    ASSERT_FALSE(f.timedOut) << "no second install";
    EXPECT_EQ(f.exitCode, 0u);
    EXPECT_TRUE(exists(clientExe));
    EXPECT_NE(waitForWindow(0, clientClass), nullptr) << "the client did not start";
}

INSTANTIATE_TEST_SUITE_P(, FailedInstall, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
    // Drawn once neither the window nor a control has a part left to paint, and the window's
    // thread has handled what came before a message sent to it.
    auto painted = [&] {
        bool pending = GetUpdateRect(window, nullptr, FALSE);
        for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
            pending = pending || GetUpdateRect(c, nullptr, FALSE);
        DWORD_PTR answer = 0;
        return !pending && SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0;
    };
    EXPECT_TRUE(waitUntil(painted, 10000)) << "the window never finished painting";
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

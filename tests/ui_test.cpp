// The progress queue and the install states of the setup window, in-process: the test
// thread is the window thread, so nothing is drained or handled until the test runs the
// window's message loop.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver.h"
#include "ui.h"

namespace {

// The 65th put finds the queue full and ends only once a pair has been taken. Nothing is taken
// until that put has had time to end by itself, which a put into a queue without a bound does at
// once: whether it ended before the take is decided before the take, so no take can mask it.
TEST(ProgressQueue, KeepsOrderAndHoldsTheProducerAt64) {
    boundedQueue queue;
    std::atomic<int> added{0};
    std::thread producer([&] {
        for (int i = 0; i < 65; ++i) {
            queuePut(queue, {i, "第 " + std::to_string(i) + " 步"});
            ++added;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return added >= 64; }));
    const bool endedWhileFull = waitUntil([&] { return added == 65; }, 2000);
    AcquireSRWLockExclusive(&queue.lock);
    const size_t held = queue.pairs.size();
    ReleaseSRWLockExclusive(&queue.lock);
    EXPECT_FALSE(endedWhileFull) << "the 65th pair went into a full queue";
    EXPECT_EQ(held, 64u);
    std::optional<progressPair> first = queueTake(queue);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->percent, 0);
    producer.join();
    EXPECT_EQ(added, 65);
    for (int i = 1; i < 65; ++i) {
        std::optional<progressPair> pair = queueTake(queue);
        ASSERT_TRUE(pair) << i;
        EXPECT_EQ(pair->percent, i);
        EXPECT_EQ(pair->text, "第 " + std::to_string(i) + " 步");
    }
    EXPECT_FALSE(queueTake(queue)) << "taking from an empty queue must return at once, empty-handed";
}

// A setup window made by the window procedure on the test thread, with the test's own class.
class WindowThread : public ::testing::Test {
protected:
    HWND window = nullptr;

    static void SetUpTestSuite() {
        WNDCLASSEXW wndClassExW{};
        wndClassExW.cbSize = sizeof wndClassExW;
        wndClassExW.lpfnWndProc = wndProc;
        wndClassExW.hInstance = GetModuleHandleW(nullptr);
        wndClassExW.lpszClassName = L"YUXASetupWndTest";
        RegisterClassExW(&wndClassExW);
    }
    void SetUp() override {
        while (queueTake(progressQueue)) {}
        ASSERT_FALSE(installing);
        window = CreateWindowExW(0, L"YUXASetupWndTest", L"YUXA 安装程序", WS_CAPTION | WS_SYSMENU, 0, 0, 480, 306,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (IsWindow(window)) DestroyWindow(window);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}  // WM_QUIT from WM_DESTROY among them
        installSequence = doInstall;
    }

    // Runs the setup window's own message loop until done() holds or the time is up: a
    // thread timer, which every loop of the thread dispatches (a message box's too), checks
    // every 10 ms and ends the loop with WM_QUIT.
    bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
        static const std::function<bool()>* check;
        static DWORD deadline;
        check = &done;
        deadline = GetTickCount() + timeoutMs;
        UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
            if ((*check)() || static_cast<LONG>(GetTickCount() - deadline) > 0) PostQuitMessage(0);
        });
        messageLoop(window);
        KillTimer(nullptr, timer);
        return done();
    }
    HWND control(int id) const { return GetDlgItem(window, id); }
    LRESULT barPosition() const { return SendMessageW(control(progressId), PBM_GETPOS, 0, 0); }
    static std::wstring text(HWND parent, int id) {
        wchar_t buffer[1024] = {};
        GetWindowTextW(GetDlgItem(parent, id), buffer, 1024);
        return buffer;
    }
    std::wstring text(int id) const { return text(window, id); }
    // Runs the window's loop until a box of this thread has come and gone: its text and the
    // status line behind it are kept, and it is answered with OK.
    bool answerBox(std::wstring& boxText, std::wstring& statusBehindBox) {
        return pumpUntil([&] {
            if (HWND b = box(); b && boxText.empty()) {
                boxText = text(b, 0xFFFF);
                statusBehindBox = text(statusId);
                PostMessageW(b, WM_COMMAND, IDOK, 0);
            }
            return !boxText.empty() && box() == nullptr;
        });
    }
    // A message box of this thread, or null.
    static HWND box() {
        HWND found = nullptr;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND w, LPARAM p) {
                wchar_t name[16] = {};
                GetClassNameW(w, name, 16);
                if (wcscmp(name, L"#32770") == 0) *reinterpret_cast<HWND*>(p) = w;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
};

TEST_F(WindowThread, OneDrainAppliesEveryWaitingPairInOrder) {
    SendMessageW(control(progressId), PBM_SETRANGE32, 0, 100);
    pushProgress(10, "一");
    pushProgress(40, "");
    pushProgress(60, "三");
    pushProgress(80, "");
    drainProgress();
    EXPECT_EQ(barPosition(), 80);
    EXPECT_EQ(text(statusId), L"三") << "the last non-empty text";
    EXPECT_FALSE(queueTake(progressQueue));

    // Any timer id drains.
    pushProgress(90, "四");
    SendMessageW(window, WM_TIMER, 7, 0);
    EXPECT_EQ(barPosition(), 90);
    EXPECT_EQ(text(statusId), L"四");
}

TEST_F(WindowThread, StatusReadBackStopsAt511Units) {
    std::string text600;
    for (int i = 0; i < 600; ++i) text600 += "装";
    setWindowText(control(statusId), text600);
    std::string back = windowStatusText();
    EXPECT_EQ(back, text600.substr(0, 511 * 3));
}

// What the user sees of the fonts: the face, its size, the bold title; the bar keeps the system's.
TEST_F(WindowThread, ControlsCarryTheirFonts) {
    const struct { int id; LONG height; LONG weight; } fonts[] = {
        {locationId, -13, FW_NORMAL}, {statusId, -13, FW_NORMAL}, {runAfterId, -13, FW_NORMAL},
        {installId, -13, FW_NORMAL}, {cancelId, -13, FW_NORMAL},
    };
    for (const auto& f : fonts) {
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(control(f.id), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr) << f.id;
        LOGFONTW logFont{};
        ASSERT_EQ(GetObjectW(font, sizeof logFont, &logFont), int(sizeof logFont));
        EXPECT_EQ(logFont.lfHeight, f.height) << f.id;
        EXPECT_EQ(logFont.lfWeight, f.weight) << f.id;
        EXPECT_STREQ(logFont.lfFaceName, L"Microsoft YaHei UI") << f.id;
    }
    HWND title = GetWindow(window, GW_CHILD);
    LOGFONTW titleLog{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(title, WM_GETFONT, 0, 0)), sizeof titleLog, &titleLog);
    EXPECT_EQ(titleLog.lfHeight, -20);
    EXPECT_EQ(titleLog.lfWeight, FW_BOLD);
    EXPECT_EQ(SendMessageW(control(progressId), WM_GETFONT, 0, 0), 0) << "the bar keeps the system font";
}

// Each window makes its own three fonts, and none outlives the window.
TEST_F(WindowThread, FontsGoWithTheWindow) {
    const HWND users[] = {GetWindow(window, GW_CHILD), control(statusId), control(installId)};
    std::vector<HGDIOBJ> fonts;
    for (HWND user : users) fonts.push_back(reinterpret_cast<HGDIOBJ>(SendMessageW(user, WM_GETFONT, 0, 0)));
    for (HGDIOBJ font : fonts) ASSERT_EQ(GetObjectType(font), DWORD(OBJ_FONT));
    DestroyWindow(window);
    for (size_t i = 0; i < fonts.size(); ++i) EXPECT_EQ(GetObjectType(fonts[i]), 0u) << "font " << i << " outlived its window";
}

// The install the worker runs, held until the test lets it go, then ending with a fault.
std::atomic<bool> released;
result faultingInstall(progressFunc progress) {
    progress(50, "正在解压主程序…");
    while (!released) Sleep(5);
    throw std::runtime_error("磁盘在安装途中消失了");
}

// A fault (a procedure that cannot be bound, say) ends like any failed install: the cause
// on the status line and in the box, the bar at 0, the buttons back for a retry.
TEST_F(WindowThread, FaultInTheWorkerEndsAsAFailedInstall) {
    installSequence = faultingInstall;
    released = false;
    // Only the control id counts, whatever the notification code.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(installId, BN_DOUBLECLICKED), 0);
    EXPECT_TRUE(installing);
    EXPECT_FALSE(IsWindowEnabled(control(installId)));
    EXPECT_FALSE(IsWindowEnabled(control(cancelId)));
    ASSERT_TRUE(pumpUntil([&] { return barPosition() == 50; }));

    // Closing is refused while the install runs.
    SendMessageW(window, WM_CLOSE, 0, 0);
    SendMessageW(window, WM_COMMAND, cancelId, 0);
    SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(IsWindow(window));

    released = true;
    std::wstring boxText, statusBehindBox;
    ASSERT_TRUE(answerBox(boxText, statusBehindBox)) << "no failure box";
    EXPECT_EQ(boxText, L"安装没有完成。\n\n安装失败：磁盘在安装途中消失了");
    EXPECT_EQ(statusBehindBox, L"安装失败：磁盘在安装途中消失了");
    EXPECT_EQ(barPosition(), 0);
    EXPECT_FALSE(installing);
    EXPECT_TRUE(IsWindowEnabled(control(installId)));
    EXPECT_TRUE(IsWindowEnabled(control(cancelId)));
    EXPECT_EQ(text(installId), L"开始安装");

    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window)) << "the close box must work again";
}

// While the worker installs, the window gives the system the reason why it holds off a logoff
// or shutdown, and after the outcome none. Only the window's own thread can read the reason
// back, as this test's thread can.
TEST_F(WindowThread, GivesTheReasonItHoldsOffTheEndOfTheSession) {
    if (underWine()) GTEST_SKIP() << "only Windows shows this: Wine gives no reason back (ShutdownBlockReasonQuery)";
    auto reason = [](HWND w) -> std::optional<std::wstring> {
        wchar_t text[MAX_STR_BLOCKREASON + 1] = {};
        DWORD size = MAX_STR_BLOCKREASON + 1;
        if (!ShutdownBlockReasonQuery(w, text, &size)) return std::nullopt;
        return std::wstring(text);
    };

    installSequence = faultingInstall;
    released = false;
    EXPECT_EQ(reason(window), std::nullopt) << "held off before the install";
    SendMessageW(window, WM_COMMAND, installId, 0);
    EXPECT_EQ(reason(window), L"正在安装 YUXA 客户端…");
    released = true;
    std::wstring boxText, statusBehindBox;
    ASSERT_TRUE(answerBox(boxText, statusBehindBox)) << "no failure box";
    EXPECT_EQ(reason(window), std::nullopt) << "still held off after the install";
}

// A cause longer than the status line can give back (511 units) reaches the box whole: the
// worker hands it over as it is, and the status line holds it too.
TEST_F(WindowThread, LongCauseReachesTheBoxWhole) {
    static std::string longCause;
    longCause.clear();
    for (int i = 0; i < 600; ++i) longCause += "长";
    installSequence = [](progressFunc) { return fail(longCause); };
    SendMessageW(window, WM_COMMAND, installId, 0);
    std::wstring boxText, statusBehindBox;
    ASSERT_TRUE(answerBox(boxText, statusBehindBox)) << "no failure box";
    const std::wstring cause = L"安装失败：" + std::wstring(600, L'长');
    EXPECT_EQ(boxText, L"安装没有完成。\n\n" + cause) << boxText.size() << " units in the box";
    EXPECT_EQ(statusBehindBox, cause);
    EXPECT_FALSE(installing);
}

}  // namespace

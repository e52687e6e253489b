// The setup window and the background install that reports into it.
#include "ui.h"

#include <exception>
#include <iterator>
#include <memory>
#include <utility>

#include "client.h"
#include "files.h"
#include "layout.h"
#include "setup-run.h"
#include "texts.h"

constexpr const char* setupClass = "YUXASetupWnd";
constexpr int windowWidth = 480, windowHeight = 306;
constexpr UINT_PTR progressTimer = 1;
constexpr UINT progressTimerPeriod = 60;

constexpr DWORD allCommonControls = 0xFFFF;
constexpr UINT mbYesNoInformation = MB_YESNO | MB_ICONINFORMATION, mbOkWarning = MB_OK | MB_ICONWARNING,
               mbOkError = MB_OK | MB_ICONERROR;

// The window's handles, written on the window thread while the window is created.
static HWND mainWnd, progressBar, statusLabel, runAfterCheck, installButton, cancelButton;
static HFONT titleFont, bodyFont, buttonFont;

// The control that has the focus, kept while the window is inactive. The window is no dialog,
// so nothing else keeps it: DefWindowProcW would focus the window itself, where no key works.
static HWND focusTarget;
// ---- the window --------------------------------------------------------------------------

static HFONT makeFont(int size, bool bold) {
    // GB2312_CHARSET lets font mapping pick a Chinese face where YaHei is missing.
    return createFont(-size, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, "Microsoft YaHei UI");
}

static void deleteFonts() {
    for (HFONT* font : {&titleFont, &bodyFont, &buttonFont}) {
        if (*font != nullptr) deleteObject(std::exchange(*font, nullptr));
    }
}

static void setFont(HWND control, HFONT font) {
    if (control == nullptr || font == nullptr) return;
    sendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

static void initControls() {
    INITCOMMONCONTROLSEX initCommonControlsEx{sizeof initCommonControlsEx, allCommonControls};
    initCommonControls(&initCommonControlsEx);
}

struct controlRow {
    const char* className;
    std::string text;
    DWORD style;
    int x, y, width, height;
    int id;
    HFONT font;
    HWND* handle;  // where the window keeps it, or null when it is not kept
};

static void createControls(HWND window) {
    initControls();
    titleFont = makeFont(20, true);
    bodyFont = makeFont(13, false);
    buttonFont = makeFont(13, false);

    constexpr DWORD child = WS_CHILD | WS_VISIBLE;
    const controlRow rows[] = {
        {"STATIC", productName, child, 24, 20, 420, 30, 0, titleFont, nullptr},
        {"STATIC", "一键接入 · 安装完成后即可使用", child, 24, 52, 420, 22, 0, bodyFont, nullptr},
        {"STATIC", "安装位置", child, 24, 92, 420, 20, 0, bodyFont, nullptr},
        {"EDIT", installRoot(), child | WS_TABSTOP | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 24, 114, 430, 26, locationId,
         bodyFont, nullptr},
        {"msctls_progress32", "", child, 24, 158, 430, 18, progressId, nullptr, &progressBar},
        // One line: a longer text ends in "…" instead of wrapping into a cut-off second line;
        // the failure box shows the whole cause.
        {"STATIC", "准备就绪，点「开始安装」", child | SS_ENDELLIPSIS, 24, 182, 430, 20, statusId, bodyFont, &statusLabel},
        {"BUTTON", "安装完成后立即运行", child | WS_TABSTOP | BS_AUTOCHECKBOX, 24, 210, 200, 24, runAfterId, bodyFont,
         &runAfterCheck},
        {"BUTTON", "开始安装", child | WS_TABSTOP | BS_DEFPUSHBUTTON, 244, 242, 100, 32, installId, buttonFont,
         &installButton},
        {"BUTTON", "取消", child | WS_TABSTOP | BS_PUSHBUTTON, 354, 242, 100, 32, cancelId, buttonFont, &cancelButton},
    };
    HWND created[std::size(rows)];
    for (size_t i = 0; i < std::size(rows); ++i) {
        const controlRow& row = rows[i];
        created[i] = createWindowEx(0, row.className, row.text, row.style, row.x, row.y, row.width, row.height, window,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), moduleHandle());
        if (row.handle) *row.handle = created[i];
    }
    sendMessage(runAfterCheck, BM_SETCHECK, BST_CHECKED, 0);
    for (size_t i = 0; i < std::size(rows); ++i) setFont(created[i], rows[i].font);
    setTimer(window, progressTimer, progressTimerPeriod, nullptr);
    focusTarget = installButton;
}

// Gives control the focus, or the next control that can take it when control is disabled or
// null; a window that is not active gives it when it is activated again.
static void moveFocus(HWND window, HWND control) {
    if (control == nullptr || !isWindowEnabled(control)) control = getNextDlgTabItem(window, control, FALSE);
    focusTarget = control;
    if (getActiveWindow() == window) setFocus(control);
}

// ---- failures ----------------------------------------------------------------------------

// The one place that sets and clears the busy flag, on the window thread: while it is set,
// both buttons are grey and the close box does nothing. A logoff or shutdown would end the
// install half-way, so meanwhile the system is asked to wait and shown why (and
// WM_QUERYENDSESSION is refused).
static void setInstalling(HWND window, bool busy) {
    installing = busy;
    enableWindow(installButton, !busy);
    enableWindow(cancelButton, !busy);
    if (busy) shutdownBlockReasonCreate(window, "正在安装 YUXA 客户端…");
    else shutdownBlockReasonDestroy(window);
}

// Every install that did not succeed ends with this box; the focus then goes back to the
// install button, so that Enter tries again.
static void showFailure(HWND window, const std::string& cause) {
    msgBox(window, installNotDone + cause, outcomeCaption, mbOkError);
    moveFocus(window, installButton);
}

// A failure met on the window thread itself, shown as a failed install of the worker is.
static void failOnWindowThread(HWND window, const std::string& message) {
    std::string cause = installFailedPrefix + message;
    setInstalling(window, false);
    drainProgress();  // the reports still queued first, so that none covers the cause
    sendMessage(progressBar, PBM_SETPOS, 0, 0);
    setWindowText(statusLabel, cause);
    showFailure(window, cause);
}

// Runs a piece of the window thread's work. An exception must not unwind through the system's
// frames that called the window procedure (DispatchMessageW, a modal loop of the system), so
// a fault ends here, as a failed install. Returns false after a fault.
template <class F>
static bool guarded(HWND window, F work) {
    std::optional<std::string> fault = faultIn(work);
    if (!fault) return true;
    // Telling it needs the calls that may just have failed; if so, the window stays as it is.
    (void)faultIn([&] { failOnWindowThread(window, *fault); });
    return false;
}

// ---- the window procedure and the message loop -------------------------------------------

static void startInstall(HWND window, bool closeClientFirst);
static void handleAppMessage(HWND window, UINT message);
static bool cancelWaiting(HWND window);
static void showWaiting(HWND window, bool waiting);

// A running client cannot be replaced: the user is asked first, and the worker closes it, so
// that the window stays responsive while it waits.
static void askThenInstall(HWND window) {
    bool running = !clientProcesses().empty();
    if (running && msgBox(window, closeClientBeforeInstall, setupCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        moveFocus(window, installButton);
        return;
    }
    startInstall(window, running);
}

static LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        createControls(window);
        return 0;
    case WM_DESTROY:
        killTimer(window, progressTimer);
        postQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // The last message of the window, after its controls are gone: no one draws with the
        // fonts any more.
        deleteFonts();
        break;
    case WM_CLOSE:
        if (!installing) destroyWindow(window);
        else cancelWaiting(window);
        return 0;
    case WM_QUERYENDSESSION:
        if (installing) return FALSE;
        break;
    case WM_ACTIVATE:
        if (loWord(wParam) == WA_INACTIVE) {
            if (HWND focus = getFocus(); focus != nullptr && focus != window) focusTarget = focus;
        }
        break;  // DefWindowProcW focuses the window, which hands the focus on (WM_SETFOCUS)
    case WM_SETFOCUS:
        moveFocus(window, focusTarget);
        return 0;
    case DM_GETDEFID:
        // IsDialogMessageW asks when Enter is pressed on a control without the default-button
        // style: a push button that got the focus other than by Tab, or no push button at all.
        return MAKELRESULT(getFocus() == cancelButton ? cancelId : installId, DC_HASDEFID);
    case WM_COMMAND:
        // Only the control id counts; the notification code in the high word is not looked at.
        if (loWord(wParam) == installId) {
            if (!installing) askThenInstall(window);
            return 0;
        }
        // Esc comes as IDCANCEL from IsDialogMessageW.
        if (loWord(wParam) == cancelId || loWord(wParam) == IDCANCEL) {
            if (!installing) destroyWindow(window);
            else cancelWaiting(window);
            return 0;
        }
        break;
    case msgSetupWaiting:
        showWaiting(window, wParam != 0);
        return 0;
    case msgInstallCancelled:
        // The user cancelled a wait, and the worker has put back what the run had changed.
        setInstalling(window, false);
        destroyWindow(window);
        return 0;
    case WM_TIMER:
        drainProgress();
        return 0;
    case msgInstallDone:
    case msgInstallFailed:
        // Our loop takes these, but a modal loop that runs instead of it (a drag of the window,
        // the system menu) dispatches them here.
        handleAppMessage(window, message);
        return 0;
    }
    return defWindowProc(window, message, wParam, lParam);
}

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer = 0;
    if (guarded(window, [&] { answer = handleMessage(window, message, wParam, lParam); })) return answer;
    return message == WM_CREATE ? -1 : 0;  // a window without all its controls is not made
}

void messageLoop(HWND window) {
    MSG msg{};
    // A modal loop of the system can swallow the WM_QUIT that WM_DESTROY posts (Wine's loop for
    // a drag of the window does, when the window is destroyed during the drag), so the loop also
    // ends once the window is gone.
    while (isWindow(window) && static_cast<int32_t>(getMessage(&msg, nullptr, 0, 0)) > 0) {
        // The worker posts its outcome to the window, but it is handled here, on the window
        // thread, whatever window it names.
        if (msg.message == msgInstallDone || msg.message == msgInstallFailed) {
            handleAppMessage(window, msg.message);
            continue;
        }
        // The keys of a dialog: Tab and Shift+Tab between the controls, Enter for the focused
        // or the default button, Esc as IDCANCEL.
        if (isDialogMessage(window, &msg)) continue;
        translateMessage(&msg);
        dispatchMessage(&msg);
    }
}

static HICON windowIcon() {
    std::string iconFile = iconTempFile();
    HICON icon = nullptr;
    if (!iconFile.empty()) icon = static_cast<HICON>(loadImage(nullptr, iconFile, IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    if (icon == nullptr) icon = loadIcon(nullptr, IDI_APPLICATION);
    return icon;
}

int runUI() {
    HINSTANCE instance = moduleHandle();
    HICON icon = windowIcon();

    wideText className = wstr(setupClass);
    WNDCLASSEXW wndClassExW{};
    wndClassExW.cbSize = sizeof wndClassExW;
    wndClassExW.style = CS_VREDRAW | CS_HREDRAW;
    wndClassExW.lpfnWndProc = wndProc;
    wndClassExW.hInstance = instance;
    wndClassExW.hIcon = icon;
    wndClassExW.hCursor = loadCursor(nullptr, IDC_ARROW);
    wndClassExW.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wndClassExW.lpszClassName = className;
    wndClassExW.hIconSm = icon;
    if (loWord(registerClassEx(&wndClassExW)) == 0) return 1;

    // The size is the outer rectangle, frame and caption included; a screen narrower than
    // the window puts its left edge at a negative x (the halving rounds toward zero).
    screenExtent screen = screenSize();
    mainWnd = createWindowEx(0, setupClass, setupCaption, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                             (screen.width - windowWidth) / 2, (screen.height - windowHeight) / 2, windowWidth,
                             windowHeight, nullptr, nullptr, instance);
    if (mainWnd == nullptr) return 1;
    showWindow(mainWnd, SW_SHOW);
    updateWindow(mainWnd);
    setForegroundWindow(mainWnd);
    messageLoop(mainWnd);
    return 0;
}

// ---- background install ------------------------------------------------------------------

void queuePut(boundedQueue& queue, progressPair pair) {
    AcquireSRWLockExclusive(&queue.lock);
    auto release = scopeExit([&] { ReleaseSRWLockExclusive(&queue.lock); });
    while (queue.pairs.size() >= boundedQueue::capacity) SleepConditionVariableSRW(&queue.notFull, &queue.lock, INFINITE, 0);
    queue.pairs.push_back(std::move(pair));
}

std::optional<progressPair> queueTake(boundedQueue& queue) {
    std::optional<progressPair> pair;
    AcquireSRWLockExclusive(&queue.lock);
    if (!queue.pairs.empty()) {
        pair = std::move(queue.pairs.front());
        queue.pairs.pop_front();
    }
    ReleaseSRWLockExclusive(&queue.lock);
    if (pair) WakeConditionVariable(&queue.notFull);
    return pair;
}

// Made before main and never destroyed: a worker still running when the process ends must
// not find its queue gone.
boundedQueue& progressQueue = *new boundedQueue;
std::atomic<bool> installing{false};

result (*installSequence)(progressFunc progress) = doInstall;
result (*startClient)() = launchApp;

// The install's last report, which the status line shows again once a wait for a file is over.
// Only the worker reads and writes it.
static progressPair lastReport;

void pushProgress(intptr_t percent, std::string_view text) {
    lastReport = {percent, std::string(text)};
    queuePut(progressQueue, lastReport);
}

// While the worker only waits for another setup to end, nothing has been done, so the user
// may still leave; and while it waits for a file that someone holds, leaving puts back what the
// run has changed (where the wait allows it). The worker and the window thread settle through
// this one value which of them goes first: the worker leaving the wait, or the user cancelling it.
enum setupWaitState { notWaiting, waitingForSetup, waitingForFile, waitCancelled, fileWaitCancelled };
static std::atomic<int> setupWait{notWaiting};
static HANDLE waitCancel;  // set when the user cancels the wait; ends it at once
static HWND waitingWindow;  // where the worker tells of its wait

// On the worker: another setup holds the lock.
static whenBusy workerWaits() {
    setupWait = waitingForSetup;
    queuePut(progressQueue, {0, "正在等待另一个 YUXA 安装或卸载程序结束…"});
    postMessage(waitingWindow, msgSetupWaiting, TRUE, 0);
    return whenBusy::wait;
}

// On the worker, once the lock is its own or the wait has run out: the wait is over, unless
// the user cancelled it first (false).
static bool leaveWait() {
    int state = waitingForSetup;
    if (setupWait.compare_exchange_strong(state, notWaiting)) postMessage(waitingWindow, msgSetupWaiting, FALSE, 0);
    return state != waitCancelled;
}

// On the worker: a file the install replaces is held by someone (a scanner that has just seen
// it). The bar stays where the install is; Cancel works only where the wait allows it.
static void workerWaitsForFile(const std::string& path, bool mayCancel) {
    if (mayCancel) setupWait = waitingForFile;
    queuePut(progressQueue, {lastReport.percent, "正在等待其他程序释放 " + path.substr(path.find_last_of('\\') + 1) + "…"});
    postMessage(waitingWindow, msgSetupWaiting, TRUE, 0);
}

// On the worker, once the file is free, the wait has run out or the user cancelled it.
static void workerLeavesFileWait() {
    int state = waitingForFile;
    setupWait.compare_exchange_strong(state, notWaiting);
    if (state == fileWaitCancelled) return;
    queuePut(progressQueue, lastReport);
    postMessage(waitingWindow, msgSetupWaiting, FALSE, 0);
}

// On the window thread: Cancel or the close box while the worker waits. Waiting for another
// setup, nothing has been done, and the setup ends at once, as it would before the install.
// Waiting for a file, the worker first puts back what the run changed, then the window closes
// (msgInstallCancelled), or shows what could not be put back, or the end of an install that
// the file's release let go on just then. False once the worker has gone on.
static bool cancelWaiting(HWND window) {
    int state = waitingForSetup;
    if (setupWait.compare_exchange_strong(state, waitCancelled)) {
        if (waitCancel) SetEvent(waitCancel);
        destroyWindow(window);
        return true;
    }
    state = waitingForFile;
    if (!setupWait.compare_exchange_strong(state, fileWaitCancelled)) return false;
    if (waitCancel) SetEvent(waitCancel);
    setWindowText(statusLabel, "正在取消…");
    showWaiting(window, false);
    return true;
}

// Cancel can be used only while the worker waits in a way the user may leave.
static void showWaiting(HWND window, bool waiting) {
    if (!installing) return;
    int state = setupWait;
    enableWindow(cancelButton, waiting && (state == waitingForSetup || state == waitingForFile));
    if (getFocus() == cancelButton && !isWindowEnabled(cancelButton)) moveFocus(window, cancelButton);
}

// The cause of a failed run, handed from the worker to the window thread whole, for the box:
// the status line shows it too, but a control's text reads back only as far as a buffer goes.
static SRWLOCK failureLock = SRWLOCK_INIT;
static std::string failureCause;

static void setFailureCause(std::string cause) {
    AcquireSRWLockExclusive(&failureLock);
    failureCause = std::move(cause);
    ReleaseSRWLockExclusive(&failureLock);
}

static std::string takeFailureCause() {
    AcquireSRWLockExclusive(&failureLock);
    std::string cause = std::exchange(failureCause, {});
    ReleaseSRWLockExclusive(&failureLock);
    return cause;
}

// Both the cause and the status line's report go before the message, so the window finds them
// when it handles the failure.
static void postFailure(HWND window, const std::string& message) {
    std::string cause = installFailedPrefix + message;
    setFailureCause(cause);
    pushProgress(0, cause);
    postMessage(window, msgInstallFailed, 0, 0);
}

// What the window hands its worker; the worker owns it from its start.
struct installJob {
    HWND window;
    bool closeClientFirst;  // the user agreed to close the running client before the install
};

static DWORD WINAPI installWorker(void* parameter) {
    std::unique_ptr<installJob> job(static_cast<installJob*>(parameter));
    HWND window = job->window;
    bool posted = false;
    // Runs last on every way out: the window must hear of an end, or it would stay busy.
    auto lastStep = scopeExit([&] { if (!posted) postMessage(window, msgInstallFailed, 0, 0); });
    std::optional<std::string> fault = faultIn([&] {
        // Asked to close as its close box would, never by force: one that stays makes the
        // install fail on the file in use.
        if (job->closeClientFirst) {
            pushProgress(0, "正在关闭 YUXA 客户端…");
            closeClient();
        }
        result r = installSequence(pushProgress);
        // A wait that ran out is over here. A cancelled wait for another setup closed the
        // window, and nobody is left to tell; a cancelled wait for a file closes it now.
        if (r.cancelled) postMessage(window, msgInstallCancelled, 0, 0);
        else if (leaveWait()) {
            if (!r) postFailure(window, r.message());
            else postMessage(window, msgInstallDone, 0, 0);
        }
        posted = true;
    });
    // A fault (a system library that cannot be bound, say) ends as a failed install too; if
    // even that fails, the status line keeps the last report.
    if (fault) (void)faultIn([&] { postFailure(window, *fault); posted = true; });
    return 0;
}

static void startInstall(HWND window, bool closeClientFirst) {
    HWND focus = getActiveWindow() == window ? getFocus() : focusTarget;
    setInstalling(window, true);
    // Disabling the focused button leaves the focus nowhere; the next control that can take it
    // gets it, so that Tab and Esc still work during the install.
    moveFocus(window, focus);
    sendMessage(progressBar, PBM_SETRANGE32, 0, 100);
    if (waitCancel == nullptr) waitCancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (waitCancel) ResetEvent(waitCancel);
    setupWait = notWaiting;
    waitingWindow = window;
    lockWaiting = {workerWaits, waitCancel, leaveWait};
    busyWaiting = {workerWaitsForFile, workerLeavesFileWait, waitCancel};
    // Neither joined nor tracked: the window hears of the outcome through a posted message.
    auto job = std::make_unique<installJob>(installJob{window, closeClientFirst});
    HANDLE worker = startThread(installWorker, job.get());
    if (worker == nullptr)
        return failOnWindowThread(window, "系统没能启动安装线程。请关闭一些程序后重试。（" + systemErrorText(GetLastError()) + "）");
    // The thread runs: the job is the worker's from here, and the worker frees it.
    (void)job.release();
    CloseHandle(worker);
}

void drainProgress() {
    while (std::optional<progressPair> pair = queueTake(progressQueue)) {
        sendMessage(progressBar, PBM_SETPOS, static_cast<WPARAM>(pair->percent), 0);
        if (!pair->text.empty()) setWindowText(statusLabel, pair->text);
    }
}

// The box after a successful install tells of the shortcuts only what is true, and names an
// earlier install in another folder that could not be removed.
static std::string completionText() {
    installNotes notes = notesOfLastInstall();
    std::string text = notes.shortcuts ? "安装完成。\n\n桌面和开始菜单已经创建好快捷方式，随时可以打开。"
                                       : "安装完成，但没能创建" + notes.shortcuts.message() + "。\n\n可以直接打开 " +
                                             installedExe() + "；问题解决后重新安装即可补上快捷方式。";
    if (!notes.formerFolder) text += "\n\n" + notes.formerFolder.message();
    return text + "\n\n是否现在退出安装程序？";
}

static void applyOutcome(HWND window, UINT message) {
    setInstalling(window, false);
    if (message == msgInstallFailed) {
        drainProgress();
        // Only a worker that could not even report its fault leaves no cause; its last report
        // on the status line then says what there is to say.
        std::string cause = takeFailureCause();
        showFailure(window, cause.empty() ? windowStatusText() : cause);
        return;
    }

    setWindowText(installButton, "重新安装");
    sendMessage(progressBar, PBM_SETPOS, 100, 0);
    if (sendMessage(runAfterCheck, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        // No completion box comes then, so what is left for the user to do is said first.
        if (result former = notesOfLastInstall().formerFolder; !former)
            msgBox(window, "安装完成，但" + former.message(), outcomeCaption, mbOkWarning);
        if (auto r = startClient(); !r) msgBox(window, "启动失败：" + r.message(), outcomeCaption, mbOkWarning);
        destroyWindow(window);
        return;
    }
    if (msgBox(window, completionText(), outcomeCaption, mbYesNoInformation) == IDYES) {
        destroyWindow(window);
        return;
    }
    moveFocus(window, installButton);
}

static void handleAppMessage(HWND window, UINT message) {
    if (message != msgInstallDone && message != msgInstallFailed) return;
    guarded(window, [&] { applyOutcome(window, message); });
}

std::string windowStatusText() {
    wchar_t buffer[512] = {};
    getWindowText(statusLabel, buffer, 512);
    return utf8(std::wstring_view(buffer));
}

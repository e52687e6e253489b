// Linked into yuxa-setup-stepped.exe only, a test build of the setup: its install (windowed or
// silent) waits for the test before it starts and after each progress report, one release of
// the semaphore named by YUXA_INSTALL_STEPS at a time. Without that variable it installs as the
// setup does. With YUXA_FINE_STEPS=1 the install and the uninstall also wait between the steps
// that no report marks, and with YUXA_VALUE_STEPS=1 between the registration's values too.
// Each time it starts to wait, it releases the semaphore named YUXA_INSTALL_STEPS with ".at"
// added, when the test made one, so that the test knows where it is. With YUXA_SHORT_WAITS=1
// the waits that a test only needs to run out are short (tests/stepped.h).
// YUXA_FAIL_ONCE makes one step fail the first time only, so that the retry works: "thread"
// (the first thread cannot be started: the window's worker, or in a silent install the
// shortcuts' thread), "thread-fault" (starting it throws), "client-fault" (starting the
// client throws, as a procedure that cannot be bound does) or, in a silent install,
// "shortcuts-fault" (the shortcuts' thread meets such a fault once told to make them).
// YUXA_FAIL_REGISTRY_WRITE=N makes the Nth write of a registration value (counted from 1) fail
// with ERROR_ACCESS_DENIED (N+: that write and every one after it), and YUXA_FAIL_REGISTRY_REMOVE=1
// every removal of the registration.
// YUXA_NO_DESKTOP_SHELL=1 pretends that no shell answers, so that the client starts directly, and
// YUXA_DESKTOP_USER=S-1-... that the desktop's shell runs as that account.
#include <windows.h>
#include <sddl.h>

#include <new>
#include <stdexcept>
#include <string>

#include "client.h"
#include "files.h"
#include "install.h"
#include "registration.h"
#include "setup-run.h"
#include "shell.h"
#include "shortcut.h"
#include "steps.h"
#include "stepped.h"
#include "ui.h"

namespace {

progressFunc windowProgress;
HANDLE steps, arrived;

void waitForStep() {
    if (!steps) return;
    if (arrived) ReleaseSemaphore(arrived, 1, nullptr);
    WaitForSingleObject(steps, 60000);
}

void steppedProgress(intptr_t percent, std::string_view text) {
    windowProgress(percent, text);
    waitForStep();
}

result steppedInstall(progressFunc progress) {
    windowProgress = progress;
    waitForStep();
    return doInstall(steppedProgress);
}

HANDLE (*realThreadStart)(LPTHREAD_START_ROUTINE, void*);
result (*realClientStart)();

HANDLE threadThatCannotStart(LPTHREAD_START_ROUTINE, void*) {
    startThread = realThreadStart;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

HANDLE threadStartThatFaults(LPTHREAD_START_ROUTINE, void*) {
    startThread = realThreadStart;
    throw std::bad_alloc();
}

// The shortcuts' thread as it ends when a procedure cannot be bound there: the fault noted.
DWORD WINAPI shortcutsThatFault(void* parameter) {
    auto& ahead = *static_cast<shortcutsAhead*>(parameter);
    WaitForSingleObject(ahead.decided, INFINITE);
    ahead.fault = "找不到 ole32.dll 中的 CoCreateInstance";
    return 0;
}

HANDLE shortcutsThreadThatFaults(LPTHREAD_START_ROUTINE, void* parameter) {
    startThread = realThreadStart;
    return realThreadStart(shortcutsThatFault, parameter);
}

result clientStartThatFaults() {
    startClient = realClientStart;
    throw std::runtime_error("找不到 shell32.dll 中的 ShellExecuteW");
}

long failingWrite = 0, writes = 0;
bool failingOnwards = false;

LSTATUS writeThatFailsOnce(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size) {
    if (++writes == failingWrite || (failingOnwards && writes > failingWrite)) return ERROR_ACCESS_DENIED;
    return regSetValueEx(key, name, type, data, size);
}

LSTATUS removalThatFails(HKEY, std::string_view) { return ERROR_ACCESS_DENIED; }

bool noShellAnswers(const std::string&, const std::string&) { return false; }

std::optional<accountSid> pretendedDesktopUser;
std::optional<accountSid> pretendedDesktopAccount() { return pretendedDesktopUser; }

std::optional<accountSid> sidOf(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) return std::nullopt;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    accountSid out(bytes, bytes + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

bool useTestSteps() {
    installSequence = steppedInstall;
    if (const wchar_t* name = _wgetenv(L"YUXA_INSTALL_STEPS")) {
        steps = OpenSemaphoreW(SYNCHRONIZE, FALSE, name);
        arrived = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (std::wstring(name) + L".at").c_str());
        if (const wchar_t* fine = _wgetenv(L"YUXA_FINE_STEPS"); fine && std::wstring(fine) == L"1") betweenSteps = waitForStep;
        if (const wchar_t* values = _wgetenv(L"YUXA_VALUE_STEPS"); values && std::wstring(values) == L"1")
            betweenValues = waitForStep;
    }
    if (const wchar_t* shortWaits = _wgetenv(L"YUXA_SHORT_WAITS"); shortWaits && std::wstring(shortWaits) == L"1") {
        setupLockWaitMs = shortLockWaitMs;
        closeClientWaitMs = shortCloseWaitMs;
        busyFileWaitMs = shortBusyFileWaitMs;
    }
    realThreadStart = startThread;
    realClientStart = startClient;
    const wchar_t* fail = _wgetenv(L"YUXA_FAIL_ONCE");
    std::wstring once = fail ? fail : L"";
    if (once == L"thread") startThread = threadThatCannotStart;
    if (once == L"thread-fault") startThread = threadStartThatFaults;
    if (once == L"client-fault") startClient = clientStartThatFaults;
    if (once == L"shortcuts-fault") startThread = shortcutsThreadThatFaults;
    if (const wchar_t* nth = _wgetenv(L"YUXA_FAIL_REGISTRY_WRITE")) {
        wchar_t* end = nullptr;
        failingWrite = wcstol(nth, &end, 10);
        failingOnwards = end != nullptr && *end == L'+';
        writeRegistryValue = writeThatFailsOnce;
    }
    if (const wchar_t* remove = _wgetenv(L"YUXA_FAIL_REGISTRY_REMOVE"); remove && std::wstring(remove) == L"1")
        removeRegistryKey = removalThatFails;
    if (const wchar_t* noShell = _wgetenv(L"YUXA_NO_DESKTOP_SHELL"); noShell && std::wstring(noShell) == L"1")
        startThroughShell = noShellAnswers;
    if (const wchar_t* user = _wgetenv(L"YUXA_DESKTOP_USER")) {
        pretendedDesktopUser = sidOf(user);
        desktopAccount = pretendedDesktopAccount;
    }
    return true;
}

[[maybe_unused]] const bool stepped = useTestSteps();

}  // namespace

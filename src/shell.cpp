// The desktop's shell: a program started as the user's shell starts it, and the account the
// shell runs as, which is the account of the person at the desk.
#include "shell.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <stdexcept>

#include "shortcut.h"

// CLSID_ShellWindows, SID_STopLevelBrowser and the interface ids are the SDK's constant data (libuuid).

namespace {

// An interface pointer released when it goes out of scope.
template <class T>
struct comRef {
    T* p = nullptr;
    comRef() = default;
    comRef(const comRef&) = delete;
    comRef& operator=(const comRef&) = delete;
    ~comRef() { comRelease(p); }
    T* operator->() const { return p; }
    T** put() { return &p; }
    void** putVoid() { return reinterpret_cast<void**>(&p); }
};

// An automation string freed when it goes out of scope.
struct bstrRef {
    BSTR text;
    explicit bstrRef(std::string_view value) : text(sysAllocString(value)) {}
    bstrRef(const bstrRef&) = delete;
    bstrRef& operator=(const bstrRef&) = delete;
    ~bstrRef() { if (text != nullptr) sysFreeString(text); }
};

// The route Microsoft documents for starting a program unelevated from an elevated one: the
// shell's windows, the desktop's browser among them, its view, the view's automation object and
// its Shell object, whose ShellExecute runs in the shell's own process. The program gets the
// shell's token and environment and none of this process's handles. Each call's own result
// decides; any step that fails means no shell answers.
bool startThroughDesktopView(const std::string& program, const std::string& folder) {
    bool initialised = false;
    if (!enterApartment(initialised)) return false;
    auto uninitialise = scopeExit([&] { if (initialised) coUninitialize(); });

    comRef<IShellWindows> windows;
    if (FAILED(coCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.putVoid())))
        return false;
    VARIANT none{};  // VT_EMPTY: no location, no root
    long desktop = 0;
    comRef<IDispatch> browserObject;
    if (windows->FindWindowSW(&none, &none, SWC_DESKTOP, &desktop, SWFO_NEEDDISPATCH, browserObject.put()) != S_OK ||
        browserObject.p == nullptr)
        return false;
    comRef<IServiceProvider> services;
    if (FAILED(browserObject->QueryInterface(IID_IServiceProvider, services.putVoid()))) return false;
    comRef<IShellBrowser> browser;
    if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid()))) return false;
    comRef<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.put()))) return false;
    comRef<IDispatch> viewObject;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, viewObject.putVoid()))) return false;
    comRef<IShellFolderViewDual> folderView;
    if (FAILED(viewObject->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid()))) return false;
    comRef<IDispatch> application;
    if (FAILED(folderView->get_Application(application.put()))) return false;
    comRef<IShellDispatch2> shell;
    if (FAILED(application->QueryInterface(IID_IShellDispatch2, shell.putVoid()))) return false;

    bstrRef file(program), directory(folder), verb("open");
    if (file.text == nullptr || directory.text == nullptr || verb.text == nullptr) return false;
    VARIANT arguments{}, inFolder{}, operation{}, show{};
    inFolder.vt = VT_BSTR;
    inFolder.bstrVal = directory.text;
    operation.vt = VT_BSTR;
    operation.bstrVal = verb.text;
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // S_FALSE too means the program was not started.
    return shell->ShellExecute(file.text, arguments, inFolder, operation, show) == S_OK;
}

// Where no shell answers (a session without Explorer), the program starts from here and
// inherits nothing. Its standard handles are given, as none: with none given, Wine hands it
// this process's own even when it inherits nothing, and a tool reading them would then wait
// for the program to end.
result startDirectly(const std::string& program, const std::string& folder) {
    wideText file = wstr(program), directory = wstr(folder);
    std::wstring commandLine = L"\"" + file.units + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup, &process)) {
        DWORD error = GetLastError();
        return fail(systemErrorText(error), error);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ok();
}

// The desktop's user is the account of the shell's process. Another account's token cannot be
// opened without the debug privilege, so the session manager is asked.
std::optional<accountSid> shellAccount() {
    HWND shell = shellWindow();
    if (shell == nullptr) return std::nullopt;
    DWORD process = windowProcess(shell);
    if (process == 0) return std::nullopt;
    return processUserById(process);
}

}  // namespace

bool (*startThroughShell)(const std::string& program, const std::string& folder) = startThroughDesktopView;
std::optional<accountSid> (*desktopAccount)() = shellAccount;

namespace {

// One start through the shell, shared by the thread that asks the shell and the one that waits
// for it; whichever lets go of it last frees it, as the waiter may stop waiting first.
struct shellStart {
    std::string program, folder;
    bool started = false;
    std::optional<std::string> fault;
    LONG holders = 2;
};

void letGo(shellStart* start) {
    if (InterlockedDecrement(&start->holders) == 0) delete start;
}

DWORD WINAPI askShell(void* parameter) {
    auto* start = static_cast<shellStart*>(parameter);
    start->fault = faultIn([&] { start->started = startThroughShell(start->program, start->folder); });
    letGo(start);
    return 0;
}

enum class shellAnswer { started, refused, none };

// The shell's objects live in Explorer's process, and each call waits for Explorer to answer,
// with no limit of its own: a hung or stopped Explorer would hold the setup forever. So the shell
// is asked on a thread of its own, waited for up to the limit, and left behind past it; the
// process ends with it.
shellAnswer askShellWithin(const std::string& program, const std::string& folder, DWORD limitMs) {
    auto* start = new shellStart;
    start->program = program;
    start->folder = folder;
    HANDLE thread = startThread(askShell, start);
    if (thread == nullptr) {
        delete start;
        return startThroughShell(program, folder) ? shellAnswer::started : shellAnswer::refused;
    }
    DWORD waited = WaitForSingleObject(thread, limitMs);
    CloseHandle(thread);
    auto release = scopeExit([&] { letGo(start); });
    if (waited != WAIT_OBJECT_0) return shellAnswer::none;
    if (start->fault) throw std::runtime_error(*start->fault);
    return start->started ? shellAnswer::started : shellAnswer::refused;
}

}  // namespace

result startFromDesktop(const std::string& program, const std::string& folder) {
    switch (askShellWithin(program, folder, shellStartLimitMs)) {
    case shellAnswer::started:
        return ok();
    // The shell has the request and may carry it out once it answers again: a start of its own
    // could make two clients. The install is complete all the same; the client is the shell's.
    case shellAnswer::none:
        return ok();
    case shellAnswer::refused:
        break;
    }
    return startDirectly(program, folder);
}

// Drives the real executables as a user or a deployment tool would: starts them with chosen
// arguments and environment, reads their exit code and standard error, answers their boxes.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "remove_tree.h"

// A test program finds what it drives beside itself: the package folder (<build>/windows-tests,
// or wherever a copy of it lies), which may be read-only. It writes only under its work
// folder: YUXA_TEST_WORK when set, else yuxa-tests in the user's temporary folder.
std::wstring packagePath(const std::wstring& name);
std::wstring workPath(const std::wstring& relative);
std::wstring setupExe();  // the package's yuxa-setup.exe

// Wine says so through an export of its ntdll that Windows does not have.
bool underWine();
// Empty where keys, the pointer and the foreground window reach this program; else why not
// (a service's window station, a locked screen). Tests that give input skip without it.
std::string noDesktopReason();
#define SKIP_WITHOUT_DESKTOP()                                                                         \
    if (std::string why = noDesktopReason(); !why.empty()) GTEST_SKIP() << "needs a desktop session: " << why

std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

// One environment change: a value, or nullopt to remove the variable.
using envChange = std::pair<std::wstring, std::optional<std::wstring>>;

struct child {
    PROCESS_INFORMATION process{};
    HANDLE stdoutRead = nullptr;
    HANDLE stderrRead = nullptr;
    DWORD startError = 0;  // CreateProcessW's error when it could not start
};

struct finished {
    DWORD exitCode = 0xFFFFFFFF;
    std::string stdoutBytes;
    std::string stderrBytes;
    bool timedOut = false;
};

std::wstring quoteArgument(const std::wstring& argument);
std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine);
// cwd: the child's current folder (empty: the test's own).
child start(const std::wstring& exe, const std::vector<std::wstring>& arguments, const std::vector<envChange>& env,
            const std::wstring& cwd = {});
finished finish(child& c, DWORD timeoutMs = 60000);
finished run(const std::wstring& exe, const std::vector<std::wstring>& arguments, const std::vector<envChange>& env);

// Windows of a process (or of any process when pid is 0) by class name, waiting up to timeoutMs
// (long by default: on a fresh machine another Wine session may be making its prefix).
HWND waitForWindow(DWORD pid, const wchar_t* className, DWORD timeoutMs = 60000);
std::wstring windowText(HWND window);

// A standard message box: its caption, its text, and a press on one of its buttons.
struct messageBox {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
};
messageBox waitForMessageBox(DWORD pid, DWORD timeoutMs = 60000);
bool pressButton(HWND dialog, int id);

// The uninstallers that runs moved aside into a folder (卸载 YUXA.exe*.old).
std::vector<std::wstring> leftoversIn(const std::wstring& place);

// A scanner's hold: the file opened without any sharing, until released.
class heldFile {
public:
    explicit heldFile(const std::wstring& path);
    ~heldFile() { release(); }
    heldFile(const heldFile&) = delete;
    heldFile& operator=(const heldFile&) = delete;
    bool held() const { return handle != INVALID_HANDLE_VALUE; }
    void release();

private:
    HANDLE handle;
};

std::string readFile(const std::wstring& path);
bool writeFile(const std::wstring& path, const std::string& bytes);
// writeImage of these bytes, read as the setup reads its images: through a handle to a file of
// their own (target with ".source" added).
result writeImageOf(const std::string& target, const std::string& bytes, inUseReason why = nullptr);
bool exists(const std::wstring& path);
// Whether both paths are there and name the same file or folder, as the file system says
// (volume serial number and file index), whatever their texts.
bool sameFile(const std::wstring& a, const std::wstring& b);

struct regValue {
    DWORD type = 0;
    std::string data;
};
std::optional<regValue> readValue(HKEY root, const std::wstring& key, const std::wstring& name);
std::wstring regString(const regValue& v);
std::wstring knownFolderPath(int csidl);

// One of the user's shell folders (a value of User Shell Folders) pointed elsewhere while it
// lives, and put back when it goes. The harness puts these values back too, should a test end
// before its own restore runs.
class movedShellFolder {
public:
    movedShellFolder(const wchar_t* name, const std::wstring& path);
    ~movedShellFolder();
    movedShellFolder(const movedShellFolder&) = delete;
    movedShellFolder& operator=(const movedShellFolder&) = delete;
    bool moved = false;

private:
    const wchar_t* name;
    std::optional<regValue> old;
};
// The processes running the program at path (compared without regard to letter case).
std::vector<DWORD> processesOf(const std::wstring& path);

// A .lnk read back through the shell's own link object; nullopt when it cannot be loaded.
struct linkFields {
    std::wstring path, icon, workingFolder, description, arguments;
    int iconIndex = -1;
};
std::optional<linkFields> readShortcut(const std::wstring& file);

// ---- windows of another process, read and clicked the way UI automation does -------------

// Polls until done() holds or timeoutMs has passed; returns done() at the end.
template <class F>
bool waitUntil(F done, DWORD timeoutMs = 20000) {
    for (DWORD waited = 0; !done(); waited += 20) {
        if (waited >= timeoutMs) return done();
        Sleep(20);
    }
    return true;
}

// The text through WM_GETTEXT, which the system carries across processes (GetWindowTextW
// would read only the window's own caption record, which an edit control does not keep).
std::wstring controlText(HWND control);
// A click a user could make: none on a missing or disabled control (Wine 8 would still run
// a disabled button's click handler on BM_CLICK, Windows does not).
bool clickControl(HWND control);
// The window's position relative to its parent's client area (its own screen rectangle for
// a top-level window).
RECT placeInParent(HWND window);
std::wstring className(HWND window);
// Asks the process that owns window to close it (WM_CLOSE) and waits for that process to end.
bool closeAndWait(HWND window, DWORD timeoutMs = 10000);

// ---- keys and the pointer, given the way a user gives them -------------------------------

// SendInput puts them into the system's input stream, as a keyboard or a mouse does; the
// system hands keys to the focused window of the foreground window's thread.
bool bringToForeground(HWND window);  // false when window did not become the foreground window
void pressKey(WORD key, std::initializer_list<WORD> modifiers = {});  // modifiers held around it
void moveMouse(POINT screen);
// Whether the system has the pointer at p, give or take the pixel that the absolute positions of
// moveMouse (0 to 65535 across the screen) may round it by.
bool pointerIsAt(POINT p);
void mouseButton(bool down);  // the left button
// The focus, active window and GUI_* flags (GUI_INMENUMODE, GUI_INMOVESIZE) of window's thread.
GUITHREADINFO threadState(HWND window);

// The next message box of a process other than `previous`, which may still be closing.
messageBox nextBoxAfter(DWORD pid, HWND previous);

// While it lives, answers every message box of this process that stays open longer than
// afterMs and keeps its text: an in-process case that meets a box it did not expect (its own
// window's, on its own thread) then fails instead of hanging.
struct boxWatch {
    explicit boxWatch(DWORD afterMs = 15000);
    ~boxWatch();
    boxWatch(const boxWatch&) = delete;
    boxWatch& operator=(const boxWatch&) = delete;
    std::vector<std::wstring> answered();  // the texts of the boxes it had to answer

    DWORD afterMs;
    HANDLE stop = nullptr, thread = nullptr;
    CRITICAL_SECTION lock;
    std::vector<std::wstring> texts;
};

// A running client: the test client (tests/test_client.cpp) copied to clientExe (the
// installed YUXA.exe, or a YUXA.exe elsewhere) and started in folder with arguments such as
// --ignore-close or --close-after=MS.
struct runningClient {
    HANDLE process = nullptr;
    HWND window = nullptr;
};
runningClient startTestClient(const std::wstring& testClient, const std::wstring& clientExe, const std::wstring& folder,
                              const std::vector<std::wstring>& arguments = {});

// Names of system libraries that a DLL planted beside a program may take: those the setup
// binds and those that system libraries load after them.
extern const std::vector<std::wstring> systemLibraryNames;
// Those of them that this system takes from beside a program that loads them by name (the test
// client, with one planted DLL at a time in folders under work); says which it never takes.
std::vector<std::wstring> namesLoadedFromBesideAProgram(const std::wstring& work);
// Under Wine, which loads its own library for a system name whatever is planted, a planted
// library is taken only where the name is preferred native (WINEDLLOVERRIDES=NAME.dll=n,b, read
// when a program starts, so set for the test program's whole session: tests/planted-libraries.sh).
// Empty where this is not Wine, or where the session prefers names native (and notes which of
// systemLibraryNames it leaves to Wine); otherwise why planting shows nothing here.
std::string plantedNamesNotPreferred();
// The paths of the modules a running process has loaded, as it names them (GetModuleFileNameW),
// and those of them that lie in folder.
std::vector<std::wstring> modulesOf(DWORD pid);
std::vector<std::wstring> modulesIn(DWORD pid, const std::wstring& folder);

extern const wchar_t* const registrationKey;
// The registration: one text value (empty when missing), whether the key is there, every value
// with its type and raw bytes by name.
std::wstring registered(const wchar_t* name);
bool registrationExists();
std::map<std::wstring, std::pair<DWORD, std::string>> registrationValues();
// Starts a command line read from the registration, split as Windows splits it. A missing value
// starts nothing: CommandLineToArgvW answers an empty line with this program's own path.
child startRegistered(const wchar_t* valueName, const std::vector<envChange>& env);
std::wstring englishErrorText(DWORD code);

// Each test has a LOCALAPPDATA of its own, under the build folder and named after the test;
// the uninstall key and the shell folders are shared, so they are cleaned before and after
// every test.
class ProfileTest : public ::testing::Test {
protected:
    std::wstring local, folder, clientExe, uninstallerExe, desktopLink, menuFolder, menuLink;

    void SetUp() override;
    void TearDown() override { cleanShared(); }
    virtual void cleanShared();
    void useLocal(const std::wstring& path);
    // The environment of every run the test starts: the test's LOCALAPPDATA, and what a test
    // program adds (a TEMP of its own).
    virtual std::vector<envChange> env() const { return {{L"LOCALAPPDATA", local}}; }
    // A silent install without starting the client, as a deployment tool runs it; the test
    // stops when it fails or leaves no client and desktop shortcut.
    void installSilently();
};

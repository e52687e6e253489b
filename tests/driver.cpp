/*
 * Drives the programs under test from the test process. start launches one with piped output, a
 * chosen environment and a retry on one platform start failure, and finish waits for it and
 * collects what it wrote, so a started child goes through finish (run pairs the two). The helpers
 * find and click windows and message boxes, synthesise keyboard and mouse input, and read files,
 * registry values, shortcuts and loaded modules to check what a run left behind. ProfileTest gives
 * each test a work folder named after it and clears the shared registration and shortcuts first,
 * and boxWatch answers this process's message boxes on a thread of its own until destroyed.
 */
#include "driver.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include "layout.h"
#include "win32.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>

// The first call only counts the UTF-16 units needed and the second converts into a string of
// exactly that size; an empty text gives a count of 0 and an empty result.
std::wstring widen(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// Same two-call pattern as widen, counting UTF-8 bytes first.
std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Everything before the last backslash; a path without one comes back whole, because npos as a
// count takes the rest.
static std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The long form of an existing folder: a temporary folder given in the 8.3 form (as TEMP is on
// some machines) would make paths that the uninstaller, which sees its own long path, cannot match.
static std::wstring longForm(const std::wstring& path) {
    // The first call returns the size needed including the terminator; 0 means the path cannot be
    // converted (it does not exist, say), and the path is kept as given.
    DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    // The second call returns the length without the terminator, so the resize drops it; a 0 here
    // falls back to the given path.
    out.resize(GetLongPathNameW(path.c_str(), out.data(), n));
    return out.empty() ? path : out;
}

// Files shipped beside the test program: the folder of this executable, asked at the first call
// and kept for the life of the process.
std::wstring packagePath(const std::wstring& name) {
    static const std::wstring folder = [] {
        // 32768 wide characters covers the longest extended path, so the name is not cut; the
        // resize keeps only the characters GetModuleFileNameW wrote.
        std::wstring exe(32768, L'\0');
        exe.resize(GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size())));
        return folderOf(exe);
    }();
    return folder + L"\\" + name;
}

// The root for test files: YUXA_TEST_WORK when it is set and fits, otherwise a yuxa-tests folder
// in the temporary folder; fixed at the first call.
std::wstring workPath(const std::wstring& relative) {
    static const std::wstring folder = [] {
        wchar_t given[32768];
        DWORD n = GetEnvironmentVariableW(L"YUXA_TEST_WORK", given, 32768);
        // n is the length without terminator when the value fits; 0 means unset, and 32768 or more
        // is the size it would need.
        if (n > 0 && n < 32768) return std::wstring(given, n);
        wchar_t temp[MAX_PATH + 1];
        n = GetTempPathW(MAX_PATH + 1, temp);
        std::wstring work = longForm(std::wstring(temp, n > 0 ? n - 1 : 0)) + L"\\yuxa-tests";
        // The result is not checked, since the folder may already exist from an earlier run.
        CreateDirectoryW(work.c_str(), nullptr);
        return work;
    }();
    return folder + L"\\" + relative;
}

std::wstring setupExe() { return packagePath(L"yuxa-setup.exe"); }

// Wine's ntdll exports wine_get_version and the Windows one does not.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Empty when window tests can run; otherwise why not, judged first by the window station's
// visibility flag, then by whether the input desktop opens.
std::string noDesktopReason() {
    USEROBJECTFLAGS flags{};
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr) ||
        !(flags.dwFlags & WSF_VISIBLE))
        return "this program's window station is not the interactive one (a service runs it)";
    // Only whether it opens matters, so the handle is closed at once.
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (input == nullptr) return "the input desktop cannot be opened (the screen is locked, or no user is signed in)";
    CloseDesktop(input);
    return {};
}

// The quoting rules that CommandLineToArgvW and the C runtime undo.
std::wstring quoteArgument(const std::wstring& argument) {
    // A text with no space, tab or quote passes as it is; an empty one must still be quoted so
    // that it stays an argument.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        // Backslashes are counted rather than copied, because their meaning depends on what
        // follows: before a quote each is doubled and the quote escaped, so two backslashes then a
        // quote become five backslashes then the quote; elsewhere they stay as they are.
        if (c == L'\\') { ++backslashes; continue; }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The words a program started with this line would see; the array CommandLineToArgvW returns is
// one allocation freed with LocalFree.
std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> out(arguments, arguments + count);
    LocalFree(arguments);
    return out;
}

// This process's variables with the changes applied, as the block of null-ended Name=value entries
// that CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
static std::wstring environmentBlock(const std::vector<envChange>& changes) {
    // Names are matched in upper case, since Windows treats variable names without regard to case,
    // while each entry keeps the case it was written in.
    auto upper = [](std::wstring s) { CharUpperBuffW(s.data(), DWORD(s.size())); return s; };
    std::map<std::wstring, std::wstring> vars;  // upper-case name -> "Name=value"
    wchar_t* strings = GetEnvironmentStringsW();
    for (wchar_t* p = strings; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        // The search starts at 1 so that names beginning with '=' (the per-drive current folders,
        // such as =C:) keep that sign as part of the name; an entry with no other '=' is skipped.
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        vars[upper(entry.substr(0, eq))] = entry;
    }
    FreeEnvironmentStringsW(strings);
    // A change with a value sets or replaces the variable and one without removes it; a later
    // change of the same name wins.
    for (const auto& [name, value] : changes) {
        if (value) vars[upper(name)] = name + L"=" + *value;
        else vars.erase(upper(name));
    }
    std::wstring block;
    // Each entry ends with a null and the block with one more; the map's key order gives the
    // entries sorted by name.
    for (const auto& [key, entry] : vars) block += entry + L'\0';
    return block + L'\0';
}

// Starts exe with the arguments quoted into one command line, the environment changed as given
// and, when cwd is not empty, that working folder; stdin reads NUL and stdout and stderr go to
// pipes whose read ends the child record keeps.
child start(const std::wstring& exe, const std::vector<std::wstring>& arguments, const std::vector<envChange>& env,
            const std::wstring& cwd) {
    child c;
    // Only handles made with this inheritable attribute pass to the child; the read ends are then
    // made non-inheritable so the child holds just the write ends.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE stdoutWrite = nullptr, stderrWrite = nullptr;
    // Buffers of 1 << 16 = 65536 bytes: finish reads the pipes only after the child has ended, so
    // that is what a child can write without waiting on a reader.
    CreatePipe(&c.stdoutRead, &stdoutWrite, &inherit, 1 << 16);
    CreatePipe(&c.stderrRead, &stderrWrite, &inherit, 1 << 16);
    SetHandleInformation(c.stdoutRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(c.stderrRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

    // The program's path is quoted as the first word too, since the child's runtime takes argv[0]
    // from the line.
    std::wstring commandLine = quoteArgument(exe);
    for (const auto& a : arguments) commandLine += L" " + quoteArgument(a);
    std::wstring block = environmentBlock(env);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = stdoutWrite;
    si.hStdError = stderrWrite;
    // Wine fails CreateProcessW with ERROR_INTERNAL_ERROR when the new process dies in Wine's
    // own start-up; on a busy machine that happens, rarely. The process is made suspended, so
    // such a failure comes before any of its own code has run: nothing of the program ran, and
    // the start is tried again, at most twice, each time with a note. Any other failure is the
    // case's to report.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(),
                           cwd.empty() ? nullptr : cwd.c_str(), &si, &c.process)) {
            c.startError = 0;
            // Created suspended, the process runs none of its code until its first thread is
            // resumed.
            ResumeThread(c.process.hThread);
            break;
        }
        c.startError = GetLastError();
        // A failed attempt leaves no handles in the record, and a null process makes finish return
        // at once.
        c.process = {};
        // With attempt counting from 1, the third failure ends the loop with its error kept in
        // startError.
        if (c.startError != ERROR_INTERNAL_ERROR || attempt == 3) break;
        std::cout << "note: the platform could not start " << narrow(exe) << " (error 1359) before any of its code ran; "
                  << "started again (" << attempt << " of 2)\n";
    }
    // The child holds inherited copies of the write ends and NUL; the parent's copies are not
    // needed once the start has succeeded or failed.
    CloseHandle(stdoutWrite);
    CloseHandle(stderrWrite);
    CloseHandle(nul);
    return c;
}

// Only what is already in the pipe: a client started by the setup may hold its other end.
static std::string drainPipe(HANDLE pipe) {
    std::string bytes;
    DWORD available = 0;
    // PeekNamedPipe reports how many bytes wait without blocking, and reading exactly that many
    // returns at once; the loop ends once the pipe is empty or cannot be peeked.
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, chunk.data(), available, &got, nullptr) || got == 0) break;
        bytes.append(chunk.data(), got);
    }
    // The read end is closed here, and finish clears the record afterwards so it is not closed
    // twice.
    CloseHandle(pipe);
    return bytes;
}

// Waits up to timeoutMs, ending the child by force on timeout, then collects its exit code and
// what it wrote and closes its handles; the record is reset, so a second finish on it returns an
// empty result.
finished finish(child& c, DWORD timeoutMs) {
    finished f;
    if (c.process.hProcess == nullptr) return f;
    if (WaitForSingleObject(c.process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        f.timedOut = true;
        // The second wait gives the termination up to 5000 ms to take effect before the exit code
        // is read.
        TerminateProcess(c.process.hProcess, 0xDEAD);
        WaitForSingleObject(c.process.hProcess, 5000);
    }
    GetExitCodeProcess(c.process.hProcess, &f.exitCode);
    f.stdoutBytes = drainPipe(c.stdoutRead);
    f.stderrBytes = drainPipe(c.stderrRead);
    CloseHandle(c.process.hThread);
    CloseHandle(c.process.hProcess);
    c = {};
    return f;
}

// start and finish in one call, with the defaults of both for the omitted arguments.
finished run(const std::wstring& exe, const std::vector<std::wstring>& arguments, const std::vector<envChange>& env) {
    child c = start(exe, arguments, env);
    return finish(c);
}

namespace {
// What matchWindow looks for and, once found, the window; pid 0 matches a window of any process.
struct windowSearch {
    DWORD pid;
    const wchar_t* className;
    HWND found;
};
// Returning FALSE stops EnumWindows at the first visible top-level window of that class and
// process.
BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<windowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if ((search->pid == 0 || owner == search->pid) && wcscmp(name, search->className) == 0 && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

// Looks through the top-level windows every 50 ms until a match shows or timeoutMs has passed; a
// timeout of 0 gives a single look. Only the sleeps are counted, so the real wait can run longer.
HWND waitForWindow(DWORD pid, const wchar_t* className, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 50) {
        windowSearch search{pid, className, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found || waited >= timeoutMs) return search.found;
        Sleep(50);
    }
}

// Titles are cut at 2047 characters so the last stays a terminator.
std::wstring windowText(HWND window) {
    wchar_t buffer[2048] = {};
    GetWindowTextW(window, buffer, 2048);
    return buffer;
}

messageBox waitForMessageBox(DWORD pid, DWORD timeoutMs) {
    messageBox box;
    // #32770 is the window class of dialogs, which the standard message box is; the first visible
    // one of the process is taken.
    box.window = waitForWindow(pid, L"#32770", timeoutMs);
    if (box.window == nullptr) return box;
    box.caption = windowText(box.window);
    // The text of a standard message box is the static control with id 0xFFFF.
    box.text = windowText(GetDlgItem(box.window, 0xFFFF));
    return box;
}

// Clicks by message rather than by mouse, so the dialog need not be in front; SMTO_ABORTIFHUNG and
// the 5000 ms limit keep a hung target from stalling the test. A missing or disabled button counts
// as not pressed.
bool pressButton(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button == nullptr || !IsWindowEnabled(button)) return false;
    DWORD_PTR answer;
    return SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0;
}

std::vector<std::wstring> leftoversIn(const std::wstring& place) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    // Names that start with the uninstaller's name and end in .old, directly in place; subfolders
    // are not searched.
    HANDLE search = FindFirstFileW((place + L"\\" + widen(uninstallerName) + L"*.old").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do found.push_back(place + L"\\" + data.cFileName);
    while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

// Opened with no sharing, so while held, other opens of the file for reading, writing or deleting
// fail; a failed open leaves INVALID_HANDLE_VALUE.
heldFile::heldFile(const std::wstring& path)
    : handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}

void heldFile::release() {
    if (held()) CloseHandle(handle);
    // After release the handle is INVALID_HANDLE_VALUE, whatever it was before.
    handle = INVALID_HANDLE_VALUE;
}

// The whole file as bytes, opened with every sharing mode so that files the program under test
// holds open can still be read; empty when it cannot be opened, shorter than its size when a read
// stops early.
std::string readFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    std::string bytes(size_t(size.QuadPart), '\0');
    DWORD got = 0;
    // ReadFile takes a DWORD count, so the bytes are read in chunks of at most 1 << 30; a failed
    // or empty read ends the loop.
    for (size_t done = 0; done < bytes.size(); done += got) {
        if (!ReadFile(file, bytes.data() + done, DWORD(std::min<size_t>(bytes.size() - done, 1 << 30)), &got, nullptr) || got == 0)
            break;
    }
    CloseHandle(file);
    return bytes;
}

// Creates or replaces the file; true only when every byte was written and the close succeeded.
bool writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    return CloseHandle(file) && ok;
}

// The bytes reach writeImage through an open handle: they are first written to target.source,
// which is opened for reading with read sharing only, then closed and deleted when the function
// returns.
result writeImageOf(const std::string& target, const std::string& bytes, inUseReason why) {
    const std::string source = target + ".source";
    if (!writeFile(widen(source), bytes)) return fail("cannot write " + source);
    HANDLE file = CreateFileW(widen(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail("cannot open " + source);
    auto removeSource = scopeExit([&] {
        CloseHandle(file);
        DeleteFileW(widen(source).c_str());
    });
    return writeImage(target, {file, 0, bytes.size(), source}, why);
}

// Any entry the path names, file or folder; false also when its attributes cannot be read.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Two paths name one entry when volume serial number and file index agree, which holds across hard
// links, short names and differing case; false when either cannot be opened.
bool sameFile(const std::wstring& a, const std::wstring& b) {
    auto identity = [](const std::wstring& path) -> std::optional<std::pair<DWORD, ULONGLONG>> {
        // FILE_READ_ATTRIBUTES with every sharing mode asks for the least, and
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
        HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        BOOL got = GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        if (!got) return std::nullopt;
        return std::make_pair(info.dwVolumeSerialNumber, ULONGLONG(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
    };
    auto first = identity(a), second = identity(b);
    return first && second && *first == *second;
}

// Raw type and bytes, exactly as stored (RegGetValueW would add a missing terminator).
std::optional<regValue> readValue(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY opened{};
    // Opened only to query; any failure, a missing key included, gives nothing.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != 0) return std::nullopt;
    regValue v;
    DWORD size = 0;
    // The first query asks only for type and size; a missing value fails here and nothing is
    // returned.
    LSTATUS status = RegQueryValueExW(opened, name.c_str(), nullptr, &v.type, nullptr, &size);
    if (status == 0) {
        v.data.resize(size);
        status = RegQueryValueExW(opened, name.c_str(), nullptr, &v.type, reinterpret_cast<BYTE*>(v.data.data()), &size);
        // The second size is what was written, which can be less than the first if the value
        // changed in between; a value that grew makes the second query fail, and nothing is
        // returned.
        v.data.resize(size);
    }
    RegCloseKey(opened);
    if (status != 0) return std::nullopt;
    return v;
}

// Reads the bytes as UTF-16 units, dropping an odd last byte and one stored terminator: the 8
// bytes of abc and its null give 4 units, then abc.
std::wstring regString(const regValue& v) {
    std::wstring text(v.data.size() / 2, L'\0');
    memcpy(text.data(), v.data.data(), text.size() * 2);
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// Any result but S_OK, S_FALSE for a folder that does not exist among them, gives an empty path.
std::wstring knownFolderPath(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer) != S_OK) return {};
    return buffer;
}

// Where the shell looks up the user's folder locations; movedShellFolder points one of them
// elsewhere for as long as it lives.
static const wchar_t* const shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Keeps the value exactly as stored, then writes path as REG_SZ; a name with no value there is
// left alone and not restored.
movedShellFolder::movedShellFolder(const wchar_t* name, const std::wstring& path)
    : name(name), old(readValue(HKEY_CURRENT_USER, shellFolders, name)) {
    // The size is in bytes and counts the terminator: 2 * (length + 1).
    moved = old && RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, name, REG_SZ, path.c_str(),
                                   DWORD(2 * (path.size() + 1))) == ERROR_SUCCESS;
}

movedShellFolder::~movedShellFolder() {
    // Writes back the old type and bytes as they were, so a REG_EXPAND_SZ value stays unexpanded.
    if (moved) RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, name, old->type, old->data.data(), DWORD(old->data.size()));
}

// Every running process whose image path equals path, ignoring case; processes that cannot be
// opened for limited query are skipped.
std::vector<DWORD> processesOf(const std::wstring& path) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        // length goes in as the buffer's size and comes out as the characters written, which is
        // what the comparison uses.
        wchar_t image[32768];
        DWORD length = 32768;
        if (QueryFullProcessImageNameW(process, 0, image, &length) &&
            CompareStringOrdinal(image, int(length), path.c_str(), int(path.size()), TRUE) == CSTR_EQUAL)
            found.push_back(entry.th32ProcessID);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

// Reads a shortcut through the shell's link object: created, loaded through IPersistFile, then
// asked for each field; nothing when any of those three steps fails, and a field the link does not
// give keeps its value in linkFields.
std::optional<linkFields> readShortcut(const std::wstring& file) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Declared before release, so the interfaces are released before COM is uninitialised: scope
    // guards end in reverse order of declaration.
    auto uninitialise = scopeExit([] { CoUninitialize(); });
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    auto release = scopeExit([&] {
        if (persist) persist->Release();
        if (link) link->Release();
    });
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) ||
        FAILED(persist->Load(file.c_str(), STGM_READ)))
        return std::nullopt;
    // One buffer serves every field, each read overwriting the last after its text has been copied
    // out.
    wchar_t buffer[MAX_PATH];
    linkFields f;
    // SLGP_RAWPATH gives the target as stored, with environment references not expanded.
    if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) f.path = buffer;
    if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &f.iconIndex))) f.icon = buffer;
    if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) f.workingFolder = buffer;
    if (SUCCEEDED(link->GetDescription(buffer, MAX_PATH))) f.description = buffer;
    if (SUCCEEDED(link->GetArguments(buffer, MAX_PATH))) f.arguments = buffer;
    return f;
}

// Asks the control for its text by message, guarded against a hung window; up to 2047 characters,
// empty when the message fails or times out.
std::wstring controlText(HWND control) {
    wchar_t buffer[2048] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &copied))
        return {};
    return std::wstring(buffer, std::min<size_t>(copied, 2047));
}

bool clickControl(HWND control) {
    // A null control is refused here too, as not clicked.
    if (control == nullptr || !IsWindowEnabled(control)) return false;
    DWORD_PTR answer;
    return SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0;
}

// The window's rectangle in its parent's client coordinates; a top-level window's stays in screen
// coordinates.
RECT placeInParent(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    if (HWND parent = GetAncestor(window, GA_PARENT); parent != nullptr && parent != GetDesktopWindow())
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring className(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// The process is opened before WM_CLOSE is posted, so the handle is taken while it still runs;
// true only when it ends within timeoutMs, false also when it cannot be opened, though the message
// is posted anyway.
bool closeAndWait(HWND window, DWORD timeoutMs) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (process == nullptr) return false;
    bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Base names, without .dll, that namesLoadedFromBesideAProgram probes and plantedNamesNotPreferred
// looks for among the overrides.
const std::vector<std::wstring> systemLibraryNames = {
    L"shcore", L"shlwapi", L"shell32", L"advapi32", L"ole32", L"user32", L"version", L"comctl32",
    L"uxtheme", L"propsys", L"profapi", L"userenv", L"cryptbase", L"dwmapi", L"sspicli", L"wintrust",
    L"cryptsp", L"imm32", L"msimg32", L"windows.storage", L"kernel.appcore", L"textshaping"};

std::vector<std::wstring> namesLoadedFromBesideAProgram(const std::wstring& work) {
    std::vector<std::wstring> beside;
    std::string systemOnly;
    for (const std::wstring& name : systemLibraryNames) {
        // Each name alone in a folder of its own: a library loaded for another name may load it too.
        const std::wstring probeFolder = work + L"\\probe-" + name, probe = probeFolder + L"\\probe.exe";
        // Only the platform may shorten the list: a probe that could not be set up or run fails
        // the case instead of passing for a system that loads nothing from beside a program.
        if (!CreateDirectoryW(probeFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            ADD_FAILURE() << "could not make " << narrow(probeFolder);
        // FALSE lets a copy replace one left in the folder by an earlier run.
        if (!CopyFileW(packagePath(L"yuxa-test-client.exe").c_str(), probe.c_str(), FALSE) ||
            !CopyFileW(packagePath(L"planted.dll").c_str(), (probeFolder + L"\\" + name + L".dll").c_str(), FALSE))
            ADD_FAILURE() << "could not set up the probe for " << narrow(name) << " (error " << GetLastError() << ")";
        // The system's own library of that name loads from somewhere, so the probe ends with 0.
        EXPECT_EQ(run(probe, {L"--load-library=" + name + L".dll"}, {}).exitCode, 0u) << narrow(name);
        if (exists(probeFolder + L"\\" + name + L".dll.loaded")) beside.push_back(name);
        else systemOnly += " " + narrow(name);
    }
    if (!systemOnly.empty()) std::cout << "note: this system never loads these from beside a program:" << systemOnly << "\n";
    return beside;
}

// Outside Wine, empty. Under Wine, collects the names WINEDLLOVERRIDES sets to n,b (native first,
// then builtin); returns a reason to skip when none is, and only notes which system names are left
// out when some are.
std::string plantedNamesNotPreferred() {
    if (!underWine()) return {};
    wchar_t given[32768] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", given, 32768);
    std::wstring overrides = given;
    CharLowerBuffW(overrides.data(), DWORD(overrides.size()));
    // Groups "a.dll,b.dll=n,b" separated by semicolons.
    std::vector<std::wstring> preferred;
    // For shell32.dll,user32.dll=n,b;foo=b the first group has n,b after its '=', so shell32.dll
    // and user32.dll are taken, and foo is not.
    for (size_t at = 0; at < overrides.size();) {
        // find gives npos in the last group, which min turns into the text's end; an '=' past end
        // belongs to a later group and does not count.
        size_t end = std::min(overrides.find(L';', at), overrides.size()), eq = overrides.find(L'=', at);
        // Only the setting n,b counts; n alone or b,n do not.
        if (eq < end && overrides.compare(eq + 1, end - eq - 1, L"n,b") == 0) {
            for (size_t name = at; name < eq;) {
                size_t comma = std::min(overrides.find(L',', name), eq);
                preferred.push_back(overrides.substr(name, comma - name));
                name = comma + 1;
            }
        }
        // end + 1 past the text's end stops the loop.
        at = end + 1;
    }
    std::string missing;
    for (const std::wstring& name : systemLibraryNames) {
        // Compared with .dll added; both sides are lower case, the names as written and the
        // overrides as lowered.
        if (std::find(preferred.begin(), preferred.end(), name + L".dll") == preferred.end()) missing += " " + narrow(name);
    }
    if (missing.empty()) return {};
    if (preferred.empty())
        return "Wine loads its own library for every system name, whatever is planted; these checks run in the "
               "planted-libraries session, where the planted names are preferred native";
    std::cout << "note: this session leaves these names to Wine's own libraries:" << missing << "\n";
    return {};
}

// The modules of process pid loaded from folder itself, not its subfolders, comparing paths
// without case; the program's own image is left out even when it lies there.
std::vector<std::wstring> modulesIn(DWORD pid, const std::wstring& folder) {
    auto same = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
    };
    wchar_t image[32768] = {};
    DWORD length = 32768;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // Without the image path, length 0 gives an empty path that matches no module, so nothing is
    // left out.
    if (process == nullptr || !QueryFullProcessImageNameW(process, 0, image, &length)) length = 0;
    if (process) CloseHandle(process);
    std::vector<std::wstring> found;
    for (const std::wstring& path : modulesOf(pid)) {
        if (same(path, std::wstring(image, length))) continue;  // the program itself
        if (same(path.substr(0, path.find_last_of(L'\\')), folder)) found.push_back(path);
    }
    return found;
}

std::vector<std::wstring> modulesOf(DWORD pid) {
    std::vector<std::wstring> paths;
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    // A snapshot taken while the process loads a module may fail with ERROR_BAD_LENGTH: taken again.
    for (int attempt = 0; attempt < 10 && snapshot == INVALID_HANDLE_VALUE; ++attempt)
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    // After ten failed tries the case fails and the list is empty.
    if (snapshot == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "the modules of process " << pid << " cannot be listed (error " << GetLastError() << ")";
        return paths;
    }
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        paths.push_back(entry.szExePath);
    CloseHandle(snapshot);
    return paths;
}

// Made once, at start, from uninstallKey; registrationKey points into it, which works because both
// are defined in this file, in this order.
static const std::wstring registrationKeyText = widen(uninstallKey);
const wchar_t* const registrationKey = registrationKeyText.c_str();

// A registration value as text; a missing value and an empty one both give an empty text.
std::wstring registered(const wchar_t* name) {
    auto v = readValue(HKEY_CURRENT_USER, registrationKey, name);
    return v ? regString(*v) : L"";
}

// Only whether the key opens for reading; its values are not looked at.
bool registrationExists() {
    HKEY key{};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
}

// Every registration value by name, as its type and raw bytes; enumeration goes by index until
// RegEnumValueW reports anything but success, normally after the last value.
std::map<std::wstring, std::pair<DWORD, std::string>> registrationValues() {
    std::map<std::wstring, std::pair<DWORD, std::string>> values;
    HKEY key{};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, registrationKey, 0, KEY_QUERY_VALUE, &key) != 0) return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[4096];
        DWORD nameLength = 256, type = 0, size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != 0) break;
        values[name] = {type, std::string(reinterpret_cast<char*>(data), size)};
    }
    RegCloseKey(key);
    return values;
}

// Starts the command line stored under valueName, split as Windows would split it; an empty child
// record when the value is missing, empty or has no words.
child startRegistered(const wchar_t* valueName, const std::vector<envChange>& env) {
    std::wstring commandLine = registered(valueName);
    // Checked before splitting, because CommandLineToArgvW turns an empty line into the calling
    // program's own path.
    if (commandLine.empty()) return {};
    std::vector<std::wstring> words = splitCommandLine(commandLine);
    if (words.empty()) return {};
    return start(words[0], {words.begin() + 1, words.end()}, env);
}

// SetForegroundWindow may be refused or take effect later, so success is judged by watching the
// foreground window for up to 5000 ms.
bool bringToForeground(HWND window) {
    SetForegroundWindow(window);
    return waitUntil([&] { return GetForegroundWindow() == window; }, 5000);
}

static void send(INPUT input) { SendInput(1, &input, sizeof input); }

// Each event carries both the virtual key and its scan code from MapVirtualKeyW.
static void sendKey(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    send(input);
}

// Modifiers go down in the order given and come up in reverse around one press of key: VK_CONTROL
// and VK_SHIFT with 'A' send Ctrl, Shift, A down, A up, Shift up, Ctrl up.
void pressKey(WORD key, std::initializer_list<WORD> modifiers) {
    for (WORD modifier : modifiers) sendKey(modifier, true);
    sendKey(key, true);
    sendKey(key, false);
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) sendKey(*m, false);
}

void moveMouse(POINT screen) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute positions run from 0 to 65535 across the primary screen.
    input.mi.dx = MulDiv(screen.x, 65536, GetSystemMetrics(SM_CXSCREEN));
    input.mi.dy = MulDiv(screen.y, 65536, GetSystemMetrics(SM_CYSCREEN));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    send(input);
}

// One pixel either way allows for rounding in moveMouse's scaling.
bool pointerIsAt(POINT p) {
    POINT at{};
    return GetCursorPos(&at) && std::abs(at.x - p.x) <= 1 && std::abs(at.y - p.y) <= 1;
}

// At wherever the pointer is now; moveMouse puts it in place first.
void mouseButton(bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    send(input);
}

// Focus, active window, caret and capture of the thread that owns window; the fields stay zero
// when GetGUIThreadInfo fails.
GUITHREADINFO threadState(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info;
}

// 0x409 is the US English language identifier; when the system has no text for the code in it, n
// is 0 and the result empty.
std::wstring englishErrorText(DWORD code) {
    wchar_t buffer[300];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x409, buffer, 300,
                             nullptr);
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
    return std::wstring(buffer, n);
}

// Each test gets its own profile folder under the work folder, named Suite.Test, with the slashes
// of parameterised names turned into '-' so they make no subfolders.
void ProfileTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = widen(std::string(info->test_suite_name()) + "." + info->name());
    std::replace(name.begin(), name.end(), L'/', L'-');
    useLocal(workPath(name));
    desktopLink = widen(::desktopLink());
    menuFolder = widen(::menuFolder());
    menuLink = widen(::menuLink());
    // The registration key, desktop shortcut and menu folder are cleared before each test, so
    // nothing of an earlier one remains.
    cleanShared();
}

void ProfileTest::cleanShared() {
    RegDeleteTreeW(HKEY_CURRENT_USER, registrationKey);
    DeleteFileW(desktopLink.c_str());
    removeTree(menuFolder);
}

// ASSERT_ in a void helper returns only from this function; the calling test goes on unless it
// checks HasFatalFailure.
void ProfileTest::installSilently() {
    finished f = run(setupExe(), {L"--silent", L"--no-run"}, env());
    ASSERT_EQ(f.exitCode, 0u) << f.stderrBytes;
    ASSERT_TRUE(exists(clientExe)) << "no client";
    ASSERT_TRUE(exists(desktopLink)) << "no desktop shortcut";
}

// Empties and remakes the folder, intermediate folders included, then sets where the client and
// uninstaller are expected: local\Programs\YUXA.
void ProfileTest::useLocal(const std::wstring& path) {
    local = path;
    removeTree(local);
    int made = SHCreateDirectoryExW(nullptr, local.c_str(), nullptr);
    ASSERT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
    folder = local + L"\\Programs\\YUXA";
    clientExe = folder + L"\\YUXA.exe";
    uninstallerExe = folder + L"\\" + widen(uninstallerName);
}

// The next message box of a process other than `previous`, which may still be closing.
messageBox nextBoxAfter(DWORD pid, HWND previous) {
    messageBox box;
    // Up to 400 looks of about 100 ms each; while the previous box is still the one found, 50 ms
    // more pass before the next look.
    for (int i = 0; i < 400 && (box.window == nullptr || box.window == previous); ++i) {
        box = waitForMessageBox(pid, 100);
        Sleep(box.window == previous ? 50 : 0);
    }
    return box;
}

// Every 100 ms looks for a visible dialog of this process; one seen for afterMs has its text
// recorded and is answered, and its time restarts so a box that stays is answered again after
// another afterMs.
static DWORD WINAPI watchBoxes(void* param) {
    auto* watch = static_cast<boxWatch*>(param);
    std::map<HWND, DWORD> firstSeen;
    // The wait on stop is also the polling interval, and ends the loop as soon as the destructor
    // sets it.
    while (WaitForSingleObject(watch->stop, 100) == WAIT_TIMEOUT) {
        HWND box = waitForWindow(GetCurrentProcessId(), L"#32770", 0);
        if (box == nullptr) continue;
        // emplace keeps the first time a window was seen; a box seen again keeps that time.
        auto [seen, fresh] = firstSeen.emplace(box, GetTickCount());
        // Unsigned subtraction of tick counts stays right across the wrap of GetTickCount.
        if (GetTickCount() - seen->second < watch->afterMs) continue;
        EnterCriticalSection(&watch->lock);
        watch->texts.push_back(windowText(GetDlgItem(box, 0xFFFF)));
        LeaveCriticalSection(&watch->lock);
        // Whichever of its buttons the box has: a box without 取消 ignores IDCANCEL.
        for (int id : {IDCANCEL, IDNO, IDOK}) PostMessageW(box, WM_COMMAND, id, 0);
        firstSeen[box] = GetTickCount();
    }
    return 0;
}

// The lock and event are made before the thread starts, since it uses both from its first pass.
boxWatch::boxWatch(DWORD afterMs) : afterMs(afterMs) {
    InitializeCriticalSection(&lock);
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, watchBoxes, this, 0, nullptr);
}

boxWatch::~boxWatch() {
    // The thread is stopped and joined before the event and lock it uses are closed.
    SetEvent(stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(stop);
    DeleteCriticalSection(&lock);
}

// A copy taken under the lock, since the watching thread may append at any time.
std::vector<std::wstring> boxWatch::answered() {
    EnterCriticalSection(&lock);
    std::vector<std::wstring> copy = texts;
    LeaveCriticalSection(&lock);
    return copy;
}

// Copies the test client over clientExe and starts it in folder; the process handle is not closed
// here and passes to the caller, and the window is null when the copy fails or no YUXATestClient
// window shows in time.
runningClient startTestClient(const std::wstring& testClient, const std::wstring& clientExe, const std::wstring& folder,
                              const std::vector<std::wstring>& arguments) {
    runningClient client;
    if (!CopyFileW(testClient.c_str(), clientExe.c_str(), FALSE)) return client;
    child c = start(clientExe, arguments, {}, folder);
    client.process = c.process.hProcess;
    client.window = waitForWindow(c.process.dwProcessId, L"YUXATestClient");
    // The output pipes are closed unread, so the client's later writes to stdout or stderr fail
    // rather than wait for a reader.
    for (HANDLE h : {c.process.hThread, c.stdoutRead, c.stderrRead}) CloseHandle(h);
    return client;
}

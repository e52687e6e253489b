#include "install.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "shortcut.h"

// The images lie in a read-only section of the executable, exactly as they were given to
// the build (see images.S); the loader maps them straight from the file.
extern "C" const uint8_t yuxaAppImage[], yuxaAppImageEnd[];
extern "C" const uint8_t yuxaUninstallerImage[], yuxaUninstallerImageEnd[];
extern "C" const uint8_t yuxaSetupIcon[], yuxaSetupIconEnd[];

std::span<const uint8_t> appImage() { return {yuxaAppImage, yuxaAppImageEnd}; }
std::span<const uint8_t> uninstallerImage() { return {yuxaUninstallerImage, yuxaUninstallerImageEnd}; }
std::span<const uint8_t> setupIcon() { return {yuxaSetupIcon, yuxaSetupIconEnd}; }

// ---- locations --------------------------------------------------------------------------

static bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Cleans a joined path: backslashes only, no empty or "." elements, ".." resolved against
// the element before it, no trailing separator except in a bare drive root such as C:\.
static std::string normalisePath(std::string_view path) {
    std::string volume;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        volume = path.substr(0, 2);
        start = 2;
    } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        // \\server\share stays a UNC volume; collapsing its leading separators would name
        // a folder on the current drive instead.
        size_t server = std::find_if(path.begin() + 2, path.end(), isSeparator) - path.begin();
        size_t share = server == path.size() ? server
                                             : std::find_if(path.begin() + server + 1, path.end(), isSeparator) - path.begin();
        volume = "\\\\" + std::string(path.substr(2, share - 2));
        std::replace(volume.begin(), volume.end(), '/', '\\');
        start = share;
    }
    bool rooted = (!volume.empty() && volume[0] == '\\') || (start < path.size() && isSeparator(path[start]));

    std::vector<std::string_view> kept;
    for (size_t i = start; i < path.size();) {
        size_t end = std::find_if(path.begin() + i, path.end(), isSeparator) - path.begin();
        std::string_view element = path.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!rooted) kept.push_back(element);
            continue;
        }
        kept.push_back(element);
    }

    std::string out = volume;
    if (rooted) out += '\\';
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += '\\';
        out += kept[k];
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    return normalisePath(joined);
}

// The path without its last element; a drive root keeps its separator.
static std::string parentFolder(const std::string& path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) return {};
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

// A drive letter with its root (C:\ or C:/), or \\server\share. Anything else (foo, ".",
// an unexpanded %USERPROFILE%, a leading blank, C: alone, \users) is taken against
// whatever the current folder happens to be.
bool isAbsolutePath(std::string_view path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && isSeparator(path[2]))
        return true;
    if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return false;
    size_t server = std::find_if(path.begin() + 2, path.end(), isSeparator) - path.begin();
    return server + 1 < path.size() && !isSeparator(path[server + 1]);
}

// Each source that does not give an absolute folder counts as missing, like an empty one.
std::string installRoot() {
    std::string base = envVar("LOCALAPPDATA");
    if (!isAbsolutePath(base)) base = knownFolder(CSIDL_LOCAL_APPDATA);
    if (!isAbsolutePath(base)) base = joinPath({envVar("USERPROFILE"), "AppData", "Local"});
    return joinPath({base, "Programs", "YUXA"});
}

static result checkInstallRoot(const std::string& folder) {
    if (isAbsolutePath(folder)) return ok();
    return fail("安装位置 " + folder + " 不是完整的路径（请检查环境变量 LOCALAPPDATA 和 USERPROFILE）");
}

std::string installedExe() { return joinPath({installRoot(), "YUXA.exe"}); }
std::string uninstallerExe() { return joinPath({installRoot(), uninstallerName}); }

std::string desktopLink() {
    std::string desktop = knownFolder(CSIDL_DESKTOPDIRECTORY);
    return desktop.empty() ? std::string() : joinPath({desktop, shortcutName});
}

std::string menuFolder() {
    std::string programs = knownFolder(CSIDL_PROGRAMS);
    return programs.empty() ? std::string() : joinPath({programs, "YUXA"});
}

std::string menuLink() {
    std::string folder = menuFolder();
    return folder.empty() ? std::string() : joinPath({folder, shortcutName});
}

// Opens the file itself (links followed) only to read its attributes; folders give nothing.
std::optional<uint64_t> fileSize(const std::string& path) {
    HANDLE file = CreateFileW(wstr(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    auto closeFile = scopeExit([&] { CloseHandle(file); });
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

bool isInstalled() { return fileSize(installedExe()).value_or(0) > 0; }

// A process counts when its image is the installed client, compared like the folders of the
// uninstall: after simple case folding. One that cannot be opened (another user's) does not.
std::vector<DWORD> clientProcesses() {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    auto closeSnapshot = scopeExit([&] { CloseHandle(snapshot); });
    const std::string client = foldCase(installedExe());
    const std::string clientName = foldCase(client.substr(client.find_last_of('\\') + 1));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (foldCase(utf8(entry.szExeFile)) != clientName) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        wchar_t image[1024];
        DWORD size = 1024;
        bool isClient = QueryFullProcessImageNameW(process, 0, image, &size) &&
                        foldCase(utf8(std::wstring_view(image, size))) == client;
        CloseHandle(process);
        if (isClient) found.push_back(entry.th32ProcessID);
    }
    return found;
}

void closeClient() {
    constexpr DWORD waitMs = 10000;
    std::vector<DWORD> ids = clientProcesses();
    std::vector<HANDLE> processes;
    for (DWORD id : ids) {
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id)) processes.push_back(process);
    }
    auto closeHandles = scopeExit([&] { for (HANDLE process : processes) CloseHandle(process); });
    postCloseToWindowsOf(ids);
    if (!processes.empty() && processes.size() <= MAXIMUM_WAIT_OBJECTS)
        WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), TRUE, waitMs);
}

static bool isFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wstr(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

result createFolder(const std::string& path) {
    if (CreateDirectoryW(wstr(path), nullptr)) return ok();
    DWORD error = GetLastError();
    if (isFolder(path)) return ok();
    std::string parent = parentFolder(path);
    if (error == ERROR_PATH_NOT_FOUND && !parent.empty() && parent != path) {
        if (auto r = createFolder(parent); !r) return r;
        if (CreateDirectoryW(wstr(path), nullptr)) return ok();
        error = GetLastError();
        if (isFolder(path)) return ok();
    }
    return fileError("mkdir", path, error);
}

// Creates or truncates the file and writes all bytes; the handle is closed on every way out.
// Errors name `shown`, the file the user knows, which may differ from the file written.
static result writeWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string_view shown) {
    HANDLE file = CreateFileW(wstr(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fileError("open", shown, GetLastError());
    auto closeFile = scopeExit([&] { if (file != nullptr) CloseHandle(file); });
    // Straight from the mapped section in as few calls as WriteFile's 32-bit count allows.
    for (size_t done = 0; done < bytes.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fileError("write", shown, GetLastError());
        if (written == 0) return fileError("write", shown, ERROR_WRITE_FAULT);
        done += written;
    }
    if (!CloseHandle(std::exchange(file, nullptr))) return fileError("close", shown, GetLastError());
    return ok();
}

static bool inUse(uint32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_USER_MAPPED_FILE;
}

// A read-only entry can be neither deleted nor replaced. A link's flag is its own, so it is
// cleared through a handle to the link itself: through the path, the call would reach the
// link's target.
static void clearReadOnlyEntry(const std::string& path, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
    DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(wstr(path), cleared);
        return;
    }
    HANDLE link = CreateFileW(wstr(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return;
    FILE_BASIC_INFO info{};
    info.FileAttributes = cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(link, FileBasicInfo, &info, sizeof info);
    CloseHandle(link);
}

// Windows refuses to replace a read-only file, so the flag is cleared first.
static result moveOver(const std::string& temporary, const std::string& path) {
    if (DWORD attributes = GetFileAttributesW(wstr(path));
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        clearReadOnlyEntry(path, attributes);
    if (MoveFileExW(wstr(temporary), wstr(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok();
    return fileError("replace", path, GetLastError());
}

// A virus scanner often opens a new executable for a moment: a target in use is tried again
// for about two seconds before the user is told which file is in use.
static result replaceFile(const std::string& temporary, const std::string& path) {
    for (int attempt = 1;; ++attempt) {
        result r = moveOver(temporary, path);
        if (r || !inUse(r.code) || isFolder(path)) return r;
        if (attempt == 20) {
            const char* why = clientProcesses().empty() ? " 正在使用中（可能 YUXA 正在运行，请先退出 YUXA）："
                                                        : " 正在使用中（YUXA 客户端 正在运行，请先退出 YUXA）：";
            return fail(path + why + systemErrorText(r.code), r.code);
        }
        Sleep(100);
    }
}

// A write that fails half-way (a full disk) must not destroy a working copy, so the image
// goes to a temporary file beside the target first and replaces it only once complete.
// Errors name the target, the file the user knows.
result writeImage(const std::string& path, std::span<const uint8_t> image) {
    // An interrupted install may have left the temporary name behind, even as a read-only
    // file or a folder; one that cannot go is side-stepped with a name of this process.
    std::string temporary = path + ".tmp";
    if (!removeTree(temporary)) temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    result r = writeWholeFile(temporary, image, path);
    if (r) r = replaceFile(temporary, path);
    if (!r) DeleteFileW(wstr(temporary));
    return r;
}

std::string 图标临时文件() {
    if (setupIcon().empty()) return {};
    std::string folder = tempFolder();
    if (folder.empty()) return {};
    std::string path = joinPath({folder, "yuxa-setup.ico"});
    if (!writeWholeFile(path, setupIcon(), path)) return {};
    return path;
}

result launchApp() {
    if (!isInstalled()) return fail("没有找到 " + installedExe());
    return shellExecute(nullptr, "open", installedExe(), "", installRoot(), SW_SHOWNORMAL);
}

// ---- one setup at a time ------------------------------------------------------------------

// An install racing an uninstall could leave a registration that points at a folder the
// other has just removed, so each holds this user's mutex while it works. A mutex whose
// owner died without releasing it comes back abandoned, which still makes it ours.
static result takeSetupLock(HANDLE& mutex) {
    mutex = CreateMutexW(nullptr, FALSE, wstr(setupLockName));
    if (mutex == nullptr) return fail(std::string(setupBusyText) + "：" + systemErrorText(GetLastError()));
    DWORD waited = WaitForSingleObject(mutex, setupLockWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return ok();
    CloseHandle(std::exchange(mutex, nullptr));
    return fail(setupBusyText);
}

static void releaseSetupLock(HANDLE mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// ---- install ----------------------------------------------------------------------------

static void createShortcuts(const std::string& folder) {
    std::string exe = installedExe();
    // Without a desktop folder the link would land in the current folder; skip it instead.
    if (std::string link = desktopLink(); !link.empty())
        (void)createShortcut(link, exe, "", folder, "YUXA 客户端", exe);
    std::string menu = menuFolder();
    if (menu.empty()) return;
    (void)createFolder(menu);
    (void)createShortcut(menuLink(), exe, "", folder, "YUXA 客户端", exe);
}

static void removeLeftovers(const std::string& folder);

result doInstall(progressFunc progress) {
    // The uninstaller build carries no client; an empty file must never replace a real one.
    if (appImage().empty()) return fail(uninstallerOnlyText);
    std::string folder = installRoot();
    if (auto r = checkInstallRoot(folder); !r) return r;
    HANDLE lock = nullptr;
    if (auto r = takeSetupLock(lock); !r) return r;
    auto unlock = scopeExit([&] { releaseSetupLock(lock); });
    removeLeftovers(folder);

    progress(5, "创建安装目录…");
    if (auto r = createFolder(folder); !r) return fail("无法创建 " + folder + "：" + r.message());

    progress(20, "正在解压主程序…");
    if (auto r = writeImage(installedExe(), appImage()); !r) return fail("写入主程序失败：" + r.message());

    progress(70, "正在写入卸载程序…");
    if (!uninstallerImage().empty()) {
        if (auto r = writeImage(uninstallerExe(), uninstallerImage()); !r) return fail("写入卸载程序失败：" + r.message());
    }

    progress(80, "创建快捷方式…");
    createShortcuts(folder);

    progress(92, "登记卸载信息…");
    if (auto r = writeUninstallEntry(); !r) return r;

    progress(100, "安装完成");
    return ok();
}

uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes) {
    return static_cast<uint32_t>(exeBytes.value_or(0) / 1024) + static_cast<uint32_t>(uninstallerBytes.value_or(0) / 1024);
}

// The key is made afresh, so that values an older or foreign install left in it (NoRemove,
// SystemComponent, a value of the wrong type) cannot change how the client is listed.
result writeUninstallEntry() {
    removeUninstallEntry();
    HKEY key{};
    if (LSTATUS status = regCreateKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_WRITE, &key); status != ERROR_SUCCESS)
        return fail("创建卸载注册表项失败：" + hex32(status));
    auto closeKey = scopeExit([&] { regCloseKey(key); });

    std::string exe = installedExe();
    std::string uninstaller = uninstallerExe();
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayName", "YUXA 客户端"},
        {"DisplayVersion", "1.0.0"},
        {"Publisher", "YUXA"},
        {"InstallLocation", installRoot()},
        {"DisplayIcon", exe},
        {"UninstallString", "\"" + uninstaller + "\" --uninstall"},
        {"QuietUninstallString", "\"" + uninstaller + "\" --uninstall --silent"},
        {"URLInfoAbout", YUXA_HOME_URL},
    };
    // A value that cannot be written is left out; the registration still counts.
    for (const auto& [name, value] : texts) (void)setRegString(key, name, value);
    setRegDword(key, "NoModify", 1);
    setRegDword(key, "NoRepair", 1);
    setRegDword(key, "EstimatedSize", estimatedSizeKiB(fileSize(exe), fileSize(uninstaller)));
    return ok();
}

result setRegString(HKEY key, std::string_view name, std::string_view value) {
    wideText units = wstr(value);
    LSTATUS status = units.valid ? regSetValueEx(key, name, REG_SZ, units.units.c_str(),
                                                 static_cast<DWORD>(2 * (units.units.size() + 1)))
                                 : ERROR_INVALID_PARAMETER;
    if (status != ERROR_SUCCESS) return fail("写入注册表 " + std::string(name) + " 失败：" + hex32(status));
    return ok();
}

void setRegDword(HKEY key, std::string_view name, uint32_t value) {
    uint8_t data[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    regSetValueEx(key, name, REG_DWORD, data, 4);
}

// ---- uninstall --------------------------------------------------------------------------

entryRemoval removalFor(uint32_t attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return entryRemoval::deleteFile;
    // A junction or a folder link is removed as the link: what it points to is not ours.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return entryRemoval::removeLink;
    return entryRemoval::emptyThenRemove;
}

// Removes one entry, then (for a real folder) everything in it first. Every entry that can
// go goes; the first failure met is the one returned.
static result removeEntry(const std::string& path, DWORD attributes) {
    result first = ok();
    auto note = [&](result r) { if (first && !r) first = std::move(r); };
    clearReadOnlyEntry(path, attributes);

    entryRemoval how = removalFor(attributes);
    if (how == entryRemoval::emptyThenRemove) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(wstr(path + "\\*"), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            note(fileError("open", path, GetLastError()));
        } else {
            auto closeSearch = scopeExit([&] { FindClose(search); });
            do {
                std::wstring_view name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                note(removeEntry(path + "\\" + utf8(name), found.dwFileAttributes));
            } while (FindNextFileW(search, &found));
        }
    }
    bool removed = how == entryRemoval::deleteFile ? DeleteFileW(wstr(path)) : RemoveDirectoryW(wstr(path));
    if (!removed) note(fileError("remove", path, GetLastError()));
    return first;
}

result removeTree(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wstr(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ok();
        return fileError("remove", path, error);
    }
    return removeEntry(path, attributes);
}

void removeUninstallEntry() { regDeleteTree(HKEY_CURRENT_USER, uninstallKey); }

// A running uninstaller moved out of the install folder keeps this name until a later run,
// when it no longer runs, deletes it.
static std::string asideName(int variant) {
    std::string name = std::string(uninstallerName) + ".old";
    return variant == 0 ? name : std::string(uninstallerName) + "." + std::to_string(GetCurrentProcessId()) + ".old";
}

static bool inside(const std::string& path, const std::string& folder) {
    std::string p = foldCase(path), f = foldCase(folder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '\\');
}

// The places a running uninstaller can go: the temporary folder, and the install folder's
// parent, which lies on the install folder's own volume, so a rename there cannot fail for
// want of a volume (TEMP on another drive, missing, or a file).
static std::vector<std::string> asidePlaces(const std::string& folder) {
    std::vector<std::string> places;
    for (const std::string& given : {tempFolder(), parentFolder(folder)}) {
        // A relative TEMP would be taken against the current folder, which may be the install folder.
        if (!isAbsolutePath(given)) continue;
        std::string place = joinPath({given});
        if (!inside(place, folder)) places.push_back(place);
    }
    return places;
}

static void removeLeftovers(const std::string& folder) {
    std::vector<std::string> places = asidePlaces(folder);
    places.push_back(folder);  // where earlier versions left theirs
    for (const std::string& place : places) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(wstr(joinPath({place, std::string(uninstallerName) + "*.old"})), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) continue;
        auto closeSearch = scopeExit([&] { FindClose(search); });
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(wstr(joinPath({place, utf8(found.cFileName)})));  // fails while it still runs
        } while (FindNextFileW(search, &found));
    }
}

// A running image can be renamed but not deleted, so an uninstaller running from the
// install folder moves itself out of it first. Returns where it went, or empty.
static std::string moveRunningExeAside(const std::string& self, const std::string& folder) {
    if (self.empty() || foldCase(parentFolder(self)) != foldCase(folder)) return {};
    for (const std::string& place : asidePlaces(folder)) {
        for (int variant : {0, 1}) {
            std::string aside = joinPath({place, asideName(variant)});
            if (MoveFileExW(wstr(self), wstr(aside), MOVEFILE_REPLACE_EXISTING)) return aside;
        }
    }
    return {};
}

// The folder could not be removed, so the client that is left must stay uninstallable: the
// uninstaller goes back, then the registration and, with the client still there, the shortcuts.
static void restoreInstall(const std::string& folder, const std::string& self, const std::string& aside) {
    if (!aside.empty()) MoveFileExW(wstr(aside), wstr(self), 0);
    std::string uninstaller = uninstallerExe();
    if (fileSize(uninstaller).value_or(0) == 0) {
        if (!uninstallerImage().empty()) (void)writeImage(uninstaller, uninstallerImage());
        else if (!self.empty()) CopyFileW(wstr(aside.empty() ? self : aside), wstr(uninstaller), FALSE);
    }
    (void)writeUninstallEntry();
    if (isInstalled()) createShortcuts(folder);
}

result doUninstall() {
    std::string folder = installRoot();
    if (auto r = checkInstallRoot(folder); !r) return r;
    HANDLE lock = nullptr;
    if (auto r = takeSetupLock(lock); !r) return r;
    auto unlock = scopeExit([&] { releaseSetupLock(lock); });
    removeLeftovers(folder);

    if (std::string link = desktopLink(); !link.empty()) DeleteFileW(wstr(link));
    if (std::string menu = menuFolder(); !menu.empty()) (void)removeTree(menu);
    removeUninstallEntry();
    std::string self = exePath();
    std::string aside = moveRunningExeAside(self, folder);
    if (auto r = removeTree(folder); !r) {
        restoreInstall(folder, self, aside);
        return fail("删除 " + folder + " 失败：" + r.message() + "（可能有程序正在运行，请先退出 YUXA）");
    }
    return ok();
}

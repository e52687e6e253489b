// Where everything goes and what the setup carries: every path and key the program creates,
// reads or removes, the checks of where an install may go, the three images, whether the
// client is installed, and the window's icon file.
#include "layout.h"

#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "files.h"
#include "paths.h"

// The images lie in a read-only section of the executable, exactly as they were given to the
// build (see images.S), where the loader maps them without reading them.
extern "C" const uint8_t yuxaAppImage[], yuxaAppImageEnd[];
extern "C" const uint8_t yuxaUninstallerImage[], yuxaUninstallerImageEnd[];
extern "C" const uint8_t yuxaSetupIcon[], yuxaSetupIconEnd[];

// The start and end labels are two symbols to the compiler, so the length is taken from their addresses.
static carriedImage between(const uint8_t* start, const uint8_t* end) {
    return {start, uint64_t(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(start))};
}

carriedImage appImage() { return between(yuxaAppImage, yuxaAppImageEnd); }
carriedImage uninstallerImage() { return between(yuxaUninstallerImage, yuxaUninstallerImageEnd); }
carriedImage setupIcon() { return between(yuxaSetupIcon, yuxaSetupIconEnd); }

// Where the mapped bytes at address lie in the program's file, by the section headers the
// loader mapped it by; nothing for an address outside the sections' data.
static std::optional<uint64_t> fileOffsetOf(const uint8_t* address) {
    auto base = reinterpret_cast<const uint8_t*>(moduleHandle());
    auto headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    uint64_t rva = uint64_t(address - base);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        if (rva >= section->VirtualAddress && rva - section->VirtualAddress < section->SizeOfRawData)
            return section->PointerToRawData + (rva - section->VirtualAddress);
    }
    return std::nullopt;
}

// The setup's own file, opened as the program starts and kept open until it ends: a handle stays
// with its file when the file is moved away or another is put at its path, so what is read through
// it is this program's. It is taken only once the file system says it is the file the program's
// image is mapped from.
struct ownImageFile {
    HANDLE file = nullptr;
    std::string path;
    result status;  // why the images cannot be read, or ok
};
static ownImageFile ownImage;
static INIT_ONCE ownImageOnce = INIT_ONCE_STATIC_INIT;

static std::string replacedText(const std::string& path) {
    return "安装程序 " + path + " 在运行时被移走或换成了别的文件，无法从中读取要安装的程序。请重新运行安装程序。";
}

static BOOL CALLBACK openOwnImage(PINIT_ONCE, void*, void**) {
    ownImage.path = exePath();
    HANDLE file = CreateFileW(longPath(ownImage.path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ownImage.status = fileError("open", ownImage.path, GetLastError());
        return TRUE;
    }
    std::string mapped = mappedFileName(moduleHandle());
    HANDLE image = mapped.empty() ? INVALID_HANDLE_VALUE
                                  : CreateFileW(wstr(mapped), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool same = image != INVALID_HANDLE_VALUE && sameOpenEntry(file, image);
    if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
    if (same) {
        ownImage.file = file;
    } else {
        CloseHandle(file);
        ownImage.status = fail(replacedText(ownImage.path));
    }
    return TRUE;
}

void keepOwnImage() { InitOnceExecuteOnce(&ownImageOnce, openOwnImage, nullptr, nullptr); }

// Reads go through the one kept handle, from its position on, so one image is read at a time.
static SRWLOCK ownImageReads = SRWLOCK_INIT;

// Has use() read the image's bytes from the setup's own file.
template <class Use>
static result withCarried(carriedImage image, Use use) {
    keepOwnImage();
    if (!ownImage.status) return ownImage.status;
    std::optional<uint64_t> offset = fileOffsetOf(image.mapped);
    if (!offset) return fail(replacedText(ownImage.path));
    AcquireSRWLockExclusive(&ownImageReads);
    auto release = scopeExit([&] { ReleaseSRWLockExclusive(&ownImageReads); });
    return use(fileBytes{ownImage.file, *offset, image.size, ownImage.path});
}

result writeCarriedImage(const std::string& path, carriedImage image, inUseReason why, const std::string& aside) {
    return withCarried(image, [&](const fileBytes& bytes) { return writeImage(path, bytes, why, aside); });
}

// Each source that does not give an absolute folder counts as missing, like an empty one. The
// folder goes into the registration and the shortcuts, which others read: in its ordinary form.
std::string installRoot() {
    std::string base = envVar("LOCALAPPDATA");
    if (!isAbsolutePath(base)) base = knownFolder(CSIDL_LOCAL_APPDATA);
    if (!isAbsolutePath(base)) base = joinPath({envVar("USERPROFILE"), "AppData", "Local"});
    return joinPath({plainPath(base), "Programs", "YUXA"});
}

std::string runningProgram() { return plainPath(exePath()); }

result checkInstallRoot(const std::string& folder) {
    if (isAbsolutePath(folder)) return ok();
    return fail("安装位置 " + folder + " 不是完整的路径。请把环境变量 LOCALAPPDATA 设为完整的路径"
                "（例如 C:\\Users\\用户名\\AppData\\Local）后重试。");
}

bool isOwnEntryName(std::string_view name) {
    for (std::string_view own : {std::string_view(clientName), std::string_view(uninstallerName)}) {
        if (name.size() < own.size() || foldCase(name.substr(0, own.size())) != foldCase(own)) continue;
        std::string_view rest = name.substr(own.size());
        if (rest.empty()) return true;
        for (std::string_view end : {".tmp", ".old"}) {
            if (rest.size() < end.size() || foldCase(rest.substr(rest.size() - end.size())) != end) continue;
            std::string_view middle = rest.substr(0, rest.size() - end.size());  // "" or ".<digits>"
            if (middle.empty()) return true;
            if (middle.size() >= 2 && middle[0] == '.' &&
                std::all_of(middle.begin() + 1, middle.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return true;
        }
    }
    return false;
}

// installRoot gives the ordinary form wherever there is one; a folder left in the \\?\ form has a
// name that ends in a dot or a blank, or a device name, which the shell's links and the programs
// that read the registration cannot reach: a shortcut to it would start another file.
result checkOrdinaryForm(const std::string& folder) {
    if (folder.rfind("\\\\?\\", 0) != 0 && folder.rfind("\\\\.\\", 0) != 0) return ok();
    return fail("安装位置 " + folder + " 中有以点或空格结尾的名称或设备名（如 NUL），快捷方式和「设置 → 应用」都无法使用这样的路径。"
                "请把 LOCALAPPDATA 设为普通的文件夹路径后重试。");
}

std::string installedExe(const std::string& folder) { return joinPath({folder, clientName}); }
std::string uninstallerExe(const std::string& folder) { return joinPath({folder, uninstallerName}); }

// The shape is checked as well as the contents: an uninstaller copied elsewhere (a Downloads
// folder, the desktop) and started to uninstall must not take its folder for the install.
bool isInstallFolder(const std::string& folder) {
    if (!isAbsolutePath(folder)) return false;
    std::string name = foldCase(folder), programs = foldCase(parentFolder(folder));
    auto endsWith = [](const std::string& path, std::string_view last) {
        return path.size() > last.size() && path.compare(path.size() - last.size(), last.size(), last) == 0 &&
               path[path.size() - last.size() - 1] == '\\';
    };
    if (!endsWith(name, "yuxa") || !endsWith(programs, "programs")) return false;
    return fileSize(installedExe(folder)) || fileSize(uninstallerExe(folder));
}

// The running uninstaller's way out in the program's own place is shorter than these; the one
// in TEMP is not checked, as TEMP may differ when the uninstall runs, and the move falls back to
// the own place when TEMP's fails.
result checkPathLengths(const std::string& folder) {
    auto tooLong = [](const std::string& path, size_t extra) {
        return wstr(path).units.size() + extra > longestUsablePath;
    };
    const std::string limit = " 个字符。", most = std::to_string(longestUsablePath);
    for (const char* name : {clientName, uninstallerName}) {
        if (tooLong(joinPath({folder, name}), temporarySuffixMax))
            return fail("安装位置 " + folder + " 的路径太长，其中的文件路径会超过 Windows 能使用的 " + most + limit +
                        "请把 LOCALAPPDATA 设为较短的路径后重试。");
    }
    const struct { std::string link; const char* what; } links[] = {{desktopLink(), "桌面"}, {menuLink(), "开始菜单"}};
    for (const auto& [link, what] : links) {
        if (!link.empty() && tooLong(link, 0))
            return fail(std::string(what) + "文件夹 " + parentFolder(link) +
                        " 的路径太长，其中的快捷方式路径会超过 Windows 能使用的 " + most + limit + "请把" + what +
                        "文件夹移到较短的路径后重试。");
    }
    return ok();
}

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

// Without CSIDL_FLAG_CREATE the shell gives no path for a folder that is missing, and the
// Start menu's shortcut would be left out without a word.
std::string menuLinkToMake() {
    std::string programs = knownFolder(CSIDL_PROGRAMS | CSIDL_FLAG_CREATE);
    return programs.empty() ? std::string() : joinPath({programs, "YUXA", shortcutName});
}

// The user's temporary folder as TMP or TEMP names it, the first two places GetTempPathW looks.
// Where neither is set (a deployment agent may start programs without them), GetTempPathW falls
// back to the profile's root and then the Windows folder, which are no places for a leftover.
static std::string userTempFolder() {
    for (const char* name : {"TMP", "TEMP"}) {
        if (std::string folder = envVar(name); !folder.empty()) return folder;
    }
    return {};
}

std::string ownAsidePlace(const std::string& folder) {
    return joinPath({parentFolder(parentFolder(folder)), ownAsideFolderName});
}

// The temporary folder, and the program's own place beside the install's Programs folder, on
// the install folder's own volume, so a rename there cannot fail for want of a volume (TEMP on
// another drive, missing, or a file). A place inside the install folder would go with it.
static std::vector<std::string> asidePlaces(const std::string& folder) {
    std::vector<std::string> places;
    for (const std::string& given : {userTempFolder(), ownAsidePlace(folder)}) {
        // A relative TEMP would be taken against the current folder, which may be the install folder.
        if (!isAbsolutePath(given)) continue;
        // The copy of the uninstaller made here may be registered: in its ordinary form.
        std::string place = plainPath(joinPath({given}));
        if (!liesInside(place, folder)) places.push_back(place);
    }
    return places;
}

// The plain name first; when a still-running leftover holds it, one with this process's id.
std::vector<std::string> asidePaths(const std::string& folder) {
    const std::string plain = std::string(uninstallerName) + ".old";
    const std::string ofThisProcess = std::string(uninstallerName) + "." + std::to_string(GetCurrentProcessId()) + ".old";
    std::vector<std::string> paths;
    for (const std::string& place : asidePlaces(folder)) {
        paths.push_back(joinPath({place, plain}));
        paths.push_back(joinPath({place, ofThisProcess}));
    }
    return paths;
}

std::vector<std::string> leftoverPlaces(const std::string& folder) {
    std::vector<std::string> places = asidePlaces(folder);
    // Where earlier versions left theirs: in the install folder, beside it, and, run without
    // TMP and TEMP, where GetTempPathW falls back to (the profile's root, the Windows folder).
    for (const std::string& earlier : {folder, parentFolder(folder), envVar("USERPROFILE"), windowsFolder()}) {
        if (isAbsolutePath(earlier)) places.push_back(joinPath({earlier}));
    }
    return places;
}

bool isInstalled(const std::string& folder) { return fileSize(installedExe(folder)).value_or(0) > 0; }

// In the user's temporary folder, or where TMP and TEMP are unset (GetTempPathW would give the
// profile's root, or the Windows folder), in the program's own place, made for it.
std::string iconTempFile() {
    carriedImage icon = setupIcon();
    if (icon.empty()) return {};
    std::string folder = userTempFolder();
    if (!isAbsolutePath(folder)) {
        folder = ownAsidePlace(installRoot());
        if (!isAbsolutePath(folder) || !createFolder(folder)) return {};
    }
    std::string path = joinPath({folder, windowIconName});
    if (!withCarried(icon, [&](const fileBytes& bytes) { return writeWholeFile(path, bytes, path); })) return {};
    return path;
}

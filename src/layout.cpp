// Where everything goes and what the setup carries: every path and key the program creates,
// reads or removes, the checks of where an install may go, the three images, whether the
// client is installed, and the window's icon file.
#include "layout.h"

#include <shlobj.h>

#include "files.h"
#include "paths.h"

// The images lie in a read-only section of the executable, exactly as they were given to
// the build (see images.S); the loader maps them straight from the file.
extern "C" const uint8_t yuxaAppImage[], yuxaAppImageEnd[];
extern "C" const uint8_t yuxaUninstallerImage[], yuxaUninstallerImageEnd[];
extern "C" const uint8_t yuxaSetupIcon[], yuxaSetupIconEnd[];

std::span<const uint8_t> appImage() { return {yuxaAppImage, yuxaAppImageEnd}; }
std::span<const uint8_t> uninstallerImage() { return {yuxaUninstallerImage, yuxaUninstallerImageEnd}; }
std::span<const uint8_t> setupIcon() { return {yuxaSetupIcon, yuxaSetupIconEnd}; }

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

std::string iconTempFile() {
    if (setupIcon().empty()) return {};
    std::string folder = tempFolder();
    if (folder.empty()) return {};
    std::string path = joinPath({folder, "yuxa-setup.ico"});
    if (!writeWholeFile(path, setupIcon(), path)) return {};
    return path;
}

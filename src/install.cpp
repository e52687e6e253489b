// The install sequence: the folder, the two executables, the shortcuts and the registration,
// in an order that a kill or a failure cannot leave unregistered.
#include "install.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "client.h"
#include "files.h"
#include "layout.h"
#include "paths.h"
#include "session.h"
#include "shortcut.h"
#include "texts.h"

// Every shortcut is tried. A shortcut cannot fail the install, but the window says which
// one is missing and why, so the message names each with its link and cause.
result createShortcuts(const std::string& folder) {
    std::string exe = installedExe(folder);
    std::string missing;
    auto note = [&](const char* which, const std::string& link, const result& r) {
        if (r) return;
        missing += (missing.empty() ? "" : "；") + std::string(which) + (link.empty() ? "" : " " + link) + "（" +
                   r.message() + "）";
    };
    // Without a desktop folder the link would land in the current folder; it is not made.
    std::string desktop = desktopLink();
    note("桌面快捷方式", desktop,
         desktop.empty() ? fail("找不到桌面文件夹") : createShortcut(desktop, exe, "", folder, productName, exe));
    std::string menu = menuLink();
    result made = fail("找不到开始菜单的程序文件夹");
    if (!menu.empty()) {
        result folderMade = createFolder(menuFolder());
        made = createShortcut(menu, exe, "", folder, productName, exe);
        if (!made && !folderMade) made = folderMade;  // the first cause says more
    }
    note("开始菜单快捷方式", menu, made);
    return missing.empty() ? ok() : fail(missing);
}

// Set by doInstall on whichever thread runs it; the window reads it once the install has
// succeeded, after the worker's message.
static SRWLOCK shortcutsLock = SRWLOCK_INIT;
static result shortcutsMade;

static void setShortcutsOfLastInstall(result r) {
    AcquireSRWLockExclusive(&shortcutsLock);
    shortcutsMade = std::move(r);
    ReleaseSRWLockExclusive(&shortcutsLock);
}

result shortcutsOfLastInstall() {
    AcquireSRWLockShared(&shortcutsLock);
    result r = shortcutsMade;
    ReleaseSRWLockShared(&shortcutsLock);
    return r;
}

// Who uses an executable of the install folder, and what to do: the client runs, or may.
static std::string whyInUse() {
    return clientProcesses().empty() ? "正在被其他程序使用，可能是 YUXA 客户端 正在运行。请关闭 YUXA 客户端后重试。"
                                     : "正在被 YUXA 客户端 使用。请关闭 YUXA 客户端后重试。";
}

static result writeClient() {
    if (auto r = writeImage(installedExe(), appImage(), whyInUse); !r) return fail("写入主程序失败：" + r.message());
    return ok();
}

static result writeUninstaller() {
    if (uninstallerImage().empty()) return ok();
    if (auto r = writeImage(uninstallerExe(), uninstallerImage(), whyInUse); !r)
        return fail("写入卸载程序失败：" + r.message());
    return ok();
}

// Over a working registration: each executable is replaced whole, so the registration stays
// true at every instant and is written again only once everything is in place.
static result reinstall(const std::string& folder, progressFunc progress) {
    progress(5, "创建安装目录…");
    if (auto r = createFolder(folder); !r) return fail("无法创建 " + folder + "：" + r.message());

    progress(20, "正在解压主程序…");
    if (auto r = writeClient(); !r) return r;

    progress(70, "正在写入卸载程序…");
    if (auto r = writeUninstaller(); !r) return r;

    progress(80, "创建快捷方式…");
    setShortcutsOfLastInstall(createShortcuts(folder));

    progress(92, "登记卸载信息…");
    if (auto r = writeUninstallEntry(folder, uninstallerExe(folder)); !r) return r;
    return ok();
}

// What a first install has made so far, and what was there before it, for the way back.
struct firstInstallRun {
    std::string self;        // the running setup, which uninstalls as well
    std::string topFolder;   // the outermost folder this run created, or empty
    bool clientBefore = false, uninstallerBefore = false, desktopLinkBefore = false, menuFolderBefore = false;
};

static bool exists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(wstr(path)) != INVALID_FILE_ATTRIBUTES;
}

// The outermost of folder and its parents that does not exist yet; empty when folder does.
static std::string firstMissingFolder(const std::string& folder) {
    std::string missing;
    for (std::string path = folder; !path.empty() && !exists(path); path = parentFolder(path)) {
        missing = path;
        if (parentFolder(path) == path) break;
    }
    return missing;
}

// Takes back what a failed first install made, in an order that keeps whatever is left
// registered: the registration starts the setup itself until the uninstaller is gone, and goes
// only when nothing of the install is left.
static void takeBack(const firstInstallRun& run) {
    if (!run.self.empty()) pointUninstallEntryAt(run.self);
    if (std::string link = desktopLink(); !link.empty() && !run.desktopLinkBefore) DeleteFileW(wstr(link));
    if (std::string menu = menuFolder(); !menu.empty() && !run.menuFolderBefore) (void)removeTree(menu);
    if (!run.clientBefore) DeleteFileW(wstr(installedExe()));
    if (!run.uninstallerBefore) DeleteFileW(wstr(uninstallerExe()));
    // Only empty folders go: what someone else put there stays.
    if (!run.topFolder.empty()) {
        for (std::string path = installRoot(); isInside(path, run.topFolder); path = parentFolder(path)) {
            if (!RemoveDirectoryW(wstr(path)) || foldCase(path) == foldCase(run.topFolder)) break;
        }
    }
    if (fileSize(uninstallerExe()).value_or(0) > 0) {
        (void)writeUninstallEntry(installRoot(), uninstallerExe());
        return;
    }
    // Without the setup to start, a registration would be one that nothing can remove.
    if (isInstalled() && !run.self.empty()) return;
    removeUninstallEntry();
}

// Nothing sound is registered yet. The registration comes first, starting the running setup
// (which uninstalls too) until the uninstaller is in place, so that the client never lands
// unregistered: a kill at any instant leaves an install that is listed and can be removed. A
// failure takes back what this run made.
static result firstInstall(const std::string& folder, progressFunc progress) {
    firstInstallRun run;
    run.self = exePath();
    run.clientBefore = exists(installedExe());
    run.uninstallerBefore = exists(uninstallerExe());
    run.desktopLinkBefore = exists(desktopLink());
    run.menuFolderBefore = exists(menuFolder());
    run.topFolder = firstMissingFolder(folder);
    bool done = false;
    auto takeBackOnFailure = scopeExit([&] { if (!done) takeBack(run); });

    progress(5, "创建安装目录…");
    if (!run.self.empty()) {
        if (auto r = writeUninstallEntry(folder, run.self); !r) return r;
        betweenSteps();
    }
    if (auto r = createFolder(folder); !r) return fail("无法创建 " + folder + "：" + r.message());
    betweenSteps();
    if (auto r = writeUninstaller(); !r) return r;
    betweenSteps();
    if (auto r = writeUninstallEntry(folder, uninstallerExe(folder)); !r) return r;

    progress(20, "正在解压主程序…");
    if (auto r = writeClient(); !r) return r;

    // Written before the client, under the first report.
    progress(70, "正在写入卸载程序…");

    progress(80, "创建快捷方式…");
    setShortcutsOfLastInstall(createShortcuts(folder));

    progress(92, "登记卸载信息…");
    if (auto r = writeUninstallEntry(folder, uninstallerExe(folder)); !r) return r;
    done = true;
    return ok();
}

result doInstall(progressFunc progress) {
    // The uninstaller build carries no client; an empty file must never replace a real one.
    if (appImage().empty()) return fail(uninstallerOnlyText);
    std::string folder = installRoot();
    setupRun run = beginSetupRun(folder);
    if (!run.status) return run.status;
    if (auto r = checkPathLengths(folder); !r) return r;
    setShortcutsOfLastInstall(ok());

    if (auto r = isRegistrationSound() ? reinstall(folder, progress) : firstInstall(folder, progress); !r) return r;
    // A copy of the uninstaller that an interrupted uninstall left registered is no longer.
    removeLeftovers(folder);
    progress(100, "安装完成");
    return ok();
}

uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes) {
    return static_cast<uint32_t>(exeBytes.value_or(0) / 1024) + static_cast<uint32_t>(uninstallerBytes.value_or(0) / 1024);
}

// The values the install writes; any other is removed from the key.
static const char* const entryValueNames[] = {
    "DisplayName",     "DisplayVersion", "Publisher",    "InstallLocation", "DisplayIcon",  "UninstallString",
    "QuietUninstallString", "URLInfoAbout", "NoModify", "NoRepair", "EstimatedSize",
};

// The key is kept and its values written over, so that a kill never finds it gone; values an
// older or foreign install left in it (NoRemove, SystemComponent) are removed first, and a
// value of the wrong type is replaced, so they cannot change how the client is listed.
result writeUninstallEntry(const std::string& folder, const std::string& uninstaller) {
    HKEY key{};
    if (LSTATUS status = regCreateKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_WRITE | KEY_QUERY_VALUE, &key);
        status != ERROR_SUCCESS)
        return fail("创建卸载注册表项失败：" + hex32(status));
    auto closeKey = scopeExit([&] { regCloseKey(key); });

    for (const std::string& name : regValueNames(key)) {
        if (std::none_of(std::begin(entryValueNames), std::end(entryValueNames),
                         [&](const char* own) { return foldCase(own) == foldCase(name); }))
            regDeleteValue(key, name);
    }
    betweenSteps();
    std::string exe = installedExe(folder);
    // The list shows a key once it has a DisplayName, so that comes last: a new key cut short
    // is not listed, and a listed one always has its uninstall commands.
    const std::pair<const char*, std::string> texts[] = {
        {"UninstallString", "\"" + uninstaller + "\" --uninstall"},
        {"QuietUninstallString", "\"" + uninstaller + "\" --uninstall --silent"},
        {"DisplayVersion", YUXA_VERSION},
        {"Publisher", "YUXA"},
        {"InstallLocation", folder},
        {"DisplayIcon", exe},
        {"URLInfoAbout", YUXA_HOME_URL},
    };
    // A value that cannot be written is left out; the registration still counts.
    for (const auto& [name, value] : texts) (void)setRegString(key, name, value);
    setRegDword(key, "NoModify", 1);
    setRegDword(key, "NoRepair", 1);
    setRegDword(key, "EstimatedSize", estimatedSizeKiB(fileSize(exe), fileSize(uninstallerExe(folder))));
    (void)setRegString(key, "DisplayName", productName);
    return ok();
}

void pointUninstallEntryAt(const std::string& uninstaller) {
    HKEY key{};
    if (regOpenKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    (void)setRegString(key, "UninstallString", "\"" + uninstaller + "\" --uninstall");
    (void)setRegString(key, "QuietUninstallString", "\"" + uninstaller + "\" --uninstall --silent");
}

void removeUninstallEntry() { regDeleteTree(HKEY_CURRENT_USER, uninstallKey); }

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

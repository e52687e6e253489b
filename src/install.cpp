// The install sequence: the folder, the two executables, the shortcuts and the registration.
#include "install.h"

#include <utility>

#include "client.h"
#include "files.h"
#include "layout.h"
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

result doInstall(progressFunc progress) {
    // The uninstaller build carries no client; an empty file must never replace a real one.
    if (appImage().empty()) return fail(uninstallerOnlyText);
    std::string folder = installRoot();
    setupRun run = beginSetupRun(folder);
    if (!run.status) return run.status;
    if (auto r = checkPathLengths(folder); !r) return r;
    setShortcutsOfLastInstall(ok());

    progress(5, "创建安装目录…");
    if (auto r = createFolder(folder); !r) return fail("无法创建 " + folder + "：" + r.message());

    progress(20, "正在解压主程序…");
    if (auto r = writeImage(installedExe(folder), appImage(), whyInUse); !r) return fail("写入主程序失败：" + r.message());

    progress(70, "正在写入卸载程序…");
    if (!uninstallerImage().empty()) {
        if (auto r = writeImage(uninstallerExe(folder), uninstallerImage(), whyInUse); !r)
            return fail("写入卸载程序失败：" + r.message());
    }

    progress(80, "创建快捷方式…");
    setShortcutsOfLastInstall(createShortcuts(folder));

    progress(92, "登记卸载信息…");
    if (auto r = writeUninstallEntry(folder); !r) return r;

    progress(100, "安装完成");
    return ok();
}

uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes) {
    return static_cast<uint32_t>(exeBytes.value_or(0) / 1024) + static_cast<uint32_t>(uninstallerBytes.value_or(0) / 1024);
}

// The key is made afresh, so that values an older or foreign install left in it (NoRemove,
// SystemComponent, a value of the wrong type) cannot change how the client is listed.
result writeUninstallEntry(const std::string& folder) {
    removeUninstallEntry();
    HKEY key{};
    if (LSTATUS status = regCreateKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_WRITE, &key); status != ERROR_SUCCESS)
        return fail("创建卸载注册表项失败：" + hex32(status));
    auto closeKey = scopeExit([&] { regCloseKey(key); });

    std::string exe = installedExe(folder);
    std::string uninstaller = uninstallerExe(folder);
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayName", productName},
        {"DisplayVersion", YUXA_VERSION},
        {"Publisher", "YUXA"},
        {"InstallLocation", folder},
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

// The client's shortcuts: the shell link writer (.lnk files through the shell's link object),
// and the desktop's and the Start menu's shortcut made, deleted and put back.
#include "shortcut.h"

#include <shobjidl.h>

#include "files.h"
#include "layout.h"
#include "texts.h"

// CLSID_ShellLink, IID_IShellLinkW and IID_IPersistFile are the SDK's constant data (libuuid).

// Slots in the published function tables (IUnknown takes 0 to 2).
enum : uintptr_t {
    slotQueryInterface = 0,
    slotRelease = 2,
    slotSetDescription = 7,
    slotSetWorkingDirectory = 9,
    slotSetArguments = 11,
    slotSetIconLocation = 17,
    slotSetPath = 20,
    slotSave = 6,  // IPersistFile
};

void comRelease(void* object) {
    if (object != nullptr) comCall(object, slotRelease);
}

wideText wptr(std::string_view text) { return wstr(text); }

result createShortcut(std::string_view linkPath, std::string_view target, std::string_view arguments,
                      std::string_view workingFolder, std::string_view description, std::string_view iconPath) {
    uint32_t status = static_cast<uint32_t>(coInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (status != S_OK && status != S_FALSE && status != static_cast<uint32_t>(RPC_E_CHANGED_MODE))
        return fail("CoInitializeEx 失败：" + hex32(status));
    // A thread already in a multithreaded apartment can use COM as it is and must not be uninitialised.
    bool initialised = status != static_cast<uint32_t>(RPC_E_CHANGED_MODE);
    auto uninitialise = scopeExit([&] { if (initialised) coUninitialize(); });

    void* link = nullptr;
    status = static_cast<uint32_t>(coCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &link));
    if (status != S_OK || link == nullptr) return fail("创建 IShellLink 失败：" + hex32(status));
    auto releaseLink = scopeExit([&] { comRelease(link); });

    comCall(link, slotSetPath, static_cast<const wchar_t*>(wptr(target)));
    if (!arguments.empty()) comCall(link, slotSetArguments, static_cast<const wchar_t*>(wptr(arguments)));
    if (!workingFolder.empty()) comCall(link, slotSetWorkingDirectory, static_cast<const wchar_t*>(wptr(workingFolder)));
    if (!description.empty()) comCall(link, slotSetDescription, static_cast<const wchar_t*>(wptr(description)));
    if (!iconPath.empty()) comCall(link, slotSetIconLocation, static_cast<const wchar_t*>(wptr(iconPath)), 0);

    void* file = nullptr;
    status = comCall(link, slotQueryInterface, &IID_IPersistFile, &file);
    if (status != S_OK || file == nullptr) return fail("获取 IPersistFile 失败：" + hex32(status));
    auto releaseFile = scopeExit([&] { comRelease(file); });

    status = comCall(file, slotSave, static_cast<const wchar_t*>(wptr(linkPath)), TRUE);
    if (status != S_OK) return fail("保存快捷方式失败：" + hex32(status));
    return ok();
}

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

shortcutPlaces existingShortcuts() { return {pathExists(desktopLink()), pathExists(menuFolder())}; }

void removeShortcuts(shortcutPlaces keep) {
    if (std::string link = desktopLink(); !link.empty() && !keep.desktopLink) DeleteFileW(longPath(link));
    if (std::string menu = menuFolder(); !menu.empty() && !keep.menuFolder) (void)removeTree(menu);
}

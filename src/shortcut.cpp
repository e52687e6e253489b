// The client's shortcuts: the shell link writer and reader (.lnk files through the shell's link
// object), and the desktop's and the Start menu's shortcut made, removed and put back.
#include "shortcut.h"

#include <shobjidl.h>

#include <stdexcept>
#include <utility>

#include "files.h"
#include "layout.h"
#include "paths.h"
#include "text.h"
#include "texts.h"

// CLSID_ShellLink, IID_IShellLinkW and IID_IPersistFile are the SDK's constant data (libuuid).

void comRelease(IUnknown* object) {
    if (object != nullptr) object->Release();
}

wideText wptr(std::string_view text) { return wstr(text); }

static result createLinkObject(IShellLinkW*& link) {
    link = nullptr;
    uint32_t status = static_cast<uint32_t>(
        coCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)));
    if (status != S_OK || link == nullptr) return fail("创建 IShellLink 失败：" + hex32(status));
    return ok();
}

static result persistFileOf(IShellLinkW* link, IPersistFile*& file) {
    file = nullptr;
    uint32_t status = static_cast<uint32_t>(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
    if (status != S_OK || file == nullptr) return fail("获取 IPersistFile 失败：" + hex32(status));
    return ok();
}

// A property the link object refuses would be missing from the saved file (a link without its
// target starts nothing), so each refusal fails the shortcut. A text holding a NUL character
// cannot be passed and fails the same way.
static result setProperty(const char* what, HRESULT status) {
    if (FAILED(status)) return fail(std::string("设置快捷方式的") + what + "失败：" + hex32(static_cast<uint32_t>(status)));
    return ok();
}

result createShortcut(std::string_view linkPath, std::string_view target, std::string_view arguments,
                      std::string_view workingFolder, std::string_view description, std::string_view iconPath) {
    bool initialised = false;
    if (auto r = enterApartment(initialised); !r) return r;
    auto uninitialise = scopeExit([&] { if (initialised) coUninitialize(); });

    IShellLinkW* link = nullptr;
    if (auto r = createLinkObject(link); !r) return r;
    auto releaseLink = scopeExit([&] { comRelease(link); });

    // The target always, the others only when given, in this order.
    using textSetter = HRESULT (STDMETHODCALLTYPE IShellLinkW::*)(LPCWSTR);
    const struct {
        const char* what;
        std::string_view text;
        textSetter set;
        bool always;
    } properties[] = {
        {"目标", target, &IShellLinkW::SetPath, true},
        {"参数", arguments, &IShellLinkW::SetArguments, false},
        {"起始位置", workingFolder, &IShellLinkW::SetWorkingDirectory, false},
        {"备注", description, &IShellLinkW::SetDescription, false},
    };
    for (const auto& [what, text, set, always] : properties) {
        if (text.empty() && !always) continue;
        wideText units = wptr(text);
        if (auto r = setProperty(what, units.valid ? (link->*set)(units) : E_INVALIDARG); !r) return r;
    }
    if (!iconPath.empty()) {
        wideText units = wptr(iconPath);
        if (auto r = setProperty("图标", units.valid ? link->SetIconLocation(units, 0) : E_INVALIDARG); !r) return r;
    }

    IPersistFile* file = nullptr;
    if (auto r = persistFileOf(link, file); !r) return r;
    auto releaseFile = scopeExit([&] { comRelease(file); });

    wideText path = wptr(linkPath);
    uint32_t status = static_cast<uint32_t>(path.valid ? file->Save(path, TRUE) : E_INVALIDARG);
    if (status != S_OK) return fail("保存快捷方式失败：" + hex32(status));
    return ok();
}

std::optional<std::string> shortcutTarget(const std::string& linkPath) {
    bool initialised = false;
    if (!enterApartment(initialised)) return std::nullopt;
    auto uninitialise = scopeExit([&] { if (initialised) coUninitialize(); });
    IShellLinkW* link = nullptr;
    if (!createLinkObject(link)) return std::nullopt;
    auto releaseLink = scopeExit([&] { comRelease(link); });
    IPersistFile* file = nullptr;
    if (!persistFileOf(link, file)) return std::nullopt;
    auto releaseFile = scopeExit([&] { comRelease(file); });

    wideText path = wptr(linkPath);
    if (!path.valid || FAILED(file->Load(path, STGM_READ))) return std::nullopt;
    // Without SLGP_RAWPATH, a target written with environment variables comes back expanded.
    wchar_t target[1024] = {};
    if (FAILED(link->GetPath(target, 1024, nullptr, 0))) return std::nullopt;
    return utf8(std::wstring_view(target));
}

// Every shortcut asked for is tried. A shortcut cannot fail the install, but the window says
// which one is missing and why, so the message names each with its link and cause.
result createShortcuts(const std::string& folder, shortcutPlaces which) {
    // One apartment for both: leaving it after the first would tear down its window, which the
    // second would make again. Each shortcut still enters for itself and reports a failure.
    bool initialised = false;
    (void)enterApartment(initialised);
    auto uninitialise = scopeExit([&] { if (initialised) coUninitialize(); });
    std::string exe = installedExe(folder);
    std::string missing;
    auto note = [&](const char* what, const std::string& link, const result& r) {
        if (r) return;
        missing += (missing.empty() ? "" : "；") + std::string(what) + (link.empty() ? "" : " " + link) + "（" +
                   r.message() + "）";
    };
    // Without a desktop folder the link would land in the current folder; it is not made.
    if (which.desktop) {
        std::string desktop = desktopLink();
        note("桌面快捷方式", desktop,
             desktop.empty() ? fail("找不到桌面文件夹") : createShortcut(desktop, exe, "", folder, productName, exe));
    }
    if (which.menu) {
        std::string menu = menuLinkToMake();
        result made = fail("找不到开始菜单的程序文件夹");
        if (!menu.empty()) {
            result folderMade = createFolder(parentFolder(menu));
            made = createShortcut(menu, exe, "", folder, productName, exe);
            if (!made && !folderMade) made = folderMade;  // the first cause says more
        }
        note("开始菜单快捷方式", menu, made);
    }
    return missing.empty() ? ok() : fail(missing);
}

// COM makes the link object in the caller's apartment when its registration allows that
// apartment; otherwise on a thread of COM's own, with every call passed across, which the shell's
// objects are not made for. Both and Free allow the multithreaded apartment.
DWORD linkObjectApartment() {
    std::optional<std::string> model =
        regGetString(HKEY_CLASSES_ROOT, "CLSID\\{00021401-0000-0000-C000-000000000046}\\InprocServer32", "ThreadingModel");
    bool anyThread = model && (foldCase(*model) == "both" || foldCase(*model) == "free");
    return anyThread ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
}

// The thread shows no window and hands no interface to another, so where the link object allows
// it, it joins the multithreaded apartment: COM then needs no apartment window, whose making
// loads the display driver and, under Wine, opens a connection to the X server, the larger part
// of COM's start there. Elsewhere it enters a single-threaded apartment; createShortcuts finds
// COM ready on the thread either way.
static DWORD WINAPI shortcutsThread(void* parameter) {
    shortcutsAhead& ahead = *static_cast<shortcutsAhead*>(parameter);
    ahead.fault = faultIn([&] {
        bool initialised = SUCCEEDED(coInitializeEx(nullptr, linkObjectApartment()));
        auto uninitialise = scopeExit([&] { if (initialised) coUninitialize(); });
        WaitForSingleObject(ahead.decided, INFINITE);
        if (ahead.make) ahead.made = createShortcuts(ahead.folder);
    });
    return 0;
}

void startShortcutsAhead(shortcutsAhead& ahead) {
    ahead.decided = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ahead.decided == nullptr) return;
    ahead.thread = startThread(shortcutsThread, &ahead);
    if (ahead.thread != nullptr) return;
    CloseHandle(std::exchange(ahead.decided, nullptr));
}

result finishShortcutsAhead(shortcutsAhead& ahead, bool make) {
    if (ahead.thread == nullptr) {
        if (!make) return ok();
        return createShortcuts(ahead.folder);
    }
    // The event is set after make is, and the thread reads make only once the event is set.
    ahead.make = make;
    SetEvent(ahead.decided);
    WaitForSingleObject(ahead.thread, INFINITE);
    CloseHandle(std::exchange(ahead.thread, nullptr));
    CloseHandle(std::exchange(ahead.decided, nullptr));
    // A fault there (a system procedure that cannot be bound) ends the install as it would here.
    if (make && ahead.fault) throw std::runtime_error(*ahead.fault);
    return ahead.made;
}

// A shortcut file of the client's name belongs to the install in folder when it starts a program
// there, under whatever name, or one that is gone (an earlier install's). One that starts an
// existing program elsewhere, or that is no shell link, is the user's own.
static bool isOwnShortcut(const std::string& link, const std::string& folder) {
    std::optional<std::string> target = shortcutTarget(link);
    if (!target || target->empty()) return false;
    return !pathExists(*target) || liesInside(*target, folder);
}

shortcutPlaces removeOwnShortcuts(const std::string& folder) {
    shortcutPlaces removed;
    if (std::string link = desktopLink(); !link.empty() && isOwnShortcut(link, folder))
        removed.desktop = DeleteFileW(longPath(link)) != FALSE;
    if (std::string link = menuLink(); !link.empty()) {
        if (isOwnShortcut(link, folder)) removed.menu = DeleteFileW(longPath(link)) != FALSE;
        // Another program of the publisher may keep its shortcuts in the same folder.
        RemoveDirectoryW(longPath(menuFolder()));
    }
    return removed;
}

static savedLink saveLink(const std::string& link) {
    if (link.empty() || !pathExists(link)) return {};
    return {true, readWholeFile(link)};
}

savedShortcuts saveShortcuts() { return {saveLink(desktopLink()), saveLink(menuLink()), pathExists(menuFolder())}; }

static void restoreLink(const std::string& link, const savedLink& saved) {
    if (link.empty()) return;
    if (!saved.existed) {
        DeleteFileW(longPath(link));
    } else if (saved.bytes && readWholeFile(link) != saved.bytes) {
        (void)writeWholeFile(link, *saved.bytes, link);
    }
}

// Only the run's own link goes from the Start menu's folder: another program of the publisher
// may have put its shortcuts there meanwhile, so the folder goes only when this run made it
// and nothing else is in it.
void restoreShortcuts(const savedShortcuts& saved) {
    restoreLink(desktopLink(), saved.desktop);
    std::string menu = menuFolder();
    if (menu.empty()) return;
    restoreLink(menuLink(), saved.menu);
    if (!saved.menuFolder) RemoveDirectoryW(longPath(menu));
}

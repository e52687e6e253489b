#include "shortcut.h"

#include <shobjidl.h>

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

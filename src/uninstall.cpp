// The uninstall sequence: shortcuts, registration and install folder removed; on a folder that
// cannot go, everything put back so that the uninstall can be finished later.
#include "uninstall.h"

#include <string>
#include <vector>

#include "files.h"
#include "install.h"
#include "layout.h"
#include "paths.h"
#include "session.h"

// A running image can be renamed but not deleted, so an uninstaller running from the
// install folder moves itself out of it first. Returns where it went, or empty.
static std::string moveRunningExeAside(const std::string& self, const std::string& folder) {
    if (self.empty() || foldCase(parentFolder(self)) != foldCase(folder)) return {};
    for (const std::string& aside : asidePaths(folder)) {
        if (MoveFileExW(wstr(self), wstr(aside), MOVEFILE_REPLACE_EXISTING)) return aside;
    }
    return {};
}

// The folder could not be removed, so the client that is left must stay uninstallable: the
// uninstaller goes back, then the registration and, with the client still there, the
// shortcuts. Returns what could not be put back, each with its cause; empty when all was.
static std::vector<std::string> restoreInstall(const std::string& folder, const std::string& self,
                                               const std::string& aside) {
    std::vector<std::string> missing;
    std::string uninstaller = uninstallerExe(folder);
    // Where the move back fails, a fresh copy takes its place; the moved one is then a leftover.
    if (!aside.empty()) MoveFileExW(wstr(aside), wstr(self), 0);
    if (fileSize(uninstaller).value_or(0) == 0) {
        result r = ok();
        if (!uninstallerImage().empty()) r = writeImage(uninstaller, uninstallerImage());
        else if (self.empty()) r = fail("找不到卸载程序自身");
        else if (!CopyFileW(wstr(aside.empty() ? self : aside), wstr(uninstaller), FALSE))
            r = fileError("copy", uninstaller, GetLastError());
        if (!r) missing.push_back("卸载程序（" + r.message() + "）");
    }
    if (auto r = writeUninstallEntry(folder); !r) missing.push_back("卸载信息（" + r.message() + "）");
    if (isInstalled(folder)) {
        if (auto r = createShortcuts(folder); !r) missing.push_back(r.message());  // names each shortcut
    }
    return missing;
}

result doUninstall() {
    std::string folder = uninstallFolder();
    setupRun run = beginSetupRun(folder);
    if (!run.status) return run.status;
    // Judged before anything is removed: a folder that is not ours is left alone, as if
    // nothing were installed there.
    bool ours = isInstallFolder(folder);

    if (std::string link = desktopLink(); !link.empty()) DeleteFileW(wstr(link));
    if (std::string menu = menuFolder(); !menu.empty()) (void)removeTree(menu);
    removeUninstallEntry();
    if (!ours) return ok();
    std::string self = exePath();
    std::string aside = moveRunningExeAside(self, folder);
    if (auto r = removeTree(folder); !r) {
        std::string message = "删除 " + folder + " 失败：" + r.message() + "（可能有程序正在运行，请先退出 YUXA）";
        std::vector<std::string> missing = restoreInstall(folder, self, aside);
        message += isInstalled(folder) ? "\n\nYUXA 客户端 仍然安装着，可以照常使用。"
                                       : "\n\nYUXA 客户端 的部分文件已经删除，其余的还在。";
        if (missing.empty()) {
            message += "请关闭 YUXA 客户端和使用其中文件的程序，稍后可以在「设置 → 应用」中再次卸载。";
        } else {
            message += "以下内容没能恢复：";
            for (size_t i = 0; i < missing.size(); ++i) message += (i ? "；" : "") + missing[i];
            message += "。请关闭 YUXA 客户端和使用其中文件的程序，重新安装 YUXA 客户端后再卸载。";
        }
        return fail(message);
    }
    return ok();
}

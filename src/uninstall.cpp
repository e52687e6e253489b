// The uninstall sequence: which install folder it removes; the shortcuts, the folder and the
// registration removed in an order that keeps whatever is left registered; on a folder that
// cannot go, everything put back so that the uninstall can be finished later.
#include "uninstall.h"

#include <string>
#include <vector>

#include "files.h"
#include "layout.h"
#include "paths.h"
#include "registration.h"
#include "setup-run.h"
#include "shortcut.h"
#include "steps.h"
#include "texts.h"

// The install folder an uninstall removes. The uninstaller running from an install folder
// (as the registration starts it) belongs to that one; otherwise the registered folder, when
// it is an install folder; otherwise the folder of this environment. Everywhere else paths are
// taken from the environment afresh, but here a profile whose LOCALAPPDATA moved (a roaming
// profile, a redirected folder) must not lose whatever now lies at the new place, nor keep
// the real install.
static std::string uninstallFolder() {
    std::string self = exePath();
    if (!self.empty() && foldCase(self.substr(self.find_last_of('\\') + 1)) == foldCase(uninstallerName)) {
        std::string folder = parentFolder(self);
        if (isInstallFolder(folder)) return folder;
    }
    if (auto registered = registeredInstallLocation(); registered) {
        std::string folder = joinPath({*registered});
        if (isInstallFolder(folder)) return folder;
    }
    return installRoot();
}

// Whether the running program is an executable of the install folder.
static bool isRunningFrom(const std::string& self, const std::string& folder) {
    return !self.empty() && foldCase(parentFolder(self)) == foldCase(folder);
}

// A running image can be renamed but not deleted, so an uninstaller running from the
// install folder moves itself out of it first. Returns where it went, or empty. `taken` is
// a place already in use by this run.
static std::string moveRunningExeAside(const std::string& self, const std::string& folder, const std::string& taken) {
    if (!isRunningFrom(self, folder)) return {};
    for (const std::string& aside : asidePaths(folder)) {
        if (foldCase(aside) == foldCase(taken)) continue;
        if (MoveFileExW(longPath(self), longPath(aside), MOVEFILE_REPLACE_EXISTING)) return aside;
    }
    return {};
}

// A copy of the running uninstaller outside the install folder, for the registration to start
// while the folder goes; a later run deletes it if this one cannot. Empty when none could be made.
static std::string copyAside(const std::string& self, const std::string& folder) {
    for (const std::string& aside : asidePaths(folder)) {
        if (CopyFileW(longPath(self), longPath(aside), FALSE)) return aside;
    }
    return {};
}

// The folder could not be removed, so the client that is left must stay uninstallable: the
// uninstaller goes back, then the registration and, with the client still there, the
// shortcuts this run removed. Where the uninstaller cannot go back, the registration keeps
// starting `starter`. Returns what could not be put back, each with its cause; empty when all was.
static std::vector<std::string> restoreInstall(const std::string& folder, const std::string& self,
                                               const std::string& aside, const std::string& starter,
                                               shortcutPlaces removed) {
    std::vector<std::string> missing;
    std::string uninstaller = uninstallerExe(folder);
    // Where the move back fails, a fresh copy takes its place; the moved one is then a leftover.
    if (!aside.empty()) MoveFileExW(longPath(aside), longPath(self), 0);
    bool uninstallerBack = true;
    if (fileSize(uninstaller).value_or(0) == 0) {
        result r = ok();
        if (!uninstallerImage().empty()) r = writeCarriedImage(uninstaller, uninstallerImage());
        else if (self.empty()) r = fail("找不到卸载程序自身");
        else if (!CopyFileW(longPath(aside.empty() ? self : aside), longPath(uninstaller), FALSE))
            r = fileError("copy", uninstaller, GetLastError());
        if (!r) missing.push_back("卸载程序（" + r.message() + "）");
        uninstallerBack = bool(r);
    }
    if (auto r = writeUninstallEntry(folder, uninstallerBack || starter.empty() ? uninstaller : starter); !r)
        missing.push_back("卸载信息（" + r.message() + "）");
    if (isInstalled(folder) && (removed.desktop || removed.menu)) {
        if (auto r = createShortcuts(folder, removed); !r) missing.push_back(r.message());  // names each shortcut
    }
    return missing;
}

// The files are gone, but the registration could not go: the entry stays listed.
static result registrationStays(const result& cause) {
    return fail(std::string(registrationStaysText) + "（" + cause.message() + "）");
}

// What stopped the uninstall when the folder could not be removed.
static std::string folderNotRemoved(const std::string& folder, const result& cause) {
    return "删除 " + folder + " 失败：" + cause.message() + "（可能有程序正在运行，请先退出 YUXA）";
}

static result failAndRestore(const std::string& folder, const std::string& what, const std::string& self,
                             const std::string& aside, const std::string& starter, shortcutPlaces removed) {
    std::string message = what;
    std::vector<std::string> missing = restoreInstall(folder, self, aside, starter, removed);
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

// Everything in the folder but the uninstaller, which stays for the registration to start, and
// the running program, which cannot go before it has moved out. Each entry goes by the name the
// folder lists, whatever that name holds.
static result removeAllButUninstaller(const std::string& folder, const std::string& self) {
    std::string selfName = isRunningFrom(self, folder) ? foldCase(self.substr(self.find_last_of('\\') + 1)) : "";
    // An empty list (no folder, or nothing to list) removes nothing here: removeTree tells later.
    result first = ok();
    for (const std::wstring& name : folderEntries(folder)) {
        std::string folded = foldCase(utf8(name));
        if (folded == foldCase(uninstallerName) || folded == selfName) continue;
        if (auto r = removeTree(folder, name); !r && first) first = r;
    }
    return first;
}

// The folder with what is left in it (the uninstaller, when the program runs from elsewhere),
// one entry at a time with a step before each: the registration must outlast every one.
static result removeInstallFolder(const std::string& folder) {
    for (const std::wstring& name : folderEntries(folder)) {
        betweenSteps();
        (void)removeTree(folder, name);  // what stays is reported by the removal of the whole
    }
    return removeTree(folder);
}

// The folder's own shortcuts first, then the folder's contents, the uninstaller last; the
// registration stays, starting a program that is there, until the folder is gone, so that a
// kill at any instant leaves either nothing or an install that is listed and can be removed.
// The folder is chosen once the lock is held: an install that ended during the wait counts.
result doUninstall(uninstallGoOn goOn) {
    setupRun run = beginSetupRun(uninstallFolder);
    if (!run.status) return run.status;
    const std::string folder = run.folder;
    if (goOn && !goOn(folder)) return cancelledByUser();

    // A folder that is not ours is left alone, as if nothing were installed there, and so is
    // every shortcut; only an empty folder goes (RemoveDirectoryW takes nothing else), which is
    // what a run cut short may leave.
    if (!isInstallFolder(folder)) {
        RemoveDirectoryW(longPath(folder));
        if (auto r = removeUninstallEntry(); !r) return registrationStays(r);
        return ok();
    }
    shortcutPlaces removed = removeOwnShortcuts(folder);
    betweenSteps();
    std::string self = exePath();
    if (auto r = removeAllButUninstaller(folder, self); !r)
        return failAndRestore(folder, folderNotRemoved(folder, r), self, "", "", removed);
    betweenSteps();

    // The uninstaller in the folder is about to go: the registration starts another copy
    // meanwhile, this program itself when it runs from elsewhere.
    bool fromFolder = isRunningFrom(self, folder);
    std::string copy = fromFolder ? copyAside(self, folder) : std::string();
    std::string starter = fromFolder ? copy : self;
    auto removeCopy = scopeExit([&] { if (!copy.empty()) DeleteFileW(longPath(copy)); });
    if (!starter.empty()) {
        if (auto r = pointUninstallEntryAt(starter); !r)
            return failAndRestore(folder, "卸载信息没能改为启动 " + starter + "：" + r.message(), self, "", "", removed);
    }
    betweenSteps();
    std::string aside = moveRunningExeAside(self, folder, copy);
    betweenSteps();
    if (auto r = removeInstallFolder(folder); !r) {
        result failed = failAndRestore(folder, folderNotRemoved(folder, r), self, aside, starter, removed);
        // Still what the registration starts when the uninstaller could not go back.
        for (const std::string& program : registeredUninstallers()) {
            if (foldCase(program) == foldCase(copy)) copy.clear();
        }
        return failed;
    }
    betweenSteps();
    // The entry stays listed, starting the copy, which a later uninstall from the list runs.
    if (auto r = removeUninstallEntry(); !r) {
        copy.clear();
        return registrationStays(r);
    }
    return ok();
}

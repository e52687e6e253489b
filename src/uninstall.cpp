// The uninstall sequence: which install folder it removes; the shortcuts, the folder and the
// registration removed in an order that keeps whatever is left registered; on a folder that
// cannot go, everything put back so that the uninstall can be finished later.
#include "uninstall.h"

#include <string>
#include <vector>

#include "client.h"
#include "files.h"
#include "layout.h"
#include "paths.h"
#include "registration.h"
#include "setup-run.h"
#include "shortcut.h"
#include "steps.h"
#include "texts.h"

// The install folder an uninstall removes. The uninstaller running from an install folder
// (as the registration starts it) belongs to that one; otherwise the folder that the
// registration proves an install of ours; otherwise the folder of this environment. Everywhere
// else paths are taken from the environment afresh, but here a profile whose LOCALAPPDATA moved
// (a roaming profile, a redirected folder) must not lose whatever now lies at the new place, nor
// keep the real install.
static std::string uninstallFolder() {
    std::string self = runningProgram();
    if (!self.empty() && foldCase(self.substr(self.find_last_of('\\') + 1)) == foldCase(uninstallerName)) {
        std::string folder = parentFolder(self);
        if (isInstallFolder(folder)) return folder;
    }
    if (std::string registered = registeredInstall(self); !registered.empty()) return registered;
    return installRoot();
}

// Whether the running program is an executable of the install folder, whatever either is called.
static bool isRunningFrom(const std::string& self, const std::string& folder) {
    return !self.empty() && sameEntry(parentFolder(self), folder);
}

// The first place outside the install folder where put() succeeds, or empty. The program's own
// place is made when its turn comes, and removed again when nothing went there.
template <class Put>
static std::string putAside(const std::string& folder, Put put) {
    const std::string own = ownAsidePlace(folder);
    bool madeOwn = false;
    for (const std::string& aside : asidePaths(folder)) {
        if (!madeOwn && parentFolder(aside) == own && !pathExists(own)) madeOwn = bool(createFolder(own));
        if (put(aside)) return aside;
    }
    if (madeOwn) RemoveDirectoryW(longPath(own));
    return {};
}

// A running image can be renamed but not deleted, so an uninstaller running from the
// install folder moves itself out of it first. Returns where it went, or empty. `taken` is
// a place already in use by this run.
static std::string moveRunningExeAside(const std::string& self, const std::string& folder, const std::string& taken) {
    return putAside(folder, [&](const std::string& aside) {
        return foldCase(aside) != foldCase(taken) &&
               MoveFileExW(longPath(self), longPath(aside), MOVEFILE_REPLACE_EXISTING) != FALSE;
    });
}

// A copy of the running uninstaller outside the install folder, for the registration to start
// while the folder goes; a later run deletes it if this one cannot. Empty when none could be made.
static std::string copyAside(const std::string& self, const std::string& folder) {
    return putAside(folder, [&](const std::string& aside) {
        return CopyFileW(longPath(self), longPath(aside), FALSE) != FALSE;
    });
}

// What an uninstall has done so far, for the way back when the folder cannot go.
struct uninstallRun {
    std::string folder, self;
    // The registration is this folder's: only then does the run change it or remove it. An
    // uninstaller copied into another folder removes that folder and leaves the registration,
    // and the install it names, as they are.
    bool ownsRegistration = false;
    shortcutPlaces removed;  // the shortcuts it removed
    std::string aside;       // where the running uninstaller moved to, or empty
    std::string starter;     // what the registration starts meanwhile, or empty
};

// The folder could not be removed, so the client that is left must stay uninstallable: the
// uninstaller goes back, then the registration and, with the client still there, the
// shortcuts this run removed. Where the uninstaller cannot go back, the registration keeps
// starting the run's starter. Returns what could not be put back, each with its cause; empty
// when all was.
static std::vector<std::string> restoreInstall(const uninstallRun& run) {
    std::vector<std::string> missing;
    std::string uninstaller = uninstallerExe(run.folder);
    // Where the move back fails, a fresh copy takes its place; the moved one is then a leftover.
    if (!run.aside.empty()) MoveFileExW(longPath(run.aside), longPath(run.self), 0);
    bool uninstallerBack = true;
    if (fileSize(uninstaller).value_or(0) == 0) {
        result r = ok();
        if (!uninstallerImage().empty()) r = writeCarriedImage(uninstaller, uninstallerImage());
        else if (run.self.empty()) r = fail("找不到卸载程序自身");
        else if (!CopyFileW(longPath(run.aside.empty() ? run.self : run.aside), longPath(uninstaller), FALSE))
            r = fileError("copy", uninstaller, GetLastError());
        if (!r) missing.push_back("卸载程序（" + r.message() + "）");
        uninstallerBack = bool(r);
    }
    if (run.ownsRegistration) {
        std::string starts = uninstallerBack || run.starter.empty() ? uninstaller : run.starter;
        if (auto r = writeUninstallEntry(run.folder, starts); !r) missing.push_back("卸载信息（" + r.message() + "）");
    }
    if (isInstalled(run.folder) && (run.removed.desktop || run.removed.menu)) {
        // names each shortcut
        if (auto r = createShortcuts(run.folder, run.removed); !r) missing.push_back(r.message());
    }
    return missing;
}

// The files are gone, but the registration could not go: the entry stays listed.
static result registrationStays(const result& cause) {
    return fail(std::string(registrationStaysText) + "（" + cause.message() + "）");
}

// A registration that is not this folder's is left as it is, unless it starts nothing that is
// there any more: nothing else could remove it then, so it goes. Where that cannot be told, the
// uninstall is not complete, and says so.
static result removeRegistrationStartingNothing() {
    std::string why;
    switch (registrationState(&why)) {
    case registrationHealth::none:
    case registrationHealth::sound:
        return ok();
    case registrationHealth::startsNothing:
        if (auto r = removeUninstallEntry(); !r) return registrationStays(r);
        return ok();
    case registrationHealth::unknown:
        break;
    }
    return fail(std::string(registrationUnknownText) + "（" + why + "）");
}

// What stopped the uninstall when the folder could not be removed.
static std::string folderNotRemoved(const std::string& folder, const result& cause) {
    return "删除 " + folder + " 失败：" + cause.message() + "（可能有程序正在运行，请先退出 YUXA）";
}

static result failAndRestore(const uninstallRun& run, const std::string& what) {
    std::string message = what;
    std::vector<std::string> missing = restoreInstall(run);
    message += isInstalled(run.folder) ? "\n\nYUXA 客户端 仍然安装着，可以照常使用。"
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

// The folder being removed, whose client a held YUXA.exe may be (inUseReason takes nothing).
static std::string removedFolder;
static busyTarget clientOfRemovedFolder() { return clientHeld(removedFolder); }

// An entry someone holds is waited for as the install waits (a scanner that has just seen the
// file lets go within seconds), the running client only briefly.
static result removeEntryWaiting(const std::string& folder, const std::wstring& name) {
    bool client = foldCase(utf8(name)) == foldCase(clientName);
    return removeTreeWaiting(folder, name, client ? clientOfRemovedFolder : nullptr);
}

// Everything in the folder but the uninstaller, which stays for the registration to start, and
// the running program, which cannot go before it has moved out. Each entry goes by the name the
// folder lists, whatever that name holds.
static result removeAllButUninstaller(const std::string& folder, const std::string& self, bool fromFolder) {
    std::string selfName = fromFolder ? foldCase(self.substr(self.find_last_of('\\') + 1)) : "";
    // An empty list (no folder, or nothing to list) removes nothing here: removeTree tells later.
    result first = ok();
    for (const std::wstring& name : folderEntries(folder)) {
        std::string folded = foldCase(utf8(name));
        if (folded == foldCase(uninstallerName) || folded == selfName) continue;
        if (auto r = removeEntryWaiting(folder, name); !r && first) first = r;
    }
    return first;
}

// The folder with what is left in it (the uninstaller, when the program runs from elsewhere),
// one entry at a time with a step before each: the registration must outlast every one.
static result removeInstallFolder(const std::string& folder) {
    result first = ok();
    for (const std::wstring& name : folderEntries(folder)) {
        betweenSteps();
        if (auto r = removeEntryWaiting(folder, name); !r && first) first = r;
    }
    if (!first) return first;
    return removeTree(folder);
}

// The folder's own shortcuts first, then the folder's contents, the uninstaller last; the
// registration stays, starting a program that is there, until the folder is gone, so that a
// kill at any instant leaves either nothing or an install that is listed and can be removed.
// The folder is chosen once the lock is held: an install that ended during the wait counts.
result doUninstall(uninstallGoOn goOn) {
    setupRun lock = beginSetupRun(uninstallFolder);
    if (!lock.status) return lock.status;
    uninstallRun run;
    run.folder = removedFolder = lock.folder;
    run.self = runningProgram();
    if (goOn && !goOn(run.folder)) return cancelledByUser();
    run.ownsRegistration = registrationBelongsTo(run.folder, run.self);

    // A folder that is not ours is left alone, as if nothing were installed there, and so is
    // every shortcut; only an empty folder goes (RemoveDirectoryW takes nothing else), which is
    // what a run cut short may leave. A registration of that folder goes, and so does one that
    // starts nothing any more, which nothing else could remove.
    if (!isInstallFolder(run.folder)) {
        RemoveDirectoryW(longPath(run.folder));
        if (!run.ownsRegistration) return removeRegistrationStartingNothing();
        if (auto r = removeUninstallEntry(); !r) return registrationStays(r);
        return ok();
    }
    run.removed = removeOwnShortcuts(run.folder);
    betweenSteps();
    // Asked of the file system once: the program runs from the folder under whatever name.
    const bool fromFolder = isRunningFrom(run.self, run.folder);
    if (auto r = removeAllButUninstaller(run.folder, run.self, fromFolder); !r)
        return failAndRestore(run, folderNotRemoved(run.folder, r));
    betweenSteps();

    // The uninstaller in the folder is about to go: the registration starts another copy
    // meanwhile, this program itself when it runs from elsewhere.
    std::string copy = fromFolder && run.ownsRegistration ? copyAside(run.self, run.folder) : std::string();
    auto removeCopy = scopeExit([&] {
        if (!copy.empty() && DeleteFileW(longPath(copy))) RemoveDirectoryW(longPath(ownAsidePlace(run.folder)));  // once empty
    });
    if (run.ownsRegistration) {
        run.starter = fromFolder ? copy : run.self;
        if (!run.starter.empty()) {
            if (auto r = pointUninstallEntryAt(run.starter); !r)
                return failAndRestore(run, "卸载信息没能改为启动 " + run.starter + "：" + r.message());
        }
    }
    betweenSteps();
    if (fromFolder) run.aside = moveRunningExeAside(run.self, run.folder, copy);
    betweenSteps();
    if (auto r = removeInstallFolder(run.folder); !r) {
        result failed = failAndRestore(run, folderNotRemoved(run.folder, r));
        // Still what the registration starts when the uninstaller could not go back.
        for (const std::string& program : registeredUninstallers()) {
            if (!copy.empty() && sameEntry(program, copy)) copy.clear();
        }
        return failed;
    }
    betweenSteps();
    // A registration of this install under a name that no longer reaches it (a drive letter
    // that went away) starts nothing now that the folder is gone.
    if (!run.ownsRegistration) return removeRegistrationStartingNothing();
    // The entry stays listed, starting the copy, which a later uninstall from the list runs.
    if (auto r = removeUninstallEntry(); !r) {
        copy.clear();
        return registrationStays(r);
    }
    return ok();
}

// The install sequence: the folder, the two executables, the shortcuts and the registration,
// in an order that a kill or a failure cannot leave unregistered; and the install in another
// folder that a new one replaces.
#include "install.h"

#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "client.h"
#include "files.h"
#include "layout.h"
#include "paths.h"
#include "registration.h"
#include "setup-run.h"
#include "shortcut.h"
#include "steps.h"
#include "texts.h"

// Set by doInstall on whichever thread runs it; the window reads them once the install has
// succeeded, after the worker's message.
static SRWLOCK notesLock = SRWLOCK_INIT;
static installNotes lastNotes;

static void setNote(result installNotes::*which, result r) {
    AcquireSRWLockExclusive(&notesLock);
    lastNotes.*which = std::move(r);
    ReleaseSRWLockExclusive(&notesLock);
}

installNotes notesOfLastInstall() {
    AcquireSRWLockShared(&notesLock);
    installNotes notes = lastNotes;
    ReleaseSRWLockShared(&notesLock);
    return notes;
}

// The client is the first file an install replaces, so a wait for it can always be cancelled:
// nothing has changed yet, or what has is taken back.
static busyTarget clientInUse() { return clientHeld(installRoot()); }

// The uninstaller is held by an uninstall that still runs (one that waits for its confirmation),
// or by a scanner.
static busyTarget uninstallerInUse() {
    return {"正在被其他程序使用，可能是 YUXA 客户端 的卸载程序正在运行。请关闭卸载程序或等卸载结束后重试。"};
}

// A cancelled wait goes back as it is: there is nothing to tell.
static result writeFailure(const char* what, result r) {
    if (r.cancelled) return r;
    return fail(what + r.message());
}

// With aside given, an executable replaced is kept under that name (see reinstall).
static result writeClient(const std::string& aside = {}) {
    if (auto r = writeCarriedImage(installedExe(), appImage(), clientInUse, aside); !r)
        return writeFailure("写入主程序失败：", r);
    return ok();
}

static result writeUninstaller(inUseReason whenInUse, const std::string& aside = {}) {
    if (uninstallerImage().empty()) return ok();
    if (auto r = writeCarriedImage(uninstallerExe(), uninstallerImage(), whenInUse, aside); !r)
        return writeFailure("写入卸载程序失败：", r);
    return ok();
}

// The end of both ways of installing, once both executables are in place: the shortcuts (made
// on doInstall's shortcut thread, told only now), then the registration written afresh for the
// install as it now stands.
static result finishInstall(shortcutsAhead& shortcuts, const std::string& folder, progressFunc progress) {
    progress(80, "创建快捷方式…");
    setNote(&installNotes::shortcuts, finishShortcutsAhead(shortcuts, true));

    progress(92, "登记卸载信息…");
    return writeUninstallEntry(folder, uninstallerExe(folder));
}

// The failure of an install, once what it changed is taken back: the first cause, and a
// registration that could not be put back as it was, which the user must know of (even after
// a cancel, which then ends as a failure).
static result takenBack(const result& failure, const result& back) {
    if (back) return failure;
    return fail((failure.cancelled ? std::string("安装已取消。") : failure.message()) + "\n\n另外，卸载信息没能恢复原样：" +
                back.message() + "。它可能仍然列在「设置 → 应用」中；问题解决后重新安装，或在那里卸载它。");
}

// An executable of the earlier install, kept under a second name beside it (".<process id>.old")
// while a reinstall replaces it, so that a failure can put it back; empty: none was kept.
static std::string keptAsideName(const std::string& path) {
    return path + "." + std::to_string(GetCurrentProcessId()) + ".old";
}

// The name under which a replaced executable was kept, once writeImage kept one; else empty.
static std::string keptName(const std::string& aside) { return pathExists(aside) ? aside : std::string(); }

// Puts a kept executable back over what replaced it; the cause where it cannot go back.
static std::optional<std::string> putBackEarlier(const std::string& aside, const std::string& path) {
    if (aside.empty()) return std::nullopt;
    if (MoveFileExW(longPath(aside), longPath(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
    return path + " 没能恢复原样：" + systemErrorText(GetLastError());
}

// Earlier clients that reinstalls cut short kept aside ("YUXA.exe.<digits>.old"); one that still
// runs stays until a later run.
static void removeKeptClients(const std::string& folder) {
    const std::string stem = foldCase(std::string(clientName) + ".");
    for (const std::wstring& name : folderEntries(folder)) {
        std::string folded = foldCase(utf8(name));
        if (folded.size() <= stem.size() + 4 || folded.compare(0, stem.size(), stem) != 0 ||
            folded.compare(folded.size() - 4, 4, ".old") != 0)
            continue;
        std::string digits = folded.substr(stem.size(), folded.size() - stem.size() - 4);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            DeleteFileW(longPath(folder, name));
    }
}

// The earlier install as a failed reinstall leaves it: its executables put back where they were
// replaced, then its registration as it was (when the run had come that far). The first cause
// comes first; what could not be put back is said after it.
static result reinstallTakenBack(const result& failure, const std::string& clientAside,
                                 const std::string& uninstallerAside, const savedRegistration* registration,
                                 const std::string& folder) {
    std::string notBack;
    for (auto cause : {putBackEarlier(uninstallerAside, uninstallerExe(folder)), putBackEarlier(clientAside, installedExe(folder))}) {
        if (cause) notBack += "\n\n另外，" + *cause + "。请重新运行安装程序。";
    }
    result r = registration ? takenBack(failure, restoreRegistration(*registration)) : failure;
    if (notBack.empty()) return r;
    return fail((r.cancelled ? std::string("安装已取消。") : r.message()) + notBack);
}

// Over a working registration: each executable is replaced whole, so the registration stays
// true at every instant and is written again only once everything is in place. Until then the
// earlier executables are kept beside the new ones, so that a failure anywhere leaves the earlier
// install as it was: both executables and the registration.
static result reinstall(const std::string& folder, shortcutsAhead& shortcuts, progressFunc progress) {
    progress(5, "创建安装目录…");
    if (auto r = createFolder(folder); !r) return fail("无法创建 " + folder + "：" + r.message());

    progress(20, "正在解压主程序…");
    std::string clientAside, uninstallerAside;
    auto dropKept = scopeExit([&] {
        for (const std::string& aside : {clientAside, uninstallerAside}) {
            if (!aside.empty()) DeleteFileW(longPath(aside));  // a running earlier client's goes on a later run
        }
    });
    if (auto r = writeClient(keptAsideName(installedExe(folder))); !r) return r;
    clientAside = keptName(keptAsideName(installedExe(folder)));
    betweenSteps();

    progress(70, "正在写入卸载程序…");
    if (auto r = writeUninstaller(uninstallerInUse, keptAsideName(uninstallerExe(folder))); !r)
        return reinstallTakenBack(r, clientAside, "", nullptr, folder);
    uninstallerAside = keptName(keptAsideName(uninstallerExe(folder)));
    betweenSteps();
    savedRegistration before = saveRegistration();
    if (auto r = finishInstall(shortcuts, folder, progress); !r)
        return reinstallTakenBack(r, clientAside, uninstallerAside, &before, folder);
    return ok();
}

// What a first install has made so far, and what was there before it, for the way back.
struct firstInstallRun {
    std::string folder;      // the install folder
    std::string self;        // the running setup, which uninstalls as well
    std::string topFolder;   // the outermost folder this run created, or empty
    // The Start menu's Programs folder, which the shortcut's making creates where it is missing,
    // and the outermost folder of it that was missing before this run, or empty.
    std::string programs, programsTop;
    bool clientBefore = false, uninstallerBefore = false;
    savedShortcuts shortcutsBefore;
    // The registration of an install in another folder, which this one replaces; written back
    // as it was when this one fails.
    std::optional<savedRegistration> formerEntry;
};

// The outermost of folder and its parents that does not exist yet; empty when folder does.
static std::string firstMissingFolder(const std::string& folder) {
    std::string missing;
    for (std::string path = folder; !path.empty() && !pathExists(path); path = parentFolder(path)) {
        missing = path;
        if (parentFolder(path) == path) break;
    }
    return missing;
}

// Only empty folders go, from `from` up to `top`, the outermost one the run made: what someone
// else put there stays. Whether a folder is that one is asked while it still exists.
static void removeMadeFolders(const std::string& from, const std::string& top) {
    if (top.empty()) return;
    for (std::string path = from; liesInside(path, top); path = parentFolder(path)) {
        bool outermost = sameEntry(path, top);
        if (!RemoveDirectoryW(longPath(path)) || outermost) break;
    }
}

// Takes back what a failed first install made, in an order that keeps whatever is left
// registered: the registration starts the setup itself until the uninstaller is gone, and goes
// only when nothing of the install is left. Returns why the registration could not be put back
// as it was, or ok.
static result takeBack(const firstInstallRun& run) {
    if (!run.self.empty()) (void)pointUninstallEntryAt(run.self);
    restoreShortcuts(run.shortcutsBefore);
    const std::string client = installedExe(run.folder), uninstaller = uninstallerExe(run.folder);
    if (!run.clientBefore) DeleteFileW(longPath(client));
    if (!run.uninstallerBefore) DeleteFileW(longPath(uninstaller));
    removeMadeFolders(run.folder, run.topFolder);
    removeMadeFolders(run.programs, run.programsTop);
    if (run.formerEntry) return restoreRegistration(*run.formerEntry);
    if (fileSize(uninstaller).value_or(0) > 0) return writeUninstallEntry(run.folder, uninstaller);
    // Without the setup to start, a registration would be one that nothing can remove.
    if (isInstalled(run.folder) && !run.self.empty()) return ok();
    return removeUninstallEntry();
}

// Nothing sound of this folder is registered yet. The registration comes first, starting the
// running setup (which uninstalls too) until the uninstaller is in place, so that the client never
// lands unregistered: a kill at any instant leaves an install that is listed and can be removed.
static result firstInstallSteps(const firstInstallRun& run, const std::string& folder, shortcutsAhead& shortcuts,
                                progressFunc progress) {
    progress(5, "创建安装目录…");
    if (!run.self.empty()) {
        if (auto r = writeUnfinishedEntry(folder, run.self); !r) return r;
        betweenSteps();
    }
    if (auto r = createFolder(folder); !r) return fail("无法创建 " + folder + "：" + r.message());
    betweenSteps();
    if (auto r = writeUninstaller(uninstallerInUse); !r) return r;
    betweenSteps();
    if (auto r = writeUnfinishedEntry(folder, uninstallerExe(folder)); !r) return r;

    progress(20, "正在解压主程序…");
    if (auto r = writeClient(); !r) return r;

    // Written before the client, under the first report.
    progress(70, "正在写入卸载程序…");
    return finishInstall(shortcuts, folder, progress);
}

// A folder that is not an install of ours is never taken for one: the uninstall removes the
// install folder with everything in it, the user's own files too, and through a link, what lies
// in the folder it leads to. An empty folder, or one that holds only the names of the program's
// own files (what an install or an uninstall cut short leaves), is taken.
static result checkFolderIsFree(const std::string& folder) {
    if (isFolderLink(folder))
        return fail("安装位置 " + folder + " 是一个指向别处文件夹的链接，安装程序不会在那里安装，以免卸载时删除它所指向的文件夹中的内容。"
                    "请删除这个链接后重试。");
    for (const std::wstring& name : folderEntries(folder)) {
        if (isOwnEntryName(utf8(name)) && fileSize(joinPath({folder, utf8(name)}))) continue;
        return fail("安装位置 " + folder + " 中已有不属于 YUXA 客户端的内容：" + utf8(name) +
                    "。安装程序不会使用这个文件夹，以免卸载时把其中的内容一起删除。请把这个文件夹中的内容移到别处后重试。");
    }
    return ok();
}

// A failure takes back what this run made, and puts back a registration of another install (the
// one in `former`, which this one is to replace, or one that proves no folder of ours); so does a
// fault on the way.
static result firstInstall(const std::string& folder, const std::string& former, shortcutsAhead& shortcuts,
                           progressFunc progress) {
    if (auto r = checkFolderIsFree(folder); !r) return r;
    firstInstallRun run;
    run.folder = folder;
    run.self = runningProgram();
    run.clientBefore = pathExists(installedExe(folder));
    run.uninstallerBefore = pathExists(uninstallerExe(folder));
    run.shortcutsBefore = saveShortcuts();
    run.topFolder = firstMissingFolder(folder);
    run.programs = knownFolder(CSIDL_PROGRAMS | CSIDL_FLAG_DONT_VERIFY);
    if (isAbsolutePath(run.programs)) run.programsTop = firstMissingFolder(run.programs);
    if (savedRegistration saved = saveRegistration();
        saved.exists && (!former.empty() || !registrationBelongsTo(folder, run.self)))
        run.formerEntry = std::move(saved);
    bool settled = false;
    auto takeBackOnFault = scopeExit([&] { if (!settled) (void)takeBack(run); });
    result r = firstInstallSteps(run, folder, shortcuts, progress);
    settled = true;
    if (r) return r;
    return takenBack(r, takeBack(run));
}

// Two install folders overlap when one is the other or lies inside it, whatever their names: the
// removal of one would take the other with it.
static bool overlap(const std::string& one, const std::string& other) {
    return liesInside(one, other) || liesInside(other, one);
}

// Once this install is complete and registered, the one it replaced goes as an uninstall
// removes its folder (the shortcuts already start this one). What cannot go is named.
static result removeFormerInstall(const std::string& former, const std::string& folder) {
    if (!isInstallFolder(former) || overlap(former, folder)) return ok();
    if (auto r = removeTree(former); !r)
        return fail("旧的安装位置 " + former + " 没能删除。请关闭从那里运行的 YUXA 客户端和使用其中文件的程序，"
                    "再手动删除这个文件夹。（" + r.message() + "）");
    return ok();
}

result doInstall(progressFunc progress) {
    // The uninstaller build carries no client; an empty file must never replace a real one.
    if (appImage().empty()) return fail(uninstallerOnlyText);
    std::string folder = installRoot();
    // COM's start (ole32 and its libraries) takes its own thread, beside the checks and the
    // client's write; that thread only waits while the run waits for another setup.
    shortcutsAhead shortcuts{folder};
    startShortcutsAhead(shortcuts);
    auto noShortcuts = scopeExit([&] { (void)finishShortcutsAhead(shortcuts, false); });
    if (auto r = checkDesktopUser(); !r) return r;  // the window has asked already: its answer
    setupRun run = beginSetupRun(folder);
    if (!run.status) return run.status;
    if (auto r = checkOrdinaryForm(folder); !r) return r;
    if (auto r = checkPathLengths(folder); !r) return r;
    setNote(&installNotes::shortcuts, ok());
    setNote(&installNotes::formerFolder, ok());

    // Only one install can be registered. The one the registration proves lies in this folder
    // (reinstalled over), or in another (LOCALAPPDATA moved: a roaming profile, a redirected
    // folder, a deployment tool's environment), which this run replaces rather than leave it
    // listed nowhere; one that overlaps this folder would take this install with it when it goes.
    std::string registered = registeredInstall(runningProgram());
    bool over = !registered.empty() && sameEntry(registered, folder);
    std::string former = over ? std::string() : registered;
    if (!former.empty() && overlap(former, folder))
        return fail("安装位置 " + folder + " 与已安装的 YUXA 客户端的位置 " + former +
                    " 重叠，无法在这里安装。请把 LOCALAPPDATA 设为与它不重叠的文件夹后重试，或者先卸载 YUXA 客户端。");
    if (auto r = over ? reinstall(folder, shortcuts, progress) : firstInstall(folder, former, shortcuts, progress); !r) return r;
    // A copy of the uninstaller that an interrupted uninstall left registered is no longer, nor
    // is an earlier client that a reinstall cut short kept aside.
    removeLeftovers(folder);
    removeKeptClients(folder);
    if (!former.empty()) setNote(&installNotes::formerFolder, removeFormerInstall(former, folder));
    progress(100, "安装完成");
    return ok();
}

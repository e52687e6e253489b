// The entry point: reads the flags, chooses the run mode once and ends with its exit code.
#include <cstdlib>
#include <string>
#include <vector>

#include "main.h"

#include "client.h"
#include "install.h"
#include "layout.h"
#include "setup-run.h"
#include "texts.h"
#include "ui.h"
#include "uninstall.h"
#include "win32.h"

// The arguments arrive as the user typed them: no wildcard expansion by the runtime.
extern "C" {
int _dowildcard = 0;
}

// The runtime's default handler prints the demangled type of an uncaught exception to a
// console this GUI program does not have, and links the 45 KB demangler for it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}

const std::vector<std::string> silentFlags = {"--silent", "/s", "-s"};
const std::vector<std::string> uninstallFlags = {"--uninstall", "/uninstall", "-u"};
const std::vector<std::string> noRunFlags = {"--no-run"};

static std::u32string lowered(std::string_view text) {
    std::u32string out = codePoints(text);
    for (char32_t& c : out) c = simpleLower(c);
    return out;
}

bool hasFlag(const std::vector<std::string>& arguments, const std::vector<std::string>& aliases) {
    for (const std::string& argument : arguments) {
        std::u32string text = codePoints(argument);
        size_t first = 0, last = text.size();
        while (first < last && isWhiteSpace(text[first])) ++first;
        while (last > first && isWhiteSpace(text[last - 1])) --last;
        std::u32string trimmed = text.substr(first, last - first);
        for (char32_t& c : trimmed) c = simpleLower(c);
        for (const std::string& alias : aliases) {
            if (trimmed == lowered(alias)) return true;
        }
    }
    return false;
}

static void ignoreProgress(intptr_t, std::string_view) {}

runMode chooseMode(const std::vector<std::string>& arguments) {
    bool silent = hasFlag(arguments, silentFlags);
    // The uninstaller build carries no client. Opened without flags (a double-click on it in
    // the install folder), it uninstalls, asking first; with --silent alone it refuses.
    bool uninstall = hasFlag(arguments, uninstallFlags) || (appImage().empty() && !silent);
    return {uninstall, silent};
}

// A question's answer: one of its buttons, or none where the box could not be shown (a session
// without a desktop, as a deployment agent's), when MessageBoxW gives back 0 (Windows) or -1
// (Wine), neither of them a button. No answer is not "No": the run ends, changing nothing.
static bool questionNotShown = false;
static int ask(std::string_view text, std::string_view caption, UINT buttons) {
    int answer = msgBox(nullptr, text, caption, buttons | MB_ICONQUESTION);
    bool isButton = buttons == MB_RETRYCANCEL ? answer == IDRETRY || answer == IDCANCEL : answer == IDYES || answer == IDNO;
    if (!isButton) questionNotShown = true;
    return isButton ? answer : 0;
}

// The run's one line when a question could not be put, and its exit code.
static int endUnasked(const char* prefix) {
    writeStderrLine(prefix + std::string(questionNotShownText));
    return 1;
}

// Another setup of this user holds the lock: the user tries again once it has ended, or gives up.
static whenBusy askRetryOrCancel() {
    int answer = ask("另一个 YUXA 安装或卸载程序正在运行，要等它结束才能卸载。\n\n"
                     "等它结束后点「重试」继续卸载，或点「取消」不卸载。",
                     uninstallCaption, MB_RETRYCANCEL);
    return answer == IDRETRY ? whenBusy::retry : whenBusy::cancel;
}

// The client's own files cannot go while it runs: with the user's consent it is asked to close.
// Asked once the uninstall holds the lock and has chosen its folder, about that folder's client.
static bool clientKeptRunning = false;
static bool closeClientOfFolder(const std::string& folder) {
    if (clientProcesses(folder).empty()) return true;
    int answer = ask(closeClientBeforeUninstall, uninstallCaption, MB_YESNO);
    if (answer != IDYES) {
        clientKeptRunning = answer == IDNO;
        return false;
    }
    closeClient(folder);
    return true;
}

static int runUninstall(bool silent) {
    // A folder that is a process's current folder cannot be removed, and an uninstaller
    // opened from the install folder starts in it.
    SetCurrentDirectoryW(systemDir.c_str());
    if (!silent) {
        int answer = ask("确定要卸载 YUXA 客户端 吗？\n\n桌面和开始菜单的快捷方式会被删除。\n"
                         "你的配置与登录信息保留在 %LOCALAPPDATA%\\YUXA，需要的话可以手动删除。",
                         uninstallCaption, MB_YESNO);
        if (questionNotShown) return endUnasked(uninstallFailedPrefix);
        if (answer != IDYES) return 0;
    }
    // The silent uninstall waits for another setup in silence and never closes the client; the
    // user is asked instead.
    if (!silent) lockWaiting.busy = askRetryOrCancel;
    if (auto r = doUninstall(silent ? nullptr : closeClientOfFolder); !r) {
        if (questionNotShown) return endUnasked(uninstallFailedPrefix);
        // Nothing changed, and the user knows why: No keeps the client, 取消 gives up.
        if (r.cancelled) return clientKeptRunning ? 0 : 1;
        if (!silent) msgBox(nullptr, uninstallNotDone + r.message(), outcomeCaption, MB_OK | MB_ICONERROR);
        return 1;
    }
    if (!silent) msgBox(nullptr, "YUXA 客户端 已卸载。", outcomeCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
}

// A run that fails before its mode starts, or with a fault on the main thread (a system library
// that cannot be loaded, say), ends as a failure of its mode. The box itself may need the
// library that failed; the exit code then is the whole report.
static void reportFailure(runMode mode, const std::string& cause) {
    if (mode.uninstall) {
        if (!mode.silent) msgBox(nullptr, uninstallNotDone + cause, outcomeCaption, MB_OK | MB_ICONERROR);
    } else if (mode.silent) {
        writeStderrLine(installFailedPrefix + cause);
    } else {
        msgBox(nullptr, std::string(installNotDone) + installFailedPrefix + cause, outcomeCaption, MB_OK | MB_ICONERROR);
    }
}

int runSetup(runMode mode, const std::vector<std::string>& arguments) {
    bool silent = mode.silent;
    // Before anything is asked or changed: the run works on its own account's profile. The
    // silent install asks in its sequence, once its shortcuts' thread is starting COM beside it:
    // the question loads libraries that would otherwise hold that start up.
    if (mode.uninstall || !silent) {
        if (auto r = checkDesktopUser(); !r) {
            reportFailure(mode, r.message());
            return 1;
        }
    }
    if (mode.uninstall) return runUninstall(silent);

    // The uninstaller build carries no client and refuses to install before asking anything
    // (only a silent start without --uninstall comes here).
    if (appImage().empty()) {
        if (silent) writeStderrLine(std::string(installFailedPrefix) + uninstallerOnlyText);
        else msgBox(nullptr, uninstallerOnlyText, setupCaption, MB_OK | MB_ICONERROR);
        return 1;
    }

    if (isInstalled() && !silent) {
        int answer = ask("检测到 YUXA 客户端 已经安装。\n\n重新安装会覆盖程序文件（配置和登录信息不受影响）。\n是否继续？",
                         setupCaption, MB_YESNO);
        if (questionNotShown) return endUnasked(installFailedPrefix);
        if (answer != IDYES) return 0;
    }
    if (!silent) return runUI();

    if (auto r = installSequence(ignoreProgress); !r) {
        writeStderrLine(installFailedPrefix + r.message());
        return 1;
    }
    // Installed: the one line then names only what is left for the user to do.
    if (result former = notesOfLastInstall().formerFolder; !former) writeStderrLine("安装完成，但" + former.message());
    if (!hasFlag(arguments, noRunFlags)) (void)launchApp();
    return 0;
}

int runCatchingFaults(runMode mode, const std::vector<std::string>& arguments, modeRunner run) {
    int exitCode = 1;
    if (auto fault = faultIn([&] { exitCode = run(mode, arguments); })) {
        (void)faultIn([&] { reportFailure(mode, *fault); });  // a second fault: the exit code tells it
        return 1;
    }
    return exitCode;
}

int wmain(int argc, wchar_t** argv) {
    restrictDllSearch();
    // Before anything else: the setup's own file may be moved away, or another put in its place,
    // while the program runs, and the images are read from the file it was started from.
    if (!appImage().empty()) keepOwnImage();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(utf8(argv[i]));
    return runCatchingFaults(chooseMode(arguments), arguments, runSetup);
}

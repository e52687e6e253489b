// Linked into yuxa-setup-timed.exe only, a benchmark build of the setup (bench/run.sh builds it;
// the shipped setup has none of this). Its install notes the time at every point the sequence
// lets a build see: when the lock is taken, at each progress report and at each pause between
// steps that no report marks; then it appends them, with the time the process was created and
// the time this file's code first ran, to the file that YUXA_STEP_TIMES names, one line each:
// the point, a tab, the system time in microseconds since 1970, a tab and the peak of the
// process's resident memory so far in KiB. Without the variable it installs as the setup does.
// bench/steps.py turns those lines into the table of steps.
#include <windows.h>
#include <psapi.h>

#include <string>
#include <vector>

#include "install.h"
#include "setup-run.h"
#include "steps.h"
#include "ui.h"

namespace {

struct mark {
    std::string point;
    int64_t microseconds;
    uint64_t peakKiB;
};
std::vector<mark> marks;
std::string lastReport = "start";
int pausesSinceReport = 0;

int64_t unixMicroseconds(FILETIME time) {
    int64_t ticks = int64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;  // 100 ns since 1601
    return ticks / 10 - 11644473600000000;
}

int64_t now() {
    FILETIME time;
    GetSystemTimePreciseAsFileTime(&time);
    return unixMicroseconds(time);
}

uint64_t peakKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize / 1024;
}

void note(std::string point) { marks.push_back({std::move(point), now(), peakKiB()}); }

void notePause() { note("pause " + std::to_string(++pausesSinceReport) + " after " + lastReport); }

void noteReport(intptr_t percent, std::string_view) {
    lastReport = "report " + std::to_string(percent);
    pausesSinceReport = 0;
    note(lastReport);
}

bool noteLock() {
    note("lock taken");
    return true;
}

void writeMarks(const wchar_t* path) {
    std::string text;
    for (const mark& m : marks)
        text += m.point + "\t" + std::to_string(m.microseconds) + "\t" + std::to_string(m.peakKiB) + "\n";
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
}

result timedInstall(progressFunc) {
    note("install sequence");
    result r = doInstall(noteReport);
    note("install returned");
    writeMarks(_wgetenv(L"YUXA_STEP_TIMES"));
    return r;
}

bool useTimedSteps() {
    if (_wgetenv(L"YUXA_STEP_TIMES") == nullptr) return false;
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    marks.push_back({"process created", unixMicroseconds(created), 0});
    note("program code");
    installSequence = timedInstall;
    betweenSteps = notePause;
    lockWaiting.goOn = noteLock;
    return true;
}

[[maybe_unused]] const bool timed = useTimedSteps();

}  // namespace

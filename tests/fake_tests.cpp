// A stand-in for a test program of the package, which the check of the package runner puts in
// its place (tests/windows-package.sh): it writes the JUnit report that --gtest_output names,
// two passed cases and a skipped one, and then ends normally, or, when YUXA_FAKE_CRASH or
// YUXA_FAKE_EXIT names its own file, with an access violation or exit code 3.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    std::wstring report;
    for (int i = 1; i < argc; ++i)
        if (wcsncmp(argv[i], L"--gtest_output=xml:", 19) == 0) report = argv[i] + 19;
    const char xml[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"3\">\n  <testsuite name=\"Fake\" tests=\"3\">\n"
        "    <testcase name=\"One\" status=\"run\" result=\"completed\" classname=\"Fake\" />\n"
        "    <testcase name=\"Two\" status=\"run\" result=\"completed\" classname=\"Fake\" />\n"
        "    <testcase name=\"Three\" status=\"run\" result=\"skipped\" classname=\"Fake\" />\n"
        "  </testsuite>\n</testsuites>\n";
    HANDLE file = CreateFileW(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, xml, sizeof xml - 1, &written, nullptr);
    CloseHandle(file);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = wcsrchr(self, L'\\') ? wcsrchr(self, L'\\') + 1 : self;
    auto named = [&](const wchar_t* variable) {
        const wchar_t* value = _wgetenv(variable);
        return value != nullptr && _wcsicmp(value, name) == 0;
    };
    // No box that waits for a user: the crash ends the process at once.
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    if (named(L"YUXA_FAKE_CRASH")) RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return named(L"YUXA_FAKE_EXIT") ? 3 : 0;
}

// The exact rules: paths, flags, text conversion, formats, registry data and the install
// sequence's reports, run in-process under Wine.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "driver.h"
#include "files.h"
#include "install_reports.h"
#include "install.h"
#include "layout.h"
#include "paths.h"
#include "registration.h"
#include "setup-run.h"
#include "main.h"
#include "shortcut.h"
#include "win32.h"

namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
struct scopedEnv {
    std::wstring name;
    std::wstring old;
    bool had;
    scopedEnv(const wchar_t* n, const wchar_t* value) : name(n) {
        wchar_t buffer[32768];
        DWORD length = GetEnvironmentVariableW(n, buffer, 32768);
        had = length > 0;
        old.assign(buffer, length);
        SetEnvironmentVariableW(n, value);
    }
    ~scopedEnv() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
};

// Scratch folders of this test program live in one folder of the temporary folder, removed
// when the program ends, so that the prefix is left as the tests found it.
std::string scratchRoot() { return joinPath({tempFolder(), "yuxa-unit"}); }

struct scratchCleanup : ::testing::Environment {
    void TearDown() override { (void)removeTree(scratchRoot()); }
};
[[maybe_unused]] ::testing::Environment* const cleanup = ::testing::AddGlobalTestEnvironment(new scratchCleanup);

// A scratch folder of this test program, emptied before use.
std::string scratch(const std::string& name) {
    std::string folder = joinPath({scratchRoot(), name});
    (void)removeTree(folder);
    EXPECT_TRUE(createFolder(folder));
    return folder;
}

void writeFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(writeImageOf(path, bytes));
}

}  // namespace

TEST(JoinPath, NormalisesLikeTheInstallLocations) {
    const struct { std::vector<std::string_view> parts; const char* want; } cases[] = {
        {{"C:\\Users\\a\\AppData\\Local\\", "Programs", "YUXA"}, "C:\\Users\\a\\AppData\\Local\\Programs\\YUXA"},
        {{"C:/Users/a/AppData/Local", "Programs", "YUXA"}, "C:\\Users\\a\\AppData\\Local\\Programs\\YUXA"},
        {{"D:\\", "Programs", "YUXA"}, "D:\\Programs\\YUXA"},
        {{"", "AppData", "Local"}, "AppData\\Local"},
        {{"C:\\a\\\\b\\.\\c\\..\\d", ""}, "C:\\a\\b\\d"},
        {{"C:\\..\\..\\x"}, "C:\\x"},
        {{"..\\a", "..", "..", "b"}, "..\\..\\b"},
        {{"C:\\"}, "C:\\"},
        {{"C:\\Windows\\"}, "C:\\Windows"},
        {{"\\\\server\\share\\Local", "Programs"}, "\\\\server\\share\\Local\\Programs"},
        {{"C:\\用户\\张三", "卸载 YUXA.exe"}, "C:\\用户\\张三\\卸载 YUXA.exe"},
    };
    for (const auto& c : cases) {
        std::string joined;
        switch (c.parts.size()) {
            case 1: joined = joinPath({c.parts[0]}); break;
            case 2: joined = joinPath({c.parts[0], c.parts[1]}); break;
            case 3: joined = joinPath({c.parts[0], c.parts[1], c.parts[2]}); break;
            case 4: joined = joinPath({c.parts[0], c.parts[1], c.parts[2], c.parts[3]}); break;
        }
        EXPECT_EQ(joined, c.want) << c.parts[0];
    }
}

TEST(InstallRoot, FollowsLocalAppData) {
    const struct { const wchar_t* localAppData; const char* want; } cases[] = {
        {L"C:\\Users\\a\\AppData\\Local\\", "C:\\Users\\a\\AppData\\Local\\Programs\\YUXA"},
        {L"C:/Users/a/AppData/Local", "C:\\Users\\a\\AppData\\Local\\Programs\\YUXA"},
        {L"D:\\", "D:\\Programs\\YUXA"},
    };
    for (const auto& c : cases) {
        scopedEnv env(L"LOCALAPPDATA", c.localAppData);
        EXPECT_EQ(installRoot(), c.want);
        EXPECT_EQ(installedExe(), std::string(c.want) + "\\YUXA.exe");
        EXPECT_EQ(uninstallerExe(), std::string(c.want) + "\\卸载 YUXA.exe");
    }
}

TEST(InstallRoot, OnlyAbsolutePathsCount) {
    const struct { const char* path; bool absolute; } cases[] = {
        {"C:\\Users\\a", true}, {"c:/users/a", true}, {"D:\\", true}, {"\\\\server\\share", true},
        {"\\\\server\\share\\Local", true}, {"//server/share", true},
        {"C:", false}, {"C:Users", false}, {"\\users\\a", false}, {"/users/a", false}, {"foo", false}, {".", false},
        {"%USERPROFILE%\\AppData\\Local", false}, {" C:\\Users\\a", false}, {"\\\\server", false},
        {"\\\\server\\", false}, {"\\\\\\share", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
}

// A value that is no absolute path counts as missing, like an empty one.
TEST(InstallRoot, RelativeLocalAppDataCountsAsMissing) {
    std::string fromShell = joinPath({knownFolder(CSIDL_LOCAL_APPDATA), "Programs", "YUXA"});
    ASSERT_TRUE(isAbsolutePath(fromShell));
    for (const wchar_t* value : {L"foo", L".", L"%USERPROFILE%\\AppData\\Local", L" C:\\Users\\a", L"C:", L"\\users\\a"}) {
        scopedEnv env(L"LOCALAPPDATA", value);
        EXPECT_EQ(installRoot(), fromShell) << utf8(value);
    }
}

TEST(InstallRoot, EmptyLocalAppDataCountsAsMissing) {
    std::string fromShell = joinPath({knownFolder(CSIDL_LOCAL_APPDATA), "Programs", "YUXA"});
    ASSERT_NE(knownFolder(CSIDL_LOCAL_APPDATA), "");
    scopedEnv empty(L"LOCALAPPDATA", L"");
    EXPECT_EQ(installRoot(), fromShell);
    scopedEnv missing(L"LOCALAPPDATA", nullptr);
    EXPECT_EQ(installRoot(), fromShell);
}

TEST(HasFlag, MatchesAliasesIgnoringCaseAndWhiteSpaceOnly) {
    const struct { const char* argument; bool silent; } cases[] = {
        {"--silent", true},       {"/s", true},           {"-s", true},        {"--SILENT", true},
        {"/S", true},             {"  -s\t", true},       {"\u3000--silent\u3000", true},
        {"--S\u0130LENT", true},  // U+0130 lower-cases to i
        {"\u00A0/s\u2028", true},
        {"/\uFF33", false},  // full-width S is another letter
        {"--silent=1", false},    {"-silent", false},     {"--silentx", false}, {"-su", false},
        {"- s", false},           {"", false},            {"\u200B-s", false},  // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(hasFlag({c.argument}, silentFlags), c.silent) << c.argument;
}

TEST(HasFlag, LooksAtEveryArgumentAndEachList) {
    EXPECT_TRUE(hasFlag({"--help", "/UNINSTALL"}, uninstallFlags));
    EXPECT_TRUE(hasFlag({"-U"}, uninstallFlags));
    EXPECT_FALSE(hasFlag({"/u"}, uninstallFlags));
    EXPECT_TRUE(hasFlag({"x", "--No-Run"}, noRunFlags));
    EXPECT_FALSE(hasFlag({}, silentFlags));
    EXPECT_FALSE(hasFlag({"--silent"}, uninstallFlags));
}

TEST(Text, Utf8AndUtf16RoundTrip) {
    const char* texts[] = {"", "YUXA 客户端", "\U0001F600 smile", "卸载 YUXA.exe", "\u00E9\u0130\uFFFD"};
    for (const char* text : texts) {
        wideText units = wstr(text);
        ASSERT_NE(static_cast<const wchar_t*>(units), nullptr);
        EXPECT_EQ(utf8(units.units), text);
    }
    wideText pair = wstr("\U0001F600");
    EXPECT_EQ(pair.units, std::wstring(L"\xD83D\xDE00"));
    EXPECT_EQ(wstr("").units.size(), 0u);
    EXPECT_EQ(static_cast<const wchar_t*>(wstr(""))[0], L'\0');
}

TEST(Text, NulGivesNullPointerAndBadInputBecomesReplacement) {
    EXPECT_EQ(static_cast<const wchar_t*>(wstr(std::string_view("a\0b", 3))), nullptr);
    EXPECT_EQ(static_cast<const wchar_t*>(wptr(std::string_view("\0", 1))), nullptr);
    EXPECT_EQ(utf8(std::wstring(L"a\xD800z")), "a\uFFFDz");        // lone high surrogate
    EXPECT_EQ(utf8(std::wstring(L"\xDC00")), "\uFFFD");            // lone low surrogate
    EXPECT_EQ(wstr("\xC0\xAF").units, std::wstring(L"\xFFFD\xFFFD"));  // overlong '/'
    EXPECT_EQ(wstr("\xE4\xB8").units, std::wstring(L"\xFFFD\xFFFD"));  // truncated
    EXPECT_EQ(wstr("\xED\xA0\x80").units.size(), 3u);                // encoded surrogate
}

TEST(Text, CaseFoldingComparesFolders) {
    EXPECT_EQ(foldCase("C:\\Users\\A\\AppData\\Local\\Programs\\YUXA"), foldCase("c:\\users\\a\\appdata\\local\\programs\\yuxa"));
    EXPECT_EQ(foldCase("ΣΑΣ"), foldCase("σας"));  // final sigma folds like sigma
    EXPECT_EQ(foldCase("\uFF39\uFF35"), "\uFF59\uFF55");
    EXPECT_NE(foldCase("YUXA"), foldCase("YUXA2"));
}

// What the setup ships with: the stepped test build shortens these waits for the tests that
// only need them to run out, so they are held here.
TEST(Waits, ShippedValues) {
    EXPECT_EQ(setupLockWaitMs, 30000u);
    EXPECT_EQ(closeClientWaitMs, 10000u);
    EXPECT_EQ(busyFileWaitMs, 15000u);
    EXPECT_EQ(briefBusyWaitMs, 2000u);
}

TEST(Formats, StatusIsEightUpperCaseHexDigits) {
    EXPECT_EQ(hex32(0), "0x00000000");
    EXPECT_EQ(hex32(5), "0x00000005");
    EXPECT_EQ(hex32(0x80010106), "0x80010106");
    EXPECT_EQ(hex32(0xDEADBEEF), "0xDEADBEEF");
}

// The system's English text, read here without the code under test, less its line end.
std::string englishText(DWORD code) {
    wchar_t buffer[300];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x409, buffer, 300,
                             nullptr);
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
    std::string out(WideCharToMultiByte(CP_UTF8, 0, buffer, int(n), nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, int(n), out.data(), int(out.size()), nullptr, nullptr);
    return out;
}

TEST(Formats, SystemErrorText) {
    std::string text = englishText(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(systemErrorText(ERROR_ACCESS_DENIED), text);
    EXPECT_EQ(systemErrorText(0xDEADBEEF), "winapi error #3735928559");
    result r = fileError("open", "C:\\x\\YUXA.exe", ERROR_ACCESS_DENIED);
    EXPECT_EQ(r.message(), "open C:\\x\\YUXA.exe: " + text);
    EXPECT_EQ(r.code, uint32_t(ERROR_ACCESS_DENIED));
}

TEST(EstimatedSize, RoundsEachFileDownBeforeAdding) {
    EXPECT_EQ(estimatedSizeKiB(73311232, 1953280), 73500u);
    EXPECT_EQ(estimatedSizeKiB(1023, std::nullopt), 0u);
    EXPECT_EQ(estimatedSizeKiB(1536, 1536), 2u);
    EXPECT_EQ(estimatedSizeKiB(std::nullopt, std::nullopt), 0u);
}

class Registry : public ::testing::Test {
protected:
    static constexpr const wchar_t* testKey = L"Software\\YUXA-unit-tests";
    HKEY key{};
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, testKey);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, testKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    }
    void TearDown() override {
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, testKey);
    }
};

TEST_F(Registry, StringDataCountsTheTerminatingZero) {
    const struct { const char* value; DWORD bytes; } cases[] = {{"1.0.0", 12}, {"", 2}, {"YUXA 客户端", 18}, {"\U0001F600", 6}};
    for (const auto& c : cases) {
        ASSERT_TRUE(setRegString(key, "V", c.value));
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExW(key, L"V", nullptr, &type, nullptr, &size), 0);
        EXPECT_EQ(type, DWORD(REG_SZ));
        EXPECT_EQ(size, c.bytes) << c.value;
    }
}

TEST_F(Registry, FailedWriteNamesValueAndStatus) {
    HKEY readOnly{};
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, testKey, 0, KEY_READ, &readOnly), 0);
    const struct { result written; const char* want; } cases[] = {
        {setRegString(readOnly, "DisplayName", "x"), "写入注册表 DisplayName 失败：0x00000005"},
        {setRegDword(readOnly, "EstimatedSize", 1), "写入注册表 EstimatedSize 失败：0x00000005"},
    };
    RegCloseKey(readOnly);
    for (const auto& c : cases) {
        ASSERT_FALSE(c.written) << c.want;
        EXPECT_EQ(c.written.message(), c.want);
    }
}

TEST_F(Registry, DwordIsFourLittleEndianBytes) {
    ASSERT_TRUE(setRegDword(key, "D", 0x01020304));
    DWORD type = 0, size = 4;
    uint8_t data[4] = {};
    ASSERT_EQ(RegQueryValueExW(key, L"D", nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data[0], 4);
    EXPECT_EQ(data[3], 1);
}

TEST(IsInstalled, NeedsANonEmptyClientFile) {
    std::string base = scratch("installed");
    scopedEnv env(L"LOCALAPPDATA", wstr(base).units.c_str());
    EXPECT_FALSE(isInstalled());
    ASSERT_TRUE(createFolder(installRoot()));
    writeFile(installedExe(), "");
    EXPECT_FALSE(isInstalled());
    result r = launchApp();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "没有找到 " + installedExe());
    writeFile(installedExe(), "x");
    EXPECT_TRUE(isInstalled());
    DeleteFileW(wstr(installedExe()));
    ASSERT_TRUE(createFolder(installedExe()));
    EXPECT_FALSE(isInstalled());
}

TEST(IconFile, WritesTheEmbeddedIconIntoTheTemporaryFolder) {
    std::string temp = scratch("icon-temp");
    scopedEnv tmp(L"TMP", wstr(temp + "\\").units.c_str());
    std::string path = iconTempFile();
    EXPECT_EQ(path, temp + "\\yuxa-setup.ico");
    EXPECT_EQ(fileSize(path), setupIcon().size);
}

TEST(WriteImage, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    std::string folder = scratch("image");
    std::string target = joinPath({folder, "YUXA.exe"});
    writeFile(target, "old contents");
    writeFile(target, "new");
    EXPECT_EQ(fileSize(target), 3u);
    EXPECT_EQ(fileSize(target + ".tmp"), std::nullopt);

    // A target held open without delete sharing cannot be replaced: the old file stays whole.
    HANDLE held = CreateFileW(wstr(target), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string bytes = "longer replacement";
    result r = writeImageOf(target, bytes, [] { return busyTarget{"（原因）", false}; });
    CloseHandle(held);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message().rfind("文件 " + target + " （原因）（", 0), 0u) << r.message();
    EXPECT_EQ(fileSize(target), 3u);
    EXPECT_EQ(fileSize(target + ".tmp"), std::nullopt);
}

// What an interrupted install left under the temporary name never blocks the next one.
TEST(WriteImage, StaleTemporaryFileIsNoObstacle) {
    std::string folder = scratch("stale");
    std::string target = joinPath({folder, "YUXA.exe"}), stale = target + ".tmp";
    const struct { const char* name; void (*make)(const std::string& stale); } cases[] = {
        {"a file", [](const std::string& p) { writeFile(p, "half"); }},
        {"a read-only file",
         [](const std::string& p) {
             writeFile(p, "half");
             SetFileAttributesW(wstr(p), FILE_ATTRIBUTE_READONLY);
         }},
        {"a folder", [](const std::string& p) {
             ASSERT_TRUE(createFolder(joinPath({p, "inside"})));
             writeFile(joinPath({p, "inside", "x"}), "x");
         }},
    };
    for (const auto& c : cases) {
        c.make(stale);
        const std::string bytes = c.name;
        EXPECT_TRUE(writeImageOf(target, bytes)) << c.name;
        EXPECT_EQ(fileSize(target), bytes.size()) << c.name;
        EXPECT_EQ(GetFileAttributesW(wstr(stale)), INVALID_FILE_ATTRIBUTES) << c.name;
    }
}

TEST(CreateFolder, MakesParentsAndRefusesAFile) {
    std::string base = scratch("folders");
    std::string deep = joinPath({base, "a", "b", "c"});
    EXPECT_TRUE(createFolder(deep));
    EXPECT_TRUE(createFolder(deep));  // an existing folder is fine
    std::string file = joinPath({base, "file"});
    writeFile(file, "x");
    result r = createFolder(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message().rfind("mkdir " + file + ": ", 0), 0u) << r.message();
    EXPECT_FALSE(createFolder(joinPath({file, "below"})));
}

// What is stored for others to read is in the ordinary form, where that form names the same path.
TEST(PlainPath, DropsTheLongFormWhereTheOrdinaryOneIsTheSame) {
    const struct { const char* path; const char* want; } cases[] = {
        {"\\\\?\\C:\\Users\\a\\AppData\\Local", "C:\\Users\\a\\AppData\\Local"},
        {"\\\\.\\C:\\Users\\a", "C:\\Users\\a"},
        {"\\\\?\\c:", "c:\\"},
        {"\\\\?\\D:\\", "D:\\"},
        {"\\\\?\\UNC\\server\\share\\Local", "\\\\server\\share\\Local"},
        {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
        {"\\\\?\\C:\\用户\\张三", "C:\\用户\\张三"},
        // Already ordinary, or with no ordinary form: as it stands.
        {"C:\\Users\\a", "C:\\Users\\a"},
        {"\\\\server\\share\\a", "\\\\server\\share\\a"},
        {"relative\\a", "relative\\a"},
        {"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\a", "\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\a"},
        {"\\\\?\\UNC\\server", "\\\\?\\UNC\\server"},
        // The ordinary form would drop the trailing dot or blank, or take NUL as the device.
        {"\\\\?\\C:\\Users\\a.", "\\\\?\\C:\\Users\\a."},
        {"\\\\?\\C:\\Users \\a", "\\\\?\\C:\\Users \\a"},
        {"\\\\?\\C:\\nul\\a", "\\\\?\\C:\\nul\\a"},
        {"\\\\?\\C:\\Com1.txt", "\\\\?\\C:\\Com1.txt"},
        {"\\\\?\\C:\\console\\com10", "C:\\console\\com10"},
    };
    for (const auto& c : cases) EXPECT_EQ(plainPath(c.path), c.want) << c.path;

    scopedEnv env(L"LOCALAPPDATA", L"\\\\?\\D:\\Profiles\\a");
    EXPECT_EQ(installRoot(), "D:\\Profiles\\a\\Programs\\YUXA");
}

// Whether two paths are the same folder, or one lies inside the other, is what the file system
// says, whatever the texts; only where nothing of a path exists do the texts decide.
TEST(FolderIdentity, TheFileSystemDecidesWhateverTheNames) {
    std::string base = scratch("identity");
    std::string folder = joinPath({base, "Programs", "YUXA"}), inner = joinPath({folder, "sub"}), file = joinPath({inner, "f.txt"});
    ASSERT_TRUE(createFolder(inner));
    writeFile(file, "x");
    std::string upper = foldCase(folder);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    std::wstring shortName(MAX_PATH, L'\0');
    shortName.resize(GetShortPathNameW(wstr(folder), shortName.data(), MAX_PATH));
    const std::string longForm = "\\\\?\\" + folder, forward = folder + "/sub/..";
    const std::string dotted = "\\\\?\\" + folder + ".", auxInner = "\\\\?\\" + folder + "\\aux\\inner";
    ASSERT_TRUE(createFolder(dotted));
    ASSERT_TRUE(createFolder(auxInner));
    const struct { std::string a, b; bool same, aInsideB; } cases[] = {
        {folder, folder, true, true},
        {folder, upper, true, true},
        {folder, longForm, true, true},
        {folder, forward, true, true},
        {utf8(shortName), folder, true, true},
        {inner, folder, false, true},
        {file, longForm, false, true},
        {joinPath({inner, "missing", "deeper"}), upper, false, true},
        {folder, inner, false, false},
        {base + "\\Programs\\YUXA2", folder, false, false},
        // Nothing exists: the texts, folded.
        {"Q:\\no\\such\\Folder", "q:\\NO\\such\\folder", true, true},
        {"Q:\\no\\such\\folder\\x", "Q:\\no\\such\\folder", false, true},
        {"Q:\\no\\such\\folder", "Q:\\no\\such\\folder2", false, false},
        // One exists and the other does not.
        {folder, joinPath({folder, "missing"}), false, false},
        // A sibling whose name differs only by a trailing dot, which Wine's final path drops.
        {dotted, folder, false, false},
        {joinPath({folder, "sub"}), dotted, false, false},
        // A subfolder whose name has no ordinary form, reached in the \\?\ form.
        {auxInner, folder, false, true},
        // Only a full path has an identity: an empty or relative one is taken against whatever
        // the current folder happens to be (here the one that holds Programs).
        {"", folder, false, false},
        {".", base, false, false},
        {"Programs\\YUXA", folder, false, false},
        {"Programs\\YUXA\\sub", folder, false, false},
    };
    SetCurrentDirectoryW(wstr(base));
    auto backHome = scopeExit([] { SetCurrentDirectoryW(systemDir.c_str()); });
    for (const auto& c : cases) {
        EXPECT_EQ(sameEntry(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(sameEntry(c.b, c.a), c.same) << c.b << " | " << c.a;
        EXPECT_EQ(liesInside(c.a, c.b), c.aInsideB) << c.a << " in " << c.b;
    }
}

// Some file systems (network shares) answer every entry with a file ID of all zeros, or all
// ones (FILE_INVALID_FILE_ID): such an ID names nothing, and two entries that have it are the
// same only where they lie at one final path and were made at one instant.
TEST(FolderIdentity, OnlyAUsableFileIdNamesAnEntry) {
    auto withId = [](DWORD volume, std::initializer_list<BYTE> leading, BYTE fill, const wchar_t* finalPath = L"",
                     int64_t created = 0) {
        entryIdentity e;
        e.known = true;
        e.id.VolumeSerialNumber = volume;
        std::fill(std::begin(e.id.FileId.Identifier), std::end(e.id.FileId.Identifier), fill);
        std::copy(leading.begin(), leading.end(), e.id.FileId.Identifier);
        e.finalPath = finalPath;
        e.created = created;
        return e;
    };
    const wchar_t* here = L"\\\\?\\C:\\Users\\a\\AppData\\Local\\Programs\\YUXA";
    const wchar_t* there = L"\\\\?\\C:\\Users\\a\\AppData\\Local\\Programs\\Other";
    const entryIdentity zeros = withId(7, {}, 0x00), ones = withId(7, {}, 0xFF);
    const entryIdentity one = withId(7, {0x11, 0x22}, 0x00), alsoOne = withId(7, {0x11, 0x22}, 0x00);
    const struct {
        const char* name;
        entryIdentity a, b;
        bool usableA, same;
    } cases[] = {
        {"one usable ID on one volume", one, alsoOne, true, true},
        {"one usable ID on two volumes", one, withId(8, {0x11, 0x22}, 0x00), true, false},
        {"two usable IDs that differ in their last byte", one, [&] {
             entryIdentity e = one;
             e.id.FileId.Identifier[15] = 0x01;
             return e;
         }(), true, false},
        {"all zeros on both", zeros, zeros, false, false},
        {"all ones on both", ones, ones, false, false},
        {"all zeros against a usable ID", zeros, one, false, false},
        {"all ones in the first 8 bytes only", withId(7, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x00), zeros,
         false, false},
        // No usable ID: the final path (letter case aside) and the creation time decide together.
        {"all zeros, one place, one instant", withId(7, {}, 0x00, here, 42), withId(7, {}, 0x00, here, 42), false, true},
        {"all zeros, one place in other letter case", withId(7, {}, 0x00, here, 42),
         withId(7, {}, 0x00, L"\\\\?\\c:\\users\\A\\appdata\\local\\programs\\yuxa", 42), false, true},
        {"all zeros, one place, made at another instant", withId(7, {}, 0x00, here, 42), withId(7, {}, 0x00, here, 43),
         false, false},
        {"all zeros, one instant, two places", withId(7, {}, 0x00, here, 42), withId(7, {}, 0x00, there, 42), false, false},
        {"all zeros, no final path", withId(7, {}, 0x00, L"", 42), withId(7, {}, 0x00, L"", 42), false, false},
        {"all zeros, no creation time", withId(7, {}, 0x00, here, 0), withId(7, {}, 0x00, here, 0), false, false},
        // A usable ID on one side only: the ID decides, and one entry has none to agree with.
        {"a usable ID against none, one place", withId(7, {0x11}, 0x00, here, 42), withId(7, {}, 0x00, here, 42), true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUsableFileId(c.a.id.FileId), c.usableA);
        EXPECT_EQ(sameIdentity(c.a, c.b), c.same);
        EXPECT_EQ(sameIdentity(c.b, c.a), c.same);
    }
    // An entry the file system said nothing of is never the same as anything by its ID.
    entryIdentity unknown = one;
    unknown.known = false;
    EXPECT_FALSE(sameIdentity(unknown, one));
    EXPECT_FALSE(sameIdentity(one, unknown));
}

// Records the reports of one install run.
std::vector<std::pair<intptr_t, std::string>> reports;
void recordProgress(intptr_t percent, std::string_view text) { reports.emplace_back(percent, text); }

// The install writes the user's registration and shortcuts: each test leaves none behind.
class InstallSequence : public ::testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        cleanShared();
    }
    void TearDown() override { cleanShared(); }
    static void cleanShared() {
        (void)removeUninstallEntry();
        DeleteFileW(wstr(desktopLink()));
        (void)removeTree(menuFolder());
    }
};

TEST_F(InstallSequence, ReportsSixStepsInOrder) {
    scopedEnv env(L"LOCALAPPDATA", wstr(scratch("sequence")).units.c_str());
    ASSERT_TRUE(doInstall(recordProgress));
    const std::vector<std::pair<intptr_t, std::string>> want(std::begin(installReports), std::end(installReports));
    EXPECT_EQ(reports, want);
    EXPECT_EQ(fileSize(installedExe()), appImage().size);
    EXPECT_EQ(fileSize(uninstallerExe()), uninstallerImage().size);
    DWORD size = 0, bytes = 4;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wstr(uninstallKey),
                           L"EstimatedSize", RRF_RT_REG_DWORD, nullptr, &size, &bytes), 0);
    EXPECT_EQ(size, 2u + 1u);  // 3000 bytes and 1536 bytes, each rounded down
}

TEST_F(InstallSequence, StopsAtTheFolderStep) {
    std::string base = scratch("blocked");
    scopedEnv env(L"LOCALAPPDATA", wstr(base).units.c_str());
    writeFile(joinPath({base, "Programs"}), "a file where a folder must go");
    result r = doInstall(recordProgress);
    ASSERT_FALSE(r);
    EXPECT_EQ(reports, (std::vector<std::pair<intptr_t, std::string>>{installReports[0]}));
    std::string folder = installRoot();
    EXPECT_EQ(r.message().rfind("无法创建 " + folder + "：mkdir ", 0), 0u) << r.message();
}

// The system account and the two service accounts have profiles that no user signs in to.
TEST(UserAccount, ServiceAccountsAreRefused) {
    const struct { const char* name; WELL_KNOWN_SID_TYPE type; bool service; } cases[] = {
        {"LocalSystem", WinLocalSystemSid, true},
        {"LocalService", WinLocalServiceSid, true},
        {"NetworkService", WinNetworkServiceSid, true},
        {"Administrators", WinBuiltinAdministratorsSid, false},
        {"Everyone", WinWorldSid, false},
    };
    for (const auto& c : cases) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, sid, &size)) << c.name;
        EXPECT_EQ(isServiceAccount(sid), c.service) << c.name;
    }
    EXPECT_FALSE(runsAsServiceAccount()) << "the tests run as a user";
}

TEST(UserAccount, FolderUnderTheWindowsFolderIsRefused) {
    const std::string windows = windowsFolder();
    ASSERT_FALSE(windows.empty());
    const struct { std::string folder; bool refused; } cases[] = {
        {joinPath({windows, "System32", "config", "systemprofile", "AppData", "Local", "Programs", "YUXA"}), true},
        {foldCase(joinPath({windows, "ServiceProfiles", "LocalService", "AppData", "Local", "Programs", "YUXA"})), true},
        {joinPath({windows + "-old", "Programs", "YUXA"}), false},
        {"C:\\Users\\a\\AppData\\Local\\Programs\\YUXA", false},
    };
    for (const auto& c : cases) {
        result r = checkUserAccount(c.folder);
        EXPECT_EQ(!r, c.refused) << c.folder;
        if (!r) {
            EXPECT_NE(r.message().find(c.folder), std::string::npos) << r.message();
        }
    }
}

TEST(RemovalRule, LinksAreRemovedAsLinks) {
    const struct { uint32_t attributes; entryRemoval want; } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, entryRemoval::deleteFile},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, entryRemoval::deleteFile},
        {FILE_ATTRIBUTE_REPARSE_POINT, entryRemoval::deleteFile},  // a file symbolic link
        {FILE_ATTRIBUTE_DIRECTORY, entryRemoval::emptyThenRemove},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, entryRemoval::emptyThenRemove},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, entryRemoval::removeLink},  // junction, folder link
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY, entryRemoval::removeLink},
    };
    for (const auto& c : cases) EXPECT_EQ(removalFor(c.attributes), c.want) << std::hex << c.attributes;
}

// createShortcut initialises COM for itself and leaves the thread as it found it.
class Shortcut : public ::testing::Test {
protected:
    std::string folder = scratch("shortcut");
    result make(const std::string& link) {
        return createShortcut(link, "C:\\windows\\notepad.exe", "", folder, "YUXA 客户端", "C:\\windows\\notepad.exe");
    }
};

TEST_F(Shortcut, KeepsTheCallersApartment) {
    const struct { const char* name; DWORD model; } apartments[] = {
        {"single-threaded (S_FALSE)", COINIT_APARTMENTTHREADED},
        {"multithreaded (RPC_E_CHANGED_MODE)", COINIT_MULTITHREADED},
    };
    for (const auto& a : apartments) {
        SCOPED_TRACE(a.name);
        std::string link = joinPath({folder, std::string(a.name).substr(0, 5) + ".lnk"});
        HRESULT again = E_FAIL;
        std::thread([&] {
            ASSERT_EQ(CoInitializeEx(nullptr, a.model), S_OK);
            EXPECT_TRUE(make(link));
            // Still initialised as before: one more initialisation of the same kind only counts up.
            again = CoInitializeEx(nullptr, a.model);
            if (SUCCEEDED(again)) CoUninitialize();
            CoUninitialize();
        }).join();
        EXPECT_EQ(again, S_FALSE);
        EXPECT_GT(fileSize(link).value_or(0), 0u);
    }
}

// The install's shortcut thread joins the multithreaded apartment only where the link object's
// registration allows it there; else COM would make it on a thread of its own and pass every
// call across. The registration is changed machine-wide for the rows and put back after.
TEST(ShortcutThread, ApartmentFollowsTheLinkObjectsThreadingModel) {
    const wchar_t* key = L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}\\InprocServer32";
    HKEY server = nullptr;
    LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &server);
    if (opened == ERROR_ACCESS_DENIED) GTEST_SKIP() << "the link object's registration cannot be changed here (access denied: unelevated, or owned by the system)";
    ASSERT_EQ(opened, ERROR_SUCCESS);
    auto closeKey = scopeExit([&] { RegCloseKey(server); });
    wchar_t before[64] = {};
    DWORD type = 0, size = sizeof before;
    bool hadValue = RegQueryValueExW(server, L"ThreadingModel", nullptr, &type, reinterpret_cast<BYTE*>(before), &size) == ERROR_SUCCESS;
    auto putBack = scopeExit([&] {
        if (hadValue) RegSetValueExW(server, L"ThreadingModel", 0, type, reinterpret_cast<const BYTE*>(before), size);
        else RegDeleteValueW(server, L"ThreadingModel");
    });
    const struct { const wchar_t* model; DWORD apartment; } rows[] = {
        {L"Both", COINIT_MULTITHREADED},
        {L"free", COINIT_MULTITHREADED},
        {L"Apartment", COINIT_APARTMENTTHREADED},
        {L"Neutral", COINIT_APARTMENTTHREADED},
        {nullptr, COINIT_APARTMENTTHREADED},  // no value: the single-threaded model
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model ? utf8(row.model) : "no value");
        if (row.model) {
            ASSERT_EQ(RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(row.model),
                                     DWORD((wcslen(row.model) + 1) * sizeof(wchar_t))), ERROR_SUCCESS);
        } else {
            RegDeleteValueW(server, L"ThreadingModel");
        }
        EXPECT_EQ(linkObjectApartment(), row.apartment);
    }
}

TEST_F(Shortcut, SaveIntoAMissingFolderReportsTheStatus) {
    result r = make(joinPath({folder, "missing", "YUXA 客户端.lnk"}));
    ASSERT_FALSE(r);
    const std::string prefix = "保存快捷方式失败：0x";
    ASSERT_EQ(r.message().rfind(prefix, 0), 0u) << r.message();
    std::string digits = r.message().substr(prefix.size());
    EXPECT_EQ(digits.size(), 8u);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
    EXPECT_NE(digits, "00000000");
}

// A link object in place of the shell's, registered for this apartment as CLSID_ShellLink, whose
// property setter `refuses` (a method name) fails with E_FAIL. It counts what it is asked.
struct fakeLink : IShellLinkW, IPersistFile {
    std::string refuses;
    int saves = 0;
    LONG references = 1;
    HRESULT answer(const char* method) { return refuses == method ? E_FAIL : S_OK; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IShellLinkW) *object = static_cast<IShellLinkW*>(this);
        else if (iid == IID_IPersistFile || iid == IID_IPersist) *object = static_cast<IPersistFile*>(this);
        else return *object = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR) override { return answer("SetPath"); }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR) override { return answer("SetArguments"); }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR) override { return answer("SetWorkingDirectory"); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return answer("SetDescription"); }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR, int) override { return answer("SetIconLocation"); }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return ++saves, S_OK; }

    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR, int, WIN32_FIND_DATAW*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
};

struct fakeLinkFactory : IClassFactory {
    fakeLink* link;
    int created = 0;
    explicit fakeLinkFactory(fakeLink* l) : link(l) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return *object = nullptr, E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        ++created;
        return link->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// A property that the link object refuses fails the shortcut with the status, and nothing is
// saved: a link without its target or its folder would start nothing.
TEST_F(Shortcut, PropertyTheLinkObjectRefusesFailsIt) {
    const struct { const char* method; const char* message; } cases[] = {
        {"SetPath", "设置快捷方式的目标失败：0x80004005"},
        {"SetArguments", "设置快捷方式的参数失败：0x80004005"},
        {"SetWorkingDirectory", "设置快捷方式的起始位置失败：0x80004005"},
        {"SetDescription", "设置快捷方式的备注失败：0x80004005"},
        {"SetIconLocation", "设置快捷方式的图标失败：0x80004005"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        fakeLink link;
        link.refuses = c.method;
        fakeLinkFactory factory(&link);
        result made = ok();
        std::thread([&] {
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(CoRegisterClassObject(CLSID_ShellLink, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
            made = createShortcut(joinPath({folder, "fake.lnk"}), "C:\\windows\\notepad.exe", "--x", folder, "YUXA 客户端",
                                  "C:\\windows\\notepad.exe");
            CoRevokeClassObject(cookie);
            CoUninitialize();
        }).join();
        if (factory.created == 0) GTEST_SKIP() << "this platform does not hand out a class object registered in-process";
        if (c.message == nullptr) {
            EXPECT_TRUE(made) << made.message();
            EXPECT_EQ(link.saves, 1);
        } else {
            EXPECT_FALSE(made);
            EXPECT_EQ(made.message(), c.message);
            EXPECT_EQ(link.saves, 0) << "saved without the property";
        }
        EXPECT_EQ(link.references, 1) << "an interface was not released";
    }
}

// System libraries come from the folder the system names as its own, whatever SystemRoot says:
// a parent process may point that variable at a folder of its choosing.
TEST(SystemLibraries, ComeFromTheSystemsOwnFolder) {
    wchar_t own[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(own, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    const std::wstring expected = std::wstring(own, n) + L"\\";
    wchar_t saved[MAX_PATH] = {};
    DWORD had = GetEnvironmentVariableW(L"SystemRoot", saved, MAX_PATH);
    ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", L"C:\\users\\Public\\planted"));
    std::wstring folder = systemFolder();
    SetEnvironmentVariableW(L"SystemRoot", had > 0 ? saved : nullptr);
    EXPECT_EQ(folder, expected);
    EXPECT_EQ(systemDir, expected);
}

// A system library is the file of its name in System32, never a module of that name that the
// process already holds from another folder (which a load by bare name would give back).
TEST(SystemLibraries, AreTakenByTheirPathNeverByName) {
    const std::wstring folder = workPath(L"SystemLibraries.AreTakenByTheirPathNeverByName");
    removeTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring name = L"yuxa-planted-system.dll", planted = folder + L"\\" + name;
    ASSERT_TRUE(CopyFileW(packagePath(L"planted.dll").c_str(), planted.c_str(), FALSE));
    HMODULE held = LoadLibraryW(planted.c_str());
    ASSERT_NE(held, nullptr);
    auto unload = scopeExit([&] { FreeLibrary(held); removeTree(folder); });
    sysLib lib{name.c_str()};
    std::string fault = faultIn([&] { procAddress(lib, "Anything"); }).value_or("");
    EXPECT_NE(lib.module.load(), held) << "the module of that name from another folder was taken";
    EXPECT_EQ(fault.rfind("无法加载 " + utf8(systemDir + name) + "：", 0), 0u) << fault;
}

// The path a program or library was loaded from comes back whole, however long: a failure that
// names the setup's own file must name that file, not a path cut at a buffer's end. A library
// loaded from a folder some 1,100 characters deep shows it (no system starts a program there).
TEST(ModulePath, IsWholeHoweverLong) {
    std::wstring deep = L"\\\\?\\" + workPath(L"ModulePath.IsWholeHoweverLong");
    removeTree(deep);
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    auto removeDeep = scopeExit([&] { removeTree(L"\\\\?\\" + workPath(L"ModulePath.IsWholeHoweverLong")); });
    while (deep.size() < 1080) {
        deep += L"\\" + std::wstring(std::min<size_t>(100, 1080 - deep.size()), L'm');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    // A program serves: a library load maps it without running any of it.
    const std::wstring library = deep + L"\\yuxa-long-path.exe";
    ASSERT_TRUE(CopyFileW(packagePath(L"yuxa-test-client.exe").c_str(), library.c_str(), FALSE));
    HMODULE module = LoadLibraryW(library.c_str());
    if (module == nullptr) GTEST_SKIP() << "this system loads no library from a path of " << library.size() << " characters";
    auto unload = scopeExit([&] { FreeLibrary(module); });
    std::string path = modulePath(module);
    if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
    EXPECT_EQ(path, utf8(library.substr(4)));
    EXPECT_GT(path.size(), 1024u);
}

// A fault that escapes a run mode ends that mode as a failure with exit code 1: a silent
// install says so in its one line, a silent uninstall by its exit code alone.
int faultingMode(runMode, const std::vector<std::string>&) { throw std::runtime_error("无法加载 C:\\nowhere\\System32\\shell32.dll"); }

TEST(Faults, EndTheRunAsAFailure) {
    const struct { std::vector<std::string> arguments; const char* line; } cases[] = {
        {{"--silent"}, "安装失败：无法加载 C:\\nowhere\\System32\\shell32.dll\n"},
        {{"--uninstall", "--silent"}, ""},
    };
    for (const auto& c : cases) {
        HANDLE read = nullptr, write = nullptr;
        ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 16));
        HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, write);
        int exitCode = runCatchingFaults(chooseMode(c.arguments), c.arguments, faultingMode);
        SetStdHandle(STD_ERROR_HANDLE, saved);
        CloseHandle(write);
        char buffer[512];
        DWORD got = 0;
        std::string line;
        while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) line.append(buffer, got);
        CloseHandle(read);
        EXPECT_EQ(exitCode, 1) << c.arguments[0];
        EXPECT_EQ(line, c.line) << c.arguments[0];
    }
}

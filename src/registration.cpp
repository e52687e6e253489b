// The uninstall registration under HKEY_CURRENT_USER: written, pointed at another uninstaller,
// removed, read back, saved and put back as it was, and whether it is sound.
#include "registration.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "build-info.h"
#include "files.h"
#include "layout.h"
#include "paths.h"
#include "steps.h"
#include "texts.h"

uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes) {
    return static_cast<uint32_t>(exeBytes.value_or(0) / 1024) + static_cast<uint32_t>(uninstallerBytes.value_or(0) / 1024);
}

// The values the install writes; any other is removed from the key.
static const char* const entryValueNames[] = {
    "DisplayName",     "DisplayVersion", "Publisher",    "InstallLocation", "DisplayIcon",  "UninstallString",
    "QuietUninstallString", "URLInfoAbout", "NoModify", "NoRepair", "EstimatedSize",
};

LSTATUS (*writeRegistryValue)(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size) = regSetValueEx;
LSTATUS (*removeRegistryKey)(HKEY root, std::string_view subKey) = regDeleteTree;

// The two commands the list of installed programs runs to remove the install.
static std::string uninstallCommand(const std::string& uninstaller) { return "\"" + uninstaller + "\" --uninstall"; }
static std::string quietUninstallCommand(const std::string& uninstaller) {
    return uninstallCommand(uninstaller) + " --silent";
}

static result openEntry(HKEY& key) {
    if (LSTATUS status = regCreateKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_WRITE | KEY_QUERY_VALUE, &key);
        status != ERROR_SUCCESS)
        return fail("创建卸载注册表项失败：" + hex32(status));
    return ok();
}

// Removes every value of the key that keep() does not name. One that stays could change how
// the client is listed (NoRemove, SystemComponent), so a value that cannot go fails it.
template <class Keep>
static result removeValuesExcept(HKEY key, Keep keep) {
    for (const std::string& name : regValueNames(key)) {
        if (keep(name)) continue;
        if (LSTATUS status = regDeleteValue(key, name); status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return fail("删除注册表 " + name + " 失败：" + hex32(status));
    }
    return ok();
}

static bool isOwnValue(const std::string& name) {
    return std::any_of(std::begin(entryValueNames), std::end(entryValueNames),
                       [&](const char* own) { return foldCase(own) == foldCase(name); });
}

// The key is kept and its values written over, so that a kill never finds it gone; values an
// older or foreign install left in it are removed first, and a value of the wrong type is
// replaced. A value that cannot be written fails the registration: without UninstallString the
// client could not be removed, without DisplayName it would not be listed.
result writeUninstallEntry(const std::string& folder, const std::string& uninstaller) {
    HKEY key{};
    if (auto r = openEntry(key); !r) return r;
    auto closeKey = scopeExit([&] { regCloseKey(key); });

    if (auto r = removeValuesExcept(key, isOwnValue); !r) return r;
    betweenSteps();
    std::string exe = installedExe(folder);
    // The list shows a key once it has a DisplayName, so that comes last: a new key cut short
    // is not listed, and a listed one always has its uninstall commands.
    const std::pair<const char*, std::string> texts[] = {
        {"UninstallString", uninstallCommand(uninstaller)},
        {"QuietUninstallString", quietUninstallCommand(uninstaller)},
        {"DisplayVersion", YUXA_VERSION},
        {"Publisher", "YUXA"},
        {"InstallLocation", folder},
        {"DisplayIcon", exe},
        {"URLInfoAbout", YUXA_HOME_URL},
    };
    for (const auto& [name, value] : texts) {
        if (auto r = setRegString(key, name, value); !r) return r;
        betweenValues();
    }
    const std::pair<const char*, uint32_t> numbers[] = {
        {"NoModify", 1},
        {"NoRepair", 1},
        {"EstimatedSize", estimatedSizeKiB(fileSize(exe), fileSize(uninstallerExe(folder)))},
    };
    for (const auto& [name, value] : numbers) {
        if (auto r = setRegDword(key, name, value); !r) return r;
        betweenValues();
    }
    return setRegString(key, "DisplayName", productName);
}

// Only what keeps an install under way listed and removable: the uninstall commands, the
// folder that the setup's own uninstall removes, and DisplayName last. The sizes and the
// rest are final only once the install is complete, and written then.
result writeUnfinishedEntry(const std::string& folder, const std::string& uninstaller) {
    HKEY key{};
    if (auto r = openEntry(key); !r) return r;
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    if (auto r = removeValuesExcept(key, isOwnValue); !r) return r;
    const std::pair<const char*, std::string> texts[] = {
        {"UninstallString", uninstallCommand(uninstaller)},
        {"QuietUninstallString", quietUninstallCommand(uninstaller)},
        {"InstallLocation", folder},
        {"DisplayName", productName},
    };
    for (const auto& [name, value] : texts) {
        betweenSteps();
        if (auto r = setRegString(key, name, value); !r) return r;
    }
    return ok();
}

result pointUninstallEntryAt(const std::string& uninstaller) {
    HKEY key{};
    LSTATUS status = regOpenKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return ok();
    if (status != ERROR_SUCCESS) return fail("打开卸载注册表项失败：" + hex32(status));
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    if (auto r = setRegString(key, "UninstallString", uninstallCommand(uninstaller)); !r) return r;
    betweenValues();
    return setRegString(key, "QuietUninstallString", quietUninstallCommand(uninstaller));
}

result removeUninstallEntry() {
    LSTATUS status = removeRegistryKey(HKEY_CURRENT_USER, uninstallKey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return fail("删除卸载注册表项失败：" + hex32(status));
    return ok();
}

savedRegistration saveRegistration() {
    savedRegistration saved;
    HKEY key{};
    LSTATUS status = regOpenKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return saved;
    saved.exists = true;
    if (status != ERROR_SUCCESS) {
        saved.complete = false;
        return saved;
    }
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    for (const std::string& name : regValueNames(key)) {
        std::optional<regData> data = regGetValue(key, name);
        if (!data) saved.complete = false;
        else saved.values.push_back({name, std::move(*data)});
    }
    return saved;
}

result restoreRegistration(const savedRegistration& saved) {
    if (!saved.exists) return removeUninstallEntry();
    if (!saved.complete) return fail("卸载信息没有读全，无法恢复");
    HKEY key{};
    if (auto r = openEntry(key); !r) return r;
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    auto wasThere = [&](const std::string& name) {
        return std::any_of(saved.values.begin(), saved.values.end(),
                           [&](const registryValue& v) { return foldCase(v.name) == foldCase(name); });
    };
    if (auto r = removeValuesExcept(key, wasThere); !r) return r;
    for (const auto& [name, data] : saved.values) {
        LSTATUS status = writeRegistryValue(key, name, data.type, data.bytes.data(), static_cast<DWORD>(data.bytes.size()));
        if (status != ERROR_SUCCESS) return fail("写入注册表 " + name + " 失败：" + hex32(status));
    }
    return ok();
}

// An empty or relative value names no folder: it would be taken against whatever the current
// folder happens to be.
std::optional<std::string> registeredInstallLocation() {
    std::optional<std::string> location = regGetString(HKEY_CURRENT_USER, uninstallKey, "InstallLocation");
    if (!location || !isAbsolutePath(*location)) return std::nullopt;
    return plainPath(joinPath({*location}));
}

// The program is the command line's first word, quoted as the install writes it, with a full path.
static std::string programOf(const std::string& command) {
    if (command.size() < 2 || command[0] != '"') return {};
    size_t end = command.find('"', 1);
    if (end == std::string::npos) return {};
    std::string program = command.substr(1, end - 1);
    return isAbsolutePath(program) ? program : std::string();
}

std::vector<std::string> registeredUninstallers() {
    HKEY key{};
    if (regOpenKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    std::vector<std::string> programs;
    for (const char* name : {"UninstallString", "QuietUninstallString"})
        programs.push_back(programOf(regGetString(key, name).value_or("")));
    return programs;
}

// The uninstaller of the install in folder, by the file system's identity of its folder.
static bool isUninstallerOf(const std::string& program, const std::string& folder) {
    std::string name = program.substr(program.find_last_of('\\') + 1);
    return foldCase(name) == foldCase(uninstallerName) && sameEntry(parentFolder(program), folder);
}

bool registrationBelongsTo(const std::string& folder, const std::string& self) {
    std::optional<std::string> location = registeredInstallLocation();
    if (location && sameEntry(*location, folder)) return true;
    for (const std::string& program : registeredUninstallers()) {
        if (program.empty()) continue;
        if (isUninstallerOf(program, folder) || (!self.empty() && sameEntry(program, self))) return true;
    }
    return false;
}

std::string registeredInstall(const std::string& self) {
    std::optional<std::string> location = registeredInstallLocation();
    if (!location || !isInstallFolder(*location)) return {};
    std::vector<std::string> programs = registeredUninstallers();
    if (programs.empty()) return {};
    for (const std::string& program : programs) {
        bool ownUninstaller = !program.empty() && isUninstallerOf(program, *location) && fileSize(program).value_or(0) > 0;
        bool runningOne = !program.empty() && !self.empty() && sameEntry(program, self);
        if (!ownUninstaller && !runningOne) return {};
    }
    return *location;
}

// Whether a program is there to start: a file, not a folder. A path whose drive, share or folder
// is gone names nothing; any other failure (a share that does not answer, access refused) leaves
// it open, with the system's text of it.
static std::optional<bool> programIsThere(const std::string& program, std::string& why) {
    if (program.empty()) return false;
    DWORD attributes = GetFileAttributesW(longPath(program));
    if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    DWORD error = GetLastError();
    for (DWORD gone : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE, ERROR_INVALID_NAME})
        if (error == gone) return false;
    why = program + "：" + systemErrorText(error);
    return std::nullopt;
}

registrationHealth registrationState(std::string* why) {
    HKEY key{};
    LSTATUS status = regOpenKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return registrationHealth::none;
    if (status != ERROR_SUCCESS) {
        if (why) *why = "打开卸载注册表项失败：" + hex32(status);
        return registrationHealth::unknown;
    }
    regCloseKey(key);
    registrationHealth health = registrationHealth::sound;
    for (const std::string& program : registeredUninstallers()) {
        std::string cause;
        std::optional<bool> there = programIsThere(program, cause);
        if (!there) {
            if (why) *why = cause;
            return registrationHealth::unknown;
        }
        if (!*there) health = registrationHealth::startsNothing;
    }
    return health;
}

result setRegString(HKEY key, std::string_view name, std::string_view value) {
    wideText units = wstr(value);
    LSTATUS status = units.valid ? writeRegistryValue(key, name, REG_SZ, units.units.c_str(),
                                                 static_cast<DWORD>(2 * (units.units.size() + 1)))
                                 : ERROR_INVALID_PARAMETER;
    if (status != ERROR_SUCCESS) return fail("写入注册表 " + std::string(name) + " 失败：" + hex32(status));
    return ok();
}

result setRegDword(HKEY key, std::string_view name, uint32_t value) {
    uint8_t data[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    if (LSTATUS status = writeRegistryValue(key, name, REG_DWORD, data, 4); status != ERROR_SUCCESS)
        return fail("写入注册表 " + std::string(name) + " 失败：" + hex32(status));
    return ok();
}

// The uninstall registration under HKEY_CURRENT_USER: written, pointed at another uninstaller,
// removed, read back, and whether it is sound.
#include "registration.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "build-info.h"
#include "files.h"
#include "layout.h"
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

// The key is kept and its values written over, so that a kill never finds it gone; values an
// older or foreign install left in it (NoRemove, SystemComponent) are removed here, and a
// value of the wrong type is replaced once written, so they cannot change how the client is
// listed.
static result openEntryKey(HKEY& key) {
    if (LSTATUS status = regCreateKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_WRITE | KEY_QUERY_VALUE, &key);
        status != ERROR_SUCCESS)
        return fail("创建卸载注册表项失败：" + hex32(status));
    for (const std::string& name : regValueNames(key)) {
        if (std::none_of(std::begin(entryValueNames), std::end(entryValueNames),
                         [&](const char* own) { return foldCase(own) == foldCase(name); }))
            regDeleteValue(key, name);
    }
    return ok();
}

result writeUninstallEntry(const std::string& folder, const std::string& uninstaller) {
    HKEY key{};
    if (auto r = openEntryKey(key); !r) return r;
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    betweenSteps();
    std::string exe = installedExe(folder);
    // The list shows a key once it has a DisplayName, so that comes last: a new key cut short
    // is not listed, and a listed one always has its uninstall commands.
    const std::pair<const char*, std::string> texts[] = {
        {"UninstallString", "\"" + uninstaller + "\" --uninstall"},
        {"QuietUninstallString", "\"" + uninstaller + "\" --uninstall --silent"},
        {"DisplayVersion", YUXA_VERSION},
        {"Publisher", "YUXA"},
        {"InstallLocation", folder},
        {"DisplayIcon", exe},
        {"URLInfoAbout", YUXA_HOME_URL},
    };
    // A value that cannot be written is left out; the registration still counts.
    for (const auto& [name, value] : texts) {
        (void)setRegString(key, name, value);
        betweenValues();
    }
    setRegDword(key, "NoModify", 1);
    betweenValues();
    setRegDword(key, "NoRepair", 1);
    betweenValues();
    setRegDword(key, "EstimatedSize", estimatedSizeKiB(fileSize(exe), fileSize(uninstallerExe(folder))));
    betweenValues();
    (void)setRegString(key, "DisplayName", productName);
    return ok();
}

// Only what keeps an install under way listed and removable: the uninstall commands, the
// folder that the setup's own uninstall removes, and DisplayName last. The sizes and the
// rest are final only once the install is complete, and written then.
result writeUnfinishedEntry(const std::string& folder, const std::string& uninstaller) {
    HKEY key{};
    if (auto r = openEntryKey(key); !r) return r;
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    const std::pair<const char*, std::string> texts[] = {
        {"UninstallString", "\"" + uninstaller + "\" --uninstall"},
        {"QuietUninstallString", "\"" + uninstaller + "\" --uninstall --silent"},
        {"InstallLocation", folder},
        {"DisplayName", productName},
    };
    for (const auto& [name, value] : texts) {
        betweenSteps();
        (void)setRegString(key, name, value);
    }
    return ok();
}

void pointUninstallEntryAt(const std::string& uninstaller) {
    HKEY key{};
    if (regOpenKeyEx(HKEY_CURRENT_USER, uninstallKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    auto closeKey = scopeExit([&] { regCloseKey(key); });
    (void)setRegString(key, "UninstallString", "\"" + uninstaller + "\" --uninstall");
    betweenValues();
    (void)setRegString(key, "QuietUninstallString", "\"" + uninstaller + "\" --uninstall --silent");
}

void removeUninstallEntry() { regDeleteTree(HKEY_CURRENT_USER, uninstallKey); }

std::optional<std::string> registeredInstallLocation() {
    return regGetString(HKEY_CURRENT_USER, uninstallKey, "InstallLocation");
}

// The program is the command line's first word, quoted as the install writes it.
static std::string programOf(const std::string& command) {
    if (command.size() < 2 || command[0] != '"') return {};
    size_t end = command.find('"', 1);
    return end == std::string::npos ? std::string() : command.substr(1, end - 1);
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

bool isRegistrationSound() {
    std::vector<std::string> programs = registeredUninstallers();
    if (programs.empty()) return false;
    for (const std::string& program : programs) {
        if (program.empty() || !fileSize(program)) return false;
    }
    return true;
}

result setRegString(HKEY key, std::string_view name, std::string_view value) {
    wideText units = wstr(value);
    LSTATUS status = units.valid ? regSetValueEx(key, name, REG_SZ, units.units.c_str(),
                                                 static_cast<DWORD>(2 * (units.units.size() + 1)))
                                 : ERROR_INVALID_PARAMETER;
    if (status != ERROR_SUCCESS) return fail("写入注册表 " + std::string(name) + " 失败：" + hex32(status));
    return ok();
}

void setRegDword(HKEY key, std::string_view name, uint32_t value) {
    uint8_t data[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    regSetValueEx(key, name, REG_DWORD, data, 4);
}

// The uninstall registration under HKEY_CURRENT_USER: written, pointed at another uninstaller,
// removed, read back, saved and put back as it was, and whether it is sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

// The registry calls that change the registration: the registry's own. Only the stepped test
// build puts others here, to make one of them fail.
extern LSTATUS (*writeRegistryValue)(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size);
extern LSTATUS (*removeRegistryKey)(HKEY root, std::string_view subKey);

// Writes the registration of the install in folder into the key, kept when it exists; its
// uninstall commands start `uninstaller`. The first value that cannot be written fails it.
result writeUninstallEntry(const std::string& folder, const std::string& uninstaller);
// Writes the registration of an install that is not complete yet, listed and removable: its
// uninstall commands start `uninstaller`; writeUninstallEntry completes it.
result writeUnfinishedEntry(const std::string& folder, const std::string& uninstaller);
// Points an existing registration's two uninstall commands at another copy of the uninstaller,
// or at a setup (which uninstalls too); makes no registration.
result pointUninstallEntryAt(const std::string& uninstaller);
// A key that is not there counts as removed.
result removeUninstallEntry();

// The registration as it is, every value with its type and bytes, for a run that fails after
// it has changed it to write back exactly.
struct registryValue {
    std::string name;
    regData data;
};
struct savedRegistration {
    bool exists = false;    // the key was there
    bool complete = true;   // every value could be read; otherwise nothing is put back
    std::vector<registryValue> values;
};
savedRegistration saveRegistration();
result restoreRegistration(const savedRegistration& saved);

// The registered InstallLocation, normalised and in its ordinary form; nothing without one.
std::optional<std::string> registeredInstallLocation();
// The programs that the registration's two uninstall commands start, as registered; empty
// without a registration.
std::vector<std::string> registeredUninstallers();
// What the registration's uninstall commands start: there is none, each starts a program that is
// there, one starts nothing that is there (nothing could remove such a registration but this
// program), or whether they do cannot be told (a share that does not answer); why then.
enum class registrationHealth { none, sound, startsNothing, unknown };
registrationHealth registrationState(std::string* why = nullptr);
// Whether the registration is the one of the install in folder, which an uninstall of that folder
// may change and remove: its InstallLocation names folder, or an uninstall command starts the
// uninstaller there or `self`, the running program. Folders and programs are compared by the file
// system's identity, whatever their names.
bool registrationBelongsTo(const std::string& folder, const std::string& self);
// The install folder that the registration proves to be an install of this program, which may
// then be removed; empty when it proves none. The registration must agree with itself and with
// the disk: InstallLocation names an install folder, and each uninstall command starts the
// uninstaller in that same folder, which is there, or `self` (an install or an uninstall cut short
// registers the program that finishes it). A YUXA.exe that lies somewhere proves nothing.
std::string registeredInstall(const std::string& self);

result setRegString(HKEY key, std::string_view name, std::string_view value);
result setRegDword(HKEY key, std::string_view name, uint32_t value);
uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes);

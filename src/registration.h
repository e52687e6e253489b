// The uninstall registration under HKEY_CURRENT_USER: written, pointed at another uninstaller,
// removed, read back, and whether it is sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

// Writes the registration of the install in folder into the key, kept when it exists; its
// uninstall commands start `uninstaller`.
result writeUninstallEntry(const std::string& folder, const std::string& uninstaller);
// Writes the registration of an install that is not complete yet, listed and removable: its
// uninstall commands start `uninstaller`; writeUninstallEntry completes it.
result writeUnfinishedEntry(const std::string& folder, const std::string& uninstaller);
// Points an existing registration's two uninstall commands at another copy of the uninstaller,
// or at a setup (which uninstalls too); makes no registration.
void pointUninstallEntryAt(const std::string& uninstaller);
void removeUninstallEntry();

// The registered InstallLocation, as it was written; nothing without one.
std::optional<std::string> registeredInstallLocation();
// The programs that the registration's two uninstall commands start, as registered; empty
// without a registration.
std::vector<std::string> registeredUninstallers();
// A registration exists and each of its uninstall commands starts a program that is there.
bool isRegistrationSound();

result setRegString(HKEY key, std::string_view name, std::string_view value);
void setRegDword(HKEY key, std::string_view name, uint32_t value);
uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes);

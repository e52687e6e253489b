// The install sequence: the folder, the two executables, the shortcuts and the registration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "layout.h"
#include "win32.h"

using progressFunc = void (*)(intptr_t percent, std::string_view text);
result doInstall(progressFunc progress);

// The desktop shortcut and the Start menu's, both to the client in folder. A failure names
// every shortcut that could not be made, each with its cause.
result createShortcuts(const std::string& folder);
// What createShortcuts gave in the last install that got that far; ok when both were made.
result shortcutsOfLastInstall();

// Writes the registration of the install in folder into the key, kept when it exists; its
// uninstall commands start `uninstaller`.
result writeUninstallEntry(const std::string& folder, const std::string& uninstaller);
// Points an existing registration's two uninstall commands at another copy of the uninstaller,
// or at a setup (which uninstalls too); makes no registration.
void pointUninstallEntryAt(const std::string& uninstaller);
void removeUninstallEntry();
result setRegString(HKEY key, std::string_view name, std::string_view value);
void setRegDword(HKEY key, std::string_view name, uint32_t value);
uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes);

// The client's shortcuts: the shell link writer (.lnk files through the shell's link object),
// and the desktop's and the Start menu's shortcut made, deleted and put back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win32.h"

void comRelease(IUnknown* object);
wideText wptr(std::string_view text);

result createShortcut(std::string_view linkPath, std::string_view target, std::string_view arguments,
                      std::string_view workingFolder, std::string_view description, std::string_view iconPath);

// The desktop shortcut and the Start menu's, both to the client in folder; also how a failed
// uninstall puts them back. A failure names every shortcut that could not be made, each with
// its cause.
result createShortcuts(const std::string& folder);
// Which of the two shortcuts' places are there (the desktop link, the Start menu's folder), so
// that a run's way back leaves what it did not make.
struct shortcutPlaces {
    bool desktopLink = false, menuFolder = false;
};
shortcutPlaces existingShortcuts();
// Deletes the desktop shortcut and the Start menu's folder with everything in it, except the
// places `keep` names; best effort.
void removeShortcuts(shortcutPlaces keep = {});

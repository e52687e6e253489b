// The client's shortcuts: the shell link writer and reader (.lnk files through the shell's link
// object), and the desktop's and the Start menu's shortcut made, removed and put back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

void comRelease(IUnknown* object);
wideText wptr(std::string_view text);

result createShortcut(std::string_view linkPath, std::string_view target, std::string_view arguments,
                      std::string_view workingFolder, std::string_view description, std::string_view iconPath);
// The program a shortcut file starts, as its link object gives it back; nothing when the file
// is no shell link or cannot be read, empty when it starts no file.
std::optional<std::string> shortcutTarget(const std::string& linkPath);

// The desktop's shortcut and the Start menu's.
struct shortcutPlaces {
    bool desktop = false, menu = false;
};
// The shortcuts `which` names, to the client in folder; also how a failed uninstall puts back
// those it removed. A failure names every shortcut that could not be made, each with its cause.
result createShortcuts(const std::string& folder, shortcutPlaces which = {true, true});
// The apartment a thread of its own makes links in: the multithreaded one where the link
// object's registration allows it (ThreadingModel Both or Free), else a single-threaded one.
DWORD linkObjectApartment();
// The shortcuts of an install made on a thread of their own, which starts COM (ole32, in the
// multithreaded apartment) while the install writes the client, and then waits: it makes them
// only once told to, after the client is in place, and makes nothing when told not to.
struct shortcutsAhead {
    std::string folder;
    HANDLE thread = nullptr;  // null: no thread runs, and the shortcuts are made on the caller's
    HANDLE decided = nullptr;
    bool make = false;
    result made = ok();
    std::optional<std::string> fault = std::nullopt;
};
void startShortcutsAhead(shortcutsAhead& ahead);
// Makes the shortcuts (make) or not, and waits for that thread's end; safe to call again,
// which then does nothing. Returns what createShortcuts returned.
result finishShortcutsAhead(shortcutsAhead& ahead, bool make);

// The uninstall's part: each shortcut file of the client's name that belongs to the install in
// folder, then the Start menu's folder when nothing else is in it. Returns which it removed.
shortcutPlaces removeOwnShortcuts(const std::string& folder);

// The two shortcut files and the Start menu's folder as a run found them, so that its way back
// leaves them as they were.
struct savedLink {
    bool existed = false;
    std::optional<std::vector<uint8_t>> bytes;  // nothing when it could not be read
};
struct savedShortcuts {
    savedLink desktop, menu;
    bool menuFolder = false;
};
savedShortcuts saveShortcuts();
void restoreShortcuts(const savedShortcuts& saved);  // best effort

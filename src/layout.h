// Where everything goes and what the setup carries: every path and key the program creates,
// reads or removes, the checks of where an install may go, the three images, whether the
// client is installed, and the window's icon file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "win32.h"

constexpr const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\YUXA";
constexpr const char* shortcutName = "YUXA 客户端.lnk";
constexpr const char* clientName = "YUXA.exe";
constexpr const char* uninstallerName = "卸载 YUXA.exe";

// An image the setup build carries (see images.S): where the loader mapped it, and its length;
// the uninstaller build's are empty. Nothing reads an image through that mapping: it is read
// from the setup's own file when it is written, so that its pages never become the process's
// memory, whatever the client's size.
struct carriedImage {
    const uint8_t* mapped = nullptr;
    uint64_t size = 0;
    bool empty() const { return size == 0; }
};
carriedImage appImage();
carriedImage uninstallerImage();
carriedImage setupIcon();
// Writes an image the setup carries to path as writeImage does. Where the setup's own file no
// longer holds this program (moved away while it ran, another file in its place), it fails and
// writes nothing.
result writeCarriedImage(const std::string& path, carriedImage image, inUseReason why = nullptr,
                         const std::string& aside = {});
// Opens the setup's own file and keeps it open, proven to be the file the program runs from; the
// images are read from there, whatever is at its path later. Called first thing when the program
// starts; a later call does nothing.
void keepOwnImage();

std::string installRoot();
// The running program's path in its ordinary form (the registration may start it); empty when
// the system cannot tell.
std::string runningProgram();
// The install folder must be absolute: a relative one would be taken against whatever the
// current folder happens to be.
result checkInstallRoot(const std::string& folder);
// The install folder must have an ordinary form (no \\?\ prefix): the shortcuts and the
// registration that others read name it so.
result checkOrdinaryForm(const std::string& folder);
// The client and the uninstaller in an install folder, the one of this environment by default.
std::string installedExe(const std::string& folder = installRoot());
std::string uninstallerExe(const std::string& folder = installRoot());
// Whether folder is an install folder of this program: laid out as every install lays it out
// (...\Programs\YUXA) and holding the client or the uninstaller. A registered folder needs more
// before it is removed (registration.h).
bool isInstallFolder(const std::string& folder);
// Whether a name in an install folder is one the program gives its files: the client or the
// uninstaller, alone or followed by the ending of a temporary file (.tmp, .<process id>.tmp) or
// of a copy moved aside (.old, .<process id>.old).
bool isOwnEntryName(std::string_view name);
// CreateProcessW, the shell and every file call without the \\?\ form stop at MAX_PATH, the
// terminating zero included.
constexpr size_t longestUsablePath = MAX_PATH - 1;
// Whether every file an install into folder writes or starts (the executables, their
// temporary files, the shortcuts) stays within longestUsablePath.
result checkPathLengths(const std::string& folder);
std::string desktopLink();  // empty when the desktop folder cannot be determined
std::string menuFolder();   // the Start menu's YUXA folder; empty when Programs cannot be determined
std::string menuLink();
// The Start menu's shortcut as an install makes it: where the Programs folder is missing, it is
// made first, as the shell makes it; empty when Programs cannot be determined even so.
std::string menuLinkToMake();
// The program's own place for a running uninstaller that must move out of the install folder:
// a folder beside the install's Programs folder (LOCALAPPDATA's own, on the install's volume),
// made when it is needed and removed once it is empty. Its name is short enough that a
// program there stays within what the system can start wherever the install folder can lie.
constexpr const char* ownAsideFolderName = "YUXA 安装程序";
// The setup window's icon, written into the user's temporary folder, else into that place.
constexpr const char* windowIconName = "yuxa-setup.ico";
std::string ownAsidePlace(const std::string& folder);
// Where a running uninstaller moves out of the install folder to, in the order tried: the
// user's temporary folder, then the program's own place.
std::vector<std::string> asidePaths(const std::string& folder);
// The folders where moved-aside uninstallers of earlier runs may be left.
std::vector<std::string> leftoverPlaces(const std::string& folder);

bool isInstalled(const std::string& folder = installRoot());
std::string iconTempFile();

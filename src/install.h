// Where everything goes, what the setup carries, and the install and uninstall sequences.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

constexpr const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\YUXA";
constexpr const char* shortcutName = "YUXA 客户端.lnk";
constexpr const char* uninstallerName = "卸载 YUXA.exe";
constexpr const char* uninstallerOnlyText = "这是 YUXA 客户端 的卸载程序，不能用来安装。";
// What a failed install's one line on standard error and the window's status line begin with.
constexpr const char* installFailedPrefix = "安装失败：";
// Held by every install and uninstall of this user, so that two never run at once.
constexpr const char* setupLockName = "Local\\YUXA-setup";
constexpr unsigned setupLockWaitMs = 30000;
constexpr const char* setupBusyText = "另一个 YUXA 安装或卸载程序正在运行，请等它结束后再试";

// The images the setup build carries; the uninstaller build's are empty.
std::span<const uint8_t> appImage();
std::span<const uint8_t> uninstallerImage();
std::span<const uint8_t> setupIcon();

std::string joinPath(std::initializer_list<std::string_view> parts);
bool isAbsolutePath(std::string_view path);  // X:\ or \\server\share
std::string installRoot();
std::string installedExe();
std::string uninstallerExe();
std::string desktopLink();  // empty when the desktop folder cannot be determined
std::string menuFolder();   // the Start menu's YUXA folder; empty when Programs cannot be determined
std::string menuLink();
bool isInstalled();
// The running processes whose image is the installed client.
std::vector<DWORD> clientProcesses();
// Asks the running client to close, as its close box would, and waits up to 10 seconds for
// it to end. Never by force: one that stays makes the install or uninstall fail on it.
void closeClient();
std::string 图标临时文件();
result launchApp();

std::optional<uint64_t> fileSize(const std::string& path);
result createFolder(const std::string& path);
result writeImage(const std::string& path, std::span<const uint8_t> image);

using progressFunc = void (*)(intptr_t percent, std::string_view text);
result doInstall(progressFunc progress);
result writeUninstallEntry();
result setRegString(HKEY key, std::string_view name, std::string_view value);
void setRegDword(HKEY key, std::string_view name, uint32_t value);
uint32_t estimatedSizeKiB(std::optional<uint64_t> exeBytes, std::optional<uint64_t> uninstallerBytes);

result doUninstall();
void removeUninstallEntry();
result removeTree(const std::string& path);

// How an entry of a folder being removed goes away, by its attributes.
enum class entryRemoval { deleteFile, removeLink, emptyThenRemove };
entryRemoval removalFor(uint32_t attributes);

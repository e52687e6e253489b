// File operations the install and the uninstall build on: the \\?\ form of long paths, folder
// entries by their wide names, sizes, folders, small files read whole, whole files written
// (from memory, or from a part of another file) beside and moved over, and removal that never
// enters a link.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

// A target in use is tried again this often, this far apart (about two seconds in all),
// before the failure is given back: a virus scanner often opens a new executable for a moment.
// The stepped test build tries fewer times.
inline int replaceTries = 20;
inline DWORD replaceRetryMs = 100;

// The path as the file calls take it. Without the \\?\ form they stop at MAX_PATH (folders
// at 248 units), so a deeper entry, such as a file in an install folder that lies too deep,
// is reached through that form. A full path is normalised first; a relative one, or one that
// already has the form, is taken as it stands.
wideText longPath(const std::string& path);
// The same for the entry `name` of folder, with the name in its wide form as the folder lists it:
// a name need not be valid UTF-16 (a lone surrogate), and only that form reaches it again.
wideText longPath(const std::string& folder, std::wstring_view name);
// The names in folder (not . and ..) in that wide form; none when it cannot be listed.
std::vector<std::wstring> folderEntries(const std::string& folder);

std::optional<uint64_t> fileSize(const std::string& path);  // links followed; folders give nothing
bool pathExists(const std::string& path);  // anything at path (a file, a folder, a link); false for ""
bool isFolder(const std::string& path);
result createFolder(const std::string& path);  // with its missing parents
// The whole of a small file (a shortcut), links followed; nothing when it cannot be read.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path);
// Reads exactly size bytes of an open file from offset on, and leaves the file's position
// after them; a failure names path.
result readAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, std::string_view path);
// Bytes that lie in an open file: how the setup's images reach the disk, read from its own
// file block by block.
struct fileBytes {
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t offset = 0, size = 0;
    std::string path;  // the file read, named when a read fails
};
// Creates or truncates the file and writes all bytes. Errors name `shown`, the file the user
// knows, which may differ from the file written.
result writeWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string_view shown);
result writeWholeFile(const std::string& path, const fileBytes& bytes, std::string_view shown);
// Says who may be using a target and what to do about it, for the failure that names it.
using inUseReason = std::string (*)();
// Writes the image beside the target and moves it over only when complete; when it replaces a
// file, its data is on the disk before the move. A target still in use after the retries fails
// with a message that names it, followed by why() (or words of its own), and the system's text
// in brackets.
result writeImage(const std::string& path, const fileBytes& image, inUseReason why = nullptr);
// How much longer than its target the temporary file of writeImage can be: ".<process id>.tmp".
constexpr size_t temporarySuffixMax = sizeof(".4294967295.tmp") - 1;

result removeTree(const std::string& path);  // a missing path counts as removed
result removeTree(const std::string& folder, std::wstring_view name);  // the entry as folderEntries names it
// How an entry of a folder being removed goes away, by its attributes.
enum class entryRemoval { deleteFile, removeLink, emptyThenRemove };
entryRemoval removalFor(uint32_t attributes);

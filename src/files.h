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

// A target that someone holds is tried again this far apart for this long before the failure
// is given back: a virus scanner holds a program file it has just seen for a few seconds. One
// whose holder does not let go by itself (the running client) is tried again only briefly. The
// stepped test build shortens the long wait.
inline DWORD busyFileWaitMs = 15000;
constexpr DWORD briefBusyWaitMs = 2000;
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
// Whether path is a junction or a folder link (not what it leads to): removing what lies inside
// it would remove what lies in the folder it leads to.
bool isFolderLink(const std::string& path);
result createFolder(const std::string& path);  // with its missing parents
// A file or folder has many names: other letter case, the \\?\ form, an 8.3 short name, a drive
// letter mapped onto a folder (subst, a mapped share), a path through a junction or a link. These
// ask the file system instead of comparing texts: its volume's serial number and the file ID of
// each entry; where it gives no file ID, where the entry really lies and when it was made. Only
// where part of a path does not exist is that part compared as text, after simple case folding.
// An empty or relative path is never the same as anything, nor inside anything.
// Whether a and b name the same file or folder.
bool sameEntry(const std::string& a, const std::string& b);
// Whether path is folder or lies inside it, by the names path is reached through or by where it
// really lies.
bool liesInside(const std::string& path, const std::string& folder);
// Whether two open handles are to one entry.
bool sameOpenEntry(HANDLE a, HANDLE b);
// What the file system says of an entry: its volume's serial number and file ID (known: it
// answered), and where it gives no usable file ID, where the entry really lies and when it was made.
struct entryIdentity {
    bool known = false;
    FILE_ID_INFO id{};
    std::wstring finalPath;
    int64_t created = 0;
};
// A file ID that names one entry: not all zeros, not FILE_INVALID_FILE_ID.
bool isUsableFileId(const FILE_ID_128& id);
bool sameIdentity(const entryIdentity& a, const entryIdentity& b);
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
// What a replace is told of a target that is in use: who may be using it and what to do (for
// the failure that names it), whether the holder lets go by itself (worth the long wait), and
// whether the user may cancel the wait (only while leaving changes nothing that is not put back).
struct busyTarget {
    std::string words;
    bool passing = true;
    bool mayCancel = true;
};
using inUseReason = busyTarget (*)();
// How a wait for a target in use shows. The windowed install sets these; left as they are, the
// wait is silent and cannot be cancelled, as in the silent modes.
struct busyWaitHooks {
    void (*started)(const std::string& path, bool mayCancel) = nullptr;  // once, when a long wait starts
    void (*ended)() = nullptr;                                           // when it ends, however
    HANDLE cancel = nullptr;  // once signalled, a wait the user may cancel ends as cancelled
};
extern busyWaitHooks busyWaiting;
// Writes the image beside the target and moves it over only when complete; when it replaces a
// file, its data is on the disk before the move. A target still in use after the wait fails with
// a message that names it, followed by why()'s words (or words of its own), and the system's text
// in brackets; a cancelled wait fails as cancelled.
// With aside given, a file it replaces is kept under that name (keepAside) once the new one is
// written, until the caller puts it back or deletes it; on failure that name goes again, unless
// the holder that kept the file from being replaced does not share its deletion.
result writeImage(const std::string& path, const fileBytes& image, inUseReason why = nullptr,
                  const std::string& aside = {});
// Gives the file at path a second name, aside (a hard link, or a copy where the file system has
// none), so that it can be put back once something else has replaced it; a target in use is
// waited for as writeImage waits.
result keepAside(const std::string& path, const std::string& aside, inUseReason why = nullptr);
// How much longer than its target the temporary file of writeImage can be: ".<process id>.tmp".
constexpr size_t temporarySuffixMax = sizeof(".4294967295.tmp") - 1;

result removeTree(const std::string& path);  // a missing path counts as removed
result removeTree(const std::string& folder, std::wstring_view name);  // the entry as folderEntries names it
// The same, where an entry someone holds is tried again as writeImage does, for as long as why()
// says the wait is worth (someone else's hold, or the running client's); after the wait the
// failure names the entry held, followed by why()'s words and the system's text in brackets.
result removeTreeWaiting(const std::string& folder, std::wstring_view name, inUseReason why = nullptr);
// How an entry of a folder being removed goes away, by its attributes.
enum class entryRemoval { deleteFile, removeLink, emptyThenRemove };
entryRemoval removalFor(uint32_t attributes);

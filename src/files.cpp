// File operations the install and the uninstall build on: the \\?\ form of long paths, folder
// entries by their wide names, sizes, folders, small files read whole, whole files written
// (from memory, or from a part of another file) beside and moved over, and removal that never
// enters a link.
#include "files.h"

#include <algorithm>
#include <utility>

#include "paths.h"

// Folder calls stop 12 units short of MAX_PATH (room for an 8.3 name), so the form starts there.
constexpr size_t longFormFrom = MAX_PATH - 12;

// \\?\ (the file system's own names) and \\.\ (devices): a path in either form is taken as it
// stands, and a second prefix would make it another path.
static bool isPrefixed(std::wstring_view path) {
    return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
           path[3] == L'\\';
}

// folder\name in its wide form, the name as the file system lists it. A full path is normalised
// here (backslashes only, no . or .. elements): Windows normalises a path itself, but not one
// in the \\?\ form, and registry text may hold forward slashes.
static wideText widePath(const std::string& folder, std::wstring_view name) {
    wideText units = wstr(folder);
    if (!units.valid) return units;
    if (isAbsolutePath(folder) && !isPrefixed(units.units)) units = wstr(joinPath({folder}));
    if (!name.empty()) {
        if (!units.units.empty() && units.units.back() != L'\\') units.units += L'\\';
        units.units += name;
    }
    return units;
}

// A path of widePath as the file calls take it: a full one in the \\?\ form once it is long.
static wideText inLongForm(wideText path) {
    std::wstring& units = path.units;
    if (!path.valid || units.size() < longFormFrom || isPrefixed(units) || units.size() < 3) return path;
    if (units[1] == L':' && units[2] == L'\\') units.insert(0, L"\\\\?\\");
    else if (units[0] == L'\\' && units[1] == L'\\') units.replace(0, 2, L"\\\\?\\UNC\\");  // \\server\share
    return path;
}

wideText longPath(const std::string& folder, std::wstring_view name) { return inLongForm(widePath(folder, name)); }
wideText longPath(const std::string& path) { return longPath(path, {}); }

std::vector<std::wstring> folderEntries(const std::string& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(longPath(folder, L"*"), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    auto closeSearch = scopeExit([&] { FindClose(search); });
    do {
        std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(name);
    } while (FindNextFileW(search, &found));
    return names;
}

// Opens the file itself (links followed) only to read its attributes.
std::optional<uint64_t> fileSize(const std::string& path) {
    HANDLE file = CreateFileW(longPath(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    auto closeFile = scopeExit([&] { CloseHandle(file); });
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

bool pathExists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(longPath(path)) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(longPath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFolderLink(const std::string& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(longPath(path), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    constexpr DWORD linkAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((found.dwFileAttributes & linkAttributes) != linkAttributes) return false;
    // The tag tells a junction or a folder link (name surrogates) from a folder that a file system
    // filter merely keeps (cloud files, deduplication); Wine gives no tag for its Unix links.
    return found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0);
}

result createFolder(const std::string& path) {
    if (CreateDirectoryW(longPath(path), nullptr)) return ok();
    DWORD error = GetLastError();
    if (isFolder(path)) return ok();
    std::string parent = parentFolder(path);
    if (error == ERROR_PATH_NOT_FOUND && !parent.empty() && parent != path) {
        if (auto r = createFolder(parent); !r) return r;
        if (CreateDirectoryW(longPath(path), nullptr)) return ok();
        error = GetLastError();
        if (isFolder(path)) return ok();
    }
    return fileError("mkdir", path, error);
}

// The folder above `at` on its volume; empty at a volume's root or a relative path's first element.
static std::string upward(const std::string& at) {
    std::string parent = parentFolder(at);
    if (parent == at || (isAbsolutePath(at) && !isAbsolutePath(parent))) return {};
    return parent;
}

// An entry opened only to read what the file system says of it, which no other program's sharing
// mode refuses; links are followed. Null for a path that has no identity (empty or relative: it
// would be taken against whatever the current folder happens to be) or that cannot be opened.
static HANDLE openEntry(const std::string& path) {
    if (!isAbsolutePath(path)) return nullptr;
    HANDLE entry = CreateFileW(longPath(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return nullptr;
    return entry;
}

// An open entry, closed when it goes out of scope.
struct openedEntry {
    HANDLE handle = nullptr;
    explicit openedEntry(HANDLE h = nullptr) : handle(h) {}
    openedEntry(openedEntry&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    openedEntry& operator=(openedEntry&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    openedEntry(const openedEntry&) = delete;
    openedEntry& operator=(const openedEntry&) = delete;
    ~openedEntry() { if (handle != nullptr) CloseHandle(handle); }
    explicit operator bool() const { return handle != nullptr; }
};

// Where an open entry really lies (links, mapped drives, short names and letter case resolved),
// as the system writes it, in the \\?\ form; empty when it gives none.
static std::wstring finalPathOf(HANDLE entry) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length = GetFinalPathNameByHandleW(entry, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) break;
        if (length < buffer.size()) return buffer.substr(0, length);
        buffer.resize(length);
    }
    return {};
}

bool isUsableFileId(const FILE_ID_128& id) {
    // Some network shares answer 0 (or all ones, FILE_INVALID_FILE_ID) for every entry.
    const BYTE* bytes = id.Identifier;
    return !std::all_of(bytes, bytes + 16, [](BYTE b) { return b == 0; }) &&
           !std::all_of(bytes, bytes + 8, [](BYTE b) { return b == 0xFF; });
}

bool sameIdentity(const entryIdentity& a, const entryIdentity& b) {
    bool aHasId = a.known && isUsableFileId(a.id.FileId), bHasId = b.known && isUsableFileId(b.id.FileId);
    if (aHasId || bHasId) {
        return aHasId && bHasId && a.id.VolumeSerialNumber == b.id.VolumeSerialNumber &&
               std::equal(a.id.FileId.Identifier, a.id.FileId.Identifier + 16, b.id.FileId.Identifier);
    }
    // No file ID: where the entry really lies, and the instant it was made, must both agree.
    return !a.finalPath.empty() && a.created != 0 && a.created == b.created &&
           foldCase(utf8(a.finalPath)) == foldCase(utf8(b.finalPath));
}

static entryIdentity identityOf(HANDLE entry) {
    entryIdentity identity;
    identity.known = GetFileInformationByHandleEx(entry, FileIdInfo, &identity.id, sizeof identity.id) != FALSE;
    if (identity.known && isUsableFileId(identity.id.FileId)) return identity;
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic))
        identity.created = basic.CreationTime.QuadPart;
    identity.finalPath = finalPathOf(entry);
    return identity;
}

// The file ID with its volume's serial number decides. Under Wine that serial number costs a call
// to the mount manager (about 0.6 ms a handle), the 64-bit index next to nothing, and two entries
// whose indexes differ are two entries, so the indexes are compared first.
bool sameOpenEntry(HANDLE a, HANDLE b) {
    std::optional<uint64_t> first = fileIndex(a), second = fileIndex(b);
    if (first && second && *first != *second) return false;
    return sameIdentity(identityOf(a), identityOf(b));
}

// Where a path leads: the deepest of it and its parents that exists, opened, and the elements
// below that one, which do not (folded, joined by backslashes).
struct reachedPath {
    openedEntry existing;
    std::string missing;
};

static reachedPath reach(const std::string& path) {
    reachedPath reached;
    for (std::string at = plainPath(joinPath({path})); !at.empty();) {
        if ((reached.existing = openedEntry(openEntry(at)))) return reached;
        std::string parent = upward(at);
        std::string element = foldCase(at.substr(parent.size()));
        if (!element.empty() && element.front() == '\\') element.erase(0, 1);
        reached.missing = reached.missing.empty() ? element : element + "\\" + reached.missing;
        at = parent;
    }
    return reached;
}

bool sameEntry(const std::string& a, const std::string& b) {
    if (!isAbsolutePath(a) || !isAbsolutePath(b)) return false;
    reachedPath first = reach(a), second = reach(b);
    if (bool(first.existing) != bool(second.existing)) return false;
    // Nothing of either exists (a drive that is gone): only the texts are left.
    if (!first.existing) return foldCase(plainPath(joinPath({a}))) == foldCase(plainPath(joinPath({b})));
    return first.missing == second.missing && sameOpenEntry(first.existing.handle, second.existing.handle);
}

bool liesInside(const std::string& path, const std::string& folder) {
    if (!isAbsolutePath(path) || !isAbsolutePath(folder)) return false;
    openedEntry outer(openEntry(folder));
    if (!outer) return isInside(plainPath(joinPath({path})), plainPath(joinPath({folder})));
    // Each existing folder on the way up as path names it; then where the deepest of them really
    // lies: through a junction, a link or a mapped drive it may lie inside folder while no name
    // on the way says so.
    openedEntry deepest;
    for (std::string at = plainPath(joinPath({path})); !at.empty(); at = upward(at)) {
        openedEntry entry(openEntry(at));
        if (!entry) continue;
        if (sameOpenEntry(entry.handle, outer.handle)) return true;
        if (!deepest) deepest = std::move(entry);
    }
    if (!deepest) return false;
    // The final paths only point at where to look; the file system's identity decides: the final
    // path must lead back to the entry (under Wine, "YUXA." and "YUXA" share one), and the folder
    // at folder's depth on it must be folder.
    std::wstring really = finalPathOf(deepest.handle), outerPath = finalPathOf(outer.handle);
    if (really.empty() || outerPath.empty() || !isInside(utf8(really), utf8(outerPath))) return false;
    openedEntry back(openEntry(utf8(really)));
    if (!back || !sameOpenEntry(back.handle, deepest.handle)) return false;
    openedEntry candidate(openEntry(utf8(really.substr(0, outerPath.size()))));
    return candidate && sameOpenEntry(candidate.handle, outer.handle);
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path) {
    HANDLE file = CreateFileW(longPath(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    auto closeFile = scopeExit([&] { CloseHandle(file); });
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart > (1 << 24)) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
        return std::nullopt;
    return bytes;
}

// Reads exactly size bytes from the file's position on.
static result readOn(HANDLE file, void* buffer, DWORD size, std::string_view path) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, size, &read, nullptr)) return fileError("read", path, GetLastError());
    if (read != size) return fileError("read", path, ERROR_HANDLE_EOF);
    return ok();
}

// Wine serves a read at a given offset with more work than one that goes on from the file's
// position, so the position is set once and the blocks are read one after the other.
result readAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, std::string_view path) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return fileError("read", path, GetLastError());
    return readOn(file, buffer, size, path);
}

// Writes all bytes at the file's position, in as few calls as WriteFile's 32-bit count allows.
static result writeAll(HANDLE file, std::span<const uint8_t> bytes, std::string_view shown) {
    for (size_t done = 0; done < bytes.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fileError("write", shown, GetLastError());
        if (written == 0) return fileError("write", shown, ERROR_WRITE_FAULT);
        done += written;
    }
    return ok();
}

// The size of the blocks that copyAll reads and writes: few calls, and a buffer small enough
// to stay in the processor's cache between its read and its write.
constexpr DWORD copyBlock = 1 << 19;

// Writes the bytes of another file block by block through one buffer, as CopyFileW does, so
// that the memory this takes stays the same whatever their size.
static result copyAll(HANDLE file, const fileBytes& from, std::string_view shown) {
    void* buffer = VirtualAlloc(nullptr, copyBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (buffer == nullptr) return fileError("write", shown, GetLastError());
    auto freeBuffer = scopeExit([&] { VirtualFree(buffer, 0, MEM_RELEASE); });
    for (uint64_t done = 0; done < from.size;) {
        DWORD block = static_cast<DWORD>(std::min<uint64_t>(from.size - done, copyBlock));
        result r = done == 0 ? readAt(from.file, from.offset, buffer, block, from.path)
                             : readOn(from.file, buffer, block, from.path);
        if (!r) return r;
        if (auto r = writeAll(file, {static_cast<const uint8_t*>(buffer), block}, shown); !r) return r;
        done += block;
    }
    return ok();
}

// Creates or truncates the file, has fill write it and closes it, reporting a failed close;
// with durable, its data is on the disk before the close.
template <class F>
static result writeFileWith(const std::string& path, std::string_view shown, bool durable, F fill) {
    HANDLE file = CreateFileW(longPath(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fileError("open", shown, GetLastError());
    auto closeFile = scopeExit([&] { if (file != nullptr) CloseHandle(file); });
    if (auto r = fill(file); !r) return r;
    if (durable && !FlushFileBuffers(file)) return fileError("write", shown, GetLastError());
    if (!CloseHandle(std::exchange(file, nullptr))) return fileError("close", shown, GetLastError());
    return ok();
}

result writeWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string_view shown) {
    return writeFileWith(path, shown, false, [&](HANDLE file) { return writeAll(file, bytes, shown); });
}

result writeWholeFile(const std::string& path, const fileBytes& bytes, std::string_view shown) {
    return writeFileWith(path, shown, false, [&](HANDLE file) { return copyAll(file, bytes, shown); });
}

// A running image, or a file that another process opened without sharing, answers
// ERROR_SHARING_VIOLATION; but replacing a running image, or a file whose deletion is still
// pending because a handle to it is open, answers ERROR_ACCESS_DENIED, so that counts too.
// A real permission problem answers the same code: the message then carries the system's
// text of it (access denied), so the user can tell the two apart.
static bool inUse(uint32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_USER_MAPPED_FILE;
}

// A read-only entry can be neither deleted nor replaced. A link's flag is its own, so it is
// cleared through a handle to the link itself: through the path, the call would reach the
// link's target.
static void clearReadOnlyEntry(const wideText& path, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
    DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(path, cleared);
        return;
    }
    HANDLE link = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return;
    auto closeLink = scopeExit([&] { CloseHandle(link); });
    FILE_BASIC_INFO info{};
    info.FileAttributes = cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(link, FileBasicInfo, &info, sizeof info);
}

// Windows refuses to replace a read-only file, so the flag is cleared first.
static result moveOver(const std::string& temporary, const std::string& path) {
    if (DWORD attributes = GetFileAttributesW(longPath(path));
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        clearReadOnlyEntry(longPath(path), attributes);
    if (MoveFileExW(longPath(temporary), longPath(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok();
    return fileError("replace", path, GetLastError());
}

busyWaitHooks busyWaiting;

static busyTarget someoneUses() { return {"正在被其他程序使用。请关闭使用它的程序后重试。"}; }

// Tries attempt() again while what it met is held by someone, until the holder lets go, for as
// long as why() says the wait is worth; the window shows the long wait, and the user may cancel
// it where why() allows. attempt(held) names in held the entry it found held, and leaves it
// empty when its failure is no hold (a folder in the way).
template <class Attempt>
static result whileHeld(inUseReason why, Attempt attempt) {
    const ULONGLONG start = GetTickCount64();
    bool shown = false;
    auto endWait = scopeExit([&] { if (shown && busyWaiting.ended) busyWaiting.ended(); });
    for (;;) {
        std::string held;
        result r = attempt(held);
        if (r || !inUse(r.code) || held.empty()) return r;
        busyTarget busy = (why ? why : someoneUses)();
        if (GetTickCount64() - start >= (busy.passing ? busyFileWaitMs : briefBusyWaitMs))
            return fail("文件 " + held + " " + busy.words + "（" + systemErrorText(r.code) + "）", r.code);
        if (busy.passing && !shown) {
            shown = true;
            if (busyWaiting.started) busyWaiting.started(held, busy.mayCancel);
        }
        HANDLE cancel = busy.mayCancel ? busyWaiting.cancel : nullptr;
        if (cancel == nullptr) Sleep(replaceRetryMs);
        else if (WaitForSingleObject(cancel, replaceRetryMs) == WAIT_OBJECT_0) return cancelledByUser();
    }
}

static result replaceFile(const std::string& temporary, const std::string& path, inUseReason why) {
    return whileHeld(why, [&](std::string& held) {
        result r = moveOver(temporary, path);
        if (!r && !isFolder(path)) held = path;
        return r;
    });
}

result keepAside(const std::string& path, const std::string& aside, inUseReason why) {
    return whileHeld(why, [&](std::string& held) {
        if (CreateHardLinkW(longPath(aside), longPath(path), nullptr)) return ok();
        DWORD error = GetLastError();
        // A file system without hard links (FAT, some shares) gets a copy instead.
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
            if (CopyFileW(longPath(path), longPath(aside), FALSE)) return ok();
            error = GetLastError();
        }
        held = path;
        return fileError("keep", path, error);
    });
}

// A write that fails half-way (a full disk) must not destroy a working copy, so the image
// goes to a temporary file beside the target first and replaces it only once complete. The
// move is written through at once, but a file's data reaches the disk later: after a power cut
// the file system could show the moved file with its data lost, zeros in place of the working
// copy. So a file that replaces one is flushed first.
result writeImage(const std::string& path, const fileBytes& image, inUseReason why, const std::string& aside) {
    // An interrupted install may have left the temporary name behind, even as a read-only
    // file or a folder; one that cannot go is side-stepped with a name of this process.
    std::string temporary = path + ".tmp";
    if (!removeTree(temporary)) temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    bool replacing = fileSize(path).has_value();
    result r = writeFileWith(temporary, path, replacing, [&](HANDLE file) { return copyAll(file, image, path); });
    bool kept = false;
    if (r && replacing && !aside.empty()) {
        DeleteFileW(longPath(aside));
        r = keepAside(path, aside, why);
        kept = bool(r);
    }
    if (r) r = replaceFile(temporary, path, why);
    if (!r) DeleteFileW(longPath(temporary));
    // The second name goes too, but not while the holder that kept the file from being replaced
    // still holds it without sharing its deletion: a later run takes it then.
    if (!r && kept) DeleteFileW(longPath(aside));
    return r;
}

entryRemoval removalFor(uint32_t attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return entryRemoval::deleteFile;
    // A junction or a folder link is removed as the link: what it points to is not ours.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return entryRemoval::removeLink;
    return entryRemoval::emptyThenRemove;
}

// Removes one entry (a path of widePath), then, for a real folder, everything in it first, each
// by the name the folder lists. Every entry that can go goes; the first failure met is the one
// returned, and failedAt names the entry it met.
static result removeEntry(const wideText& path, DWORD attributes, std::string& failedAt) {
    result first = ok();
    auto note = [&](result r, const std::wstring& at) {
        if (!first || r) return;
        first = std::move(r);
        failedAt = utf8(at);
    };
    wideText callPath = inLongForm(path);
    clearReadOnlyEntry(callPath, attributes);

    entryRemoval how = removalFor(attributes);
    if (how == entryRemoval::emptyThenRemove) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(inLongForm({path.units + L"\\*"}), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            note(fileError("open", utf8(path.units), GetLastError()), path.units);
        } else {
            auto closeSearch = scopeExit([&] { FindClose(search); });
            do {
                std::wstring_view name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                std::string innerFailure;
                result r = removeEntry({path.units + L"\\" + std::wstring(name)}, found.dwFileAttributes, innerFailure);
                if (first && !r) {
                    first = std::move(r);
                    failedAt = innerFailure;
                }
            } while (FindNextFileW(search, &found));
        }
    }
    bool removed = how == entryRemoval::deleteFile ? DeleteFileW(callPath) : RemoveDirectoryW(callPath);
    if (!removed) note(fileError("remove", utf8(path.units), GetLastError()), path.units);
    return first;
}

static result removeTree(const std::string& folder, std::wstring_view name, std::string& failedAt) {
    wideText path = widePath(folder, name);
    DWORD attributes = GetFileAttributesW(inLongForm(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ok();
        failedAt = path.valid ? utf8(path.units) : folder;
        return fileError("remove", failedAt, error);
    }
    return removeEntry(path, attributes, failedAt);
}

result removeTree(const std::string& folder, std::wstring_view name) {
    std::string failedAt;
    return removeTree(folder, name, failedAt);
}

result removeTreeWaiting(const std::string& folder, std::wstring_view name, inUseReason why) {
    return whileHeld(why, [&](std::string& held) {
        std::string failedAt;
        result r = removeTree(folder, name, failedAt);
        if (!r) held = plainPath(failedAt);
        return r;
    });
}

result removeTree(const std::string& path) { return removeTree(path, {}); }

// File operations the install and the uninstall build on: sizes, folders, whole files
// written beside and moved over, and removal that never enters a link.
#include "files.h"

#include <algorithm>
#include <utility>

#include "paths.h"

// Folder calls stop 12 units short of MAX_PATH (room for an 8.3 name), so the form starts there.
wideText longPath(const std::string& path) {
    wideText units = wstr(path);
    if (!units.valid || units.units.size() < MAX_PATH - 12 || !isAbsolutePath(path)) return units;
    if (path[1] == ':') units.units.insert(0, L"\\\\?\\");
    else units.units.replace(0, 2, L"\\\\?\\UNC\\");  // \\server\share
    return units;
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

result writeWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string_view shown) {
    HANDLE file = CreateFileW(longPath(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fileError("open", shown, GetLastError());
    auto closeFile = scopeExit([&] { if (file != nullptr) CloseHandle(file); });
    // Straight from the mapped section in as few calls as WriteFile's 32-bit count allows.
    for (size_t done = 0; done < bytes.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fileError("write", shown, GetLastError());
        if (written == 0) return fileError("write", shown, ERROR_WRITE_FAULT);
        done += written;
    }
    if (!CloseHandle(std::exchange(file, nullptr))) return fileError("close", shown, GetLastError());
    return ok();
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
static void clearReadOnlyEntry(const std::string& path, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return;
    DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(longPath(path), cleared);
        return;
    }
    HANDLE link = CreateFileW(longPath(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
        clearReadOnlyEntry(path, attributes);
    if (MoveFileExW(longPath(temporary), longPath(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok();
    return fileError("replace", path, GetLastError());
}

static result replaceFile(const std::string& temporary, const std::string& path, inUseReason why) {
    for (int attempt = 1;; ++attempt) {
        result r = moveOver(temporary, path);
        if (r || !inUse(r.code) || isFolder(path)) return r;
        if (attempt == replaceTries) {
            std::string user = why ? why() : "正在被其他程序使用。请关闭使用它的程序后重试。";
            return fail("文件 " + path + " " + user + "（" + systemErrorText(r.code) + "）", r.code);
        }
        Sleep(replaceRetryMs);
    }
}

// A write that fails half-way (a full disk) must not destroy a working copy, so the image
// goes to a temporary file beside the target first and replaces it only once complete.
result writeImage(const std::string& path, std::span<const uint8_t> image, inUseReason why) {
    // An interrupted install may have left the temporary name behind, even as a read-only
    // file or a folder; one that cannot go is side-stepped with a name of this process.
    std::string temporary = path + ".tmp";
    if (!removeTree(temporary)) temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    result r = writeWholeFile(temporary, image, path);
    if (r) r = replaceFile(temporary, path, why);
    if (!r) DeleteFileW(longPath(temporary));
    return r;
}

entryRemoval removalFor(uint32_t attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return entryRemoval::deleteFile;
    // A junction or a folder link is removed as the link: what it points to is not ours.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return entryRemoval::removeLink;
    return entryRemoval::emptyThenRemove;
}

// Removes one entry, then (for a real folder) everything in it first. Every entry that can
// go goes; the first failure met is the one returned.
static result removeEntry(const std::string& path, DWORD attributes) {
    result first = ok();
    auto note = [&](result r) { if (first && !r) first = std::move(r); };
    clearReadOnlyEntry(path, attributes);

    entryRemoval how = removalFor(attributes);
    if (how == entryRemoval::emptyThenRemove) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(longPath(path + "\\*"), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            note(fileError("open", path, GetLastError()));
        } else {
            auto closeSearch = scopeExit([&] { FindClose(search); });
            do {
                std::wstring_view name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                note(removeEntry(path + "\\" + utf8(name), found.dwFileAttributes));
            } while (FindNextFileW(search, &found));
        }
    }
    bool removed = how == entryRemoval::deleteFile ? DeleteFileW(longPath(path)) : RemoveDirectoryW(longPath(path));
    if (!removed) note(fileError("remove", path, GetLastError()));
    return first;
}

result removeTree(const std::string& path) {
    DWORD attributes = GetFileAttributesW(longPath(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ok();
        return fileError("remove", path, error);
    }
    return removeEntry(path, attributes);
}

// The path text rules: joining and normalising, absolute paths, parents and containment.
#include "paths.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "text.h"

// Takes both slash kinds as separators; it is also the predicate handed to std::find_if wherever
// elements are split.
static bool isSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

// The volume a path starts with: a drive (C:), or a UNC share (\\server\share), whose
// leading separators must not be collapsed, or they would name a folder on the current drive.
struct volumePrefix {
    // How many leading characters form the volume; for a UNC path it stops before the separator
    // after the share, or at the end of the text.
    size_t length = 0;  // 0: none
    bool unc = false;
    bool shareNamed = false;  // for UNC: both the server and the share are there
};

volumePrefix volumeOf(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return {2, false, false};
    // Three leading separators, or a text of two characters or fewer, make no UNC prefix.
    if (path.size() <= 2 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return {};
    size_t server = std::find_if(path.begin() + 2, path.end(), isSeparator) - path.begin();
    if (server == path.size()) return {server, true, false};
    size_t share = std::find_if(path.begin() + server + 1, path.end(), isSeparator) - path.begin();
    return {share, true, share > server + 1};
}

}  // namespace

// Builds the result from the volume, one backslash when rooted, then the kept elements joined by
// backslashes.
static std::string normalisePath(std::string_view path) {
    volumePrefix prefix = volumeOf(path);
    std::string volume(path.substr(0, prefix.length));
    std::replace(volume.begin(), volume.end(), '/', '\\');
    size_t start = prefix.length;
    // A UNC path is always rooted; a drive without a separator after it (C:x) is not.
    bool rooted = prefix.unc || (start < path.size() && isSeparator(path[start]));

    std::vector<std::string_view> kept;
    for (size_t i = start; i < path.size();) {
        size_t end = std::find_if(path.begin() + i, path.end(), isSeparator) - path.begin();
        std::string_view element = path.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // A ".." cancels the element before it; with none to cancel, a rooted path drops it
            // (C:\..\x gives C:\x) while a relative one keeps it (a\..\..\b gives ..\b).
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!rooted) kept.push_back(element);
            continue;
        }
        kept.push_back(element);
    }

    std::string out = volume;
    if (rooted) out += '\\';
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += '\\';
        out += kept[k];
    }
    // A relative path whose elements all cancel, such as a\.., becomes "."; C: alone stays C:,
    // since its volume text is not empty.
    return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    return normalisePath(joined);
}

bool isAbsolutePath(std::string_view path) {
    volumePrefix prefix = volumeOf(path);
    if (prefix.unc) return prefix.shareNamed;
    // C: alone or C:x is relative to a current folder, so the third character must be a separator.
    return prefix.length == 2 && path.size() >= 3 && isSeparator(path[2]);
}

std::string parentFolder(const std::string& path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) return {};
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

bool isInside(const std::string& path, const std::string& folder) {
    // The separator test stops a sibling matching by prefix: C:\ab is not inside C:\a, since p[4]
    // is 'b'.
    std::string p = foldCase(path), f = foldCase(folder);
    // A folder that ends in its separator is a volume's root (C:\\).
    return p == f || (!f.empty() && p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
                      (f.back() == '\\' || p[f.size()] == '\\'));
}

// Names that the ordinary form takes as devices, whatever extension follows.
static bool isDeviceName(std::string_view element) {
    // Only the text before the first dot counts, with trailing blanks dropped: "nul.txt" and "con
    // .log" both name devices.
    std::string base = foldCase(element.substr(0, element.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : {"con", "prn", "aux", "nul"})
        if (base == device) return true;
    // COM1 to COM9 and LPT1 to LPT9; COM0 and COM10 do not match.
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

std::string plainPath(const std::string& path) {
    if (path.size() < 4 || !isSeparator(path[0]) || !isSeparator(path[1]) || (path[2] != '?' && path[2] != '.') ||
        !isSeparator(path[3]))
        return path;
    std::string rest = path.substr(4), plain;
    size_t volume = 0;  // where the elements start in plain
    // A bare drive such as \\?\C: becomes C:\, with its root, so the elements start at 3.
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
        (rest.size() == 2 || isSeparator(rest[2]))) {
        plain = rest.size() == 2 ? rest + "\\" : rest;
        volume = 3;
    } else if (rest.size() > 4 && foldCase(rest.substr(0, 3)) == "unc" && isSeparator(rest[3])) {
        // \\?\UNC\srv\sh\x becomes \\srv\sh\x.
        plain = "\\\\" + rest.substr(4);
        volumePrefix share = volumeOf(plain);
        if (!share.shareNamed) return path;
        volume = share.length;
    } else {
        return path;
    }
    for (size_t i = volume; i < plain.size();) {
        size_t end = std::find_if(plain.begin() + i, plain.end(), isSeparator) - plain.begin();
        std::string_view element = std::string_view(plain).substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == "." || element == "..") continue;
        // Skipped "." and ".." elements are left as they stand in the returned text.
        if (element.back() == '.' || element.back() == ' ' || isDeviceName(element)) return path;
    }
    return plain;
}

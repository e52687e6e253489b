// The path text rules: joining and normalising, absolute paths, parents and containment.
#include "paths.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "text.h"

static bool isSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

// The volume a path starts with: a drive (C:), or a UNC share (\\server\share), whose
// leading separators must not be collapsed, or they would name a folder on the current drive.
struct volumePrefix {
    size_t length = 0;  // 0: none
    bool unc = false;
    bool shareNamed = false;  // for UNC: both the server and the share are there
};

volumePrefix volumeOf(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return {2, false, false};
    if (path.size() <= 2 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return {};
    size_t server = std::find_if(path.begin() + 2, path.end(), isSeparator) - path.begin();
    if (server == path.size()) return {server, true, false};
    size_t share = std::find_if(path.begin() + server + 1, path.end(), isSeparator) - path.begin();
    return {share, true, share > server + 1};
}

}  // namespace

static std::string normalisePath(std::string_view path) {
    volumePrefix prefix = volumeOf(path);
    std::string volume(path.substr(0, prefix.length));
    std::replace(volume.begin(), volume.end(), '/', '\\');
    size_t start = prefix.length;
    bool rooted = prefix.unc || (start < path.size() && isSeparator(path[start]));

    std::vector<std::string_view> kept;
    for (size_t i = start; i < path.size();) {
        size_t end = std::find_if(path.begin() + i, path.end(), isSeparator) - path.begin();
        std::string_view element = path.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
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
    return prefix.length == 2 && path.size() >= 3 && isSeparator(path[2]);
}

std::string parentFolder(const std::string& path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) return {};
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

bool isInside(const std::string& path, const std::string& folder) {
    std::string p = foldCase(path), f = foldCase(folder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '\\');
}

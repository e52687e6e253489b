// Text: UTF-8 inside the program, UTF-16 at the edge to Windows, and the Unicode rules that
// compare flags and folders (white space, simple case mapping).
#include "text.h"

#include <algorithm>
#include <iterator>

#include "unicode-tables.h"

namespace {

constexpr char32_t replacementChar = 0xFFFD;

// Decodes one UTF-8 sequence at text[i] and advances i; anything malformed (overlong,
// surrogate, truncated, out of range) yields U+FFFD for its first byte.
char32_t nextCodePoint(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) { i += 1; return lead; }
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) { i += 1; return replacementChar; }
    char32_t c = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) { i += 1; return replacementChar; }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { i += 1; return replacementChar; }
    i += length;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <size_t N>
char32_t mapCase(const caseRun (&runs)[N], char32_t c) {
    auto after = std::upper_bound(std::begin(runs), std::end(runs), c,
                                  [](char32_t v, const caseRun& run) { return v < run.first; });
    if (after == std::begin(runs)) return c;
    const caseRun& run = *(after - 1);
    char32_t offset = c - run.first;
    if (offset % run.stride != 0 || offset / run.stride >= run.count) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

}  // namespace

wideText wstr(std::string_view text) {
    wideText out;
    out.units.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = nextCodePoint(text, i);
        if (c == 0) return {{}, false};
        if (c >= 0x10000) {
            out.units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out.units += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out.units += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::string utf8(std::wstring_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacementChar;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) out += nextCodePoint(text, i);
    return out;
}

std::string utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}

bool isWhiteSpace(char32_t c) {
    return std::any_of(std::begin(whiteSpaceRanges), std::end(whiteSpaceRanges),
                       [c](const unicodeRange& r) { return c >= r.first && c <= r.last; });
}

char32_t simpleLower(char32_t c) { return mapCase(lowerRuns, c); }
char32_t simpleFold(char32_t c) { return mapCase(foldRuns, c); }

std::string foldCase(std::string_view text) {
    std::u32string folded = codePoints(text);
    for (char32_t& c : folded) c = simpleFold(c);
    return utf8(folded);
}

// By hand: the runtime's printf family would add some 20 KB to a program this small.
std::string hex32(uint32_t status) {
    std::string text = "0x00000000";
    for (int i = 9; i >= 2; --i, status >>= 4) text[i] = "0123456789ABCDEF"[status & 0xF];
    return text;
}

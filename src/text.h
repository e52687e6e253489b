// Text: UTF-8 inside the program, UTF-16 at the edge to Windows, and the Unicode rules that
// compare flags and folders (white space, simple case mapping).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The program keeps every text in UTF-8; it crosses into Windows only through wstr.
struct wideText {
    std::wstring units;
    bool valid = true;  // false when the text held a NUL character
    operator const wchar_t*() const { return valid ? units.c_str() : nullptr; }
};
wideText wstr(std::string_view text);
std::string utf8(std::wstring_view units);  // unpaired surrogates become U+FFFD
std::u32string codePoints(std::string_view text);  // malformed UTF-8 becomes U+FFFD
std::string utf8(std::u32string_view text);

bool isWhiteSpace(char32_t c);
char32_t simpleLower(char32_t c);
char32_t simpleFold(char32_t c);
std::string foldCase(std::string_view text);  // simple case folding, character by character

std::string hex32(uint32_t status);  // "0x%08X"

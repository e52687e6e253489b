// The path text rules: joining and normalising, absolute paths, parents and containment.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Joins the non-empty parts with one backslash, then normalises: backslashes only, no empty
// or "." elements, ".." resolved against the element before it, no trailing separator except
// in a bare drive root such as C:\.
std::string joinPath(std::initializer_list<std::string_view> parts);
// A drive letter with its root (C:\ or C:/), or \\server\share. Anything else (foo, ".", an
// unexpanded %USERPROFILE%, a leading blank, C: alone, \users) is taken against whatever the
// current folder happens to be.
bool isAbsolutePath(std::string_view path);
// The path without its last element; a drive root keeps its separator; empty without one.
std::string parentFolder(const std::string& path);
// Whether path is folder or lies below it, compared as texts after simple case folding: only
// for paths that do not exist, or that a run derives from one text (files.h asks the file
// system about existing ones).
bool isInside(const std::string& path, const std::string& folder);
// The ordinary form of a path in the \\?\ or \\.\ form: C:\… for \\?\C:\…, \\server\share\… for
// \\?\UNC\server\share\…. A path whose ordinary form would name something else (an element
// that ends in a dot or a blank, which that form drops, or a device name such as NUL), or that
// has none (\\?\Volume{…}), is given back as it stands; so is every other path.
std::string plainPath(const std::string& path);

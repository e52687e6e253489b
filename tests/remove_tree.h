// Removing a test's files and folders, without ever following a link out of them.
#pragma once

#include <string>

void removeTree(const std::wstring& path);  // never enters a link: removes the link, or leaves it

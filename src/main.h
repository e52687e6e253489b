// Command-line flags and the choice of run mode.
#pragma once

#include <string>
#include <vector>

extern const std::vector<std::string> silentFlags;
extern const std::vector<std::string> uninstallFlags;
extern const std::vector<std::string> noRunFlags;

bool hasFlag(const std::vector<std::string>& arguments, const std::vector<std::string>& aliases);
int runSetup(const std::vector<std::string>& arguments);

// Command-line flags and the choice of run mode.
#pragma once

#include <string>
#include <vector>

extern const std::vector<std::string> silentFlags;
extern const std::vector<std::string> uninstallFlags;
extern const std::vector<std::string> noRunFlags;

bool hasFlag(const std::vector<std::string>& arguments, const std::vector<std::string>& aliases);
int runSetup(const std::vector<std::string>& arguments);
// Runs a mode; an unexpected fault in it (a system library that cannot be loaded, say) ends
// as a failure of that mode, with exit code 1.
int runCatchingFaults(const std::vector<std::string>& arguments, int (*mode)(const std::vector<std::string>&));

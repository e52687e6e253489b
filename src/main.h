// Command-line flags and the choice of run mode.
#pragma once

#include <string>
#include <vector>

extern const std::vector<std::string> silentFlags;
extern const std::vector<std::string> uninstallFlags;
extern const std::vector<std::string> noRunFlags;

bool hasFlag(const std::vector<std::string>& arguments, const std::vector<std::string>& aliases);

// The run mode, chosen once from the flags.
struct runMode {
    bool uninstall = false;
    bool silent = false;
};
runMode chooseMode(const std::vector<std::string>& arguments);

using modeRunner = int (*)(runMode mode, const std::vector<std::string>& arguments);
int runSetup(runMode mode, const std::vector<std::string>& arguments);
// Runs the mode; an unexpected fault in it (a system library that cannot be loaded, say) ends
// as a failure of that mode, with exit code 1.
int runCatchingFaults(runMode mode, const std::vector<std::string>& arguments, modeRunner run);

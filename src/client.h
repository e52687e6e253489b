// The installed client, YUXA.exe: started after an install, its running processes found, and
// closed the way its close box would.
#pragma once

#include <string>
#include <vector>

#include "layout.h"
#include "win32.h"

// How long closeClient waits for the client to end after asking it to close. The stepped test
// build shortens it, so that tests that only need it to run out do not wait it out.
inline DWORD closeClientWaitMs = 10000;

// Starts the installed client in the install folder, as the desktop's shell starts it.
result launchApp();
// The running processes whose image is the client of the install in folder.
std::vector<DWORD> clientProcesses(const std::string& folder = installRoot());
// Asks the running client of folder to close, as its close box would, and waits up to
// closeClientWaitMs for it to end. Never by force: one that stays makes the install or
// uninstall fail on it.
void closeClient(const std::string& folder = installRoot());

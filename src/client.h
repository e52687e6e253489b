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
// Who holds the client of folder, and what to do: a running client lets go only when it is
// closed, so a wait for it is short; anyone else (a scanner that has just seen the file) lets go
// by itself.
busyTarget clientHeld(const std::string& folder);
// Asks the running client of folder to close, as its close box would, and waits up to
// closeClientWaitMs for it to end. Never by force: one that stays makes the install or
// uninstall fail on it.
void closeClient(const std::string& folder = installRoot());

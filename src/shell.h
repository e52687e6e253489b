// The desktop's shell: a program started as the user's shell starts it, and the account the
// shell runs as, which is the account of the person at the desk.
#pragma once

#include <optional>
#include <string>

#include "win32.h"

// Starts program in folder as if the user had opened it on the desktop: through the shell,
// with the shell's rights and none of this process's handles; where no shell answers,
// directly, inheriting none of them. A shell that takes longer than shellStartLimitMs to answer
// (Explorer hung, or busy with a network folder) is left to start it, if ever: never a second
// start, and the caller goes on as if it had started.
result startFromDesktop(const std::string& program, const std::string& folder);
inline DWORD shellStartLimitMs = 10000;

// Asks the desktop's shell to start program in folder; false where no shell answers or it did
// not start it. Only the stepped test build puts another here, to pretend there is no shell.
extern bool (*startThroughShell)(const std::string& program, const std::string& folder);

// The account of the desktop's user: the one the shell's process runs as; nothing where no
// shell runs or it cannot be asked. Only the stepped test build puts another here, to pretend
// the desktop belongs to someone else.
extern std::optional<accountSid> (*desktopAccount)();

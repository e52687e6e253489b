// The pause between the steps of an install or an uninstall that no progress report marks.
#pragma once

inline void noStep() {}
// Called between those steps. Only the stepped test build (to stop the run at each of them)
// and the benchmark's timed build (to note the time) put a function here.
inline void (*betweenSteps)() = noStep;
// Called between the writes of the registration's values, whose order keeps a key cut short
// unlisted or removable. Only the stepped test build puts a function here.
inline void (*betweenValues)() = noStep;
// Called once the setup lock is ours, before the run asks whether to go on. Only tests put a
// function here, to make a user's cancel arrive just then.
inline void (*afterLockTaken)() = noStep;

// The pause between the steps of an install or an uninstall that no progress report marks.
#pragma once

inline void noStep() {}
// Called between those steps. Only the stepped test build puts a function here, to stop the
// run at each of them.
inline void (*betweenSteps)() = noStep;

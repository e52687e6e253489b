#!/usr/bin/env bash
# The planted-library checks (Setup.IgnoresPlantedDlls, SetupWindow.IgnoresLibrariesPlantedBesideIt)
# under Wine, in a Wine session of their own (tests/in-session.sh) in which every name the tests
# plant is preferred native (WINEDLLOVERRIDES=NAME.dll=n,b). Elsewhere Wine loads its own library
# for a system name whatever lies beside a program, so those checks skip there. Wine reads the
# overrides as each program starts, from the Unix environment, so they are set here for the test
# programs and everything they start; only this session has them.
#   tests/planted-libraries.sh BUILD_DIR E2E_TESTS.exe WINDOW_TESTS.exe
set -u
build=$1 e2e=$2 window=$3
session=$build/test-data/planted
# The names of systemLibraryNames (tests/driver.cpp) that Windows takes from beside a program that
# loads them by name. The others (shcore, shlwapi, shell32, advapi32, ole32, user32, imm32) are
# known DLLs there (Session Manager\KnownDLLs), which Windows always takes from System32 and
# Wine, which keeps no such list, would take from beside the program; the cases note them.
names=(version comctl32 uxtheme propsys profapi userenv cryptbase dwmapi sspicli wintrust cryptsp msimg32
       windows.storage kernel.appcore textshaping)
preferred=$(printf '%s.dll,' "${names[@]}")
export WINE_DLLOVERRIDES_ADDED=${preferred%,}=n,b
status=0
"$(dirname "$0")/in-session.sh" "$session" 1366x768x24 "$e2e" --gtest_filter=Setup.IgnoresPlantedDlls || status=1
"$(dirname "$0")/in-session.sh" "$session" 1366x768x24 "$window" --gtest_filter=SetupWindow.IgnoresLibrariesPlantedBesideIt ||
    status=1
exit $status

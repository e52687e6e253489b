#!/usr/bin/env bash
# Managed.ElevatedRunAsAnotherAccountOfTheSameNameIsRefused in a Wine session of its own whose
# Unix user is named Administrator: Wine names its account after the Unix user, and its
# machine's built-in Administrator (RID 500) bears that name too, so two accounts of one name
# are there to be told apart. Only this session runs under that name, and its prefix is made
# under it too (at first use, not beside the build with the others).
#   tests/same-name-account.sh BUILD_DIR MANAGED_TESTS.exe
set -u
build=$1 managed=$2
USER=Administrator LOGNAME=Administrator exec "$(dirname "$0")/in-session.sh" "$build/test-data/same-name" none "$managed" \
    --gtest_filter=Managed.ElevatedRunAsAnotherAccountOfTheSameNameIsRefused

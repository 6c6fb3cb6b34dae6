#!/bin/sh
# Runs a check that must fail on a planted fault: passes when the check exits non-zero and its
# output matches PATTERN (grep -E), which tells that it failed for the planted reason.
# usage: expect_failure.sh PATTERN CHECK [ARGS...]
set -u
pattern=$1
shift
if output=$("$@" 2>&1); then
    printf '%s\n' "$output"
    echo "FAIL: the check passed on a planted fault: $*"
    exit 1
fi
printf '%s\n' "$output"
if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "FAIL: the check failed, but not with \"$pattern\""
    exit 1
fi
echo "ok: the check failed as it must (\"$pattern\")"

#!/usr/bin/env bash
# Checks scripts/wine-test, through which ctest runs every Windows test program: a test ends when
# its program ends, even while a process the program started still holds the program's output
# (ctest reads through a pipe and would wait for the last holder); the program's output and exit
# status pass through unchanged.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-test-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
marker=$work/child-ended
# The child keeps cmd's output for about 15 s, then leaves a marker.
printf '@echo off\r\necho the program wrote this\r\nstart /b cmd /c "ping -n 16 127.0.0.1 > nul & echo ended > Z:%s"\r\nexit 3\r\n' \
    "${marker//\//\\}" >"$work/program.cmd"
start=$(date +%s)
set +e
"$here/../../scripts/wine-test" cmd.exe /c "Z:${work//\//\\}\\program.cmd" | cat >"$work/output"
status=${PIPESTATUS[0]}
set -e
seconds=$(($(date +%s) - start))
failed=0
if [ "$status" != 3 ]; then
    echo "FAILED: the exit status was $status, not the program's 3" >&2
    failed=1
fi
if ! grep -q "the program wrote this" "$work/output"; then
    echo "FAILED: the program's output did not pass through:" >&2
    cat "$work/output" >&2
    failed=1
fi
if [ -e "$marker" ] || [ "$seconds" -ge 10 ]; then
    echo "FAILED: the reader saw the end after $seconds s, when the program's child had ended too" >&2
    failed=1
else
    echo "the reader saw the end after $seconds s, while the program's child still ran"
fi
# The child is this test's: wait for it (bounded) before the test ends.
for _ in $(seq 1 120); do
    [ -e "$marker" ] && break
    sleep 0.5
done
if [ ! -e "$marker" ]; then
    echo "FAILED: the program's child did not end within a minute" >&2
    failed=1
fi
exit "$failed"

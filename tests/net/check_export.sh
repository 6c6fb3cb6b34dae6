#!/bin/sh
# Checks that an executable exports checkConnective by name with ordinal 1.
# usage: check_export.sh <objdump> <executable>
set -eu
objdump=$1
exe=$2
table=$("$objdump" -p "$exe")
base=$(printf '%s\n' "$table" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9][0-9]*\).*/\1/p' | head -n 1)
# The name table lists "[ index] name"; depending on the binutils version the index is already
# the ordinal ("Table -- Ordinal Base N" in its heading) or counts from 0.
names=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
heading=$(printf '%s\n' "$names" | head -n 1)
entry=$(printf '%s\n' "$names" | sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9][0-9]*\)\][[:space:]]*checkConnective$/\1/p')
if [ -z "$entry" ]; then
    echo "checkConnective is not exported by name from $exe" >&2
    printf '%s\n' "$names" >&2
    exit 1
fi
case $heading in
*"Ordinal Base"*) ordinal=$entry ;;
*) ordinal=$((entry + ${base:-1})) ;;
esac
if [ "$ordinal" != 1 ]; then
    echo "checkConnective has ordinal $ordinal, not 1" >&2
    exit 1
fi
echo "checkConnective exported with ordinal 1"

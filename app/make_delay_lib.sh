#!/bin/sh
# Makes a delay-import library for one system DLL from the toolchain's ordinary import library:
# the same function names, but the DLL is loaded at the first call (through the C runtime's
# __delayLoadHelper2, which uses LoadLibrary with the process's default search directories).
# usage: make_delay_lib.sh <nm> <dlltool> <import library> <dll name> <output> <pointer size>
set -eu
nm=$1
dlltool=$2
import_lib=$3
dll=$4
out=$5
pointer_size=$6
def=$out.def
mkdir -p "$(dirname "$out")"
{
    echo "LIBRARY $dll"
    echo "EXPORTS"
    # "__imp_Name" (64-bit) or "__imp__Name@8" (32-bit, one more underscore).
    "$nm" -g "$import_lib" | sed -n 's/^[0-9a-fA-F]* I __imp_\(.*\)$/\1/p' |
        if [ "$pointer_size" = 4 ]; then sed 's/^_//'; else cat; fi | sort -u
} >"$def"
# dlltool names its symbols after the output path: it runs in the output's folder with bare file
# names, so no folder of the build machine ends up in the executable's symbol table.
cd "$(dirname "$out")"
if [ "$pointer_size" = 4 ]; then
    # --kill-at: the name looked up in the DLL is the bare "Name", the symbol keeps its "@8".
    "$dlltool" --kill-at --input-def "$(basename "$def")" --output-delaylib "$(basename "$out")"
else
    "$dlltool" --input-def "$(basename "$def")" --output-delaylib "$(basename "$out")"
fi

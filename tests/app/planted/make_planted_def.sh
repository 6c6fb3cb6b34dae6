#!/bin/sh
# Writes the .def of a planted DLL: every function of the system DLL's import library, each an
# alias of the one stub. usage: make_planted_def.sh <nm> <import library> <dll name> <output>
set -eu
nm=$1
import_lib=$2
dll=$3
out=$4
{
    echo "LIBRARY $dll"
    echo "EXPORTS"
    "$nm" -g "$import_lib" | sed -n 's/^[0-9a-fA-F]* I __imp_\(.*\)$/\1/p' | sort -u |
        sed 's/\(.*\)/    \1=plantedStub/'
} >"$out"

#!/bin/sh
# Checks that an executable imports at start only DLLs on the system's known-DLL list (always
# mapped from the system folder) and lists them. Any other DLL in the import table would be looked
# for in the executable's own folder first, where a setup tool started from a downloads folder can
# find a planted copy; such DLLs must be delay-loaded (see app/CMakeLists.txt).
# usage: check_imports.sh <objdump> <executable>
set -eu
objdump=$1
exe=$2
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf \
msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 \
wldap32 ws2_32 ntdll"
# "DLL Name:" lines of the import tables only; the delay-import tables are listed apart.
imports=$("$objdump" -p "$exe" | sed -n '/^The Import Tables/,/^The .* Tables\|^Delay/p' |
    sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*\([^[:space:]]*\).*/\1/p' | tr '[:upper:]' '[:lower:]' | sort -u)
if [ -z "$imports" ]; then
    echo "no import table found in $exe" >&2
    exit 1
fi
status=0
for dll in $imports; do
    base=${dll%.dll}
    case " $known " in
    *" $base "*) echo "import: $dll (known DLL)" ;;
    *)
        echo "import: $dll is not a known DLL: it would be looked for beside the executable first" >&2
        status=1
        ;;
    esac
done
exit $status

# shellcheck shell=bash
# Shared settings of the project's scripts: where the dependencies live, the recipe version
# that invalidates their stamps when the bootstrap recipe changes, and the Wine environment.
ZINDLE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ZINDLE_ROOT
export ZINDLE_DEPS=${ZINDLE_DEPS:-/opt/zindle-deps}
export ZINDLE_DEPS_RECIPE=1
# Debian's programs come first: the project calls only what its bootstrap installs (see
# scripts/commands.txt), never a program of the same name installed by hand elsewhere on PATH.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin${PATH:+:$PATH}"

# The Wine environment of one test state folder (wine-session, wine-run): its private prefix, the
# Chinese locale, no Mono/Gecko prompts and no desktop menu entries. The state's "wine-arch" file
# (written by wine-session) says which Wine: win64, the machine's own 64-bit Wine, or win32, the
# 32-bit Wine of the private root that scripts/bootstrap i686-run prepares, run through the
# user-mode emulator with the trap-number preload and served by the native wineserver of the same
# version. ZINDLE_WINE is the loader to start.
zindle_wine_environment() { # zindle_wine_environment STATE
    local arch=win64
    [ -f "$1/wine-arch" ] && arch=$(cat "$1/wine-arch")
    export WINEPREFIX="$1/wineprefix" WINEARCH=$arch WINEDEBUG=${WINEDEBUG:--all}
    export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ "$arch" = win32 ]; then
        local run=$ZINDLE_DEPS/i686-run
        export QEMU_LD_PREFIX=$run/root
        # $LIB: the loader of each class takes its own build of the preload.
        # shellcheck disable=SC2016
        export LD_PRELOAD='$LIB/libzindle-trapno.so'
        LD_PRELOAD="$run/preload/$LD_PRELOAD"
        WINESERVER=$(readlink -f "$(command -v wineserver)")
        export WINESERVER ZINDLE_WINE=$run/root/usr/lib/wine/wine
    else
        export ZINDLE_WINE=wine
    fi
}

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

# The Wine environment of one test state folder (wine-session, wine-run): its private 64-bit
# prefix, the Chinese locale, no Mono/Gecko prompts and no desktop menu entries.
zindle_wine_environment() { # zindle_wine_environment STATE
    export WINEPREFIX="$1/wineprefix" WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
    export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

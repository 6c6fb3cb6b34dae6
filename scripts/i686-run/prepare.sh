# shellcheck shell=bash
# Sourced by scripts/bootstrap (which sets $here, its own folder): the step "i686-run", which
# prepares what runs the 32-bit product.
# shellcheck disable=SC2154
# The 32-bit product runs on these machines under an emulated 32-bit Wine: the kernel has no
# 32-bit mode, so every i386 program goes through Debian's user-mode emulator (qemu-i386 of the
# backports suite: the main suite's one spends a minute per Wine start and then crashes),
# registered with binfmt_misc. Debian's 32-bit Wine of the installed 64-bit Wine's version and its
# i386 dependency closure are fetched by apt under a private state, cache and source list, and
# unpacked with `dpkg -x` into a private root, $ZINDLE_DEPS/i686-run/root, which the emulator
# lays over the machine's own folders (QEMU_LD_PREFIX). The machine's apt sources, dpkg database
# and foreign architectures stay as they are. The native 64-bit wineserver serves the 32-bit
# processes (scripts/env.sh).
i686_run=$ZINDLE_DEPS/i686-run
i686_binfmt=/proc/sys/fs/binfmt_misc
i686_handler=zindle-i386

# Registers the emulator for i386 ELF executables, once per boot (the kernel forgets it). "F": the
# kernel opens the interpreter now, so it is found from any process and any mount namespace.
register_i686_emulator() {
    local qemu=$i686_run/qemu/usr/bin/qemu-i386
    mountpoint -q "$i686_binfmt" || mount -t binfmt_misc binfmt_misc "$i686_binfmt"
    if [ -f "$i686_binfmt/$i686_handler" ]; then
        grep -qx "interpreter $qemu" "$i686_binfmt/$i686_handler" && return 0
        echo -1 >"$i686_binfmt/$i686_handler"
    fi
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":$i686_handler:M::$magic:$mask:$qemu:F" >"$i686_binfmt/register"
}

# A small i686 program runs, and so does the 32-bit Wine loader.
check_i686_run() {
    local probe=$i686_run/probe
    printf 'int main(void) { return 42; }\n' >"$probe.c"
    gcc -m32 -static -o "$probe" "$probe.c"
    local rc=0
    "$probe" || rc=$?
    if [ "$rc" -ne 42 ]; then
        echo "bootstrap: an i686 program does not run (exit $rc): is binfmt_misc usable?" >&2
        return 1
    fi
    QEMU_LD_PREFIX=$i686_run/root "$i686_run/root/usr/lib/wine/wine" --version
}

# What Wine's display driver opens at run time (the X11 extensions), as on the 64-bit side.
i686_packages=(wine32 libwine libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1
    libxfixes3 libxxf86vm1)

fetch_i686_run() { # fetch_i686_run APT_DIR: the i386 closure into APT_DIR/cache, the emulator into APT_DIR/debs
    local apt=${1:?}
    mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/sources" "$apt/debs"
    : >"$apt/state/status"
    python3 "$here/i686-run/derive-sources.py" "$apt/sources/zindle.sources"
    {
        echo "Dir::State \"$apt/state\";"
        echo "Dir::State::status \"$apt/state/status\";"
        echo "Dir::Cache \"$apt/cache\";"
        echo 'Dir::Etc::SourceList "/dev/null";'
        echo "Dir::Etc::SourceParts \"$apt/sources\";"
        echo 'Dir::Etc::Preferences "/dev/null";'
        echo "Dir::Etc::PreferencesParts \"$apt/sources\";"
        echo 'APT::Architecture "i386";'
        echo 'APT::Architectures { "i386"; "amd64"; };'
        echo 'APT::Install-Recommends "false";'
        echo 'APT::Sandbox::User "root";'
        echo 'pkgCacheGen::Essential "none";'
    } >"$apt/apt.conf"
    export APT_CONFIG=$apt/apt.conf
    apt-get update
    # The 32-bit Wine must be the installed 64-bit Wine's version: both talk to one wineserver.
    local version codename p pinned=()
    version=$(dpkg-query -W -f='${Version}' wine64)
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    for p in "${i686_packages[@]}"; do
        case $p in wine32 | libwine) pinned+=("$p=$version") ;; *) pinned+=("$p") ;; esac
    done
    # Against an empty package status apt resolves the whole i386 closure and only downloads it.
    apt-get install -y --download-only "${pinned[@]}"
    rm -f "$apt/debs"/*.deb
    (cd "$apt/debs" && apt-get download "qemu-user:amd64/$codename-backports")
    unset APT_CONFIG
}

prepare_i686_run() {
    local root=${i686_run:?}/root qemu=$i686_run/qemu
    # An earlier registration keeps the old emulator binary open: it is registered anew below.
    if [ -f "$i686_binfmt/$i686_handler" ]; then echo -1 >"$i686_binfmt/$i686_handler"; fi
    fetch_i686_run "$i686_run/apt"
    rm -rf "$root" "$qemu" && mkdir -p "$root" "$qemu"
    local deb
    for deb in "$i686_run/apt/cache/archives"/*.deb; do dpkg -x "$deb" "$root"; done
    dpkg -x "$(echo "$i686_run/apt/debs"/qemu-user_*.deb)" "$qemu"
    # What the packages' install scripts would have done: Wine's zlib DLLs made from the MinGW
    # build (libwine's postinst), and the library cache, so that the 32-bit loader takes the
    # root's libraries and never the machine's own (the /lib32 of a multilib compiler).
    local pair in
    for pair in i686:i386 x86_64:x86_64; do
        in=$(echo "$root/usr/${pair%%:*}-w64-mingw32/lib/"zlib*.dll)
        {
            head -c 64 "$in"
            printf 'Wine builtin DLL'
            printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
            tail -c +97 "$in"
        } >"$root/usr/lib/i386-linux-gnu/wine/${pair##*:}-windows/${in##*/}"
    done
    printf 'include /etc/ld.so.conf.d/*.conf\n' >"$root/etc/ld.so.conf"
    ldconfig -r "$root" -X
    # Fonts: the machine's own (the Chinese ones among them), not the root's copy of one family,
    # and a font cache of the 32-bit side's own outside the folders the root shadows.
    rm -rf "${root:?}/usr/share/fonts" "$i686_run/fontconfig-cache"
    mkdir -p "$i686_run/fontconfig-cache"
    sed -i -e "s|<cachedir>/var/cache/fontconfig</cachedir>|<cachedir>$i686_run/fontconfig-cache</cachedir>|" \
        -e '/<cachedir prefix="xdg">fontconfig<\/cachedir>/d' -e '/<cachedir>~\/.fontconfig<\/cachedir>/d' \
        "$root/etc/fonts/fonts.conf"
    # The emulator leaves the trap number of i386 signal frames unset; the preload fills it in
    # (i686-run/trapno.c). Built for both classes: the native programs inherit LD_PRELOAD too.
    local preload=$i686_run/preload/lib
    mkdir -p "$preload/i386-linux-gnu" "$preload/x86_64-linux-gnu"
    gcc -m32 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$preload/i386-linux-gnu/libzindle-trapno.so" \
        "$here/i686-run/trapno.c"
    gcc -O2 -Wall -Wextra -Werror -shared -fPIC -o "$preload/x86_64-linux-gnu/libzindle-trapno.so" \
        "$here/i686-run/trapno.c"
    register_i686_emulator
    check_i686_run
}

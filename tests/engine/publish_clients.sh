#!/usr/bin/env bash
# Test fixture of the engine operation tests (ctest fixture "published_clients"): builds client
# folders from the fixture client module and the built launcher, and publishes versions of them with
# tools/publish into the loopback servers' document root, below the site folder "install-site".
# Also mounts a small tmpfs at $ZINDLE_TEST_STATE/small-disk for the full-disk test (skipped
# when mounting is not possible). Usage: publish_clients.sh start <bin dir> | stop
set -euo pipefail
state=${ZINDLE_TEST_STATE:?ZINDLE_TEST_STATE must be set}
source_dir=${ZINDLE_SOURCE_DIR:?ZINDLE_SOURCE_DIR must be set}
smalldisk="$state/small-disk"

stop() {
    if mountpoint -q "$smalldisk" 2>/dev/null; then
        umount "$smalldisk" || true
    fi
}

# make_client VERSION MARKER: a client folder with the launcher (marked so that versions differ),
# the entry module, Chinese names, a folder with a blank, an empty file and an empty folder.
make_client() {
    local version=$1 dir="$sources/$1"
    mkdir -p "$dir/数据" "$dir/sub dir" "$dir/空目录"
    cp "$bin/client_fixture.dll" "$dir/client.dll"
    { cat "$bin/Zindle.exe"; printf '\npublished launcher of %s\n' "$version"; } >"$dir/Zindle.exe"
    printf '说明 %s\n' "$version" >"$dir/数据/说明.txt"
    printf 'readme of %s\n' "$version" >"$dir/sub dir/readme.txt"
    head -c 200000 /dev/urandom >"$dir/sub dir/random.bin"
    : >"$dir/empty.txt"
}

publish() { # publish VERSION [options]
    local version=$1
    shift
    python3 "$source_dir/tools/publish" --source "$sources/$version" --version "$version" \
        --entry-file client.dll --entry-function zindleClientMain --machine "$machine" --allow-unsigned \
        --docroot "$site" "$@" >/dev/null
}

start() {
    bin=${1:?bin directory of the build}
    # shellcheck source=/dev/null
    source "$state/servers.env"
    site="$ZINDLE_TEST_WWW_UNIX/install-site"
    sources="$state/install-sources"
    rm -rf "$site" "$sources"
    mkdir -p "$site" "$sources"
    make_client 1.0.1
    make_client 1.0.2
    make_client big
    rm "$sources/big/Zindle.exe"
    head -c 3000000 /dev/urandom >"$sources/big/sub dir/large.bin"
    # The fixture binaries are those of the build: 64-bit in the test build.
    machine=$(python3 -c 'import pefile, sys
print("amd64" if pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.Machine == 0x8664 else "i386")' \
        "$bin/Zindle.exe")
    publish big --append --package 'runtime=client.dll'
    # Names that only reach the server percent-encoded: blanks, "#", "%" and Chinese characters.
    make_client "2.0 测试#1"
    publish "2.0 测试#1" --package '数据 包%1=client.dll,Zindle.exe' --append
    publish 1.0.1 --package 'runtime=client.dll,Zindle.exe'
    publish 1.0.2 --package 'runtime=client.dll,Zindle.exe'
    python3 "$source_dir/tools/publish" verify "$site"
    # The signed channel's site: a signed copy of this one, and what its tests swap in.
    python3 "$source_dir/tests/engine/make_signed_site.py" "$ZINDLE_TEST_WWW_UNIX" "$state" "$source_dir/tools"

    mkdir -p "$smalldisk"
    stop
    # Room for the extracted "big" version twice over (extraction stages its files) and a margin;
    # the test fills most of it before installing.
    local kib=$(( $(du -sk "$sources/big" | cut -f1) * 2 + 4096 ))
    if ! mount -t tmpfs -o "size=${kib}k" tmpfs "$smalldisk" 2>/dev/null; then
        echo "publish_clients: no tmpfs at $smalldisk; the full-disk test will be skipped"
    fi
    echo "publish_clients: published 1.0.1, 1.0.2, big and 2.0 测试#1 into $site"
}

case "${1:-}" in
start) start "${2:-}" ;;
stop) stop ;;
*) echo "usage: publish_clients.sh start <bin dir> | stop" >&2; exit 2 ;;
esac

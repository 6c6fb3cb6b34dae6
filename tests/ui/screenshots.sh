#!/usr/bin/env bash
# Screenshots of the setup window's three pages under Wine on an X display of its own,
# written as PNG files, with key pixels checked: the background colour, the progress fill of
# 216 pixels at 50 %, and the close button's hover colour after a real pointer move.
# usage: screenshots.sh SETUP_WINDOW_DEMO.exe OUTPUT_DIR
set -euo pipefail
demo=$1
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run=$here/../../scripts/wine-run
state=${ZINDLE_TEST_STATE:?}
mkdir -p "$out"
failures=0

wait_for_file() { # file tenths-of-a-second -> true once the file has content
    for _ in $(seq "$2"); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    [ -s "$1" ]
}

# A private X display: on the test session's shared one, a window of a test running beside this
# one (a setup window of the same size, centred like ours) could cover the page being shot.
rm -f "$out/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$out/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
if ! wait_for_file "$out/display" 100; then
    echo "FAIL: no private X display could be started"
    exit 1
fi
DISPLAY=:$(head -n 1 "$out/display")
export DISPLAY
# scripts/wine-run would give the programs the session's display; the overrides file wins.
printf "DISPLAY='%s'\n" "$DISPLAY" >"$out/overrides.env"
ZINDLE_ENV_OVERRIDES=$out/overrides.env
export ZINDLE_ENV_OVERRIDES

pixel() { # file x y -> "r,g,b"
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

expect() { # what file x y r,g,b
    local got
    got=$(pixel "$2" "$3" "$4")
    if [ "$got" = "$5" ]; then
        echo "ok: $1 ($3,$4) = $got"
    else
        echo "FAIL: $1 ($3,$4) = $got, expected $5"
        failures=$((failures + 1))
    fi
}

# The window's picture reaches the screen some time after the window appears or the pointer moves:
# shots are taken again until the pixel shows the awaited colour (or 30 s have passed); expect
# then judges the last one.
shoot_until() { # file x y r,g,b [pointer-x pointer-y]
    local i
    for i in $(seq 150); do
        # A pointer move that reached the window before it tracked the pointer is lost: the
        # pointer moves again, by a pixel within the same spot, before each shot.
        [ $# -gt 4 ] && xdotool mousemove $(($5 + i % 2)) "$6"
        import -window root -crop "493x348+$left+$top" +repage "$1"
        [ "$(pixel "$1" "$2" "$3")" = "$4" ] && return 0
        sleep 0.2
    done
    return 0
}

shoot() { # page -> sets left top; writes $out/$page.png once the page's background is drawn
    local page=$1
    rm -f "$out/$page.ready" "$out/$page.quit"
    "$wine_run" "$demo" "$page" "$("$wine_run" winepath -w "$out/$page.ready")" "$("$wine_run" winepath -w "$out/$page.quit")" &
    pid=$!
    # Two minutes: on a loaded two-core machine a page once took more than the 30 s allowed before.
    if ! wait_for_file "$out/$page.ready" 1200; then
        echo "FAIL: $page page did not come up"
        exit 1
    fi
    read -r left top right bottom <"$out/$page.ready"
    if [ "$((right - left))x$((bottom - top))" != 493x348 ]; then
        echo "FAIL: $page page is $((right - left))x$((bottom - top)), not 493x348"
        exit 1
    fi
    xdotool mousemove 5 5
    shoot_until "$out/$page.png" 250 335 40,43,48
}

finish() {
    touch "$out/$1.quit"
    wait "$pid" || true
}

WINEPREFIX=$state/wineprefix
export WINEPREFIX

shoot install
expect "install: background" "$out/install.png" 250 335 40,43,48
expect "install: close button" "$out/install.png" 470 16 114,118,125
# A real pointer move over the close button turns it orange.
shoot_until "$out/install-close-hover.png" 470 16 242,148,0 $((left + 475)) $((top + 21))
expect "install: close button under the pointer" "$out/install-close-hover.png" 470 16 242,148,0
expect "install: close button under the pointer" "$out/install-close-hover.png" 467 13 242,148,0
# Pressing the install button shows its pressed look.
expect "install: install button" "$out/install.png" 382 292 242,148,0
shoot_until "$out/install-hover.png" 382 292 255,176,52 $((left + 421)) $((top + 304))
expect "install: install button under the pointer" "$out/install-hover.png" 382 292 255,176,52
finish install

shoot uninstall
expect "uninstall: background" "$out/uninstall.png" 250 335 40,43,48
expect "uninstall: keep button" "$out/uninstall.png" 121 315 242,148,0
finish uninstall

shoot progress
expect "progress: background" "$out/progress.png" 250 335 40,43,48
expect "progress: fill start" "$out/progress.png" 30 317 242,148,0
expect "progress: last filled column (216 pixels)" "$out/progress.png" 245 317 242,148,0
expect "progress: track after the fill" "$out/progress.png" 246 317 99,103,109
expect "progress: minimize button" "$out/progress.png" 470 16 114,118,125
finish progress

echo "screenshots in $out"
if [ "$failures" -ne 0 ]; then
    echo "$failures pixel checks failed"
    exit 1
fi

#!/usr/bin/env bash
# Runs the host's window and tray on a private X server (Xvfb) with a window
# manager (openbox) and an XEmbed tray (trayer), inside a private D-Bus session
# whose Secret Service (gnome-keyring) holds a throwaway unlocked keyring, so
# the host identity never waits on a keyring prompt: the host must start, show its
# tray icon and window, and quit cleanly through the same path as the tray
# menu's quit item (the single-instance "quit" command). The build's icons are
# installed into a throwaway data folder first: the tray must take its icon
# from the icon theme there, and the window's X11 class must be the one the
# desktop entry names. Screenshots of the window and of the tray panel go to
# the build tree.
# Usage: window_under_xvfb.sh <quorvel-host> <output folder> <build folder>
set -euo pipefail

gui=$1
out=$2
build=$3
root=$(cd "$(dirname "$0")" && pwd)/../../..
source "$root/scripts/demo-lib.sh"

if [[ "${QUORVEL_INSIDE_SESSION:-}" != 1 ]]; then
    exec env QUORVEL_INSIDE_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
helpers=()
cleanup() {
    for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

if ! start_private_x_server 1600x1000x24 "$work/xvfb.log"; then
    echo "Xvfb did not start within 60 s" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
helpers+=("$x_server_pid")

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
cmake --install "$build" --prefix "$work/prefix" --component desktop >"$work/install.log"
export XDG_DATA_DIRS="$work/prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
chmod 700 "$XDG_RUNTIME_DIR"
start_private_keyring || true

openbox >"$work/openbox.log" 2>&1 &
helpers+=($!)
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >"$work/trayer.log" 2>&1 &
helpers+=($!)

# Waits (bounded) until the running host's status holds every given field.
wait_for_status() {
    local status=""
    for _ in $(seq 1 600); do
        status=$("$gui" --command status 2>/dev/null || true)
        local all=1
        for field in "$@"; do [[ "$status" == *"$field"* ]] || all=0; done
        if ((all)); then echo "$status"; return 0; fi
        sleep 0.1
    done
    echo "host status never reached $*: '$status'" >&2
    return 1
}

# The window manager and the tray ("panel") must be up before the host looks
# for them; a loaded machine gets a generous bound, and one that never shows
# them fails here rather than later in the host.
desktop_ready=0
for _ in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 &&
        xwininfo -name panel >/dev/null 2>&1; then
        desktop_ready=1
        break
    fi
    sleep 0.1
done
if ((!desktop_ready)); then
    echo "the window manager or the tray never appeared within 60 s" >&2
    cat "$work/openbox.log" "$work/trayer.log" >&2
    exit 1
fi

"$gui" >"$work/gui.log" 2>&1 &
gui_pid=$!

if ! wait_for_status '"trayAvailable":true' '"tray":true' '"window":true'; then
    cat "$work/gui.log" >&2
    exit 1
fi
if ! wait_for_status '"trayIconName":"app.quorvel.host-tray"' >/dev/null; then
    echo "the tray icon did not come from the icon theme" >&2
    exit 1
fi
class=$(xprop -id "$(xwininfo -name Brelvane | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')" \
    WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
entry_class=$(sed -n 's/^StartupWMClass=//p' "$root/data/app.quorvel.host.desktop")
if [[ -z $class || $class != "$entry_class" ]]; then
    echo "the window's class '$class' is not the desktop entry's StartupWMClass '$entry_class'" >&2
    exit 1
fi
import -window root "$out/shell-window.png"

"$gui" --command panel >/dev/null
wait_for_status '"panel":true' 
import -window root "$out/shell-panel.png"

# A second launch only brings the window forward.
"$gui" >"$work/second.log" 2>&1
if ! kill -0 "$gui_pid" 2>/dev/null; then
    echo "the first host died when a second one was launched" >&2
    exit 1
fi

"$gui" --command quit >/dev/null
for _ in $(seq 1 600); do
    kill -0 "$gui_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$gui_pid" 2>/dev/null; then
    echo "the host did not quit" >&2
    kill "$gui_pid"
    exit 1
fi
status=0
wait "$gui_pid" || status=$?
if ((status != 0)); then
    echo "the host quit with status $status" >&2
    cat "$work/gui.log" >&2
    exit 1
fi
echo "window and tray shown, screenshots in $out, quit cleanly"

#!/usr/bin/env bash
# `QUORVEL_DEMO_COMPOSITOR=sway make demo-display`: the display demo under a
# private headless sway. The host makes the receiver's display as a sway
# output; once it is there the display fixture window goes fullscreen on it
# and paints the test pattern (a serial number and a frame counter in large
# cells); the host captures the output through screencopy and streams it, and
# the picture the receiver kept is read back: the serial number and frame
# counter it shows are printed beside the serial number painted.
# sway refuses to run as root: under root it runs as nobody (setpriv) in a
# folder of nobody's, and the host and the fixture, still root, reach its
# sockets there.
# Usage: demo-display-sway.sh [build-folder]
# Exits 77 (1 under CI) when a tool it needs is missing or sway does not
# start. Environment: as demo-display.sh (QUORVEL_DEMO_SECONDS, ...).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
build=${1:-build/release}

root=0
[[ $(id -u) == 0 ]] && root=1
tools=(sway swaymsg ffmpeg ffprobe python3)
((root)) && tools+=(setpriv)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null ||
        skip_demo "the sway demo needs $tool (scripts/install-deps.sh installs it)"
done
fixture="$build/tools/display-fixture/quorvel-display-fixture"
if [[ ! -x "$fixture" ]]; then
    echo "demo-display: $fixture is missing; build first (it needs Qt 6 Gui)" >&2
    exit 2
fi

work=$(mktemp -d)
sway_pid=""
watcher_pid=""
cleanup() {
    if [[ -n "$watcher_pid" ]]; then
        kill -TERM "$watcher_pid" 2>/dev/null || true
        wait "$watcher_pid" 2>/dev/null || true
    fi
    if [[ -n "$sway_pid" ]] && kill -0 "$sway_pid" 2>/dev/null; then
        kill -TERM "$sway_pid" 2>/dev/null || true
        wait "$sway_pid" 2>/dev/null || true
    fi
    if [[ -n "${QUORVEL_DEMO_KEEP:-}" ]]; then
        echo "== sway's folder kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
# sway (as nobody) reads the configuration; only its own runtime folder is
# closed to others.
chmod 755 "$work"
run="$work/run"
mkdir -m 700 "$run"
mkfifo -m 600 "$run/ready"
if ((root)); then
    chown nobody:nogroup "$run" "$run/ready"
fi

cat >"$work/sway.config" <<CONFIG
xwayland disable
exec sh -c 'echo ready > $run/ready'
CONFIG
chmod 644 "$work/sway.config"

echo "== starting a private headless sway"
launcher=()
((root)) && launcher=(setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig TERM)
# Read and write: the FIFO never reports an end before sway writes.
exec {ready}<>"$run/ready"
env -i PATH=/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run" SWAYSOCK="$run/ipc.sock" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${launcher[@]}" sway -c "$work/sway.config" >"$work/sway.log" 2>&1 &
sway_pid=$!
started=""
read -r -t 60 -u "$ready" started || true
exec {ready}<&-
wayland=$(find "$run" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' | head -1)
if [[ "$started" != ready || -z "$wayland" ]]; then
    sed 's/^/   /' "$work/sway.log" >&2
    skip_demo "sway did not start"
fi
echo "== sway $(sway --version | awk '{print $3}') listens at $wayland"

# The fixture waits for the receiver's output (any but the computer's own
# with a real mode) and goes fullscreen on it; it ends with sway.
serial=$((0x51F7))
main_output=$(swaymsg -s "$run/ipc.sock" -t get_outputs -r |
    python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["name"])')
receiver_output() {
    swaymsg -s "$run/ipc.sock" -t get_outputs -r | python3 -c '
import json, sys
for output in json.load(sys.stdin):
    mode = output.get("current_mode") or {}
    if output["name"] != sys.argv[1] and output.get("active") and mode.get("width", 0) > 1:
        print(output["name"])
        break
' "$main_output"
}
watch_for_receiver_output "$fixture" "$wayland" "$work" "$serial" receiver_output

frames=${QUORVEL_DEMO_FRAMES:-$work/frames}
mkdir -p "$frames"
status=0
env -u DISPLAY WAYLAND_DISPLAY="$wayland" SWAYSOCK="$run/ipc.sock" XDG_SESSION_TYPE=wayland \
    QUORVEL_DISPLAY_BACKEND=sway QUORVEL_DEMO_FRAMES="$frames" QUORVEL_DEMO_COMPOSITOR= \
    QUORVEL_DEMO_WINDOW_LOG="$work/fixture.log" \
    bash "$here/demo-display.sh" "$build" || status=$?
((status == 0)) || exit "$status"

judge_receiver_picture "$frames" "$serial" screencopy

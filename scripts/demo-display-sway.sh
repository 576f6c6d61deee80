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
build=${1:-build/release}
is_ci() { [[ -n ${CI:-} && ${CI:-} != 0 && ${CI:-} != false ]]; }
skip() {
    echo "demo-display: $1" >&2
    is_ci && exit 1
    exit 77
}

root=0
[[ $(id -u) == 0 ]] && root=1
tools=(sway swaymsg ffmpeg ffprobe python3)
((root)) && tools+=(setpriv)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || skip "the sway demo needs $tool (scripts/install-deps.sh installs it)"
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
    skip "sway did not start"
fi
echo "== sway $(sway --version | awk '{print $3}') listens at $wayland"

# The fixture waits for the receiver's output (any but the computer's own
# with a real mode) and goes fullscreen on it; it ends with sway.
serial=$((0x51F7))
mkdir -m 700 "$work/fixture-run"
main_output=$(swaymsg -s "$run/ipc.sock" -t get_outputs -r |
    python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["name"])')
(
    trap 'kill -TERM "$fixture_pid" 2>/dev/null; wait; exit 0' TERM
    fixture_pid=""
    while true; do
        output=$(swaymsg -s "$run/ipc.sock" -t get_outputs -r 2>/dev/null | python3 -c '
import json, sys
for output in json.load(sys.stdin):
    mode = output.get("current_mode") or {}
    if output["name"] != sys.argv[1] and output.get("active") and mode.get("width", 0) > 1:
        print(output["name"])
        break
' "$main_output" || true)
        if [[ -n "$output" ]]; then
            echo "== the receiver's display is sway's $output: the fixture window goes there"
            env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$wayland" \
                XDG_RUNTIME_DIR="$work/fixture-run" QT_WAYLAND_DISABLE_WINDOWDECORATION=1 \
                ASAN_OPTIONS=detect_leaks=0 \
                "$fixture" --output "$output" --serial "$serial" >"$work/fixture.log" \
                2>"$work/fixture.err" &
            fixture_pid=$!
            wait "$fixture_pid"
            exit 0
        fi
        sleep 0.2
    done
) &
watcher_pid=$!

frames=${QUORVEL_DEMO_FRAMES:-$work/frames}
mkdir -p "$frames"
status=0
env -u DISPLAY WAYLAND_DISPLAY="$wayland" SWAYSOCK="$run/ipc.sock" XDG_SESSION_TYPE=wayland \
    QUORVEL_DISPLAY_BACKEND=sway QUORVEL_DEMO_FRAMES="$frames" QUORVEL_DEMO_COMPOSITOR= \
    bash "$here/demo-display.sh" "$build" || status=$?
((status == 0)) || exit "$status"

echo "== reading the receiver's picture"
if ! grep -q '^ready ' "$work/fixture.log" 2>/dev/null; then
    echo "demo-display: the fixture window never showed on the receiver's output" >&2
    sed 's/^/   /' "$work/fixture.err" >&2 || true
    exit 1
fi
echo "   the fixture said: $(head -1 "$work/fixture.log")"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
    "$frames/latest.png")
ffmpeg -v error -y -i "$frames/latest.png" -f rawvideo -pix_fmt rgb24 "$work/latest.rgb"
python3 - "$work/latest.rgb" "${size%,*}" "${size#*,}" "$serial" <<'PYTHON' || status=1
import sys
data = open(sys.argv[1], "rb").read()
w, h, painted = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
# The software display's pattern: 8 columns, 8 rows of cells; the frame
# counter bit by bit in the top four rows, the serial number in the bottom
# four; a bright cell is a one.
columns, rows = 8, 8
values = [0, 0]
for row in range(rows):
    for column in range(columns):
        cx = (2 * column + 1) * w // (2 * columns)
        cy = (2 * row + 1) * h // (2 * rows)
        # The mean of a small patch at the cell's centre: the stream's
        # compression blurs single pixels.
        luma = 0
        for y in range(cy - 4, cy + 5):
            for x in range(cx - 4, cx + 5):
                i = (y * w + x) * 3
                luma += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]
        if luma / 81 >= 128:
            values[row >= 4] |= 1 << ((row % 4) * columns + column)
frame, serial = values
print("   the picture is %dx%d" % (w, h))
print("   it reads serial %d (painted %d), frame %d" % (serial, painted, frame))
sys.exit(0 if serial == painted and frame > 0 else 1)
PYTHON
if ((status == 0)); then
    if [[ -z "${QUORVEL_DEMO_FRAMES:-}" ]]; then
        cp "$frames/latest.png" "${TMPDIR:-/tmp}/quorvel-demo-latest.png"
        echo "== the picture is kept as ${TMPDIR:-/tmp}/quorvel-demo-latest.png"
    fi
    echo "== the receiver showed the fixture's pattern, captured through screencopy"
else
    echo "== demo failed: the receiver's picture is not the pattern the fixture painted" >&2
fi
exit "$status"

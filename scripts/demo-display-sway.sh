#!/usr/bin/env bash
# `QUORVEL_DEMO_COMPOSITOR=sway make demo-display`: the display demo under a
# private headless sway. sway's background on every output is a pattern of
# four coloured quarters (swaybg paints it); the host makes the receiver's
# display as a sway output, captures it through screencopy and streams it,
# and the picture the receiver kept is read back: the colour of each quarter
# is printed beside the colour painted there.
# sway refuses to run as root: under root it runs as nobody (setpriv) in a
# folder of nobody's, and the host, still root, reaches its sockets there.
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
tools=(sway swaybg ffmpeg ffprobe python3)
((root)) && tools+=(setpriv)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || skip "the sway demo needs $tool (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
sway_pid=""
cleanup() {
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
# sway (as nobody) reads the configuration and the pattern; only its own
# runtime folder is closed to others.
chmod 755 "$work"
run="$work/run"
mkdir -m 700 "$run"
mkfifo -m 600 "$run/ready"
if ((root)); then
    chown nobody:nogroup "$run" "$run/ready"
fi

# The pattern: four quarters, top-left, top-right, bottom-left, bottom-right.
colours=(e01818 18b030 2040e0 e0d020)
python3 - "$work/pattern.png" "${colours[@]}" <<'PYTHON'
import struct, sys, zlib
path, colours = sys.argv[1], [bytes.fromhex(c) for c in sys.argv[2:]]
w, h = 64, 36
rows = b"".join(b"\0" + b"".join(colours[(y >= h // 2) * 2 + (x >= w // 2)] for x in range(w))
                for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PYTHON
chmod 644 "$work/pattern.png"
cat >"$work/sway.config" <<CONFIG
xwayland disable
output * bg $work/pattern.png stretch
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

frames=${QUORVEL_DEMO_FRAMES:-$work/frames}
mkdir -p "$frames"
status=0
env -u DISPLAY WAYLAND_DISPLAY="$wayland" SWAYSOCK="$run/ipc.sock" XDG_SESSION_TYPE=wayland \
    QUORVEL_DISPLAY_BACKEND=sway QUORVEL_DEMO_FRAMES="$frames" QUORVEL_DEMO_COMPOSITOR= \
    bash "$here/demo-display.sh" "$build" || status=$?
((status == 0)) || exit "$status"

echo "== reading the receiver's picture"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
    "$frames/latest.png")
ffmpeg -v error -y -i "$frames/latest.png" -f rawvideo -pix_fmt rgb24 "$work/latest.rgb"
python3 - "$work/latest.rgb" "${size%,*}" "${size#*,}" "${colours[@]}" <<'PYTHON' || status=1
import sys
data = open(sys.argv[1], "rb").read()
w, h = int(sys.argv[2]), int(sys.argv[3])
painted = [bytes.fromhex(c) for c in sys.argv[4:]]
names = ["top-left", "top-right", "bottom-left", "bottom-right"]
wrong = 0
print("   the picture is %dx%d" % (w, h))
for quarter, name in enumerate(names):
    # The mean of a small patch at the quarter's centre: the stream's
    # compression blurs single pixels.
    cx, cy = w // 4 + (quarter % 2) * (w // 2), h // 4 + (quarter // 2) * (h // 2)
    sums = [0, 0, 0]
    for y in range(cy - 4, cy + 5):
        for x in range(cx - 4, cx + 5):
            i = (y * w + x) * 3
            for c in range(3):
                sums[c] += data[i + c]
    seen = bytes(s // 81 for s in sums)
    close = all(abs(a - b) <= 40 for a, b in zip(seen, painted[quarter]))
    wrong += not close
    print("   %-12s #%s (painted #%s)%s" % (name, seen.hex(), painted[quarter].hex(),
                                          "" if close else "  <- not the pattern"))
sys.exit(1 if wrong else 0)
PYTHON
if ((status == 0)); then
    if [[ -z "${QUORVEL_DEMO_FRAMES:-}" ]]; then
        cp "$frames/latest.png" "${TMPDIR:-/tmp}/quorvel-demo-latest.png"
        echo "== the picture is kept as ${TMPDIR:-/tmp}/quorvel-demo-latest.png"
    fi
    echo "== the receiver showed sway's pattern, captured through screencopy"
else
    echo "== demo failed: the receiver's picture is not the pattern sway painted" >&2
fi
exit "$status"

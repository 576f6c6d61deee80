#!/usr/bin/env bash
# The camera calibration of `make demo-display`, on a private X server: one
# simulator process holds two iPads, Left and Right, whose displays truly
# stand side by side with Right 40 points lower, and an iPhone that
# photographs them. The headless host (X11 displays beside the 1280x800
# primary: on a private Xorg with the dummy driver each iPad's display is a
# free output the host gives a mode of its own; under Xvfb, or with
# QUORVEL_DEMO_X_SERVER=xvfb, an output-less RandR monitor) connects all
# three, then:
#   - `xrandr --listmonitors` shows the two monitors where the host first
#     put them, one after the other on the right;
#   - `calibrate start` measures, `calibrate apply` confirms with each
#     display and applies; `xrandr --listmonitors` then shows Right's
#     monitor at the world's offset from Left's, within 2 points;
#   - `mirror` makes Left show the primary (its monitor goes) and `extend`
#     gives it a monitor of its own again;
#   - the host stops and starts again, the iPads reconnect, and the
#     calibrated arrangement returns from the saved layouts.
# Throwaway folders, a private session bus, keyring and X server.
# Usage: demo-display-calibration.sh [build-folder]
# Exits 77 (1 under CI) when a tool it needs is missing or the X server does
# not start. Environment: QUORVEL_DEMO_WAIT_SECONDS (120), QUORVEL_DEMO_KEEP,
# QUORVEL_DEMO_X_SERVER (xorg, the default where it is installed, or xvfb).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
build=${1:-build/release}

if [[ "${QUORVEL_DEMO_INSIDE_SESSION:-}" != 1 ]]; then
    for tool in dbus-run-session gnome-keyring-daemon Xvfb xrandr python3; do
        if ! command -v "$tool" >/dev/null; then
            echo "demo-display: the calibration act needs $tool (scripts/install-deps.sh installs it)" >&2
            is_ci && exit 1
            exit 77
        fi
    done
    exec env QUORVEL_DEMO_INSIDE_SESSION=1 dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi

receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
host_binary="$build/app/headless/quorvel-host-headless"
for binary in "$receiver_binary" "$host_binary"; do
    if [[ ! -x "$binary" ]]; then
        echo "demo-display: $binary is not built" >&2
        exit 1
    fi
done
bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}
work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# Under Xorg the host finds the free outputs itself; under Xvfb it makes
# output-less monitors.
on_xorg=""
if [[ "${QUORVEL_DEMO_X_SERVER:-xorg}" != xvfb ]] && has_private_xorg; then
    on_xorg=1
    unset QUORVEL_DISPLAY_BACKEND
else
    export QUORVEL_DISPLAY_BACKEND=x11
fi
# No sound server is reached or started: the iPads lend their displays only.
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf" PULSE_SERVER="unix:$work/run/no-sound-server"
printf 'leak:libx265.so\nleak:libx264.so\n' >"$work/lsan-suppressions"
export LSAN_OPTIONS="suppressions=$work/lsan-suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
sim_pid=""
host_pid=""
x_server_pid=""
trap 'stop_process "$host_pid" TERM; stop_process "$sim_pid" TERM; stop_process "$x_server_pid" TERM
      if [[ -n ${QUORVEL_DEMO_KEEP:-} ]]; then echo "demo-display: kept $work" >&2; else rm -rf "$work"; fi' EXIT
fail() {
    echo "demo-display: $1" >&2
    local log
    for log in sim.out sim.err host.out host.err commands.err x.log xorg.log; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
        fi
    done
    exit 1
}
if ! start_private_keyring; then
    echo "demo-display: gnome-keyring-daemon did not start on the private session bus" >&2
    is_ci && exit 1
    exit 77
fi

if [[ -n "$on_xorg" ]]; then
    echo "== the calibration act: a private Xorg (dummy driver) with a 1280x800 primary"
    if ! start_private_xorg "$work"; then
        echo "demo-display: the private Xorg did not start; see $work/xorg.log" >&2
        is_ci && exit 1
        exit 77
    fi
    # The dummy driver scans out nothing and takes any timing; the screen
    # grows with the displays the host puts on its free outputs.
    xrandr --newmode quorvel1280x800 83.5 1280 1352 1480 1680 800 803 809 831 -hsync +vsync &&
        xrandr --addmode DUMMY0 quorvel1280x800 &&
        xrandr --output DUMMY0 --mode quorvel1280x800 --primary --fb 1280x800 ||
        fail "xrandr could not give DUMMY0 its 1280x800 mode"
    echo "   $(xrandr | grep ' connected'), $(xrandr | grep -c ' disconnected') free outputs"
else
    echo "== the calibration act: a private X server with a 1280x800 primary"
    # Xvfb's screen cannot grow: it starts wide and shows a 1280x800
    # primary, so the iPads' monitors fit beside it.
    if ! start_private_x_server 6784x1088x24 "$work/x.log"; then
        echo "demo-display: Xvfb did not start" >&2
        is_ci && exit 1
        exit 77
    fi
    xrandr --newmode quorvel1280x800 60 1280 1280 1280 1280 800 800 800 800 &&
        xrandr --addmode screen quorvel1280x800 &&
        xrandr --output screen --mode quorvel1280x800 --fb 1280x800 --primary ||
        fail "xrandr could not give the screen its primary monitor"
fi

# Every device listens on one port at an address of its own: the host dials
# every typed address at one port. The iPads' panels are 1280x960, 640x480
# points; Right truly stands against Left's right edge, 40 points lower.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
left_x=0 left_y=0 right_x=640 right_y=40
cat >"$work/world.json" <<JSON
{"receivers": [
 {"name": "Left", "address": "127.0.0.1", "port": $port, "panel": "1280x960", "role": "displayOnly",
  "calibration": {"displayOrigin": {"x": $left_x, "y": $left_y}}},
 {"name": "Right", "address": "127.0.0.2", "port": $port, "panel": "1280x960", "role": "displayOnly",
  "calibration": {"displayOrigin": {"x": $right_x, "y": $right_y}}},
 {"name": "Camera", "address": "127.0.0.3", "port": $port, "panel": "1170x2532",
  "role": "calibrationSensor"}]}
JSON
"$receiver_binary" --world "$work/world.json" --auto-approve --trust-dir "$work/trust" --refresh 24 \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for_line "$work/sim.out" "^\[Camera\] listening on port" "the devices to listen"
echo "   Left (0, 0) and Right ($right_x, $right_y) in points, the iPhone Camera; all on port $port"

mkdir -p "$XDG_CONFIG_HOME/quorvel"
cat >"$XDG_CONFIG_HOME/quorvel/defaults.json" <<'JSON'
{"version":1,"values":{"Quorvel.Host.NewDeviceSessionPreset.v1":{"string":"displayOnly"},
 "Quorvel.Host.MultiReceiverBetaEnabled.v1":{"bool":true}}}
JSON

started=0
start_host() {
    "$host_binary" --headless --typed-address-port "$port" >>"$work/host.out" 2>>"$work/host.err" &
    host_pid=$!
    local deadline=$((SECONDS + bound))
    until host_command receivers >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "the host's command socket did not answer"
        kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
        sleep 0.2
    done
    # The host says where it makes the displays; the software displays
    # instead of X11 ones end the act.
    if said=$(grep -m1 "^virtual displays: " "$work/host.err"); then
        [[ "$said" != *"소프트웨어 화면"* ]] ||
            fail "the host made no X11 displays: ${said#virtual displays: }"
        ((started++ > 0)) || echo "   host: ${said#virtual displays: }"
    fi
}

# Connects one device at its address, typing the code it shows when it asks
# for one (a device the host trusts asks for none). A code typed before the
# host took the pairing's first step is dropped, so it is typed again every
# few seconds until the device is in.
connect_device() {  # name, address, line that says it is in, its count before
    say_command connect "$2"
    local deadline=$((SECONDS + bound)) typed=0 code
    until (($(count_lines "$work/sim.out" "$3") > ${4:-0})); do
        if (($(count_lines "$work/sim.out" "^\[$1\] QUORVEL-PAIRING-CODE") > 0)) &&
            ((SECONDS >= typed)); then
            code=$(grep "^\[$1\] QUORVEL-PAIRING-CODE" "$work/sim.out" | tail -n 1 | awk '{print $NF}')
            echo "   (typing the code $1 shows)"
            echo "   \$ quorvel-host-headless code ******"
            echo "     -> $(host_command code "$code" || echo "(no reply)")"
            typed=$((SECONDS + 5))
        fi
        ((SECONDS < deadline)) || fail "timed out waiting for $1"
        sleep 0.2
    done
}

# The iPads' monitors as `xrandr --listmonitors` shows them, and the offset
# of Right's from Left's against the world's; false beyond 2 points, what
# the camera's corner noise (about 0.8 points a corner at these sizes)
# leaves of its one picture.
monitors() {
    xrandr --listmonitors | sed 's/^/   /'
}
offset_holds() {
    xrandr --listmonitors | python3 -c '
import re, sys
want = (int(sys.argv[1]), int(sys.argv[2]))
found = {}
for line in sys.stdin:
    m = re.match(r"\s*\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", line)
    if m and m[1].startswith("QUORVEL-"):
        found[m[1]] = (int(m[4]), int(m[5]), int(m[2]))
names = sorted(found, key=lambda n: found[n][0])
if len(names) != 2:
    print(f"   {len(names)} monitors of the iPads, not 2")
    sys.exit(1)
left, right = found[names[0]], found[names[1]]
dx, dy = right[0] - left[0], right[1] - left[1]
print(f"   Right stands at ({dx:+d}, {dy:+d}) from Left; the world has ({want[0]:+d}, {want[1]:+d})")
sys.exit(0 if abs(dx - want[0]) <= 2 and abs(dy - want[1]) <= 2 else 1)
' $((right_x - left_x)) $((right_y - left_y))
}
# A row that streams: "확장 화면 사용 중", then a quality line a second.
streaming() {  # name
    echo "^display: $1: \(확장 화면 사용 중\|.* · \)"
}
# Connects a display and waits until it streams. Under load the X11 capture
# may miss a monitor the host is moving at that instant (the host then ends
# the session with "화면 캡처 시작 실패"); the demo says so and connects the
# display once more, as its user would.
connect_display() {  # name, address
    local attempt streams ends
    for attempt in 1 2; do
        streams=$(count_lines "$work/host.out" "$(streaming "$1")")
        ends=$(count_lines "$work/sim.out" "^\[$1\] session ended")
        connect_device "$1" "$2" "^\[$1\] paired" "$(count_lines "$work/sim.out" "^\[$1\] paired")"
        local deadline=$((SECONDS + bound))
        until (($(count_lines "$work/host.out" "$(streaming "$1")") > streams)); do
            if (($(count_lines "$work/sim.out" "^\[$1\] session ended") > ends)); then
                echo "   $1's session ended: $(grep "^status: " "$work/host.out" | grep "실패" | tail -n 1)"
                ((attempt == 1)) || fail "$1 did not stream"
                continue 2
            fi
            ((SECONDS < deadline)) || fail "timed out waiting for $1 to stream"
            sleep 0.2
        done
        echo "   $1 streams"
        return 0
    done
}

echo
echo "== the host connects Left, Right and the Camera"
start_host
connect_display Left 127.0.0.1
connect_display Right 127.0.0.2
say_command new-devices calibrationSensor
connect_device Camera 127.0.0.3 "^\[Camera\] calibration sensor ready"
# The iPads come back as displays after the restart.
say_command new-devices displayOnly
ids=$(host_command receivers)
id_of() { grep -oE "connected: $1 [0-9A-Fa-f-]{36}" <<<"$ids" | awk '{print $3}'; }
left_id=$(id_of Left || true)
[[ -n $left_id ]] || fail "Left is not connected: $ids"
echo "   \$ xrandr --listmonitors"
monitors

echo
echo "== calibrate start: the Camera photographs both displays"
reply=""
for _ in $(seq 1 20); do
    reply=$(host_command calibrate start || true)
    [[ $reply == 오류* ]] || break
    sleep 0.5
done
echo "   \$ quorvel-host-headless calibrate start"
echo "     -> $reply"
wait_for_line "$work/host.out" "^status: 카메라 측정이 끝났습니다." "the proposal"
grep "^\[Camera\] calibration round" "$work/sim.out" | tail -n 1 | sed 's/^/   /'
echo "   host $(grep "^status: 카메라 측정이 끝났습니다." "$work/host.out" | tail -n 1)"

echo
echo "== calibrate apply: each display confirms, the arrangement is applied"
say_command calibrate apply
wait_for_line "$work/host.out" "^status: 카메라 측정 배치를 적용했습니다." "the calibrated arrangement"
echo "   host $(grep "^status: 카메라 측정 배치를 적용했습니다." "$work/host.out" | tail -n 1)"
echo "   \$ xrandr --listmonitors"
monitors
offset_holds || fail "Right's monitor does not stand where the world has it"

echo
echo "== mirror and extend Left"
say_command mirror "$left_id"
wait_for_line "$work/host.out" "^display: Left: 컴퓨터 주 화면 미러링 중" "Left to mirror"
monitors
extends=$(count_lines "$work/host.out" "^status: Left.* 독립 확장 화면으로 복원했습니다.")
# The switch waits until the mirror's own stream settled; the host says so.
for _ in $(seq 1 60); do
    reply=$(host_command extend "$left_id" || true)
    [[ $reply == 오류* || $reply == *"뒤 표시 방식을 변경하세요."* ]] || break
    sleep 0.5
done
echo "   \$ quorvel-host-headless extend $left_id"
echo "     -> $reply"
wait_for_line "$work/host.out" "^status: Left.* 독립 확장 화면으로 복원했습니다." "Left to extend" "$extends"
monitors

echo
echo "== the host stops and starts again; the iPads reconnect"
stop_process "$host_pid" TERM
host_pid=""
echo "   stopped; \$ xrandr --listmonitors"
monitors
start_host
connect_display Left 127.0.0.1
connect_display Right 127.0.0.2
echo "   \$ xrandr --listmonitors"
monitors
deadline=$((SECONDS + bound))
until offset_holds >/dev/null; do
    ((SECONDS < deadline)) || { offset_holds || true; fail "the calibrated arrangement did not return"; }
    sleep 0.2
done
offset_holds
echo "== the calibration act finished: measured, applied, mirrored and extended, restored after a restart"

#!/usr/bin/env bash
# The window road: the shipped host (quorvel-host, with its window) and one
# simulated receiver "Desk iPad" on 127.0.0.1, on a private session of their
# own: an X server (Xvfb) with a window manager (openbox), a D-Bus session
# with a throwaway unlocked keyring as the host's Secret Service and the
# accessibility bus of at-spi2-core, and a sound server (PulseAudio) whose
# default sink is a null sink. An AT-SPI client works the window as a screen
# reader would (tests/app/ui/atspi_window_road.py):
#   1. 기기 연결 → 127.0.0.1 → 인증 후 연결, the receiver's code into
#      "6자리 인증 번호", 확인, and "계속 자동 재연결" for the question after;
#   2. the card on 홈; "스피커만" in its mode switch: "사용 모드 전환 중…",
#      then the card as a speaker without a new code;
#   3. 사운드: the computer-sound switch on (the receiver starts playing), the
#      receiver's channel gain to 50 % (the receiver is told the level);
#   4. "안전하게 연결 종료…" and its confirmation end the connection (the
#      receiver is told the host ended it); "다시 허용" appears on 홈;
#   5. Desk iPad leaves, and a simulator process of one simulated room takes
#      its port: two iPads, Left and Right, and the sensor iPhone at the
#      listening position, where the room raises Left's mid band by 4 dB and
#      lowers Right's upper mid by 3 dB. Each is paired by its typed address
#      (127.0.0.2 to 4, the default mode set in the connection settings
#      first); on 보정·고급 the room is measured with "iPhone으로 룸 응답 측정"
#      and its proposals are approved from the window, Left's on its own row
#      and then "모든 제안 승인".
# Every step prints what it saw and takes a screenshot; without --road-only
# every workspace, the control center's pages, the readiness, removal-guide
# and QR sheets and the permission assistant are photographed too. The
# screenshots stay in the screenshot folder (default <build-folder>/demo-ui).
# A missing tool or a daemon that does not start fails under CI and skips
# (77) elsewhere, saying which.
# Usage: demo-ui.sh [--road-only] [build-folder] [screenshot-folder]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
client="$here/../tests/app/ui/atspi_window_road.py"

missing() {
    echo "demo-ui: $1" >&2
    is_ci && exit 1
    exit 77
}

if [[ ${1:-} != --in-session ]]; then
    road_only=""
    if [[ ${1:-} == --road-only ]]; then
        road_only=--road-only
        shift
    fi
    build=${1:-build/release}
    shots=${2:-$build/demo-ui}
    for tool in dbus-run-session gnome-keyring-daemon Xvfb openbox xprop import convert fc-match \
        pulseaudio pactl gdbus; do
        command -v "$tool" >/dev/null || missing "$tool is missing (scripts/install-deps.sh installs it)"
    done
    [[ -x /usr/bin/python3 ]] || missing "/usr/bin/python3 is missing"
    /usr/bin/python3 -c "import pyatspi" 2>/dev/null || missing "python3-pyatspi is not installed"
    [[ -x /usr/libexec/at-spi-bus-launcher ]] || missing "at-spi2-core is not installed"
    # The private bus daemon may not raise its descriptor limit in a
    # container; it says so on every start and needs no more.
    exec dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$build" "$shots" "$road_only" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi
build=$2
shots=$3
road_only=$4

receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
host_binary="$build/app/ui/quorvel-host"
for binary in "$receiver_binary" "$host_binary"; do
    [[ -x "$binary" ]] || { echo "demo-ui: $binary is not built" >&2; exit 1; }
done
bound=${QUORVEL_DEMO_WAIT_SECONDS:-60}
mkdir -p "$shots"
rm -f "$shots"/road-*.png

work=$(mktemp -d)
chmod 700 "$work"
helpers=()
host_pid=""
cleanup() {
    stop_process "$host_pid" TERM
    for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do stop_process "${helpers[i]}" TERM; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "demo-ui: $1" >&2
    for log in host.log receiver.out receiver.err room.out room.err; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
        fi
    done
    exit 1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p -m 700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Receiver displays stay off the private X server's screen.
export QUORVEL_DISPLAY_BACKEND=software
export PYTHONDONTWRITEBYTECODE=1

echo "== a private session: X server, window manager, keyring, accessibility bus, sound server"
start_private_x_server 1600x1000x24 "$work/xvfb.log" || missing "Xvfb did not start within 60 s"
helpers+=("$x_server_pid")
start_private_keyring || missing "gnome-keyring-daemon did not start on the private session bus"
start_private_accessibility_bus "$work/atspi.log" || missing "$session_problem"
helpers+=("$accessibility_bus_pid")
start_private_sound_server "$work/pulse" || missing "$session_problem"
helpers+=("$sound_server_pid")
start_window_manager "$work/openbox.log" || missing "openbox did not take the screen within 60 s"
helpers+=("$window_manager_pid")
# Discovery: a mode change reconnects the receiver where it is found.
avahi_started=1
start_private_avahi "$work/avahi" || avahi_started=0
helpers+=($avahi_pid $avahi_bus_pid)
((avahi_started)) || missing "$session_problem"
echo "   display $DISPLAY, sound server $PULSE_SERVER, Avahi on $DBUS_SYSTEM_BUS_ADDRESS"

# Port 0: the receiver takes a free port and says which; the host dials
# typed addresses at that port.
"$receiver_binary" --advertise --port 0 --auto-approve --name "Desk iPad" \
    --trust-dir "$work/receiver" >"$work/receiver.out" 2>"$work/receiver.err" &
receiver_pid=$!
helpers+=($receiver_pid)
wait_for_line "$work/receiver.out" "^listening on port" "the receiver to listen"
port=$(grep -m1 "^listening on port" "$work/receiver.out" | awk '{print $4}')
echo "   receiver Desk iPad on 127.0.0.1:$port"

"$host_binary" --typed-address-port "$port" >"$work/host.log" 2>&1 &
host_pid=$!

tour=--tour
[[ -n $road_only ]] && tour=""
status=0
/usr/bin/python3 "$client" --receiver-log "$work/receiver.out" --receiver-name "Desk iPad" \
    --screenshots "$shots" $tour || status=$?
((status == 77)) && exit 77
((status == 0)) || fail "the road stopped (status $status)"

echo "== Desk iPad leaves; the room's devices take its port on 127.0.0.2 to 4"
stop_process "$receiver_pid" TERM
/usr/bin/python3 - "$work" "$port" <<'PYTHON' || fail "cannot write the room's world"
import json, sys
work, port = sys.argv[1], int(sys.argv[2])
listening = {"x": -0.8, "y": 1.0}
def ipad(name, n, x, offset, drift, latency, seed):
    return {"name": name, "address": f"127.0.0.{n}", "port": port, "role": "audioOnly",
            "place": {"x": x, "y": 0},
            "acoustic": {"outputLatencyMilliseconds": latency, "hostClockOffsetMilliseconds": offset,
                         "hostClockDriftPPM": drift, "noiseDBFS": -70, "noiseSeed": seed},
            "roomMeasurement": {"device": "emittingSpeaker"}}
phone = {"name": "Listening iPhone", "address": "127.0.0.4", "port": port,
         "role": "calibrationSensor", "place": listening,
         "acoustic": {"inputLatencyMilliseconds": 5, "noiseDBFS": -70, "noiseSeed": 3,
                      "colouring": [{"speaker": "Left", "bandGainsDB": {"mid": 4}},
                                    {"speaker": "Right", "bandGainsDB": {"highMid": -3}}]},
         "roomMeasurement": {"device": "measuringPhone"}}
world = {"room": {"speedOfSoundMetersPerSecond": 343},
         "receivers": [ipad("Left", 2, -1.5, -30, -40, 12, 1), ipad("Right", 3, 1.5, 25, 30, 30, 2),
                       phone],
         "listener": {"place": listening}}
json.dump(world, open(f"{work}/world.json", "w"), indent=1)
PYTHON
"$receiver_binary" --world "$work/world.json" --auto-approve --trust-dir "$work/room" \
    >"$work/room.out" 2>"$work/room.err" &
helpers+=($!)
wait_for_line "$work/room.out" "^\[Listening iPhone\] listening on port" "the room's devices to listen"
echo "   Left on 127.0.0.2, Right on 127.0.0.3, the iPhone at the listening position on 127.0.0.4"
status=0
/usr/bin/python3 "$client" --room-log "$work/room.out" --screenshots "$shots" || status=$?
((status == 77)) && exit 77
((status == 0)) || fail "the room's road stopped (status $status)"

"$host_binary" --command quit >/dev/null || true
deadline=$((SECONDS + bound))
while kill -0 "$host_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the host did not quit"
    sleep 0.1
done
status=0
wait "$host_pid" || status=$?
host_pid=""
((status == 0)) || fail "the host quit with status $status"
echo "== the window road ran end to end; screenshots in $shots"

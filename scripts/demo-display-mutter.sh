#!/usr/bin/env bash
# `QUORVEL_DEMO_COMPOSITOR=mutter make demo-display`: the display demo in a
# private headless GNOME session (its own session bus, PipeWire with
# WirePlumber, and Mutter, headless and Wayland only, with a 1920x1080
# virtual monitor as the computer's main display). The host makes the
# receiver's display as a Mutter virtual monitor; once Mutter lists it the
# display fixture window goes fullscreen on its connector and paints the
# test pattern (a serial number and a frame counter in large cells); the host
# captures the monitor from its PipeWire stream and streams it, and the
# picture the receiver kept is read back: the serial number and frame counter
# it shows are printed beside the serial number painted.
# Usage: demo-display-mutter.sh [build-folder]
# Exits 77 (1 under CI) when a tool it needs is missing or a part of the
# session does not start. Environment: as demo-display.sh
# (QUORVEL_DEMO_SECONDS, ...).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
build=${1:-build/release}

if [[ "${QUORVEL_DEMO_GNOME_SESSION:-}" != 1 ]]; then
    for tool in dbus-run-session mutter pipewire wireplumber pw-cli busctl gnome-keyring-daemon \
        ffmpeg ffprobe python3; do
        command -v "$tool" >/dev/null ||
            skip_demo "the GNOME demo needs $tool (scripts/install-deps.sh installs it)"
    done
    fixture="$build/tools/display-fixture/quorvel-display-fixture"
    if [[ ! -x "$fixture" ]]; then
        echo "demo-display: $fixture is missing; build first (it needs Qt 6 Gui)" >&2
        exit 2
    fi
    exec env QUORVEL_DEMO_GNOME_SESSION=1 dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi
fixture="$build/tools/display-fixture/quorvel-display-fixture"

work=$(mktemp -d)
daemon_pids=()
watcher_pid=""
cleanup() {
    stop_process "$watcher_pid" TERM
    # Mutter first: its clients go with it.
    local i
    for ((i = ${#daemon_pids[@]} - 1; i >= 0; i--)); do
        stop_process "${daemon_pids[i]}" TERM
    done
    if [[ -n "${QUORVEL_DEMO_KEEP:-}" ]]; then
        echo "== the session's folder kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
run="$work/run"
mkdir -m 700 "$run" "$work/home"

# The daemons of the session see this session's folders only.
daemon() {  # log file, program and arguments
    local log=$1
    shift
    env -u WAYLAND_DISPLAY -u DISPLAY -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR \
        -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$run" HOME="$work/home" \
        XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
        "$@" >"$log" 2>&1 &
    daemon_pids+=($!)
}

# Waits up to `seconds` for a readiness command while the daemon runs.
wait_for_daemon() {  # what, log file, seconds, command...
    local what=$1 log=$2 deadline=$((SECONDS + $3)) pid=${daemon_pids[-1]}
    shift 3
    until "$@" >/dev/null 2>&1; do
        if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= deadline)); then
            sed 's/^/   /' "$log" >&2
            skip_demo "$what did not start"
        fi
        sleep 0.1
    done
}

pipewire_listens() { [[ -S "$run/pipewire-0" ]] && XDG_RUNTIME_DIR="$run" pw-cli info 0; }
wireplumber_joined() {
    XDG_RUNTIME_DIR="$run" pw-cli ls Client | grep -q 'application.name = "WirePlumber"'
}
mutter_state() {
    busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short call org.gnome.Mutter.DisplayConfig \
        /org/gnome/Mutter/DisplayConfig org.gnome.Mutter.DisplayConfig GetCurrentState
}
mutter_answers() {
    local name
    for name in ScreenCast RemoteDesktop DisplayConfig; do
        busctl --address="$DBUS_SESSION_BUS_ADDRESS" status "org.gnome.Mutter.$name" || return 1
    done
    mutter_state
}

echo "== starting a private headless GNOME session"
daemon "$work/pipewire.log" pipewire
wait_for_daemon pipewire "$work/pipewire.log" 60 pipewire_listens
# Nothing links without a session manager.
daemon "$work/wireplumber.log" wireplumber
wait_for_daemon wireplumber "$work/wireplumber.log" 60 wireplumber_joined
daemon "$work/mutter.log" mutter --headless --wayland --no-x11 --virtual-monitor 1920x1080
wait_for_daemon mutter "$work/mutter.log" 90 mutter_answers
wayland="$run/wayland-0"
[[ -S "$wayland" ]] || skip_demo "mutter made no Wayland socket in its runtime folder"
echo "== $(mutter --version | head -1) listens at $wayland, its PipeWire at $run/pipewire-0"

# The monitors Mutter lists with a current mode and in its layout, by
# connector; `ignored` is left out.
mutter_monitors() {  # ignored connector (or nothing)
    mutter_state | python3 -c '
import json, sys
monitors, logical = json.load(sys.stdin)["data"][1:3]
laid_out = {named[0] for entry in logical for named in entry[5]}
for (connector, *_), modes, _ in monitors:
    current = [m for m in modes if m[6].get("is-current", {}).get("data")]
    if connector != sys.argv[1] and connector in laid_out and current and current[0][1] > 1:
        print(connector)
' "${1:-}"
}
main_connector=$(mutter_monitors | head -1)
[[ -n "$main_connector" ]] || skip_demo "mutter lists no monitor of its own"
echo "== the computer's own monitor is Mutter's $main_connector"

# The fixture waits for the receiver's monitor (a connector Mutter lists
# beside the computer's own) and goes fullscreen on it; it ends with Mutter.
serial=$((0x51F7))
receiver_connector() { mutter_monitors "$main_connector" | head -1; }
watch_for_receiver_output "$fixture" "$wayland" "$work" "$serial" receiver_connector

frames=${QUORVEL_DEMO_FRAMES:-$work/frames}
mkdir -p "$frames"
status=0
# The host takes Mutter on this session's bus and its PipeWire daemon here;
# demo-display.sh keeps its own runtime folder for its socket and keyring.
env -u DISPLAY WAYLAND_DISPLAY="$wayland" PIPEWIRE_RUNTIME_DIR="$run" XDG_SESSION_TYPE=wayland \
    QUORVEL_DISPLAY_BACKEND=mutter QUORVEL_DEMO_FRAMES="$frames" QUORVEL_DEMO_COMPOSITOR= \
    QUORVEL_DEMO_WINDOW_LOG="$work/fixture.log" \
    QUORVEL_DEMO_INSIDE_SESSION=1 bash "$here/demo-display.sh" "$build" || status=$?
((status == 0)) || exit "$status"

judge_receiver_picture "$frames" "$serial" "Mutter's PipeWire stream"

#!/usr/bin/env bash
# The extended display on loopback: the headless host dials the simulated
# receiver at its typed address, the code the receiver shows is typed into
# the host, the receiver asks for a 1280x720 display, and the host creates its
# virtual display, streams it and shows the row go
# "연결 중" -> "첫 화면 확인 중" -> "확장 화면 사용 중" and a quality line a
# second. The receiver decodes, prints its own line a second and keeps the
# latest picture as latest.png (a picture a second); the one it held when the
# streaming time was over is kept as streamed.png, since the computer's
# windows leave the display while the host disconnects. After
# QUORVEL_DEMO_SECONDS (10) of streaming the host disconnects the receiver.
# By default the display is a free output of a private Xorg with the dummy
# driver: xrandr lists it as a monitor of its own output, xdotool puts the
# pointer into it and reads it back there, and once the receiver is gone
# xrandr lists the computer's monitor alone again.
# Where that Xorg is not installed, or QUORVEL_DISPLAY_BACKEND is set, the
# host's own choice runs (software: a software display showing the test
# pattern). Everything runs in a private D-Bus session with a throwaway
# keyring and configuration, so nothing of the user's own is read or changed.
# Usage: demo-display.sh [build-folder]
# Environment: QUORVEL_DEMO_PORT (the receiver's port; a free one by default),
# QUORVEL_DEMO_SECONDS (10),
# QUORVEL_DEMO_FRAMES (the folder of latest.png; a fresh one by default),
# QUORVEL_DEMO_WINDOW_LOG (a window's log: streaming counts its seconds once
# a line there starts with "ready "; the compositor demos set it),
# QUORVEL_DEMO_COMPOSITOR=sway or mutter (the same road under a private
# headless sway, through demo-display-sway.sh, or in a private headless GNOME
# session, through demo-display-mutter.sh; each reads back the pattern the
# display fixture window painted on the receiver's display).
set -euo pipefail
build=${1:-build/release}

case "${QUORVEL_DEMO_COMPOSITOR:-}" in
    "") ;;
    sway) exec bash "$(dirname "${BASH_SOURCE[0]}")/demo-display-sway.sh" "$build" ;;
    mutter) exec bash "$(dirname "${BASH_SOURCE[0]}")/demo-display-mutter.sh" "$build" ;;
    *)
        echo "demo-display: no demo for the compositor ${QUORVEL_DEMO_COMPOSITOR} (sway and mutter are)" >&2
        exit 2
        ;;
esac

if [[ "${QUORVEL_DEMO_INSIDE_SESSION:-}" != 1 ]]; then
    exec env QUORVEL_DEMO_INSIDE_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/demo-lib.sh"
receiver="$build/tools/receiver-sim/quorvel-receiver-sim"
host="$build/app/headless/quorvel-host-headless"
port=${QUORVEL_DEMO_PORT:-0}
seconds=${QUORVEL_DEMO_SECONDS:-10}
for program in "$receiver" "$host"; do
    if [[ ! -x "$program" ]]; then
        echo "demo-display: $program is missing; build first" >&2
        exit 2
    fi
done

work=$(mktemp -d)
frames=${QUORVEL_DEMO_FRAMES:-$work/frames}
mkdir -p "$frames" "$work/config" "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
pids=()
x_server_pid=""
cleanup() {
    for pid in "${pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    stop_process "$x_server_pid" TERM
    if [[ -n "${QUORVEL_DEMO_KEEP:-}" ]]; then
        echo "== logs kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# A throwaway home, configuration and keyring (unlocked by a demo-only
# password: an empty one makes gnome-keyring prompt, which fails headless).
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
eval "$(printf 'demo-password' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
# In a sanitizer build: libx264 and libx265 keep a few allocations of every
# encoder they opened for the life of the process, which is no leak of ours.
printf 'leak:libx265.so\nleak:libx264.so\n' >"$work/lsan-suppressions"
export LSAN_OPTIONS="suppressions=$work/lsan-suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A private Xorg whose free outputs take the displays, unless told otherwise;
# without one, the software display: the road runs without a desktop.
on_xorg=""
if [[ -z "${QUORVEL_DISPLAY_BACKEND:-}" ]] && has_private_xorg; then
    if start_private_xorg "$work"; then
        on_xorg=1
        unset WAYLAND_DISPLAY XDG_SESSION_TYPE
        echo "== a private Xorg (dummy driver) on $DISPLAY: $(xrandr | grep -c ' connected') monitor," \
            "$(xrandr | grep -c ' disconnected') free outputs"
        monitors_before=$(xrandr --listmonitors)
    else
        echo "demo-display: the private Xorg did not start; see $work/xorg.log" >&2
        is_ci && exit 1
    fi
fi
[[ -n "$on_xorg" ]] || export QUORVEL_DISPLAY_BACKEND=${QUORVEL_DISPLAY_BACKEND:-software}
# This host asks new receivers for the display alone.
mkdir -p "$XDG_CONFIG_HOME/quorvel"
cat >"$XDG_CONFIG_HOME/quorvel/defaults.json" <<'JSON'
{"version":1,"values":{"Quorvel.Host.NewDeviceSessionPreset.v1":{"string":"displayOnly"}}}
JSON

wait_for_line() {  # file, pattern, seconds
    local deadline=$((SECONDS + $3))
    until grep -q -- "$2" "$1" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            echo "demo-display: timed out waiting for: $2" >&2
            echo "-- $1:" >&2
            cat "$1" >&2 || true
            return 1
        fi
        sleep 0.1
    done
}

host_command() {  # verb and arguments, sent to the running host
    "$host" --command-socket "$work/runtime/host.sock" "$@"
}

echo "== starting the simulated receiver on 127.0.0.1 (a 1280x720 panel)"
"$receiver" --listen 127.0.0.1 --port "$port" --auto-approve --once \
    --native-size 1280x720 --refresh 60 --frames-dir "$frames" --trust-dir "$work/receiver" \
    >"$work/receiver.out" 2>&1 &
pids+=($!)
receiver_pid=$!
wait_for_line "$work/receiver.out" "listening on port" 20
port=$(grep -m1 "listening on port" "$work/receiver.out" | awk '{print $4}')
echo "== the receiver listens on port $port"

echo "== starting the headless host (${QUORVEL_DISPLAY_BACKEND:-its own choice of} displays)"
"$host" --headless --typed-address-port "$port" --command-socket "$work/runtime/host.sock" \
    >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
host_pid=$!
wait_for_line "$work/host.out" "^status: " 20
# A backend the host could not run (an X server whose screen cannot grow)
# makes no display of the kind asked for: say why now rather than wait. The
# X backend says which form its displays take.
if said=$(grep -m1 "^virtual displays: " "$work/host.err"); then
    if [[ "$said" == *"소프트웨어 화면을 대신 사용합니다"* ]]; then
        echo "demo-display: ${said#virtual displays: }" >&2
        exit 1
    fi
    echo "== host: ${said#virtual displays: }"
fi
until [[ -S "$work/runtime/host.sock" ]]; do sleep 0.1; done

echo "== host: connect 127.0.0.1"
host_command connect 127.0.0.1 >/dev/null
wait_for_line "$work/receiver.out" "QUORVEL-PAIRING-CODE" 30
code=$(grep -m1 "QUORVEL-PAIRING-CODE" "$work/receiver.out" | awk '{print $2}')
echo "== the receiver shows $(grep -m1 '^pairing code:' "$work/receiver.out" | cut -d: -f2-); host: code"
host_command code "$code" >/dev/null

# The host's own word that the first frame arrived: the row's "확장 화면 사용 중"
# may never be printed, as the first quality line can replace it within the
# same turn of the host's main loop.
wait_for_line "$work/host.out" "첫 화면과 입력 경로를 확인했습니다." 60
# Under a compositor the seconds count once the fixture window shows on the
# receiver's display (its log says "ready").
if [[ -n "${QUORVEL_DEMO_WINDOW_LOG:-}" ]]; then
    wait_for_line "$QUORVEL_DEMO_WINDOW_LOG" "^ready " 90
fi
status=0
if [[ -n "$on_xorg" ]]; then
    # What outside tools read of the receiver's display.
    echo "== xrandr --listmonitors:"
    xrandr --listmonitors | sed 's/^/   /'
    shown=$(xrandr --listmonitors | grep "QUORVEL-" | head -n 1 || true)
    output=$(awk '{print $NF}' <<<"$shown")
    if [[ -z "$shown" || "$output" != DUMMY* ]]; then
        echo "demo-display: the receiver's display is no monitor of its own output" >&2
        status=1
    else
        echo "== xrandr: $(xrandr | grep "^$output ")"
        geometry=$(awk '{print $3}' <<<"$shown")  # 640/74x360/42+1024+204
        width=${geometry%%/*}
        height=$(cut -dx -f2 <<<"$geometry")
        height=${height%%/*}
        left=$(cut -d+ -f2 <<<"$geometry")
        top=$(cut -d+ -f3 <<<"$geometry")
        x=$((left + width / 2)) y=$((top + height / 2))
        xdotool mousemove "$x" "$y"
        where=$(xdotool getmouselocation)
        echo "== xdotool mousemove $x $y; getmouselocation: $where"
        if [[ "$where" != "x:$x y:$y "* ]]; then
            echo "demo-display: the pointer did not stay on the receiver's display" >&2
            status=1
        fi
    fi
fi
echo "== streaming for $seconds s"
sleep "$seconds"
# The picture of the streaming itself: on the way out the host sends the
# display's windows home, and the receiver may still show the emptied display.
# latest.png is replaced whole, so a copy is never half written.
[[ -s "$frames/latest.png" ]] && cp "$frames/latest.png" "$frames/streamed.png"

id=$(host_command receivers | grep -o 'connected: .*' | grep -oE '[0-9A-Fa-f-]{36}' | head -1 || true)
if [[ -z "$id" ]]; then
    echo "demo-display: the receiver is no longer connected" >&2
    status=1
else
    echo "== host: disconnect $id"
    host_command disconnect "$id" >/dev/null
    wait_for_line "$work/receiver.out" "session ended" 20 || status=1
fi
wait "$receiver_pid" || true
if [[ -n "$on_xorg" ]]; then
    deadline=$((SECONDS + 20))
    until [[ "$(xrandr --listmonitors)" == "$monitors_before" ]] || ((SECONDS >= deadline)); do
        sleep 0.1
    done
    if [[ "$(xrandr --listmonitors)" == "$monitors_before" ]]; then
        echo "== released: xrandr --listmonitors lists the computer's monitor alone again"
    else
        echo "demo-display: the receiver's display outlived its release:" >&2
        xrandr --listmonitors >&2
        status=1
    fi
fi
kill -TERM "$host_pid" 2>/dev/null || true
wait "$host_pid" || status=1

echo "== host said:"
sed 's/^/   /' "$work/host.out"
echo "== receiver said:"
grep -v "QUORVEL-PAIRING-CODE" "$work/receiver.out" | sed 's/^/   /'
if [[ ! -s "$frames/latest.png" ]]; then
    echo "demo-display: the receiver kept no picture" >&2
    status=1
fi
if ((status == 0)); then
    if [[ -z "${QUORVEL_DEMO_FRAMES:-}" ]]; then
        kept=${TMPDIR:-/tmp}/quorvel-demo-latest.png
        cp "$frames/latest.png" "$kept"
    else
        kept=$frames/latest.png
    fi
    echo "== the latest picture the receiver showed: $kept"
    echo "== demo finished: paired, extended display streamed, disconnected cleanly"
else
    echo "== demo failed" >&2
    sed 's/^/   /' "$work/host.err" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Another X client holds the server (XGrabServer) while a receiver drives the
# computer: on a private Xorg with the dummy driver the headless host streams
# the displays of two simulated receivers, each a free output, and one of
# them types a digit a second into the fixture window all along. While a
# helper holds the server for 5 s the host's command socket answers each
# `receivers` within 1 s; the keys sent meanwhile are refused ("입력 이벤트를
# 만들지 못했습니다"), every key that reaches the window reaches it within a
# second of being sent (none waits for the grab to end), and nothing stays
# held once the server answers again. Then the helper holds the server for
# 30 s, and a SIGTERM one second in ends the host within its 10 s bound.
# Usage: x11_grab_road_test.sh BUILD-FOLDER
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/demo-lib.sh"
build=$(cd "$1" && pwd)
bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}

if [[ "${QUORVEL_DEMO_INSIDE_SESSION:-}" != 1 ]]; then
    for tool in dbus-run-session gnome-keyring-daemon python3 xdotool; do
        if ! command -v "$tool" >/dev/null; then
            echo "grab road: $tool is missing" >&2
            is_ci && exit 1
            exit 77
        fi
    done
    if ! has_private_xorg; then
        echo "grab road: Xorg with the dummy driver is missing" >&2
        is_ci && exit 1
        exit 77
    fi
    exec env QUORVEL_DEMO_INSIDE_SESSION=1 dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi

host_binary="$build/app/headless/quorvel-host-headless"
receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
fixture_binary="$build/tools/input-fixture/quorvel-input-fixture"
work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE QUORVEL_DISPLAY_BACKEND
pids=()
x_server_pid=""
cleanup() {
    local pid
    for pid in "${pids[@]}"; do stop_process "$pid" KILL; done
    stop_process "$x_server_pid" TERM
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "grab road: $1" >&2
    for log in host.out host.err receiver.out bystander.out; do
        [[ -s "$work/$log" ]] && { echo "--- $log" >&2; grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 30 >&2; }
    done
    exit 1
}
start_private_keyring || { echo "grab road: no keyring" >&2; is_ci && exit 1; exit 77; }
printf 'leak:libx265.so\nleak:libx264.so\n' >"$work/lsan-suppressions"
export LSAN_OPTIONS="suppressions=$work/lsan-suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
start_private_xorg "$work" || fail "the private Xorg did not start"

# Each line a program prints goes to its log and, with the time it came, to
# a second file: a key's way from the receiver to the window is timed so.
stamp() {  # log, timed log
    local line
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$1"
        printf '%s %s\n' "$EPOCHREALTIME" "$line" >>"$2"
    done
}
"$fixture_binary" --geometry 1024x768+0+0 \
    > >(stamp "$work/fixture.log" "$work/fixture.times") 2>/dev/null &
pids+=($!)
wait_for_line "$work/fixture.log" "^ready " "the fixture window"

mkdir -p "$XDG_CONFIG_HOME/quorvel"
cat >"$XDG_CONFIG_HOME/quorvel/defaults.json" <<'JSON'
{"version":1,"values":{"Quorvel.Host.NewDeviceSessionPreset.v1":{"string":"displayOnly"},
"Quorvel.Host.AccessoryInputEnabled":{"bool":true},"Quorvel.Host.TouchInputEnabled":{"bool":true}}}
JSON
# A key a second for a minute and a half, the digits in turn: the window
# tells by the key which second sent it.
: >"$work/input.script"
for ((i = 0; i < 90; ++i)); do echo "$i.0  type $((i % 10))" >>"$work/input.script"; done
"$receiver_binary" --listen 127.0.0.1 --port 0 --auto-approve --once --name "Grab iPad" \
    --native-size 1280x720 --refresh 60 --frames-dir "$work/frames" --trust-dir "$work/receiver" \
    --input-script "$work/input.script" > >(stamp "$work/receiver.out" "$work/receiver.times") 2>&1 &
pids+=($!)
wait_for_line "$work/receiver.out" "listening on port" "the receiver to listen"
port=$(grep -m1 "listening on port" "$work/receiver.out" | awk '{print $4}')
"$host_binary" --headless --typed-address-port "$port" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
pids+=($host_pid)
wait_for_line "$work/host.out" "^status: " "the host to start"
deadline=$((SECONDS + bound))
until host_command receivers >/dev/null; do
    ((SECONDS < deadline)) || fail "the command socket did not answer"
    sleep 0.2
done
host_command connect 127.0.0.1 >/dev/null
wait_for_line "$work/receiver.out" "QUORVEL-PAIRING-CODE" "the receiver's code"
host_command code "$(grep -m1 "QUORVEL-PAIRING-CODE" "$work/receiver.out" | awk '{print $2}')" >/dev/null
wait_for_line "$work/host.out" "첫 화면과 입력 경로를 확인했습니다." "the first frame"
wait_for_line "$work/receiver.out" "^input granted" "the receiver's grant"
wait_for_line "$work/fixture.log" "^key-press " "the first key in the fixture"
# A bystander streams its own display beside it: each display's capture
# runs on the I/O pool the receiver's keys are posted from.
"$receiver_binary" --listen 127.0.0.2 --port "$port" --auto-approve --once --name "Bystander iPad" \
    --native-size 1280x720 --refresh 60 --frames-dir "$work/bystander-frames" \
    --trust-dir "$work/bystander" >"$work/bystander.out" 2>&1 &
pids+=($!)
wait_for_line "$work/bystander.out" "listening on port" "the bystander to listen"
host_command connect 127.0.0.2 >/dev/null
wait_for_line "$work/bystander.out" "QUORVEL-PAIRING-CODE" "the bystander's code"
host_command code "$(grep -m1 "QUORVEL-PAIRING-CODE" "$work/bystander.out" | awk '{print $2}')" >/dev/null
wait_for_line "$work/host.out" "Bystander iPad의 첫 화면과 입력 경로를 확인했습니다." "the bystander's first frame"
(($(xrandr --listmonitors | grep -c "QUORVEL-.*DUMMY") == 2)) || fail "the displays are no free outputs"
# The bystander's display changed the layout: the receiver's stream has its
# capture bound again, and its input grant, revoked meanwhile, is given
# again once that is done. The grab comes after both, so the keys it holds
# back are the receiver's granted ones.
deadline=$((SECONDS + bound))
until grep -E "^input( granted|: granted|: asked| grant revoked)" "$work/receiver.out" |
    tail -n 1 | grep -qE "^input:? granted"; do
    ((SECONDS < deadline)) || fail "the receiver's grant did not come back after the bystander joined"
    sleep 0.1
done

# Holds the server for the seconds given; says "held" and the time once it
# has it, "released" and the time once it let go.
grab() {
    exec python3 - "$1" <<'PYTHON'
import ctypes, ctypes.util, sys, time
x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
display = x.XOpenDisplay(None)
if not display:
    raise SystemExit("no X display")
x.XGrabServer.argtypes = [ctypes.c_void_p]
x.XUngrabServer.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XGrabServer(display)
x.XSync(display, 0)
print("held", time.time(), flush=True)
time.sleep(float(sys.argv[1]))
x.XUngrabServer(display)
x.XSync(display, 0)
print("released", time.time(), flush=True)
PYTHON
}

echo "== another client holds the server for 5 s"
failed_before=$(count_lines "$work/host.out" "입력 전달 실패: 입력 이벤트를 만들지 못했습니다.")
grab 5 >"$work/grab.out" &
grabber=$!
wait_for_line "$work/grab.out" "^held" "the grab"
slowest=0
answers=0
while kill -0 "$grabber" 2>/dev/null; do
    began=$(date +%s%N)
    host_command receivers >/dev/null || fail "the command socket did not answer during the grab"
    took=$((($(date +%s%N) - began) / 1000000))
    ((took > slowest)) && slowest=$took
    answers=$((answers + 1))
    sleep 0.3
done
wait "$grabber"
echo "   the command socket answered $answers times during the grab, the slowest in $slowest ms"
((slowest < 1000)) || fail "an answer took $slowest ms while the server was held"
# Two more keys after the grab: each must come as promptly as before it.
sleep 2.5
failed_after=$(count_lines "$work/host.out" "입력 전달 실패: 입력 이벤트를 만들지 못했습니다.")
((failed_after > failed_before)) || fail "no key was refused while the server was held"
python3 - "$work/grab.out" "$work/receiver.times" "$work/fixture.times" <<'PYTHON' ||
import re, sys
grab, sent, pressed = sys.argv[1:4]
times = dict(line.split()[:2] for line in open(grab))
held, released = float(times["held"]), float(times["released"])
sends = []  # (time, digit)
for line in open(sent):
    found = re.match(r"(\S+) input script line \d+: type (\d)$", line.strip())
    if found:
        sends.append((float(found.group(1)), int(found.group(2))))
SKEW = 0.5  # of two logs' stamps; keys of one digit are ten seconds apart
late = []
arrived = during = after = 0
for line in open(pressed):
    found = re.match(r"(\S+) key-press keycode=(\d+)", line)
    if not found or float(found.group(1)) < held - 2:
        continue
    at, digit = float(found.group(1)), (int(found.group(2)) - 9) % 10
    # Each line is stamped as its reader takes it: a key posted at once can
    # be stamped in the window before its send is stamped in the receiver's log.
    before = [t for t, d in sends if d == digit and t <= at + SKEW]
    if not before:
        continue
    arrived += 1
    waited = max(at - max(before), 0.0)
    if held <= max(before) <= released:
        during += 1
    if max(before) > released:
        after += 1
    if waited > 1.0:
        late.append("a key sent %.1f s into the grab reached the window %.1f s later"
                    % (max(before) - held, waited))
sent_during = sum(1 for t, d in sends if held <= t <= released)
if not after:
    late.append("no key sent after the grab reached the window")
print("   keys sent during the grab: %d, of them posted: %d; keys in the window from 2 s "
      "before the grab on: %d (%d sent after it), none more than a second after it was sent"
      % (sent_during, during, arrived, after) if not late else "\n".join(late))
sys.exit(1 if late or sent_during == 0 else 0)
PYTHON
    fail "a key sent while the server was held reached the window late"
keys_down() {
    python3 - <<'PYTHON'
import ctypes, ctypes.util
x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
display = x.XOpenDisplay(None)
keys = (ctypes.c_char * 32)()
x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XQueryKeymap(display, keys)
print(sum(bin(b).count("1") for b in bytes(keys)))
PYTHON
}
deadline=$((SECONDS + 5))
until [[ "$(keys_down)" == 0 ]]; do
    ((SECONDS < deadline)) || fail "a key stayed held after the grab"
    sleep 0.1
done
echo "   nothing held once the server answers again"

echo "== a 30 s grab, and SIGTERM one second in"
grab 30 >"$work/grab2.out" &
grabber=$!
wait_for_line "$work/grab2.out" "^held" "the second grab"
sleep 1
began=$SECONDS
kill -TERM "$host_pid"
while kill -0 "$host_pid" 2>/dev/null; do
    ((SECONDS - began <= 12)) || fail "the host did not stop within its bound while the server was held"
    sleep 0.1
done
echo "   the host stopped $((SECONDS - began)) s after SIGTERM"
kill "$grabber" 2>/dev/null || true
wait "$grabber" 2>/dev/null || true
echo "== the grab road finished"

#!/usr/bin/env bash
# The receiver connection road with the headless host and the simulated
# receiver, in throwaway folders, on a private session bus with a throwaway
# unlocked keyring as the host's Secret Service:
#   1. the host dials the typed address 127.0.0.1 and is given the code the
#      receiver shows: the receiver is paired and admitted;
#   2. the host disconnects it, then connects it over the receiver's simulated
#      USB cable: resumed from the trust kept in the keyring, without a code,
#      and the cable is bound to the receiver;
#   3. the receiver stops without a word (as a crashed or unplugged device
#      would) and starts again: the host reconnects by itself.
# Then the display demo, the input demo, the sound demo with two speakers, the
# room demo and the window road. Usage: demo.sh [--road-only] [build-folder]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
road_only=0
if [[ ${1:-} == --road-only ]]; then
    road_only=1
    shift
fi
build=${1:-build/release}

if [[ ${1:-} != --in-session ]]; then
    for tool in dbus-run-session gnome-keyring-daemon; do
        if ! command -v "$tool" >/dev/null; then
            echo "demo: $tool is missing (scripts/install-deps.sh installs it)" >&2
            # Under CI every tool is installed: a missing one is a failure.
            is_ci && exit 1
            exit 77
        fi
    done
    status=0
    # The private bus daemon may not raise its descriptor limit in a
    # container; it says so on every start and needs no more.
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$build" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2) || status=$?
    if ((status != 0)) || ((road_only)); then exit "$status"; fi
    if [[ -f "$here/demo-display.sh" ]]; then
        echo
        bash "$here/demo-display.sh" "$build"
    fi
    echo
    bash "$here/demo-input.sh" "$build" || (($? == 77))
    echo
    bash "$here/demo-sound.sh" "$build"
    echo
    bash "$here/demo-room.sh" "$build"
    echo
    bash "$here/demo-ui.sh" "$build" || (($? == 77))
    exit 0
fi
build=$2

receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
host_binary="$build/app/headless/quorvel-host-headless"
for binary in "$receiver_binary" "$host_binary"; do
    if [[ ! -x "$binary" ]]; then
        echo "demo: $binary is not built" >&2
        exit 1
    fi
done
# Generous: first pairings derive keys on both sides, which takes seconds
# under the sanitizers on a loaded machine.
bound=${QUORVEL_DEMO_WAIT_SECONDS:-90}

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
# The host's own screen stays out of it: software displays, no X server.
unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
export QUORVEL_DISPLAY_BACKEND=software

receiver_pid=""
host_pid=""
cleanup() {
    stop_process "$host_pid" TERM
    stop_process "$receiver_pid" TERM
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "demo: $1" >&2
    for log in host.out host.err receiver.out receiver.err; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
        fi
    done
    exit 1
}

if ! start_private_keyring; then
    echo "demo: gnome-keyring-daemon did not start on the private session bus" >&2
    # Under CI it must start; elsewhere the road is skipped.
    is_ci && exit 1
    exit 77
fi

# Polls the receivers verb until its reply matches (or, with !, does not).
wait_for_receivers() {  # pattern, what, [!]
    local deadline=$((SECONDS + bound)) rows
    while true; do
        rows=$(host_command receivers || true)
        if [[ ${3:-} == "!" ]]; then
            [[ -n "$rows" && ! "$rows" =~ $1 ]] && break
        else
            [[ "$rows" =~ $1 ]] && break
        fi
        ((SECONDS < deadline)) || fail "timed out waiting for $2 (receivers: $rows)"
        sleep 0.2
    done
    echo "     receivers: $rows"
}

host_lines_shown=0
show_host_status() {
    local total
    total=$(wc -l <"$work/host.out")
    if ((total > host_lines_shown)); then
        sed -n "$((host_lines_shown + 1)),${total}p" "$work/host.out" | sed 's/^status: /   host status: /'
        host_lines_shown=$total
    fi
}

receiver_lines_shown=0
show_receiver() {
    local total
    total=$(wc -l <"$work/receiver.out")
    if ((total > receiver_lines_shown)); then
        sed -n "$((receiver_lines_shown + 1)),${total}p" "$work/receiver.out" |
            grep -v "QUORVEL-PAIRING-CODE" | sed 's/^/   receiver: /' || true
        receiver_lines_shown=$total
    fi
}

start_receiver() {
    # Port 0: the cable tunnels to whatever port it got, and the typed address
    # is dialled at the port the host is told below.
    "$receiver_binary" --port 0 --auto-approve --name "Demo iPad" --trust-dir "$work/receiver" \
        --usbmux-socket "$work/usbmuxd.sock" >>"$work/receiver.out" 2>>"$work/receiver.err" &
    receiver_pid=$!
}

echo "== starting the simulated receiver with its simulated USB cable"
start_receiver
wait_for_line "$work/receiver.out" "^listening on port" "the receiver to listen"
port=$(grep -m1 "^listening on port" "$work/receiver.out" | awk '{print $4}')
show_receiver

echo "== starting the headless host (typed addresses are dialled at port $port)"
"$host_binary" --headless --typed-address-port "$port" --usbmux-socket "$work/usbmuxd.sock" \
    >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
wait_for_line "$work/host.out" "^status: " "the host to start"
deadline=$((SECONDS + bound))
until host_command receivers >/dev/null; do
    ((SECONDS < deadline)) || fail "the host's command socket did not answer"
    sleep 0.2
done
show_host_status

echo
echo "== 1. a typed address and the receiver's code"
say_command connect 127.0.0.1
wait_for_line "$work/receiver.out" "QUORVEL-PAIRING-CODE" "the receiver's code"
code=$(grep -m1 "QUORVEL-PAIRING-CODE" "$work/receiver.out" | awk '{print $2}')
show_receiver
echo "   (typing the code the receiver shows)"
echo "   \$ quorvel-host-headless code ******"
echo "     -> $(host_command code "$code" || echo "(no reply)")"
wait_for_receivers "connected: " "the receiver's admission"
receiver_id=$(host_command receivers | grep -o "connected: [^|]*" | head -n1 | awk '{print $NF}')
[[ -n "$receiver_id" ]] || fail "no connected receiver listed"
wait_for_line "$work/receiver.out" "received beginDeviceSession" "the device session to begin"
show_receiver
show_host_status
echo "== 1. paired with the code and admitted as $receiver_id; its device session began"

echo
echo "== 2. disconnect, then the simulated USB cable"
codes_before=$(count_lines "$work/receiver.out" "QUORVEL-PAIRING-CODE")
say_command disconnect "$receiver_id"
wait_for_receivers "connected: " "the receiver's session to end" "!"
wait_for_receivers "usb 1: " "the cable's device"
say_command usb 1
wait_for_receivers "connected: [^|]*$receiver_id" "the receiver's admission over the cable"
show_receiver
show_host_status
(($(count_lines "$work/receiver.out" "QUORVEL-PAIRING-CODE") == codes_before)) ||
    fail "the receiver showed a code again"
grep -q "resuming trusted pairing" "$work/receiver.out" || fail "the receiver did not resume"
bindings=$(python3 - "$XDG_CONFIG_HOME/quorvel/defaults.json" <<'PYTHON' || true
import json, sys
values = json.load(open(sys.argv[1]))["values"]
stored = values.get("Quorvel.Host.TrustedUSBBindings.v1", {}).get("dictionary", {})
print(" ".join(f"{name} -> {value.get('string')}" for name, value in stored.items()))
PYTHON
)
receiver_lower=$(tr '[:upper:]' '[:lower:]' <<<"$receiver_id")
[[ "$bindings" == *"$receiver_lower"* ]] || fail "the cable is not bound to the receiver ($bindings)"
echo "   stored cable binding: $bindings"
echo "== 2. resumed over the cable from the keyring's trust, no code; the cable is bound"

echo
echo "== 3. the receiver stops without a word and starts again"
receivers_before=$(count_lines "$work/receiver.out" "resuming trusted pairing")
sessions_before=$(count_lines "$work/receiver.out" "received beginDeviceSession")
stop_process "$receiver_pid" KILL
receiver_pid=""
echo "   (receiver killed)"
# The loss ("제어 연결 종료: …") is followed at once by the reconnect's
# back-off, whose text may be the one printed.
wait_for_line "$work/host.out" "제어 연결 종료: \|예기치 않게 끊겨" "the host to notice the loss"
show_host_status
sleep 1
echo "   (receiver started again)"
start_receiver
wait_for_line "$work/receiver.out" "resuming trusted pairing" "the host's reconnection" \
    "$receivers_before"
wait_for_line "$work/receiver.out" "received beginDeviceSession" "the device session to begin" \
    "$sessions_before"
wait_for_receivers "connected: [^|]*$receiver_id" "the reconnected receiver's admission"
show_receiver
show_host_status
(($(count_lines "$work/receiver.out" "QUORVEL-PAIRING-CODE") == codes_before)) ||
    fail "the receiver showed a code again"
echo "== 3. the host reconnected by itself, without a code"

echo
say_command disconnect "$receiver_id"
stop_process "$host_pid" TERM must || fail "the host did not stop on SIGTERM"
host_pid=""
show_host_status
echo "== the connection road demo finished"

#!/usr/bin/env bash
# The shipped host's window driven from outside, as a screen reader or an
# automation client would: the host with its real model runs on a private X
# server (Xvfb) with a window manager, inside a private D-Bus session with a
# throwaway unlocked keyring as its Secret Service and the accessibility bus
# of at-spi2-core on that session; the simulated receiver listens on a port
# of its own. An AT-SPI client (python3-pyatspi) selects "기기 연결", types
# "127.0.0.1" into the direct address field and presses "인증 후 연결"; the
# receiver then prints its code (the pairing reached it). The client opens
# "권한 및 상태", presses "신뢰 기기 기록 초기화", finds "모두 삭제" and closes
# the confirmation with "취소". It opens the permission assistant, closes it
# with "나중에", opens it again and presses the step's button beside
# "나중에", which finishes ("완료" closes it with the completion in the status
# line) or acts and keeps it up. Without the accessibility bus or its client
# the test fails under CI and skips (77) elsewhere, saying why.
# Usage: window_over_atspi.sh <quorvel-host> <quorvel-receiver-sim> <output folder>
set -euo pipefail

gui=$1
receiver=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/demo-lib.sh"

missing() {
    echo "window_over_atspi: $1" >&2
    if [[ -n "${CI:-}" ]]; then exit 1; fi
    exit 77
}

[[ -x /usr/bin/python3 ]] || missing "no /usr/bin/python3"
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || missing "python3-pyatspi is not installed"
[[ -x /usr/libexec/at-spi-bus-launcher ]] || missing "at-spi2-core is not installed"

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
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
start_private_keyring || true

start_private_accessibility_bus "$work/atspi.log" || missing "$session_problem"
helpers+=("$accessibility_bus_pid")

openbox --sm-disable >"$work/openbox.log" 2>&1 &
helpers+=($!)
for _ in $(seq 1 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && break
    sleep 0.1
done

# Port 0: the receiver takes a free port and says which.
"$receiver" --port 0 --auto-approve --name "Desk iPad" --trust-dir "$work/receiver" \
    >"$work/receiver.out" 2>"$work/receiver.err" &
helpers+=($!)
port=""
for _ in $(seq 1 600); do
    port=$(grep -m1 "^listening on port" "$work/receiver.out" 2>/dev/null | awk '{print $4}' || true)
    [[ -n "$port" ]] && break
    sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/receiver.err" >&2; echo "the receiver did not listen" >&2; exit 1; }

"$gui" --typed-address-port "$port" >"$work/gui.log" 2>&1 &
gui_pid=$!
helpers+=("$gui_pid")

status=0
/usr/bin/python3 "$here/atspi_window_client.py" --receiver-log "$work/receiver.out" \
    --screenshots "$out" || status=$?
if ((status != 0)); then
    echo "--- host" >&2; cat "$work/gui.log" >&2
    echo "--- receiver" >&2; grep -v "QUORVEL-PAIRING-CODE" "$work/receiver.out" >&2 || true
    exit "$status"
fi

"$gui" --command quit >/dev/null || true
for _ in $(seq 1 600); do
    kill -0 "$gui_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$gui_pid" 2>/dev/null; then
    echo "the host did not quit" >&2
    exit 1
fi
echo "window driven over AT-SPI: the typed address reached the receiver, the trust reset asked first, the permission assistant answered both its buttons"

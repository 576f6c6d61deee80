#!/usr/bin/env bash
# Pairs the host command-line tool with the simulated receiver on loopback:
# starts the receiver, reads the code it shows, types it into the host, which
# exchanges sealed pings, then synchronizes the receiver's program-audio clock
# and sends it a 3 s tone, which the receiver records as a WAV, and
# disconnects. Usage: demo-cli-sound.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
receiver="$build/tools/receiver-sim/quorvel-receiver-sim"
host="$build/tools/host-cli/quorvel-host-cli"
port=${QUORVEL_DEMO_PORT:-51349}
wav=${QUORVEL_DEMO_WAV:-${TMPDIR:-/tmp}/quorvel-demo-played.wav}

work=$(mktemp -d)
receiver_pid=""
cleanup() {
    if [[ -n "$receiver_pid" ]] && kill -0 "$receiver_pid" 2>/dev/null; then
        kill "$receiver_pid" 2>/dev/null || true
        wait "$receiver_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

wait_for_line() {  # file, pattern, seconds
    local deadline=$((SECONDS + $3))
    until grep -q "$2" "$1" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            echo "demo: timed out waiting for: $2" >&2
            cat "$1" >&2 || true
            return 1
        fi
        sleep 0.1
    done
}

echo "== starting the simulated receiver on 127.0.0.1:$port"
"$receiver" --listen 127.0.0.1 --port "$port" --auto-approve --once \
    --program-audio --clock-offset-ms 7 --clock-drift-ppm 40 --wav "$wav" \
    >"$work/receiver.out" 2>"$work/receiver.log" &
receiver_pid=$!
wait_for_line "$work/receiver.out" "listening on port" 10

mkfifo "$work/code"
echo "== connecting the host"
"$host" --address 127.0.0.1 --port "$port" --pings 3 --tone 3 <"$work/code" &
host_pid=$!
exec 3>"$work/code"

wait_for_line "$work/receiver.out" "QUORVEL-PAIRING-CODE" 20
code=$(grep -m1 "QUORVEL-PAIRING-CODE" "$work/receiver.out" | awk '{print $2}')
echo "== the receiver shows $(grep -m1 '^pairing code:' "$work/receiver.out" | cut -d: -f2-); typing it on the host"
echo "$code" >&3
exec 3>&-

status=0
wait "$host_pid" || status=$?
wait "$receiver_pid" || true
receiver_pid=""
echo "== receiver said:"
grep -v "QUORVEL-PAIRING-CODE" "$work/receiver.out" | sed 's/^/   /'
sed 's/^/   /' "$work/receiver.log"
if ((status == 0)); then
    echo "== the receiver played the tone into $wav (one line per block in $wav.blocks)"
    grep -m1 "clock error" "$work/receiver.out" | sed 's/.*clock error/== clock error at the end:/; s/;.*//' || true
    echo "== demo finished: paired, sealed pings exchanged, tone played in sync, disconnected cleanly"
else
    echo "== demo failed" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Two-way chirp ranging in the simulated room: one simulator process holds
# two receivers, Left and Right, 2.5 m apart (each with its own latencies,
# clock errors, noise and reflections, from a world file), and
# quorvel-host-cli --range pairs with both by the codes they show, has them
# exchange chirps and prints every step, the distance it measured and the
# room's own. Fails unless the two agree within 2 cm. Its second act ranges
# four speakers and a listening device of a built-in room pairwise and prints
# the distance matrix, the order, both mirror layouts and the listener's
# position beside the truth; it fails unless the layout lies within 3 cm RMS
# and the listener within 5 cm.
# Usage: demo-room.sh [build-folder]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"
build=${1:-build/release}
receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
host_binary="$build/tools/host-cli/quorvel-host-cli"
for binary in "$receiver_binary" "$host_binary"; do
    if [[ ! -x "$binary" ]]; then
        echo "demo-room: $binary is not built" >&2
        exit 1
    fi
done
# Generous: pairing by code stretches the code on both sides, which takes
# seconds under the sanitizers on a loaded machine.
bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}

work=$(mktemp -d)
chmod 700 "$work"
sim_pid=""
host_pid=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    stop_process "$host_pid" TERM
    stop_process "$sim_pid" TERM
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "demo-room: $1" >&2
    for log in sim.out sim.err host.out host.err geometry.err; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
        fi
    done
    exit 1
}

cat >"$work/world.json" <<'WORLD'
{
  "room": { "speedOfSoundMetersPerSecond": 343 },
  "receivers": [
    { "name": "Left", "role": "audioOnly", "place": { "x": 0, "y": 0 },
      "acoustic": { "speakerToMicrophoneMeters": 0.12, "inputLatencyMilliseconds": 8,
                    "outputLatencyMilliseconds": 12, "sampleClockPPM": 35,
                    "hostClockOffsetMilliseconds": 7, "hostClockDriftPPM": 20,
                    "noiseDBFS": -70, "noiseSeed": 1,
                    "reflections": [ { "delayMilliseconds": 6.5, "gain": 0.3 },
                                     { "delayMilliseconds": 21, "gain": 0.15 } ] } },
    { "name": "Right", "role": "audioOnly", "place": { "x": 2.5, "y": 0 },
      "acoustic": { "speakerToMicrophoneMeters": 0.08, "inputLatencyMilliseconds": 15,
                    "outputLatencyMilliseconds": 30, "sampleClockPPM": -20,
                    "hostClockOffsetMilliseconds": -3, "hostClockDriftPPM": -15,
                    "noiseDBFS": -70, "noiseSeed": 2,
                    "reflections": [ { "delayMilliseconds": 9, "gain": 0.25 } ] } }
  ]
}
WORLD

echo "== the simulated room: Left at (0, 0), Right at (2.5, 0) m"
"$receiver_binary" --world "$work/world.json" --auto-approve --program-audio \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for_line "$work/sim.out" "^\[Right\] listening on port" "the receivers to listen"
left_port=$(grep -m1 "^\[Left\] listening on port" "$work/sim.out" | awk '{print $NF}')
right_port=$(grep -m1 "^\[Right\] listening on port" "$work/sim.out" | awk '{print $NF}')
echo "   Left on 127.0.0.1:$left_port, Right on 127.0.0.1:$right_port"

echo "== quorvel-host-cli --range, typing the code each receiver shows"
mkfifo "$work/codes"
"$host_binary" --range --receiver "127.0.0.1:$left_port" --receiver "127.0.0.1:$right_port" \
    <"$work/codes" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
exec 3>"$work/codes"
for name in Left Right; do
    wait_for_line "$work/sim.out" "^\[$name\] QUORVEL-PAIRING-CODE" "$name's code"
    code=$(grep -m1 "^\[$name\] QUORVEL-PAIRING-CODE" "$work/sim.out" | awk '{print $NF}')
    echo "   (typing the code $name shows)"
    echo "$code" >&3
    # The tool prints it after its prompt, on the prompt's line.
    wait_for_line "$work/host.out" "paired with $name" "$name to pair"
done
wait_for_line "$work/host.out" "^range result: " "the measurement"
exec 3>&-
wait "$host_pid" || true
host_pid=""

echo "   host:"
grep -v "QUORVEL-PAIRING-CODE\|인증 번호" "$work/host.out" | sed 's/^/     /'
echo "   receivers:"
grep "ranging: " "$work/sim.out" | sed 's/^/     /'

measured=$(sed -n 's/^range result: distance \([0-9.]*\) m.*/\1/p' "$work/host.out")
[[ -n "$measured" ]] || fail "no distance was measured"
python3 - "$measured" <<'PYTHON' || fail "the measured distance is not the room's"
import sys
measured, truth = float(sys.argv[1]), 2.5
error = (measured - truth) * 100
print(f"== measured {measured:.4f} m, the room's {truth:.4f} m: {error:+.2f} cm")
sys.exit(0 if abs(error) <= 2 else 1)
PYTHON
echo "== second act: four speakers and a listening device, ranged pairwise in the"
echo "   simulator on virtual time, and the geometry solved from their distances"
"$receiver_binary" --room-geometry >"$work/geometry.out" 2>"$work/geometry.err" ||
    { cat "$work/geometry.out"; fail "the geometry does not agree with the room"; }
cat "$work/geometry.out"
echo "== the room demo finished"

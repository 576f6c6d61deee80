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
# and the listener within 5 cm. Its third act (its own section below) runs
# the headless host with three simulated iPads on a line and checks the
# host's common clocks, left/right test, synchronized pulse and distance
# against the room's truth; its fourth act measures how the room colours two
# iPads at the listening position and keeps the corrections the user approves.
# Usage: demo-room.sh [--host-act | --room-act | --without-host-act] [build-folder]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"

# ==== The third act: the headless host and three iPads on a line ==========
# On a private session bus with a throwaway keyring, configuration and
# runtime folder (no sound server: the acoustic flows need none), one
# simulator process holds three iPads with displays, Left, Middle and Right,
# 1.5 m apart on a line in its room, their clocks 40 ms and 50 ppm off the
# computer's either way. The host dials each at its own loopback address and
# takes the code it shows; then:
#   - `clocks`: each offset within 0.5 ms of what the room says the device's
#     clock truly was at the estimate's instant (the simulator prints it with
#     every calibration);
#   - `lr start`: Left's recording holds 440 Hz on its left channel, Right's
#     660 Hz on its right channel 620 ms later on the computer's clock (give
#     or take how far apart the two starts arrived), and Middle stays silent;
#   - `nudge` moves Right's display by hand; `lr left` with the true left
#     keeps that place and says so; `lr displays` then moves both;
#   - `pulse start`: the render-start spread the host prints within 0.05 ms
#     of the spread the iPads' own calibrations give their starts, and
#     within the clocks' 0.5 ms of the spread of the tones' true starts;
#   - `range start`: the distance it prints within 3 cm of the room's 3 m.
# Exits 77 (1 under CI) when a tool it needs is missing.

host_act_tools=(dbus-run-session gnome-keyring-daemon python3)

# Runs the act in a private session; 77: a tool is missing.
run_host_act() {  # build folder
    local tool
    for tool in "${host_act_tools[@]}"; do
        if ! command -v "$tool" >/dev/null; then
            echo "demo-room: the third act needs $tool (scripts/install-deps.sh installs it)" >&2
            is_ci && return 1
            return 77
        fi
    done
    # The private bus daemon may not raise its descriptor limit in a
    # container; it says so on every start and needs no more.
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --host-act-in-session "$1" \
        2> >(exec grep --line-buffered -v "Failed to set fd limit" >&2)
}

host_act_in_session() {  # build folder
    local build=$1
    receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
    host_binary="$build/app/headless/quorvel-host-headless"
    local binary
    for binary in "$receiver_binary" "$host_binary"; do
        if [[ ! -x "$binary" ]]; then
            echo "demo-room: $binary is not built" >&2
            exit 1
        fi
    done
    bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}
    work=$(mktemp -d)
    chmod 700 "$work"
    export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
    mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
    unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
    export QUORVEL_DISPLAY_BACKEND=software
    # No sound server is reached or started: nothing of the user's own plays.
    printf 'autospawn = no\n' >"$work/client.conf"
    export PULSE_CLIENTCONFIG="$work/client.conf" PULSE_SERVER="unix:$work/run/no-sound-server"
    # In a sanitizer build: libx264 and libx265 keep a few allocations of
    # every encoder they opened for the life of the process.
    printf 'leak:libx265.so\nleak:libx264.so\n' >"$work/lsan-suppressions"
    export LSAN_OPTIONS="suppressions=$work/lsan-suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    sim_pid=""
    host_pid=""
    trap 'stop_process "$host_pid" TERM; stop_process "$sim_pid" TERM
          if [[ -n ${QUORVEL_DEMO_KEEP:-} ]]; then echo "demo-room: kept $work" >&2; else rm -rf "$work"; fi' EXIT
    fail() {
        echo "demo-room: $1" >&2
        local log
        for log in sim.out sim.err host.out host.err commands.err; do
            if [[ -s "$work/$log" ]]; then
                echo "--- $log" >&2
                grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
            fi
        done
        exit 1
    }
    start_private_keyring || {
        echo "demo-room: gnome-keyring-daemon did not start on the private session bus" >&2
        is_ci && exit 1
        exit 77
    }

    echo "== third act: the headless host and three iPads on a line"
    # Every iPad listens on one port at an address of its own: the host dials
    # every typed address at one port.
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    python3 - "$work" "$port" <<'PYTHON' || fail "cannot write the world"
import json, sys
work, port = sys.argv[1], int(sys.argv[2])
ipads = [("Left", 1, -1.5, -40, -50, 1), ("Middle", 2, 0.0, 15, 20, 2), ("Right", 3, 1.5, 40, 50, 3)]
world = {"room": {"speedOfSoundMetersPerSecond": 343}, "receivers": [
    {"name": name, "address": f"127.0.0.{n}", "port": port, "panel": "480x360",
     "role": "displayAndAudio", "place": {"x": x, "y": 0},
     "acoustic": {"hostClockOffsetMilliseconds": offset, "hostClockDriftPPM": drift,
                  "noiseDBFS": -70, "noiseSeed": seed},
     "speakerTest": {"wav": f"{work}/{name.lower()}.wav"}}
    for name, n, x, offset, drift, seed in ipads]}
json.dump(world, open(f"{work}/world.json", "w"), indent=1)
PYTHON
    "$receiver_binary" --world "$work/world.json" --auto-approve --trust-dir "$work/trust" --refresh 24 \
        >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    wait_for_line "$work/sim.out" "^\[Right\] listening on port" "the iPads to listen"
    echo "   Left at x -1.5 m (-40 ms, -50 ppm) on 127.0.0.1:$port, Middle at 0 (+15 ms, +20 ppm)"
    echo "   on 127.0.0.2:$port, Right at +1.5 m (+40 ms, +50 ppm) on 127.0.0.3:$port"

    # New receivers lend their display and play sound, three of them under
    # the three-and-four-device beta; the computer's own speaker stays out.
    mkdir -p "$XDG_CONFIG_HOME/quorvel"
    cat >"$XDG_CONFIG_HOME/quorvel/defaults.json" <<'JSON'
{"version":1,"values":{"Quorvel.Host.NewDeviceSessionPreset.v1":{"string":"displayAndAudio"},
 "Quorvel.Host.IncludesMacLocalSpeaker.v1":{"bool":false},
 "Quorvel.Host.MultiReceiverBetaEnabled.v1":{"bool":true}}}
JSON
    "$host_binary" --headless --typed-address-port "$port" >"$work/host.out" 2>"$work/host.err" &
    host_pid=$!
    wait_for_line "$work/host.out" "^status: " "the host to start"
    local deadline=$((SECONDS + bound))
    until host_command receivers >/dev/null; do
        ((SECONDS < deadline)) || fail "the host's command socket did not answer"
        sleep 0.2
    done

    local name n code
    n=1
    for name in Left Middle Right; do
        echo "   -- $name pairs"
        say_command connect "127.0.0.$n"
        wait_for_line "$work/sim.out" "^\[$name\] QUORVEL-PAIRING-CODE" "$name's code"
        code=$(grep -m1 "^\[$name\] QUORVEL-PAIRING-CODE" "$work/sim.out" | awk '{print $NF}')
        echo "   (typing the code $name shows)"
        echo "   \$ quorvel-host-headless code ******"
        echo "     -> $(host_command code "$code" || echo "(no reply)")"
        wait_for_line "$work/sim.out" "^\[$name\] program audio ready" "$name's speaker"
        wait_for_line "$work/host.out" "^display: $name: " "$name's display"
        n=$((n + 1))
    done
    ids=$(host_command receivers)
    echo "     receivers: $ids"
    id_of() { grep -oE "connected: $1 [0-9A-Fa-f-]{36}" <<<"$ids" | awk '{print $3}'; }
    local left_id right_id
    left_id=$(id_of Left)
    right_id=$(id_of Right)
    [[ -n $left_id && -n $right_id ]] || fail "Left and Right are not both connected"

    echo
    echo "== clocks: each offset against the room's own"
    # A round of probes every ten seconds: by the fifth calibration each
    # clock's drift and offset rest on forty seconds of probes.
    for name in Left Middle Right; do
        wait_for_line "$work/sim.out" "^\[$name\] device clock calibrated" "$name's fifth calibration" 4
    done
    local judged=""
    for _ in 1 2 3; do
        local rows
        rows=$(host_command clocks)
        if judged=$(python3 - "$work/sim.out" "$rows" <<'PYTHON'
import re, sys
lines, rows = open(sys.argv[1]).read().splitlines(), sys.argv[2]
ok = True
for row in rows.split(" | "):
    match = re.match(r"(\w+) \S+: RTT ([0-9.]+) ms · offset ([+-][0-9.]+) ms · drift ([+-][0-9.]+) ppm", row)
    if not match:
        print(f"   not a clock row: {row}")
        sys.exit(2)
    name, rtt, offset, drift = match[1], match[2], float(match[3]), match[4]
    truth = None
    for line in lines:
        seen = re.match(rf"\[{name}\] device clock calibrated: offset ([+-][0-9.]+) ms, \S+ ppm, room ([+-][0-9.]+) ms", line)
        if seen and abs(float(seen[1]) - offset) <= 0.006:
            truth = float(seen[2])
    if truth is None:
        sys.exit(3)  # a calibration newer than the row: ask again
    error = offset - truth
    print(f"   {name}: RTT {rtt} ms, offset {offset:+.2f} ms, drift {drift} ppm; the room's {truth:+.3f} ms ({error:+.3f} ms)")
    ok &= abs(error) <= 0.5
sys.exit(0 if ok else 1)
PYTHON
        ); then
            break
        else
            local status=$?
            ((status == 1)) && { echo "$judged"; fail "a clock offset is more than 0.5 ms off the room's"; }
            ((status == 2)) && { echo "$judged"; fail "clocks printed an unexpected row"; }
            judged=""
            sleep 1
        fi
    done
    [[ -n $judged ]] || fail "no clock row matched a calibration the iPads printed"
    echo "$judged"

    echo
    echo "== lr start: the ends play their tones, the middle stays silent"
    say_command lr start
    wait_for_line "$work/host.out" "^lr: 두 기기의 소리 출력은 성공했습니다" "the left/right test to end"
    grep "^lr: " "$work/host.out" | sed 's/^/   host /'
    python3 - "$work" <<'PYTHON' || fail "the tones are not what the test asked for"
import math, os, struct, sys, wave
work = sys.argv[1]

def tones(name):
    rows = []
    for line in open(f"{work}/{name}.wav.tones"):
        if not line.startswith("#"):
            channel, frequency, _, _, host, true, _ = line.split()
            rows.append((channel, float(frequency), None if host == "-" else int(host), int(true)))
    return rows

def power(name, side, frequency):
    with wave.open(f"{work}/{name}.wav") as wav:
        data = wav.readframes(min(wav.getnframes(), 14400))
    samples = struct.unpack(f"<{len(data) // 2}h", data)[side::2]
    c, s1, s2 = 2 * math.cos(2 * math.pi * frequency / 48000), 0.0, 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2

ok = True
for name, side, want, other in (("left", 0, 440, 660), ("right", 1, 660, 440)):
    heard = want if power(name, side, want) > power(name, side, other) else other
    print(f"   {name}.wav: {heard} Hz on its {'left' if side == 0 else 'right'} channel")
    ok &= heard == want
if os.path.exists(f"{work}/middle.wav"):
    print("   middle.wav: Middle played something")
    ok = False
else:
    print("   Middle wrote no recording: it stayed silent")
left, right = tones("left")[0], tones("right")[0]
if left[2] is None or right[2] is None:
    print("   a speaker had no computer time for its tone")
    sys.exit(1)
# Each counts down from when the start reached it, so the two starts' own
# trip apart over real sockets moves the gap: a few milliseconds on a loaded
# machine (5.4 seen under a full test run). Each speaker maps its tone onto
# the computer's clock through its own calibration, within 0.5 ms.
gap, true_gap = (right[2] - left[2]) / 1e6, (right[3] - left[3]) / 1e6
print(f"   Right began {gap:.3f} ms after Left on the computer's clock ({true_gap:.3f} ms truly)")
ok &= abs(gap - 620) <= 25 and abs(gap - true_gap) <= 1
sys.exit(0 if ok else 1)
PYTHON

    layout_rows() {
        python3 - "$XDG_CONFIG_HOME/quorvel/defaults.json" "$left_id" Left "$right_id" Right <<'PYTHON'
import json, sys
values = json.load(open(sys.argv[1]))["values"]
def plain(value):
    kind, inner = next(iter(value.items()))
    return {k: plain(v) for k, v in inner.items()} if kind == "dictionary" else inner
for uuid, name in zip(sys.argv[2::2], sys.argv[3::2]):
    layout = plain(values.get("Quorvel.Layout." + uuid.upper(), {"dictionary": {}}))
    print(f"{name}: edge {layout.get('edge')}, offset ({layout.get('offsetX')}, {layout.get('offsetY')}), "
          f"{layout.get('placementProtection')}")
PYTHON
    }
    echo
    echo "== Right's display is nudged by hand; lr left keeps its place"
    say_command nudge "$right_id" 0 40
    local nudged
    layout_rows | sed 's/^/   /'
    nudged=$(layout_rows | grep "^Right: ")
    say_command lr left "$left_id"
    wait_for_line "$work/host.out" "^lr: .*사용자가 실제 왼쪽 기기를 확인했습니다. · 기존 수동·카메라 화면 배치는 보존했습니다." \
        "the confirmation to keep Right's place"
    grep "^lr: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    [[ "$(layout_rows | grep "^Right: ")" == "$nudged" ]] || fail "Right's display moved: $(layout_rows)"
    echo "   Right kept its place"
    echo
    echo "== lr displays moves both"
    say_command lr displays
    wait_for_line "$work/host.out" "^lr: .*확장 화면도 같은 좌·우 방향으로 이동했습니다." "the pair's displays to move"
    grep "^lr: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    local placed
    placed=$(layout_rows)
    echo "$placed" | sed 's/^/   /'
    grep -q "^Left: edge left," <<<"$placed" && grep -q "^Right: edge right," <<<"$placed" &&
        [[ "$(grep "^Right: " <<<"$placed")" != "$nudged" ]] ||
        fail "the pair's displays are not on their sides"

    # The confirmed pair restarts the computer's sound (which finds no sound
    # server here); the acoustic flows start only once it is off.
    echo
    echo "== sound off: the flows play their own sounds alone"
    say_command sound off
    # A flow also waits out the moment between a clock's new calibration and
    # its receiver's acknowledgement, as a user would press start again.
    start_flow() {  # verb, refusal
        local reply
        for _ in 1 2 3 4 5; do
            reply=$(host_command "$1" start || true)
            [[ $reply == *"$2"* ]] || break
            sleep 0.5
        done
        echo "   \$ quorvel-host-headless $1 start"
        echo "     -> $reply"
    }
    echo
    echo "== pulse start: the spread against the tones' true starts"
    start_flow pulse "확인된 공통 시계가 필요합니다."
    wait_for_line "$work/host.out" "^pulse: 수신기 3대 예약 재생 완료" "the pulse to end"
    grep "^pulse: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    # The host maps each iPad's render start onto its own clock through the
    # calibration that iPad acknowledged, as the iPad does in its recording's
    # sidecar: the two spreads agree within 0.05 ms. The true starts lie
    # apart by that plus how far those clocks are truly off each other at
    # that instant, which each sidecar shows too: within the clocks' own
    # 0.5 ms (a quiet machine keeps them within some 0.02 ms; a loaded one
    # delays a probe more one way than the other).
    python3 - "$work" "$(grep "^pulse: " "$work/host.out" | tail -n 1)" <<'PYTHON' ||
import re, sys
work, line = sys.argv[1], sys.argv[2]
match = re.search(r"편차 ([0-9.]+)ms", line)
if not match:
    print("   the host measured no spread")
    sys.exit(1)
mapped, true = {}, {}
for name in ("left", "middle", "right"):
    rows = [l.split() for l in open(f"{work}/{name}.wav.tones") if not l.startswith("#")]
    if rows[0][4] == "-":
        print(f"   {name} had no calibration to map its start with")
        sys.exit(1)
    mapped[name], true[name] = int(rows[0][4]), int(rows[0][5])
spread = float(match[1])
def apart(starts):
    return (max(starts.values()) - min(starts.values())) / 1e6
errors = {name: (mapped[name] - true[name]) / 1e6 for name in mapped}
print(f"   the host's spread {spread:.3f} ms; the iPads' own {apart(mapped):.4f} ms "
      f"({spread - apart(mapped):+.4f} ms); the true one {apart(true):.4f} ms "
      f"({spread - apart(true):+.4f} ms), with the clocks off by "
      + ", ".join(f"{name} {error:+.3f}" for name, error in errors.items()) + " ms")
sys.exit(0 if abs(spread - apart(mapped)) <= 0.05 and abs(spread - apart(true)) <= 0.5 else 1)
PYTHON
        fail "the pulse's spread is not the true one"

    echo
    echo "== range start: the distance between the two ends"
    start_flow range "두 대 이상이 필요합니다."
    wait_for_line "$work/host.out" "^range: 기기 사이 거리 약 " "the distance"
    local range_line
    range_line=$(grep "^range: 기기 사이 거리 약 " "$work/host.out" | tail -n 1)
    echo "   host $range_line"
    python3 - "$range_line" <<'PYTHON' || fail "the distance is not the room's"
import re, sys
measured = int(re.search(r"약 ([0-9]+) cm", sys.argv[1])[1])
print(f"   measured {measured} cm, the room's 300 cm: {measured - 300:+d} cm")
sys.exit(0 if abs(measured - 300) <= 3 else 1)
PYTHON
    echo "== the third act finished"
}

# ==== The fourth act: the room measured at the listening position =========
# On a private session bus with a throwaway keyring and a private sound
# server, one simulator process holds two iPads, Left and Right, 3 m apart,
# and the sensor iPhone at the listening position, where someone stands
# nearer Left; the room raises Left's mid band by 4 dB at the iPhone and
# lowers Right's upper mid by 3 dB. The host pairs with each; then:
#   - `listen start` twice: the spoken plosive, then the clap the learned
#     profile asks for; a line that names a side names Left, the nearer end
#     (a sanitizer build's slow round trips may leave the clocks too
#     uncertain for a side, which the line then says);
#   - `room start`: the measurement's lines in order; `sound on` during it
#     is refused and runs once it ends (then `sound off`); the iPhone's
#     direct paths within 1 ms of each distance / 343 m/s plus the iPad's
#     output and the iPhone's input latency; `room` shows decisions that
#     undo the colourings;
#   - `room approve all` keeps both corrections; `sound on` gives each iPad
#     its correction; `sound off`;
#   - `ambience on` schedules the next check 30 minutes on;
#   - Right is picked up and set down elsewhere: the host says so and keeps
#     one approval.
# Exits 77 (1 under CI) when a tool it needs is missing or a daemon does
# not start.

room_act_tools=(dbus-run-session gnome-keyring-daemon python3 pulseaudio pactl)

run_room_act() {  # build folder
    local tool
    for tool in "${room_act_tools[@]}"; do
        if ! command -v "$tool" >/dev/null; then
            echo "demo-room: the fourth act needs $tool (scripts/install-deps.sh installs it)" >&2
            is_ci && return 1
            return 77
        fi
    done
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --room-act-in-session "$1" \
        2> >(exec grep --line-buffered -v "Failed to set fd limit" >&2)
}

room_act_in_session() {  # build folder
    local build=$1
    receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
    host_binary="$build/app/headless/quorvel-host-headless"
    local binary
    for binary in "$receiver_binary" "$host_binary"; do
        if [[ ! -x "$binary" ]]; then
            echo "demo-room: $binary is not built" >&2
            exit 1
        fi
    done
    bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}
    work=$(mktemp -d)
    chmod 700 "$work"
    export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
    mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
    unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
    export QUORVEL_DISPLAY_BACKEND=software
    printf 'autospawn = no\n' >"$work/client.conf"
    export PULSE_CLIENTCONFIG="$work/client.conf"
    printf 'leak:libx265.so\nleak:libx264.so\n' >"$work/lsan-suppressions"
    export LSAN_OPTIONS="suppressions=$work/lsan-suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    sim_pid=""
    host_pid=""
    pulse_pid=""
    trap 'stop_process "$host_pid" TERM; stop_process "$sim_pid" TERM; stop_process "$pulse_pid" TERM
          if [[ -n ${QUORVEL_DEMO_KEEP:-} ]]; then echo "demo-room: kept $work" >&2; else rm -rf "$work"; fi' EXIT
    fail() {
        echo "demo-room: $1" >&2
        local log
        for log in sim.out sim.err host.out host.err commands.err pulse.err; do
            if [[ -s "$work/$log" ]]; then
                echo "--- $log" >&2
                grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
            fi
        done
        exit 1
    }
    cannot_start() {
        echo "demo-room: $1" >&2
        is_ci && exit 1
        exit 77
    }

    # A private sound server whose default sink is a null sink: the
    # computer's sound plays into it, nothing reaches the user's speakers.
    mkdir -m 700 "$work/pulse-run" "$work/pulse-home"
    local socket="$work/pulse-run/native"
    printf '%s\n' "load-module module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        "load-module module-null-sink sink_name=speakers rate=48000 channels=2" \
        "set-default-sink speakers" >"$work/pulse.pa"
    XDG_RUNTIME_DIR="$work/pulse-run" HOME="$work/pulse-home" XDG_CONFIG_HOME="$work/pulse-home" PULSE_SERVER="" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        -F "$work/pulse.pa" >/dev/null 2>"$work/pulse.err" &
    pulse_pid=$!
    export PULSE_SERVER="unix:$socket"
    local deadline=$((SECONDS + bound))
    until pactl info >/dev/null 2>&1; do
        kill -0 "$pulse_pid" 2>/dev/null ||
            cannot_start "pulseaudio did not start: $(tail -n 3 "$work/pulse.err" | tr '\n' ' ')"
        ((SECONDS < deadline)) || cannot_start "pulseaudio did not answer on $socket"
        sleep 0.1
    done
    start_private_keyring || cannot_start "gnome-keyring-daemon did not start on the private session bus"

    echo "== fourth act: the room measured at the listening position"
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    python3 - "$work" "$port" <<'PYTHON' || fail "cannot write the world"
import json, sys
work, port = sys.argv[1], int(sys.argv[2])
listening = {"x": -0.8, "y": 1.0}
def ipad(name, n, x, offset, drift, latency, seed):
    return {"name": name, "address": f"127.0.0.{n}", "port": port, "role": "audioOnly",
            "place": {"x": x, "y": 0},
            "acoustic": {"outputLatencyMilliseconds": latency, "hostClockOffsetMilliseconds": offset,
                         "hostClockDriftPPM": drift, "noiseDBFS": -70, "noiseSeed": seed},
            "roomMeasurement": {"device": "emittingSpeaker"}}
left = ipad("Left", 1, -1.5, -30, -40, 12, 1)
right = ipad("Right", 2, 1.5, 25, 30, 30, 2)
# Picked up when the demo says so, set down half a metre nearer the middle.
right["motion"] = [{"from": "signal", "afterMilliseconds": 0, "to": {"x": 1.0, "y": 0}}]
phone = {"name": "Listening iPhone", "address": "127.0.0.3", "port": port, "role": "calibrationSensor",
         "place": listening,
         "acoustic": {"inputLatencyMilliseconds": 5, "noiseDBFS": -70, "noiseSeed": 3,
                      "colouring": [{"speaker": "Left", "bandGainsDB": {"mid": 4}},
                                    {"speaker": "Right", "bandGainsDB": {"highMid": -3}}]},
         "roomMeasurement": {"device": "measuringPhone"}}
world = {"room": {"speedOfSoundMetersPerSecond": 343}, "receivers": [left, right, phone],
         "listener": {"place": listening}}
json.dump(world, open(f"{work}/world.json", "w"), indent=1)
PYTHON
    "$receiver_binary" --world "$work/world.json" --auto-approve --trust-dir "$work/trust" \
        >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    wait_for_line "$work/sim.out" "^\[Listening iPhone\] listening on port" "the devices to listen"
    echo "   Left at x -1.5 m (12 ms output) on 127.0.0.1:$port, Right at +1.5 m (30 ms) on"
    echo "   127.0.0.2:$port, the iPhone at the listening position (-0.8, 1.0) m on 127.0.0.3:$port"

    # New receivers play sound, Left on the left and Right on the right.
    mkdir -p "$XDG_CONFIG_HOME/quorvel"
    python3 - "$work/trust" "$XDG_CONFIG_HOME/quorvel/defaults.json" <<'PYTHON' || fail "cannot seed the settings"
import base64, json, sys
trust, out = sys.argv[1], sys.argv[2]
left, right = (json.load(open(f"{trust}/{name}/receiver-trust.json"))["deviceID"] for name in ("Left", "Right"))
plan = {"assignments": [{"deviceID": left, "role": "left"}, {"deviceID": right, "role": "right"}],
        "basis": "userSelection"}
values = {
    "Quorvel.Host.NewDeviceSessionPreset.v1": {"string": "audioOnly"},
    "Quorvel.Host.IncludesMacLocalSpeaker.v1": {"bool": False},
    "Quorvel.Host.MultiReceiverBetaEnabled.v1": {"bool": True},
    "Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1":
        {"data": base64.b64encode(json.dumps(plan, separators=(",", ":")).encode()).decode()},
}
json.dump({"version": 1, "values": values}, open(out, "w"))
PYTHON
    "$host_binary" --headless --typed-address-port "$port" >"$work/host.out" 2>"$work/host.err" &
    host_pid=$!
    wait_for_line "$work/host.out" "^status: " "the host to start"
    deadline=$((SECONDS + bound))
    until host_command receivers >/dev/null; do
        ((SECONDS < deadline)) || fail "the host's command socket did not answer"
        sleep 0.2
    done

    pair_device() {  # name, address, line that says it is in
        echo "   -- $1 pairs"
        say_command connect "$2"
        wait_for_line "$work/sim.out" "^\[$1\] QUORVEL-PAIRING-CODE" "$1's code"
        local code
        code=$(grep -m1 "^\[$1\] QUORVEL-PAIRING-CODE" "$work/sim.out" | awk '{print $NF}')
        echo "   (typing the code $1 shows)"
        echo "   \$ quorvel-host-headless code ******"
        echo "     -> $(host_command code "$code" || echo "(no reply)")"
        wait_for_line "$work/sim.out" "$3" "$1 to be ready"
    }
    local playing="^sound: .*전송 중 · 수신기 2대"
    pair_device Left 127.0.0.1 "^\[Left\] program audio ready"
    pair_device Right 127.0.0.2 "^\[Right\] program audio ready"
    # The pair plays the computer's sound as it joins, and reports its
    # output latencies on the way.
    wait_for_line "$work/host.out" "$playing" "the pair to play"
    say_command sound off
    say_command new-devices calibrationSensor
    pair_device "Listening iPhone" 127.0.0.3 "^\[Listening iPhone\] calibration sensor ready"
    echo "     receivers: $(host_command receivers)"

    # A flow also waits out a clock's first calibrations, as a user would
    # press start again.
    start_flow() {  # verb, refusal; prints the reply, leaves it in `reply`
        for _ in $(seq 1 40); do
            reply=$(host_command "$1" start || true)
            [[ $reply == *"$2"* ]] || break
            sleep 0.5
        done
        echo "   \$ quorvel-host-headless $1 start"
        echo "     -> $reply"
    }
    # A listener run ends in its direction or in a stop (asked again). The
    # direction needs the two iPads' clocks within 1.5 ms together, each
    # bounded by half its probes' round trip: a sanitizer build's round
    # trips of about 1.5 ms may leave a cue "too uncertain", which the line
    # says; a line that names a side must name Left.
    local reply line result="^listen: 두 마이크 방향 계산 · "
    local uncertain="기기 간 시계 오차가 도착 차이보다 커 방향을 적용하지 않았습니다."
    listen_for() {  # the cue the reply names
        local attempt ends ended="^listen: \(두 마이크 방향 계산 · \|.*중지했습니다\|.*않았습니다\.\)"
        for attempt in 1 2 3; do
            ends=$(count_lines "$work/host.out" "$ended")
            start_flow listen "공통 시계"
            [[ $reply == *"이번 신호: $1"* ]] || fail "the cue is not $1: $reply"
            wait_for_line "$work/host.out" "$ended" "the listener's run to end" "$ends"
            line=$(grep "$ended" "$work/host.out" | tail -n 1)
            echo "   host $line"
            if grep -q "${result}Left 쪽에 가까움 · .* · 이번 $1, 다음 추천 " <<<"$line"; then return 0; fi
            grep -q "쪽에 가까움" <<<"$line" && fail "the direction is not the room's: Left is nearer"
            if grep -q "$result$uncertain 이번 $1, 다음 추천 " <<<"$line"; then
                echo "   (the clocks' round trips were too long for a direction this time)"
                return 0
            fi
        done
        fail "three listener runs stopped"
    }
    local clocks
    clocks=$(host_command clocks)
    echo "   \$ quorvel-host-headless clocks"
    sed 's/ | /\n/g' <<<"$clocks" | grep -E "^(Left|Right) " | sed 's/^/     /'
    echo
    echo "== listen start: the spoken cue first"
    listen_for "‘탁!’ 음성"
    local next=${line##*다음 추천 }
    [[ $next == "박수" ]] || fail "after the plosive the profile should recommend the clap, not $next"
    echo
    echo "== listen start: the clap the profile now recommends"
    listen_for "$next"

    echo
    echo "== room start: each iPad's chirp at the iPhone, the sound held back"
    local rooms_before plays_before
    rooms_before=$(count_lines "$work/host.out" "^room: ")
    start_flow room "공통 시계가 확인된"
    plays_before=$(count_lines "$work/host.out" "$playing")
    say_command sound on
    wait_for_line "$work/host.out" "^sound: 룸 음향 측정이 끝난 뒤 켜세요." "the sound to be held back"
    grep "^sound: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    wait_for_line "$work/host.out" "^room: iPad 2대의 룸 EQ 제안을 만들었습니다." "the proposals"
    grep "^room: " "$work/host.out" | tail -n +$((rooms_before + 1)) | sed 's/^/   host /'
    python3 - "$work/host.out" "$rooms_before" <<'PYTHON' || fail "the measurement's lines are not in order"
import sys
lines = [l[6:].rstrip("\n") for l in open(sys.argv[1]) if l.startswith("room: ")][int(sys.argv[2]):]
wanted = ["Listening iPhone에서 마이크 측정을 허용해 주세요.",
          "1.25초 뒤 Left 측정음을 재생합니다. iPhone을 움직이지 마세요.",
          "다음 iPad 측정을 준비하는 중입니다.",
          "1.25초 뒤 Right 측정음을 재생합니다. iPhone을 움직이지 마세요.",
          "iPad 2대의 룸 EQ 제안을 만들었습니다. 사용자 승인 전에는 적용하지 않습니다."]
at = 0
for line in lines:
    if at < len(wanted) and line == wanted[at]:
        at += 1
if at < len(wanted):
    print(f"   missing, in order: {wanted[at]}")
    sys.exit(1)
print("   the lines came in order")
PYTHON
    echo "   the iPhone's direct paths:"
    python3 - "$work/sim.out" <<'PYTHON' || fail "a direct path is not the room's"
import math, re, sys
paths = [float(m[1]) for l in open(sys.argv[1])
         if (m := re.match(r"\[Listening iPhone\] room measurement: direct path after ([0-9.]+) ms", l))]
if len(paths) != 2:
    print(f"   {len(paths)} direct paths, not 2")
    sys.exit(1)
ok = True
for (name, x, output), path in zip((("Left", -1.5, 12), ("Right", 1.5, 30)), paths):
    distance = math.hypot(x + 0.8, 1.0)
    want = distance / 343 * 1000 + output + 5
    print(f"   {name}: {path:.3f} ms; {distance:.3f} m / 343 m/s + {output} ms output + 5 ms input "
          f"= {want:.3f} ms ({path - want:+.3f} ms)")
    ok &= abs(path - want) <= 1
sys.exit(0 if ok else 1)
PYTHON
    # The start held back runs now.
    wait_for_line "$work/host.out" "$playing" "the held start to play" "$plays_before"
    grep "^sound: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    say_command sound off
    echo "   \$ quorvel-host-headless room"
    local rows
    rows=$(host_command room)
    sed 's/ | /\n/g' <<<"$rows" | sed 's/^/     /'
    python3 - "$rows" <<'PYTHON' || fail "the decisions do not undo the room's colourings"
import re, sys
rows = {}
for row in sys.argv[1].split(" | "):
    rows[row.split(" ")[0]] = dict(re.findall(r" · (\w+) (\w+ [+-][0-9.]+) dB", row))
left, right = rows.get("Left", {}), rows.get("Right", {})
ok = left.get("mid", "").startswith("roomPeak -") and right.get("highMid") == "shallowDip +0.5"
# Below the chirp's 300 Hz the bands are unreliable; nothing else changes.
ok &= len(left) == 6 and len(right) == 6
ok &= all(v.endswith(" +0.0") for k, v in left.items() if k != "mid")
ok &= all(v.endswith(" +0.0") for k, v in right.items() if k != "highMid")
print("   Left's mid peak is cut, Right's upper-mid dip lifted within its limit, the rest untouched"
      if ok else f"   Left {left}, Right {right}")
sys.exit(0 if ok else 1)
PYTHON

    echo
    echo "== room approve all: both corrections kept"
    say_command room approve all
    wait_for_line "$work/host.out" "^room-eq: 기존 룸 EQ 2대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다." \
        "both approvals"
    grep "^room-eq: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    echo
    echo "== sound on: each iPad gets its correction"
    say_command sound on
    local name
    for name in Left Right; do
        wait_for_line "$work/sim.out" "^\[$name\] room correction " "$name's correction"
        grep "^\[$name\] room correction " "$work/sim.out" | tail -n 1 | sed 's/^/   /'
    done
    say_command sound off
    echo
    echo "== ambience on: the next check in 30 minutes"
    say_command ambience on
    # A host whose device clocks are being calibrated again (on a loaded
    # machine their round trips run long) puts the check off for a minute
    # first, as it should.
    wait_for_line "$work/host.out" \
        "^ambience: 다음 안전 점검 예정 · 약 30분 후\|^ambience: 연기 · iPhone과 iPad의 공통 시계를 다시 맞추는 중입니다." \
        "the check's schedule"
    grep "^ambience: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    if grep -q "^ambience: 연기 · " "$work/host.out"; then
        echo "   (the clocks were being calibrated again: the check waits for them)"
    fi
    echo
    echo "== Right is picked up and set down half a metre nearer the middle"
    kill -USR1 "$sim_pid"
    wait_for_line "$work/sim.out" "^\[Right\] moved: placement revision 2" "Right's move"
    wait_for_line "$work/host.out" "^listen: Right 이동 감지 · " "the host to see the move"
    grep "^listen: Right 이동 감지 · " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    wait_for_line "$work/host.out" "^room-eq: 기존 룸 EQ 1대 유지 · " "one approval to stay"
    grep "^room-eq: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'
    echo "== the fourth act finished"
}

case ${1:-} in
    --room-act-in-session)
        room_act_in_session "$2"
        exit 0
        ;;
    --room-act)
        status=0
        run_room_act "${2:-build/release}" || status=$?
        exit "$status"
        ;;
    --host-act-in-session)
        host_act_in_session "$2"
        exit 0
        ;;
    --host-act)
        status=0
        run_host_act "${2:-build/release}" || status=$?
        exit "$status"
        ;;
    --without-host-act)
        without_host_act=1
        shift
        ;;
esac
# ==== End of the third act's section =======================================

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
if [[ -z ${without_host_act:-} ]]; then
    status=0
    run_host_act "$build" || status=$?
    # A missing tool skips the third act outside CI; it said why.
    ((status == 0 || status == 77)) || exit "$status"
    status=0
    run_room_act "$build" || status=$?
    ((status == 0 || status == 77)) || exit "$status"
fi
echo "== the room demo finished"

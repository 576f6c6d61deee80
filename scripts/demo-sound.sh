#!/usr/bin/env bash
# Program audio with the headless host and two simulated speakers, in
# throwaway folders, on a private session bus with a throwaway unlocked
# keyring as the host's Secret Service, and (unless SOUND=user) on a private
# sound server whose default sink is a null sink "speakers":
#   1. speakers "Left" (+7 ms, +35 ppm, 12 ms latency) and "Right" (-3 ms,
#      -20 ppm, 30 ms) pair with the codes they show, one after the other;
#      the settings make new receivers speakers and name Left and Right;
#   2. sound off, sound on;
#   3. paplay plays a tone, 440 Hz on the left and 660 Hz on the right;
#      sound off; the host quits;
#   4. what each speaker recorded: its dominant frequency per channel, the
#      time to first sound, how far apart Left and Right played the same
#      sound (the tone's first sample, and every block both played, paired
#      by presentation time), and what reached the computer's own speakers;
#      each figure says how it was measured and fails the demo beyond its
#      bound (1 ms apart, the first sound later than the host's lead + 1 s);
#   5. the speakers and the host start again (the speakers resume their
#      trust without a code) and a longer tone plays: Right reports an
#      underrun, is stopped, resynchronized and faded back in while Left plays
#      on; Left's user puts the Black Ebony skin on the group, pauses the
#      group and plays it again; volume 50;
#   6. the status lines, what each speaker was told, both wearing the same
#      skin with the same equalizer, Right's gap and the levels of its four
#      fade-in steps, Left without a gap, both silent while paused, and both
#      at 50/70 (71 %) of their level after volume 50: the group volume is a
#      linear gain on every sample, and it was at its default 70 %.
# SOUND=user uses the user's own sound server instead; the host is then
# stopped (and its changes to the server undone) however the demo ends.
# Usage: demo-sound.sh [build-folder]. QUORVEL_DEMO_TONE_SECONDS shortens it.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/demo-lib.sh"

if [[ ${1:-} != --in-session ]]; then
    build=${1:-build/release}
    tools=(dbus-run-session gnome-keyring-daemon python3 paplay parec)
    [[ ${SOUND:-} == user ]] || tools+=(pulseaudio pactl)
    for tool in "${tools[@]}"; do
        if ! command -v "$tool" >/dev/null; then
            echo "demo-sound: $tool is missing (scripts/install-deps.sh installs it)" >&2
            # Under CI every tool is installed: a missing one is a failure.
            is_ci && exit 1
            exit 77
        fi
    done
    # The user's sound server is found from the user's own runtime folder,
    # which the demo replaces with a throwaway one.
    if [[ ${SOUND:-} == user && -z ${PULSE_SERVER:-} ]]; then
        export PULSE_SERVER="unix:${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse/native"
    fi
    # The private bus daemon may not raise its descriptor limit in a
    # container; it says so on every start and needs no more.
    # A Ctrl-C reaches the filter too; it stays to pass on what the clean-up says.
    exec dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$build" \
        2> >(trap '' INT; exec grep --line-buffered -v "Failed to set fd limit" >&2)
fi
build=$2

receiver_binary="$build/tools/receiver-sim/quorvel-receiver-sim"
host_binary="$build/app/headless/quorvel-host-headless"
for binary in "$receiver_binary" "$host_binary"; do
    if [[ ! -x "$binary" ]]; then
        echo "demo-sound: $binary is not built" >&2
        exit 1
    fi
done
# Generous: first pairings derive keys on both sides, which takes seconds
# under the sanitizers on a loaded machine.
bound=${QUORVEL_DEMO_WAIT_SECONDS:-90}
tone_seconds=${QUORVEL_DEMO_TONE_SECONDS:-5}

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
export QUORVEL_DISPLAY_BACKEND=software
# No client of this demo starts a sound server of its own.
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf"

pulse_pid=""
host_pid=""
left_pid=""
right_pid=""
record="$XDG_RUNTIME_DIR/quorvel/output-isolation.json"
# The host undoes its changes to the sound server when it stops. One that
# died leaves the isolation's record, written before each change: the null
# sink's module (its argument names the isolation's UUID) and every stream it
# moved with the sink it came from. Undone here as the record says, on the
# server alone: no host needs to start for it.
undo_left_changes() {
    [[ -s "$record" ]] || return 0
    echo "demo-sound: the host left changes on the sound server; undoing them" >&2
    python3 - "$record" <<'PYTHON' || echo "demo-sound: some changes stay; see pactl list short modules" >&2
import json, subprocess, sys

record = json.load(open(sys.argv[1]))

def pactl(*arguments):
    return subprocess.run(["pactl", *arguments], capture_output=True, text=True, check=True)

def rows(kind):
    return [line.split("\t") for line in pactl("list", "short", kind).stdout.splitlines() if line]

uuid = record.get("isolationUUID", "")
sink_names = {row[0]: row[1] for row in rows("sinks")}
ours = {index for index, name in sink_names.items() if name == record.get("isolationSinkName")}
for moved in record.get("movedStreams", []):
    for stream in rows("sink-inputs"):
        if (stream[0] == str(moved["sinkInput"]) and stream[1] in ours
                and moved["originalSinkName"] in sink_names.values()):
            pactl("move-sink-input", stream[0], moved["originalSinkName"])
for module in rows("modules"):
    if uuid and len(module) > 2 and uuid in module[2]:
        pactl("unload-module", module[0])
for sink in record.get("mutedSinks", []):
    pactl("set-sink-mute", sink, "0")
PYTHON
    rm -f "$record"
}
cleanup() {
    # Best effort, and not cut short: a second Ctrl-C, or a terminal whose
    # output has gone, must not leave the host running or its changes made.
    trap '' INT TERM HUP PIPE
    trap - EXIT
    set +e
    stop_process "$host_pid" TERM
    host_pid=""
    if [[ ${SOUND:-} == user ]]; then undo_left_changes; fi
    stop_process "$left_pid" TERM
    stop_process "$right_pid" TERM
    stop_process "$pulse_pid" TERM
    if [[ -n ${QUORVEL_DEMO_KEEP:-} ]]; then echo "demo-sound: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
    echo "demo-sound: $1" >&2
    for log in host.out host.err left.out left.err right.out right.err pulse.err; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            grep -v "QUORVEL-PAIRING-CODE" "$work/$log" | tail -n 40 >&2 || true
        fi
    done
    exit 1
}

# Daemons that do not start skip the demo, except under CI.
cannot_start() {
    echo "demo-sound: $1" >&2
    is_ci && exit 1
    exit 77
}

wait_for_receivers() {  # pattern, what
    local deadline=$((SECONDS + bound)) rows
    until [[ "$(host_command receivers || true)" =~ $1 ]]; do
        ((SECONDS < deadline)) || fail "timed out waiting for $2 (receivers: $(host_command receivers || true))"
        sleep 0.2
    done
}

monotonic_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }

# --- the sound server --------------------------------------------------------------

if [[ ${SOUND:-} == user ]]; then
    echo "== using your own sound server ($PULSE_SERVER)"
    pactl info >/dev/null 2>&1 || fail "your sound server does not answer on $PULSE_SERVER"
    sink=$(pactl get-default-sink)
else
    mkdir -m 700 "$work/pulse-run" "$work/pulse-home"
    socket="$work/pulse-run/native"
    cat >"$work/pulse.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=speakers rate=48000 channels=2
set-default-sink speakers
EOF
    XDG_RUNTIME_DIR="$work/pulse-run" HOME="$work/pulse-home" XDG_CONFIG_HOME="$work/pulse-home" PULSE_SERVER="" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        -F "$work/pulse.pa" \
        >/dev/null 2>"$work/pulse.err" &
    pulse_pid=$!
    export PULSE_SERVER="unix:$socket"
    deadline=$((SECONDS + bound))
    until pactl info >/dev/null 2>&1; do
        kill -0 "$pulse_pid" 2>/dev/null ||
            cannot_start "pulseaudio did not start: $(tail -n 3 "$work/pulse.err" | tr '\n' ' ')"
        ((SECONDS < deadline)) || cannot_start "pulseaudio did not answer on $socket"
        sleep 0.1
    done
    sink=speakers
    echo "== a private sound server on $socket, default sink \"speakers\""
fi

# --- the keyring -------------------------------------------------------------------

if ! start_private_keyring; then
    cannot_start "gnome-keyring-daemon did not start on the private session bus"
fi

# --- the speakers ------------------------------------------------------------------

# The recording is $log$take.wav: each act has its own.
take=""
start_speaker() {  # name, listen address, port, offset ms, drift ppm, latency ms, options...
    local log
    log=$(tr '[:upper:]' '[:lower:]' <<<"$1")
    "$receiver_binary" --listen "$2" --port "$3" --auto-approve --name "$1" \
        --trust-dir "$work/$log-trust" --clock-offset-ms "$4" --clock-drift-ppm "$5" \
        --output-latency-ms "$6" --wav "$work/$log$take.wav" "${@:7}" \
        >>"$work/$log.out" 2>>"$work/$log.err" &
}

echo "== starting the simulated speakers"
start_speaker Left 127.0.0.1 0 7 35 12
left_pid=$!
wait_for_line "$work/left.out" "^listening on port" "Left to listen"
port=$(grep -m1 "^listening on port" "$work/left.out" | awk '{print $4}')
# The host dials typed addresses at one port: Right takes the same port on
# another loopback address.
start_speaker Right 127.0.0.2 "$port" -3 -20 30
right_pid=$!
wait_for_line "$work/right.out" "^listening on port" "Right to listen"
echo "   Left on 127.0.0.1:$port (+7 ms, +35 ppm, 12 ms), Right on 127.0.0.2:$port (-3 ms, -20 ppm, 30 ms)"

# --- the settings ------------------------------------------------------------------

# New receivers join as speakers only, and the left/right arrangement names
# the two simulated speakers; the computer's own speakers stay out.
mkdir -p "$XDG_CONFIG_HOME/quorvel"
python3 - "$work/left-trust/receiver-trust.json" "$work/right-trust/receiver-trust.json" \
    "$XDG_CONFIG_HOME/quorvel/defaults.json" <<'PYTHON' || fail "cannot seed the settings"
import base64, json, sys
left, right = (json.load(open(path))["deviceID"] for path in sys.argv[1:3])
plan = {"assignments": [{"deviceID": left, "role": "left"}, {"deviceID": right, "role": "right"}],
        "basis": "userSelection"}
plan_bytes = json.dumps(plan, separators=(",", ":")).encode()
values = {
    "Quorvel.Host.NewDeviceSessionPreset.v1": {"string": "audioOnly"},
    "Quorvel.Host.IncludesMacLocalSpeaker.v1": {"bool": False},
    "Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1":
        {"data": base64.b64encode(plan_bytes).decode()},
}
with open(sys.argv[3], "w") as out:
    json.dump({"version": 1, "values": values}, out)
print(f"   settings: preset audioOnly; Left {left['rawValue']}, Right {right['rawValue']}")
PYTHON

# --- the host ----------------------------------------------------------------------

echo "== starting the headless host"
"$host_binary" --headless --typed-address-port "$port" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
wait_for_line "$work/host.out" "^status: " "the host to start"
deadline=$((SECONDS + bound))
until host_command receivers >/dev/null; do
    ((SECONDS < deadline)) || fail "the host's command socket did not answer"
    sleep 0.2
done

pair() {  # name, log, address, expected count of connected receivers
    echo "   -- $1"
    say_command connect "$3"
    wait_for_line "$work/$2.out" "QUORVEL-PAIRING-CODE" "$1's code"
    local code
    code=$(grep -m1 "QUORVEL-PAIRING-CODE" "$work/$2.out" | awk '{print $2}')
    echo "   (typing the code $1 shows)"
    echo "   \$ quorvel-host-headless code ******"
    echo "     -> $(host_command code "$code" || echo "(no reply)")"
    wait_for_line "$work/$2.out" "program audio ready" "$1's program audio"
}

echo
echo "== 1. Left and Right pair"
pair Left left 127.0.0.1
pair Right right 127.0.0.2
echo "     receivers: $(host_command receivers)"

# The first speaker may have started a group alone; with the second the
# group starts again with both.
playing="^sound: .*전송 중 · 수신기 2대"
wait_for_line "$work/host.out" "$playing" "the group of two to play"

echo
echo "== 2. sound off, sound on"
# A stop the user asks for leaves the status line as it was.
say_command sound off
playing_before=$(count_lines "$work/host.out" "$playing")
say_command sound on
wait_for_line "$work/host.out" "$playing" "the group to play again" "$playing_before"
grep "^sound: " "$work/host.out" | tail -n 1 | sed 's/^/   host /'

echo
echo "== 3. ${tone_seconds} s of 440 Hz left, 660 Hz right"
write_tone() {  # file, seconds
    python3 - "$1" "$2" <<'PYTHON'
import math, struct, sys, wave
rate, seconds = 48000, float(sys.argv[2])
frames = bytearray()
for n in range(int(rate * seconds)):
    t = n / rate
    frames += struct.pack("<hh", int(12000 * math.sin(2 * math.pi * 440 * t)),
                          int(12000 * math.sin(2 * math.pi * 660 * t)))
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(bytes(frames))
PYTHON
}
write_tone "$work/tone.wav" "$tone_seconds"
# What reaches the speakers' own sink: all along, and once the host has moved
# the new stream away from it (a stream starts on the default sink).
monitor() {  # file
    parec -d "$sink.monitor" --raw --format=s16le --channels=2 --rate=48000 --latency-msec=10 \
        >"$1" \
        2>>"$work/pulse.err" &
}
monitor "$work/monitor-all.raw"
monitor_all_pid=$!
sleep 1
sink_index=$(pactl list short sinks | awk -v name="$sink" '$2 == name {print $1}')
played_from=$(monotonic_ns)
paplay --stream-name="Quorvel demo tone" "$work/tone.wav" &
player_pid=$!
deadline=$((SECONDS + bound))
until inputs=$(pactl list short sink-inputs) && [[ -n "$inputs" ]] &&
    ! awk -v sink="$sink_index" '$2 == sink {found = 1} END {exit !found}' <<<"$inputs"; do
    kill -0 "$player_pid" 2>/dev/null || break
    ((SECONDS < deadline)) || fail "the host did not take the new stream away from $sink"
    sleep 0.05
done
monitor "$work/monitor.raw"
monitor_pid=$!
# Each speaker's own added delay while the tone plays: less it, a block's
# presentation time is the group's common one, which pairs the two speakers'
# blocks of the same sound.
host_command speakers >"$work/speakers.txt" || true
wait "$player_pid" || fail "paplay could not play the tone"
stop_process "$monitor_pid" TERM
stop_process "$monitor_all_pid" TERM
# The speakers play a little behind the program: let them finish.
sleep 2
say_command sound off
echo "   \$ kill -TERM <host>   (quit)"
stop_process "$host_pid" TERM
host_pid=""
# The speakers write their recordings when they stop.
stop_process "$left_pid" TERM
left_pid=""
stop_process "$right_pid" TERM
right_pid=""
if [[ ${SOUND:-} == user ]]; then undo_left_changes; fi

echo
echo "== 4. what was heard"
echo "   host status lines:"
sed -n 's/^\(status\|sound\): /     \1: /p' "$work/host.out"
for log in left right; do
    [[ -s "$work/$log.wav" ]] || fail "the $log speaker wrote no recording"
done
# The instant paplay started, for whoever reads the kept folder.
echo "$played_from" >"$work/paplay-started-ns"
python3 - "$work" "$played_from" <<'PYTHON' || fail "the speakers did not play the program as expected"
import bisect, math, re, statistics, struct, sys, wave
work, played_from = sys.argv[1], int(sys.argv[2])
RATE = 48000
# The bounds every figure below is checked against.
APART_MS, AFTER_LEAD_MS, UNISOLATED_MS, SILENT_PEAK = 1.0, 1000.0, 1000.0, 64

def channels(path):
    with wave.open(path) as wav:
        data = wav.readframes(wav.getnframes())
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    return samples[0::2], samples[1::2]

def level(samples):
    return max((abs(s) for s in samples), default=0)

def dominant(samples):
    # The loudest of the audible frequencies in 10 Hz steps (Goertzel), over
    # the loudest second.
    rate, window = RATE, RATE
    start = max(range(0, max(1, len(samples) - window + 1), window // 4),
                key=lambda i: sum(abs(s) for s in samples[i:i + window:64]), default=0)
    chunk = samples[start:start + window:4]
    rate //= 4
    best, best_power = 0, 0.0
    for f in range(100, 2000, 10):
        w = 2 * math.pi * f / rate
        c, s1, s2 = 2 * math.cos(w), 0.0, 0.0
        for x in chunk:
            s1, s2 = x + c * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - c * s1 * s2
        if power > best_power:
            best, best_power = f, power
    return best

def blocks(path):
    # sequence host_ns receiver_ns wav_frame outcome true_ns content arrived_ns
    rows = []
    for line in open(path):
        if line.startswith("#"):
            continue
        fields = line.split()
        if fields[4] == "played":
            rows.append(dict(host=int(fields[1]), frame=int(fields[3]), heard=int(fields[5]),
                             arrived=None if fields[7] == "-" else int(fields[7])))
    return rows

def power(samples, f, rate=RATE):
    w = 2 * math.pi * f / rate
    c, s1, s2 = 2 * math.cos(w), 0.0, 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2

ok = True
def check(passed, text):
    global ok
    ok &= passed
    print("   " + text + ("" if passed else "   <-- OUT OF BOUNDS"))

# Each speaker plays its own channel of the program on both of its outputs.
recorded = {}
for name, want, other in (("left", 440, 660), ("right", 660, 440)):
    parts = []
    outputs = channels(f"{work}/{name}.wav")
    recorded[name] = outputs[0]
    for side, samples in zip(("left", "right"), outputs):
        if level(samples) < 500:
            parts.append(f"{side} silent")
            ok = False
            continue
        heard = dominant(samples)
        # 200 ms from the middle of the tone itself: the silence before it
        # is as long as the speaker's session ran before paplay, and a window
        # over the tone's onset reads the edge's spread as the other tone.
        sounding = [i for i, x in enumerate(samples) if abs(x) >= SILENT_PEAK]
        centre = (sounding[0] + sounding[-1]) // 2
        middle = samples[max(0, centre - 4800):centre + 4800]
        leak = power(middle, other) / max(power(middle, want), 1.0)
        passed = abs(heard - want) <= 10 and leak < 1e-3
        parts.append(f"{side} {heard} Hz ({other} Hz at {leak:.1e} of it)"
                     + ("" if passed else " <-- OUT OF BOUNDS"))
        ok &= passed
    seconds = len(outputs[0]) / RATE
    print(f"   {name.capitalize()}.wav ({seconds:.1f} s): " + ", ".join(parts))

# The blocks each speaker played since paplay started, and the tone's first
# sample among them: the first one of its channel above the silence, heard
# at its block's true instant plus its place in the block.
played, onsets = {}, {}
for name in ("left", "right"):
    # In the order they sound: a speaker's sequence numbers may start again
    # with a new session, so the sidecar's order is not the timeline's.
    played[name] = sorted((b for b in blocks(f"{work}/{name}.wav.blocks")
                           if b["heard"] >= played_from), key=lambda b: b["frame"])
    samples = recorded[name]
    for block in played[name]:
        frame = next((f for f in range(block["frame"], min(block["frame"] + 240, len(samples)))
                      if abs(samples[f]) >= SILENT_PEAK), None)
        if frame is not None:
            onsets[name] = (block["heard"] + (frame - block["frame"]) * 1e9 / RATE, block)
            break
if len(onsets) < 2:
    print("   a speaker never played the tone")
    sys.exit(1)

# Time to first sound: from paplay's start to the tone's first sample on the
# speaker that played it first. Of that, the host holds the sound back for
# its lead: what that block waited from its arrival to being heard.
first = min(onsets, key=lambda name: onsets[name][0])
instant, block = onsets[first]
after = (instant - played_from) / 1e6
lead = (block["heard"] - block["arrived"]) / 1e6 if block["arrived"] else 0.0
check(after <= lead + AFTER_LEAD_MS,
      f"time to first sound: {after:.0f} ms from paplay's start to the tone's first sample on "
      f"{first.capitalize()} (its true instant, from the block sidecar), of which {lead:.0f} ms "
      f"were the host's lead (the block's arrival to its sound); bound: the lead + "
      f"{AFTER_LEAD_MS / 1000:.0f} s")

# The same sample on both: how far apart the tone began.
apart = (onsets["left"][0] - onsets["right"][0]) / 1e6
check(abs(apart) <= APART_MS,
      f"the tone's first sample: Left {apart:+.3f} ms from Right, by the true instants of the "
      f"blocks that carry it; bound: {APART_MS:.0f} ms")

# Every block the two played of the same sound: a block's presentation time
# less its speaker's own added delay (as `speakers` showed it while the tone
# played) is the group's common presentation time, which a block of the
# other speaker shares within the delay's rounding; of such a pair, the two
# true instants.
delays = {}
rows = open(f"{work}/speakers.txt").read().split(" | ")[1:]
for row in rows:
    found = re.search(r"· 지연 ([0-9.]+) ms", row)
    if found:
        delays[row.split(" ", 1)[0].lower()] = float(found[1]) * 1e6
if set(delays) != {"left", "right"}:
    print(f"   `speakers` named no delay of each speaker: {rows}")
    sys.exit(1)
common = lambda name, block: block["host"] - delays[name]
right_times = [common("right", b) for b in played["right"]]
gaps = []
for block in played["left"]:
    at = common("left", block)
    i = bisect.bisect_left(right_times, at - 0.5e6)
    if i < len(right_times) and abs(right_times[i] - at) <= 0.5e6:
        gaps.append(abs(block["heard"] - played["right"][i]["heard"]) / 1e6)
if not gaps:
    print("   Left and Right share no block of the tone")
    sys.exit(1)
gaps.sort()
check(gaps[-1] <= APART_MS,
      f"|Left - Right| over the {len(gaps)} blocks both played since paplay started, paired by "
      f"presentation time less each speaker's added delay ({delays['left'] / 1e6:.1f} ms, "
      f"{delays['right'] / 1e6:.1f} ms), by their true instants: p50 "
      f"{statistics.median(gaps):.3f} ms, max {gaps[-1]:.3f} ms; bound: {APART_MS:.0f} ms")

def monitor(name):
    raw = open(f"{work}/{name}", "rb").read()
    raw = raw[:len(raw) // 4 * 4]
    return struct.unpack(f"<{len(raw) // 2}h", raw)

heard_ms = len({i // 2 for i, s in enumerate(monitor("monitor-all.raw"))
                if abs(s) >= SILENT_PEAK}) / 48
check(heard_ms <= UNISOLATED_MS,
      f"before the host moved the new stream, the computer's speakers played {heard_ms:.0f} ms "
      f"of it (frames of their monitor at {SILENT_PEAK} or more, recorded from before paplay "
      f"until it ended); bound: {UNISOLATED_MS / 1000:.0f} s")
isolated = monitor("monitor.raw")
peak = level(isolated)
check(peak < SILENT_PEAK and len(isolated) > 0,
      f"the computer's speakers while the host held the stream: peak {peak} of 32767 over "
      f"{len(isolated) / 2 / RATE:.1f} s; bound: under {SILENT_PEAK}")
sys.exit(0 if ok else 1)
PYTHON
# --- the second act: a channel falters, a speaker pauses the group -------------------

# Seconds from the moment the tone reaches each speaker (--timetable tone), so
# that neither a group that first started with one speaker nor a slow pairing
# moves them. Left's requests fall between its health reports, which go out
# each whole second from then on.
act_two_tone_seconds=15
right_fault="underrun,after=0.5,times=1"
left_skin=2.5
left_pause=3.5
left_play=5

second_act() {
    echo
    echo "== 5. again, with a faltering Right and a Left whose user pauses the group"
    take="-2"
    local left_before right_before host_from
    left_before=$(count_lines "$work/left.out" "^listening on port")
    right_before=$(count_lines "$work/right.out" "^listening on port")
    start_speaker Left 127.0.0.1 "$port" 7 35 12 --timetable tone \
        --remote "skin=blackEbony@$left_skin" --remote "pause@$left_pause" \
        --remote "play@$left_play"
    left_pid=$!
    wait_for_line "$work/left.out" "^listening on port" "Left to listen again" "$left_before"
    start_speaker Right 127.0.0.2 "$port" -3 -20 30 --timetable tone --fault "$right_fault"
    right_pid=$!
    wait_for_line "$work/right.out" "^listening on port" "Right to listen again" "$right_before"
    echo "   Left: --remote skin=blackEbony@$left_skin --remote pause@$left_pause" \
        "--remote play@$left_play; Right: --fault $right_fault"
    echo "   (seconds from the moment the tone reaches each of them)"

    host_from=$(wc -l <"$work/host.out")
    "$host_binary" --headless --typed-address-port "$port" >>"$work/host.out" 2>>"$work/host.err" &
    host_pid=$!
    wait_for_line "$work/host.out" "^status: " "the host to start again" \
        "$(count_lines "$work/host.out" "^status: ")"
    local deadline=$((SECONDS + bound))
    until host_command receivers >/dev/null; do
        ((SECONDS < deadline)) || fail "the host's command socket did not answer"
        sleep 0.2
    done
    # Both are trusted now: they resume without a code.
    local log address ready_before
    for log in left right; do
        address=127.0.0.1
        [[ $log == right ]] && address=127.0.0.2
        ready_before=$(count_lines "$work/$log.out" "program audio ready")
        say_command connect "$address"
        wait_for_line "$work/$log.out" "program audio ready" "$log's program audio" "$ready_before"
    done
    wait_for_line "$work/host.out" "$playing" "the group of two to play" \
        "$(count_lines "$work/host.out" "$playing")"

    echo "   ${act_two_tone_seconds} s of the tone"
    write_tone "$work/tone-2.wav" "$act_two_tone_seconds"
    local resumed="^sound: 전체 그룹 재생 재개"
    local resumed_before
    resumed_before=$(count_lines "$work/host.out" "$resumed")
    paplay --stream-name="Quorvel demo tone" "$work/tone-2.wav" &
    local player_pid=$!
    wait_for_line "$work/host.out" "$resumed" "the group to resume after Left's pause" "$resumed_before"
    say_command volume 50
    wait "$player_pid" || fail "paplay could not play the tone"
    sleep 2
    say_command sound off
    echo "   \$ kill -TERM <host>   (quit)"
    # The speakers write their recordings when they stop.
    local running
    for running in host_pid left_pid right_pid; do
        stop_process "${!running}" TERM
        printf -v "$running" ''
    done
    if [[ ${SOUND:-} == user ]]; then undo_left_changes; fi

    echo
    echo "== 6. what the second act showed"
    echo "   host status lines:"
    tail -n +"$((host_from + 1))" "$work/host.out" | sed -n 's/^\(status\|sound\): /     \1: /p'
    for log in left right; do
        echo "   what ${log^} was told and did:"
        # Its lines of this act: after its last "listening on port".
        awk '/^listening on port/ {n = NR} {line[NR] = $0} END {for (i = n; i <= NR; i++) print line[i]}' \
            "$work/$log.out" | sed -n 's/^sound: /     /p'
        [[ -s "$work/$log$take.wav" ]] || fail "the $log speaker wrote no recording"
    done
    # Left's pick reached the whole group: both wear Black Ebony with the
    # style's own equalizer.
    local worn=()
    for log in left right; do
        echo "   what ${log^} put on:"
        awk '/^listening on port/ {n = NR} {line[NR] = $0} END {for (i = n; i <= NR; i++) print line[i]}' \
            "$work/$log.out" | grep "^skin" >"$work/$log-skin.txt" || true
        sed 's/^/     /' "$work/$log-skin.txt"
        grep -q "^skin: blackEbony for 2 speakers" "$work/$log-skin.txt" ||
            fail "${log^} did not put on the Black Ebony skin"
        worn+=("$(grep -m1 "^skin equalizer: " "$work/$log-skin.txt")")
    done
    [[ -n ${worn[0]} && ${worn[0]} == "${worn[1]}" ]] ||
        fail "Left and Right did not apply the same equalizer"
    echo "   both wear blackEbony with ${worn[0]#skin }"
    python3 - "$work" "$left_pause" "$left_play" <<'PYTHON' ||
import statistics, struct, sys, wave
work = sys.argv[1]
pause_at, play_at = float(sys.argv[2]), float(sys.argv[3])
RATE, BLOCK = 48000, 240

def load(name):
    with wave.open(f"{work}/{name}-2.wav") as wav:
        data = wav.readframes(wav.getnframes())
    # Both outputs of a speaker with a role carry its channel.
    samples = struct.unpack(f"<{len(data) // 2}h", data)[0::2]
    blocks, marks, origin = [], [], None
    for line in open(f"{work}/{name}-2.wav.blocks"):
        if line.startswith("# mark "):
            _, _, _, frame, text = line.rstrip("\n").split(" ", 4)
            frame = frame.split("=")[1]
            marks.append((None if frame == "-" else int(frame), text))
        elif not line.startswith("#"):
            fields = line.split()
            frame = int(fields[3])
            if origin is None:
                origin = int(fields[1]) - frame * 1e9 / RATE
            if fields[4] == "played":
                blocks.append(frame)
    peak = lambda frame: max((abs(s) for s in samples[frame:frame + BLOCK]), default=0)
    return dict(samples=samples, blocks=sorted((f, peak(f)) for f in blocks), marks=marks,
                origin=origin or 0)

def first_mark(speaker, text, after=-1):
    return next((frame for frame, t in speaker["marks"]
                 if t.startswith(text) and frame is not None and frame > after), None)

def silences(samples, start, end, quiet):
    # Runs of 5 ms windows whose peak stays under `quiet`: (first frame, frames).
    runs, run_start = [], None
    end = min(end, len(samples))
    for frame in range(max(0, start), end, BLOCK):
        silent = max((abs(s) for s in samples[frame:frame + BLOCK]), default=0) < quiet
        if silent and run_start is None:
            run_start = frame
        elif not silent and run_start is not None:
            runs.append((run_start, frame - run_start))
            run_start = None
    if run_start is not None:
        runs.append((run_start, end - run_start))
    return runs

ms = lambda frames: frames * 1000 / RATE
ok = True
def check(passed, text):
    global ok
    ok &= passed
    print("   " + text + ("" if passed else "   <-- NOT AS EXPECTED"))

speakers = {}
for name in ("left", "right"):
    speaker = load(name)
    loud = [f for f, p in speaker["blocks"] if p >= 1000]
    if not loud:
        check(False, f"{name.capitalize()} never played the tone")
        continue
    speaker["tone_from"] = loud[0]
    speaker["reference"] = statistics.median(
        p for f, p in speaker["blocks"] if loud[0] <= f < loud[0] + RATE // 2)
    speaker["volume"] = next(float(t.rsplit(" ", 1)[1]) for f, t in speaker["marks"]
                             if t.startswith("start,"))
    speaker["paused"] = first_mark(speaker, "paused", loud[0])
    speaker["played"] = first_mark(speaker, "playing", loud[0])
    speakers[name] = speaker
if len(speakers) < 2:
    sys.exit(1)
left, right = speakers["left"], speakers["right"]

# Right: out of the group for its resynchronization, then four steps back.
end = right["paused"] or len(right["samples"])
gaps = [r for r in silences(right["samples"], right["tone_from"], end, 0.02 * right["reference"])
        if ms(r[1]) >= 150]
check(bool(gaps), "Right's recording shows a gap before the pause" +
      (f": {ms(gaps[0][1]):.0f} ms of silence, {ms(gaps[0][0] - right['tone_from']) / 1000:.2f} s "
       "into the tone" if gaps else ""))
steps = [float(t.rsplit(" ", 1)[1]) for f, t in right["marks"][
    next((i for i, (f, t) in enumerate(right["marks"]) if t == "start, volume 0.00"),
         len(right["marks"])):] if t.startswith("update,")][:4]
wanted = [right["volume"] * k / 4 for k in range(1, 5)]
check(len(steps) == 4 and all(abs(a - b) <= 0.01 for a, b in zip(steps, wanted)),
      "it restarted at volume 0 and was told four steps up to its "
      f"{right['volume']:.2f}: " + ", ".join(f"{v:.2f}" for v in steps))
if gaps:
    back = gaps[0][0] + gaps[0][1]
    heard = []
    for frame, level in ((f, p / right["reference"]) for f, p in right["blocks"]
                         if back <= f < back + RATE // 2):
        if not heard and level < 0.1:
            continue  # the edge of the gap
        if heard and abs(level - heard[-1][0]) <= 0.06:
            heard[-1][1] += 1
        else:
            heard.append([level, 1])
    fades = [abs(heard[k][0] - (k + 1) / 4) <= 0.06 for k in range(min(4, len(heard)))]
    check(len(fades) == 4 and all(fades),
          "what Right played after the gap: " +
          ", ".join(f"{100 * level:.0f}% for {ms(count * BLOCK):.0f} ms" for level, count in heard[:5]))

    # Left: no hole while Right was silent (the same host instants).
    host = lambda frame: right["origin"] + frame * 1e9 / RATE
    frame_of = lambda instant: int((instant - left["origin"]) * RATE / 1e9)
    holes = silences(left["samples"], frame_of(host(gaps[0][0])), frame_of(host(back)),
                     0.02 * left["reference"])
    longest = max((ms(n) for _, n in holes), default=0)
    check(longest <= 10, f"Left played on meanwhile: its longest silence then was {longest:.0f} ms")

# The pause: both fell silent from the pause until after the resume.
for name, speaker in speakers.items():
    if speaker["paused"] is None or speaker["played"] is None:
        check(False, f"{name.capitalize()} was never paused and resumed")
        continue
    runs = [r for r in silences(speaker["samples"], speaker["paused"] - RATE // 10,
                                len(speaker["samples"]), 0.02 * speaker["reference"])
            if ms(r[1]) >= 200]
    length = ms(runs[0][1]) / 1000 if runs else 0
    told = ms(speaker["played"] - speaker["paused"]) / 1000
    check(runs and length >= told,
          f"{name.capitalize()} paused with the group: told to play again {told:.2f} s later, "
          f"silent for {length:.2f} s")

# volume 50: the group volume scales every sample, so each speaker's level
# goes from the volume it had (the default 70 %) to 50 %, by 50/70.
for name, speaker in speakers.items():
    changed = first_mark(speaker, "update, volume 0.50", speaker["played"] or 0)
    if changed is None:
        check(False, f"{name.capitalize()} never got the group volume 50")
        continue
    after = [p for f, p in speaker["blocks"] if f > changed and p >= 0.05 * speaker["reference"]]
    ratio = statistics.median(after[:100]) / speaker["reference"] if after else 0
    expected = 0.5 / speaker["volume"]
    check(abs(ratio - expected) <= 0.05,
          f"{name.capitalize()} after volume 50: {100 * ratio:.0f}% of its level before (the "
          f"median peak of its next 100 blocks against that of its first half second of tone); "
          f"bound: 0.50 / {speaker['volume']:.2f} = {100 * expected:.0f}% within 5 points")
sys.exit(0 if ok else 1)
PYTHON
        fail "the second act did not show as expected"
}

second_act
echo "== the program-audio demo finished"

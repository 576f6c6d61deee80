# What the demos, the run script and the window road tests share; sourced,
# never run. The demos set `bound` (seconds a wait may take), `work` (their
# throwaway folder), `host_binary` and a `fail MESSAGE` that prints the logs
# and exits.

is_ci() { [[ -n ${CI:-} && ${CI:-} != 0 && ${CI:-} != false ]]; }

# Sends the signal and waits for the process to end, at most `bound` seconds
# (90 without one); one still running then has its threads' stacks printed
# (where gdb is installed) and is killed; with `must`, that makes it false.
stop_process() {  # pid, signal, [must]
    [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null || return 0
    kill "-$2" "$1" 2>/dev/null || true
    local deadline=$((SECONDS + ${bound:-90}))
    while kill -0 "$1" 2>/dev/null && [[ ! $(ps -o stat= -p "$1" 2>/dev/null) == Z* ]]; do
        if ((SECONDS >= deadline)); then
            echo "demo: process $1 ($(ps -o comm= -p "$1" 2>/dev/null)) did not stop within" \
                "${bound:-90} s of SIG$2; its threads:" >&2
            if command -v gdb >/dev/null; then
                timeout 60 gdb -p "$1" -batch -ex "thread apply all bt" 2>/dev/null |
                    grep -E "^(Thread|#)" >&2 || true
            fi
            kill -KILL "$1" 2>/dev/null || true
            wait "$1" 2>/dev/null || true
            [[ ${3:-} != must ]]
            return
        fi
        sleep 0.1
    done
    wait "$1" 2>/dev/null || true
}

# True when a Secret Service runs on the session bus. One the bus could only
# start on demand does not count: started outside a desktop login it has no
# unlocked keyring and can only ask for a password nobody is there to give.
secret_service_answers() {
    command -v dbus-send >/dev/null || return 1
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"
}

# Starts a keyring of this session's bus only, unlocked by a password made
# for it; false when the Secret Service does not answer.
start_private_keyring() {
    local password
    password=$(head -c 18 /dev/urandom | base64)
    eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
    secret_service_answers
}

# Starts a private X server (Xvfb) of the given size and exports DISPLAY; its
# pid is left in `x_server_pid`. The server picks a free display itself and
# writes its number once it accepts connections, so parallel runs never race
# for a number. False when it did not answer within 60 s.
start_private_x_server() {  # screen (WxHxD), log file
    local displayfd display=""
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -nolisten tcp -noreset -screen 0 "$1" >"$2" 2>&1 &
    x_server_pid=$!
    read -r -t 60 -u "$displayfd" display || true
    exec {displayfd}<&-
    if [[ -z "$display" ]]; then
        kill "$x_server_pid" 2>/dev/null || true
        return 1
    fi
    export DISPLAY=":$display"
}

# A private Xorg with the dummy driver: 16 outputs with a CRTC each, DUMMY0
# the computer's 1024x768 monitor, the others free for receivers' displays,
# which the pointer enters. Its own config file, no system config folder, no
# input hotplug, no TCP; ready when it writes its display number.
start_private_xorg() {  # folder for its config and log
    local displayfd display=""
    mkdir -p "$1/xorg.conf.d"
    cat >"$1/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
CONF
    exec {displayfd}<> <(:)
    Xorg -config "$1/xorg.conf" -configdir "$1/xorg.conf.d" -logfile "$1/xorg.log" \
        -displayfd "$displayfd" -nolisten tcp -noreset -novtswitch -sharevts \
        >"$1/xorg.out" 2>&1 &
    x_server_pid=$!
    read -r -t 60 -u "$displayfd" display || true
    exec {displayfd}<&-
    if [[ -z "$display" ]]; then
        kill "$x_server_pid" 2>/dev/null || true
        return 1
    fi
    export DISPLAY=":$display"
}

has_private_xorg() {
    [[ -x /usr/bin/Xorg && -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]]
}

count_lines() {  # file, pattern
    local n
    n=$(grep -c -- "$2" "$1" 2>/dev/null) || true
    echo "${n:-0}"
}

wait_for_line() {  # file, pattern, what; the pattern's count must grow past $4 (0)
    local deadline=$((SECONDS + bound)) before=${4:-0}
    until (($(count_lines "$1" "$2") > before)); do
        ((SECONDS < deadline)) || fail "timed out waiting for $3"
        sleep 0.1
    done
}

host_command() {  # verb and arguments; prints the reply
    "$host_binary" "$@" 2>>"$work/commands.err"
}

say_command() {  # a refusal is printed like any reply; only silence is "(no reply)"
    local reply
    echo "   \$ quorvel-host-headless $*"
    reply=$(host_command "$@") || [[ -n $reply ]] || reply="(no reply)"
    echo "     -> $reply"
}

# --- a private desktop session: the window road and the window demo ---------

# Waits up to 60 s for a command to succeed; false when it never did.
wait_until() {  # command and arguments
    local deadline=$((SECONDS + 60))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

window_manager_answers() { xprop -root _NET_SUPPORTING_WM_CHECK; }

# Starts a window manager (openbox) on $DISPLAY and waits until it has taken
# the screen; its pid is left in `window_manager_pid`. False when it never did.
start_window_manager() {  # log file
    openbox --sm-disable >"$1" 2>&1 &
    window_manager_pid=$!
    wait_until window_manager_answers
}

# The accessibility bus of at-spi2-core on this session's bus, with its
# registry: the launcher registers org.a11y.Bus on its own, and its owning the
# name is the readiness signal; the registry must answer before any
# application starts, since one that appears before it is never listed. The
# launcher's pid is left in `accessibility_bus_pid`; on failure the reason in
# `session_problem`.
#
# A call to org.a11y.Bus before the launcher owns it makes the session bus
# start a launcher of its own, with the environment the bus began with: no
# display, so its registry makes no pointer or key events, and the folders of
# the user outside. The wait asks who owns the name, which starts nothing, and
# anything the bus does start gets this session's display and folders.
accessibility_bus_address() {
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p"
}
accessibility_bus_answers() { [[ -n $(accessibility_bus_address) ]]; }
accessibility_bus_owned() {
    [[ $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.a11y.Bus 2>/dev/null) == "(true,)" ]]
}
share_session_with_activated_services() {
    local name entries=()
    for name in DISPLAY WAYLAND_DISPLAY HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME; do
        [[ -n ${!name:-} ]] && entries+=("'$name': '${!name}'")
    done
    ((${#entries[@]})) || return 0
    local IFS=,
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.UpdateActivationEnvironment "{${entries[*]}}" >/dev/null
}
start_private_accessibility_bus() {  # log file
    session_problem=""
    if [[ ! -x /usr/libexec/at-spi-bus-launcher ]]; then
        session_problem="at-spi2-core is not installed"
        return 1
    fi
    if ! share_session_with_activated_services; then
        session_problem="the session bus took no activation environment"
        return 1
    fi
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1" 2>&1 &
    accessibility_bus_pid=$!
    if ! wait_until accessibility_bus_owned || ! wait_until accessibility_bus_answers; then
        session_problem="the accessibility bus did not answer within 60 s"
        return 1
    fi
    if ! gdbus call --address "$(accessibility_bus_address)" --dest org.a11y.atspi.Registry \
        --object-path /org/a11y/atspi/registry --method org.freedesktop.DBus.Peer.Ping >/dev/null; then
        session_problem="the accessibility registry (at-spi2-registryd) did not start"
        return 1
    fi
}

# A sound server of this session only (PulseAudio), whose default sink is a
# null sink "speakers"; exports PULSE_SERVER and a client configuration that
# never starts a server of its own. Its pid is left in `sound_server_pid`; on
# failure the reason in `session_problem`.
start_private_sound_server() {  # folder (made here)
    local folder=$1 socket=$1/run/native
    session_problem=""
    mkdir -p -m 700 "$folder/run" "$folder/home"
    printf 'autospawn = no\n' >"$folder/client.conf"
    export PULSE_CLIENTCONFIG="$folder/client.conf"
    cat >"$folder/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=speakers rate=48000 channels=2
set-default-sink speakers
PA
    XDG_RUNTIME_DIR="$folder/run" HOME="$folder/home" XDG_CONFIG_HOME="$folder/home" PULSE_SERVER="" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        -F "$folder/default.pa" >/dev/null 2>"$folder/pulseaudio.err" &
    sound_server_pid=$!
    export PULSE_SERVER="unix:$socket"
    if ! wait_until pactl info; then
        session_problem="pulseaudio did not answer on $socket: $(tail -n 3 "$folder/pulseaudio.err" | tr '\n' ' ')"
        return 1
    fi
}

# A private D-Bus system bus with avahi-daemon on it, the daemon inside a
# network namespace of its own (mDNS never leaves its loopback, whose
# addresses are the machine's loopback addresses too) and a mount namespace
# with a fresh /run/avahi-daemon (a daemon of the machine is left alone).
# Exports DBUS_SYSTEM_BUS_ADDRESS; the pids are left in `avahi_pid` and
# `avahi_bus_pid`; on failure the reason in `session_problem`.
avahi_answers() {
    gdbus call --system --dest org.freedesktop.Avahi --object-path / \
        --method org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "(2,)"
}
start_private_avahi() {  # folder (made here)
    local folder=$1
    session_problem=""
    avahi_pid="" avahi_bus_pid=""
    for program in /usr/sbin/avahi-daemon /usr/bin/dbus-daemon /usr/sbin/ip unshare; do
        if ! command -v "$program" >/dev/null; then
            session_problem="$program is not installed"
            return 1
        fi
    done
    if ! unshare -n -m true 2>/dev/null; then
        session_problem="this machine forbids new network namespaces, which keep mDNS private"
        return 1
    fi
    mkdir -p -m 700 "$folder"
    cat >"$folder/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$folder/system_bus_socket</listen>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/>
<allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
CONF
    cat >"$folder/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=no
[publish]
publish-workstation=no
[wide-area]
enable-wide-area=no
CONF
    cat >"$folder/run.sh" <<RUN
set -e
mount --make-rprivate /
mkdir -p /run/avahi-daemon
mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon
ip link set lo up
ip link set lo multicast on
dbus-daemon --config-file=$folder/dbus.conf --fork --print-pid >$folder/dbus.pid
exec avahi-daemon -f $folder/avahi.conf --no-drop-root --no-chroot --no-rlimits
RUN
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/system_bus_socket"
    unshare -n -m sh "$folder/run.sh" >"$folder/daemon.log" 2>&1 &
    avahi_pid=$!
    local answered=0
    wait_until avahi_answers && answered=1
    avahi_bus_pid=$(cat "$folder/dbus.pid" 2>/dev/null || true)
    if ((!answered)); then
        session_problem="avahi-daemon did not answer on its private bus: $(tail -n 3 "$folder/daemon.log" | tr '\n' ' ')"
        return 1
    fi
}

# --- the display demos under a compositor -----------------------------------

# Says why a compositor demo cannot run and ends it: 77 (skipped), or 1 under
# CI, where everything it needs is installed.
skip_demo() {  # reason
    echo "demo-display: $1" >&2
    is_ci && exit 1
    exit 77
}

# Starts, in the background, a watcher that asks `finder` (a command that
# prints the name of the receiver's display on the compositor once it is
# there, nothing before) five times a second and then opens the display
# fixture window fullscreen on that output, painting the test pattern with
# `serial`; its pid is left in `watcher_pid`. The window's lines go to
# FOLDER/fixture.log and its errors to FOLDER/fixture.err; it runs until the
# compositor ends or the watcher is sent TERM. A compositor may list the
# output a moment before its Wayland clients see it: a window that found no
# such screen is opened again, up to 20 times.
watch_for_receiver_output() {  # fixture, Wayland socket, folder, serial, finder command...
    local fixture=$1 wayland=$2 folder=$3 serial=$4
    shift 4
    mkdir -p "$folder/fixture-run"
    chmod 700 "$folder/fixture-run"
    (
        fixture_pid=""
        trap '[[ -n $fixture_pid ]] && kill -TERM "$fixture_pid" 2>/dev/null; wait; exit 0' TERM
        output=""
        until [[ -n "$output" ]]; do
            output=$("$@" 2>/dev/null || true)
            [[ -n "$output" ]] || sleep 0.2
        done
        echo "== the receiver's display is the compositor's $output: the fixture window goes there"
        for _ in $(seq 20); do
            env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$wayland" \
                XDG_RUNTIME_DIR="$folder/fixture-run" QT_WAYLAND_DISABLE_WINDOWDECORATION=1 \
                ASAN_OPTIONS=detect_leaks=0 \
                "$fixture" --output "$output" --serial "$serial" >"$folder/fixture.log" \
                2>"$folder/fixture.err" &
            fixture_pid=$!
            wait "$fixture_pid" || true
            grep -q "no screen named" "$folder/fixture.err" || break
            sleep 0.2
        done
        exit 0
    ) &
    watcher_pid=$!
}

# Reads the test pattern in the receiver's picture (a PNG): prints its size
# and the serial number and frame counter it shows beside the serial number
# painted; true when the serial matches and some frame was counted. Needs
# ffprobe, ffmpeg and python3; `work` holds the decoded pixels.
read_receiver_pattern() {  # picture, serial painted
    local size
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$1")
    ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$work/latest.rgb"
    python3 - "$work/latest.rgb" "${size%,*}" "${size#*,}" "$2" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
w, h, painted = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
# The software display's pattern: 8 columns, 8 rows of cells; the frame
# counter bit by bit in the top four rows, the serial number in the bottom
# four; a bright cell is a one.
columns, rows = 8, 8
values = [0, 0]
for row in range(rows):
    for column in range(columns):
        cx = (2 * column + 1) * w // (2 * columns)
        cy = (2 * row + 1) * h // (2 * rows)
        # The mean of a small patch at the cell's centre: the stream's
        # compression blurs single pixels.
        luma = 0
        for y in range(cy - 4, cy + 5):
            for x in range(cx - 4, cx + 5):
                i = (y * w + x) * 3
                luma += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]
        if luma / 81 >= 128:
            values[row >= 4] |= 1 << ((row % 4) * columns + column)
frame, serial = values
print("   the picture is %dx%d" % (w, h))
print("   it reads serial %d (painted %d), frame %d" % (serial, painted, frame))
sys.exit(0 if serial == painted and frame > 0 else 1)
PYTHON
}

# The end of a compositor demo: whether the fixture window showed (its log in
# `work`), what the receiver's picture of the streaming (FRAMES/streamed.png,
# or latest.png) reads, and where
# that picture is kept when the caller named no frames folder. True when the
# receiver showed the fixture's pattern.
judge_receiver_picture() {  # frames folder, serial painted, how it was captured
    echo "== reading the receiver's picture"
    if ! grep -q '^ready ' "$work/fixture.log" 2>/dev/null; then
        echo "demo-display: the fixture window never showed on the receiver's output" >&2
        sed 's/^/   /' "$work/fixture.err" >&2 || true
        return 1
    fi
    echo "   the fixture said: $(head -1 "$work/fixture.log")"
    local picture=$1/streamed.png
    [[ -s "$picture" ]] || picture=$1/latest.png
    if ! read_receiver_pattern "$picture" "$2"; then
        echo "== demo failed: the receiver's picture is not the pattern the fixture painted" >&2
        return 1
    fi
    if [[ -z "${QUORVEL_DEMO_FRAMES:-}" ]]; then
        cp "$picture" "${TMPDIR:-/tmp}/quorvel-demo-latest.png"
        echo "== the picture is kept as ${TMPDIR:-/tmp}/quorvel-demo-latest.png"
    fi
    echo "== the receiver showed the fixture's pattern, captured through $3"
}

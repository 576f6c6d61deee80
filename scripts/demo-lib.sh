# What the demos, the run script and the window road tests share; sourced,
# never run. The demos set `bound` (seconds a wait may take), `work` (their
# throwaway folder), `host_binary` and a `fail MESSAGE` that prints the logs
# and exits.

is_ci() { [[ -n ${CI:-} && ${CI:-} != 0 && ${CI:-} != false ]]; }

stop_process() {  # pid, signal
    if [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; then
        kill "-$2" "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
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
# registry: the launcher registers org.a11y.Bus on its own, and its answer is
# the readiness signal; the registry must answer before any application
# starts, since one that appears before it is never listed. The launcher's pid
# is left in `accessibility_bus_pid`; on failure the reason in `session_problem`.
accessibility_bus_address() {
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p"
}
accessibility_bus_answers() { [[ -n $(accessibility_bus_address) ]]; }
start_private_accessibility_bus() {  # log file
    session_problem=""
    if [[ ! -x /usr/libexec/at-spi-bus-launcher ]]; then
        session_problem="at-spi2-core is not installed"
        return 1
    fi
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1" 2>&1 &
    accessibility_bus_pid=$!
    if ! wait_until accessibility_bus_answers; then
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

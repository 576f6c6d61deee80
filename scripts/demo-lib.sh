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

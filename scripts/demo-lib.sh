# What the headless-host demos share; sourced, never run. The sourcing script
# sets `bound` (seconds a wait may take), `work` (its throwaway folder),
# `host_binary` and a `fail MESSAGE` that prints its logs and exits.

is_ci() { [[ -n ${CI:-} && ${CI:-} != 0 && ${CI:-} != false ]]; }

stop_process() {  # pid, signal
    if [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; then
        kill "-$2" "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}

# Starts a keyring of this session's bus only, unlocked by a password made
# for it; false when the Secret Service does not answer.
start_private_keyring() {
    local password
    password=$(head -c 18 /dev/urandom | base64)
    eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"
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

#!/usr/bin/env bash
# One host per user session, with the shipped programs, in a private D-Bus
# session whose Secret Service holds a throwaway unlocked keyring:
#   1. the window host runs (offscreen): the headless verbs reach it on the
#      session's one command socket; a second headless host and a second
#      window host each say that it runs and leave it as it is (the second
#      window brings its window forward); a crowd of commands of both
#      programs is answered, every one;
#   2. the headless host runs: a window host and a second headless host each
#      say that it runs, and it goes on answering.
# Usage: one_host_per_session.sh <quorvel-host> <quorvel-host-headless>
set -euo pipefail

gui=$1
headless=$2
source "$(cd "$(dirname "$0")" && pwd)/../../../scripts/demo-lib.sh"

if [[ "${QUORVEL_INSIDE_SESSION:-}" != 1 ]]; then
    for tool in dbus-run-session gnome-keyring-daemon; do
        if ! command -v "$tool" >/dev/null; then
            echo "one host per session: $tool is missing" >&2
            is_ci && exit 1
            exit 77
        fi
    done
    exec env QUORVEL_INSIDE_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do stop_process "$pid" TERM; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The window without a display server; the host's displays in the process.
export QT_QPA_PLATFORM=offscreen QUORVEL_DISPLAY_BACKEND=software
unset DISPLAY WAYLAND_DISPLAY
if ! start_private_keyring; then
    echo "one host per session: the private keyring did not start" >&2
    is_ci && exit 1
    exit 77
fi

failed=0
check() {  # what, then the command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failed=1
    fi
}

# Bounded: a first start derives the host's identity, slow under the
# sanitizers on a loaded machine.
wait_for_reply() {  # program and its command...
    for _ in $(seq 1 1200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "no host answered: $*" >&2
    return 1
}

answers_verbs() { "$headless" receivers >"$work/verb.out" 2>"$work/verb.err"; }
window_answers() { "$gui" --command status >"$work/status.out" 2>/dev/null; }
says() { grep -q -- "$2" "$1"; }

# A second start of `program` with `arguments` ends with `status` and says `text`.
second_start() {  # status, text, program and arguments...
    local want=$1 text=$2 status=0
    shift 2
    timeout 120 "$@" >"$work/second.out" 2>"$work/second.err" || status=$?
    if ((status != want)); then
        echo "  $* ended with $status, not $want:" >&2
        cat "$work/second.err" >&2
        return 1
    fi
    says "$work/second.err" "$text" || {
        echo "  $* did not say \"$text\":" >&2
        cat "$work/second.err" >&2
        return 1
    }
}

# Every one of `count` parallel commands of each program gets its reply.
crowd_answered() {  # count
    local i lost=0
    for ((i = 0; i < $1; ++i)); do
        "$headless" receivers >"$work/crowd-verb-$i.out" 2>&1 &
        "$gui" --command status >"$work/crowd-window-$i.out" 2>&1 &
    done
    wait_crowd || lost=1
    for ((i = 0; i < $1; ++i)); do
        if ! grep -q '"window":' "$work/crowd-window-$i.out"; then
            echo "  --command status $i: $(cat "$work/crowd-window-$i.out")" >&2
            lost=1
        fi
        if grep -q "no host\|no running host\|without a reply" "$work/crowd-verb-$i.out"; then
            echo "  receivers $i: $(cat "$work/crowd-verb-$i.out")" >&2
            lost=1
        fi
    done
    return "$lost"
}
wait_crowd() {
    local pid status=0
    for pid in $(jobs -p); do
        # The hosts under test are not among the crowd.
        [[ " ${pids[*]} " == *" $pid "* ]] && continue
        wait "$pid" || status=1
    done
    return "$status"
}

headless_crowd_answered() {  # count
    local i lost=0
    for ((i = 0; i < $1; ++i)); do
        "$headless" receivers >"$work/crowd-$i.out" 2>&1 &
    done
    wait_crowd || lost=1
    for ((i = 0; i < $1; ++i)); do
        if grep -q "no host\|without a reply" "$work/crowd-$i.out"; then
            echo "  receivers $i: $(cat "$work/crowd-$i.out")" >&2
            lost=1
        fi
    done
    return "$lost"
}

still_runs() { kill -0 "$1" 2>/dev/null; }

echo "== the window host runs"
"$gui" >"$work/gui.out" 2>"$work/gui.err" &
gui_pid=$!
pids+=("$gui_pid")
wait_for_reply window_answers || { cat "$work/gui.err" >&2; exit 1; }
wait_for_reply answers_verbs || { cat "$work/verb.err" >&2; exit 1; }
check "the headless verbs reach the window host" answers_verbs
check "a second headless host says the window host runs" \
    second_start 1 "a host already runs in this session" "$headless" --headless
check "... and the window host runs on" still_runs "$gui_pid"
check "... answering" answers_verbs
check "a second window host brings the window forward" \
    second_start 0 "its window comes forward" "$gui"
check "... and the window host runs on" still_runs "$gui_pid"
check "... with its window shown" bash -c "'$gui' --command status | grep -q '\"window\":true'"
check "a crowd of 40 verbs and 40 window commands is answered, every one" crowd_answered 40
"$gui" --command quit >/dev/null
for _ in $(seq 1 600); do still_runs "$gui_pid" || break; sleep 0.1; done
check "the window host quits" bash -c "! kill -0 $gui_pid 2>/dev/null"
wait "$gui_pid" 2>/dev/null || true

echo "== the headless host runs"
"$headless" --headless >"$work/headless.out" 2>"$work/headless.err" &
headless_pid=$!
pids+=("$headless_pid")
wait_for_reply answers_verbs || { cat "$work/headless.err" >&2; exit 1; }
check "a window host says the headless host runs" \
    second_start 1 "a host without a window (quorvel-host-headless) already runs" "$gui"
check "... and the headless host runs on" still_runs "$headless_pid"
check "a second headless host says a host runs" \
    second_start 1 "a host already runs in this session" "$headless" --headless
check "... and the headless host runs on" still_runs "$headless_pid"
check "a crowd of 80 verbs is answered, every one" headless_crowd_answered 80
stop_process "$headless_pid" TERM

if ((failed)); then
    echo "--- window host" >&2
    cat "$work/gui.err" >&2 || true
    echo "--- headless host" >&2
    cat "$work/headless.err" >&2 || true
    exit 1
fi
echo "one host per session: every check held"

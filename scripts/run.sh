#!/usr/bin/env bash
# What `make run` starts, from the given build folder: the host with its window
# and tray icon where a display server runs, the headless host otherwise.
#
# The host keeps its identity and its trusted receivers in the session's
# Secret Service and its command socket in XDG_RUNTIME_DIR. A bare shell (no
# desktop login) has neither: then the host runs on a private session bus with
# a throwaway keyring and throwaway settings, in a private runtime folder, and
# this script says so. Usage: run.sh [build-folder] [host arguments...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/demo-lib.sh"

in_session=0
keep_bus=0
if [[ ${1:-} == --in-session ]]; then
    in_session=1
    shift
    if [[ ${1:-} == --keep-bus ]]; then
        keep_bus=1
        shift
    fi
fi
build=${1:-build/release}
headless="$build/app/headless/quorvel-host-headless"
if [[ -x "$build/app/ui/quorvel-host" ]]; then
    host=("$build/app/ui/quorvel-host")
else
    host=("$headless" --headless)
fi

if ((!in_session)); then
    if [[ -n ${XDG_RUNTIME_DIR:-} ]] && secret_service_answers; then
        exec "${host[@]}" "${@:2}"
    fi
    if secret_service_answers; then
        exec bash "${BASH_SOURCE[0]}" --in-session --keep-bus "$@"
    fi
    for tool in dbus-run-session gnome-keyring-daemon; do
        if ! command -v "$tool" >/dev/null; then
            echo "run: no Secret Service answers and $tool is missing to start a private one" \
                "(scripts/install-deps.sh host installs it)" >&2
            exit 1
        fi
    done
    echo "run: no Secret Service answers on the session bus: the host runs on a private session" \
        "bus with a throwaway keyring and throwaway settings, removed when it stops (receivers" \
        "paired now pair again next time)" >&2
    # The private bus daemon may not raise its descriptor limit in a
    # container; it says so on every start and needs no more.
    exec dbus-run-session -- bash "${BASH_SOURCE[0]}" --in-session "$@" \
        2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi

work=$(mktemp -d)
chmod 700 "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR="$work/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    echo "run: XDG_RUNTIME_DIR is not set: the host's command socket is in $XDG_RUNTIME_DIR;" \
        "send verbs from another shell with XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR $headless VERB" >&2
fi

if ((!keep_bus)); then
    # The keyring's files and the settings that name its identity go together;
    # the daemon keeps its files and sockets away from any keyring of the user.
    mkdir -m 700 "$work/keyring" "$work/keyring/run" "$work/config"
    if ! XDG_DATA_HOME="$work/keyring" XDG_RUNTIME_DIR="$work/keyring/run" start_private_keyring
    then
        echo "run: gnome-keyring-daemon did not start on the private session bus" >&2
        exit 1
    fi
    export XDG_CONFIG_HOME="$work/config"
fi

# Not exec'd: the throwaway folder goes once the host has stopped.
"${host[@]}" "${@:2}" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
status=0
while true; do
    wait "$pid" && status=0 || status=$?
    kill -0 "$pid" 2>/dev/null || break
done
exit "$status"

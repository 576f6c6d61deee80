#!/usr/bin/env bash
# What `make run` starts, from the given build folder: the host with its window
# and tray icon where a display server runs, the headless host otherwise.
set -euo pipefail
build=${1:-build/release}
if [[ -x "$build/app/ui/quorvel-host" ]]; then
    exec "$build/app/ui/quorvel-host" "${@:2}"
fi
exec "$build/app/headless/quorvel-host-headless" --headless "${@:2}"

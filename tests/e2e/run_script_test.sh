#!/usr/bin/env bash
# `make run` in a bare shell, as over SSH on a fresh machine: no session bus,
# no Secret Service, no XDG_RUNTIME_DIR. scripts/run.sh must start the host
# anyway (on a private bus with a throwaway keyring), say what it did, serve a
# verb sent the way it printed, stop in order on Ctrl-C and leave nothing
# behind. Usage: run_script_test.sh BUILD-FOLDER
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/demo-lib.sh"
build=$(cd "$1" && pwd)
bound=${QUORVEL_DEMO_WAIT_SECONDS:-120}

for tool in dbus-run-session gnome-keyring-daemon setsid; do
    if ! command -v "$tool" >/dev/null; then
        echo "run test: $tool is missing" >&2
        is_ci && exit 1
        exit 77
    fi
done

work=$(mktemp -d)
mkdir "$work/home"
group=""
cleanup() {
    if [[ -n $group ]]; then kill -KILL -- "-$group" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "run test: $1" >&2
    sed 's/^/  | /' "$work/run.out" >&2 || true
    exit 1
}

# Its own process group, as a terminal gives it, so Ctrl-C reaches all of it.
setsid env -i PATH="$PATH" HOME="$work/home" bash "$root/scripts/run.sh" "$build" \
    >"$work/run.out" 2>&1 &
group=$!

wait_for_line "$work/run.out" "status: 주변 기기를 찾는 중입니다" "the host's first status"
grep -q "run: no Secret Service answers on the session bus" "$work/run.out" ||
    fail "it did not say that it runs on a throwaway keyring"
grep -q "identity: " "$work/run.out" && fail "the host had no identity"
runtime=$(grep -o "XDG_RUNTIME_DIR=[^ ]*" "$work/run.out" | head -n 1)
[[ -n $runtime ]] || fail "it did not say where the command socket is"

reply=$(env -i PATH="$PATH" "$runtime" "$build/app/headless/quorvel-host-headless" receivers) ||
    fail "the verb sent the printed way was not answered"
[[ $reply == "기기 없음" ]] || fail "receivers answered: $reply"

kill -INT -- "-$group"
deadline=$((SECONDS + bound))
while kill -0 -- "-$group" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the host, its bus or its keyring did not stop on Ctrl-C"
    sleep 0.1
done
group=""
grep -q "status: 모든 기기 연결을 안전하게 종료했습니다." "$work/run.out" ||
    fail "the host did not stop in order"
[[ ! -e ${runtime#XDG_RUNTIME_DIR=} ]] || fail "the private runtime folder was left behind"
[[ -z $(ls -A "$work/home") ]] || fail "the throwaway keyring wrote into HOME"
echo "run test: the host ran in a bare shell and stopped cleanly"

#!/usr/bin/env bash
# `make demo-sound` on this build's binaries, its folder kept; then the
# figures its first act printed are read again from its recordings by
# sound_demo_figures.py. Usage: sound_demo_figures_test.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1

printed=$(mktemp)
said=$(mktemp)
kept=""
cleanup() { rm -rf "$printed" "$said" ${kept:+"$kept"}; }
trap cleanup EXIT

status=0
QUORVEL_DEMO_KEEP=1 bash "$here/../../scripts/demo-sound.sh" "$build" \
    > >(tee "$printed") 2> >(tee "$said" >&2) || status=$?
# The folder is named once the demo has cleaned up after itself.
wait
kept=$(sed -n 's/^demo-sound: kept //p' "$said" | tail -n 1)
((status == 0)) || exit "$status"
if [[ -z "$kept" || ! -d "$kept" ]]; then
    echo "sound demo figures: the demo kept no folder" >&2
    exit 1
fi
echo "== its figures read again from the recordings in $kept"
python3 "$here/sound_demo_figures.py" "$kept" "$printed"

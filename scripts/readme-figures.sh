#!/usr/bin/env bash
# The README's build and CI figures, written from measurements, never typed.
#
#   readme-figures.sh record release|ci SUMMARY_JSON
#       Keeps a measurement as docs/measured/KIND.json: a build's
#       BUILD_DIR/build-cost/summary.json (scripts/build-cost.sh SRC BUILD
#       release) or a CI run's WORK_DIR/ci-summary.json (build-cost.sh --ci).
#       Then writes the README's figures.
#   readme-figures.sh write
#       Writes the README's figures from docs/measured/*.json.
#   readme-figures.sh check
#       Fails when the README's figures are not the ones the kept
#       measurements give (a figure edited by hand, or a measurement kept
#       without writing the README).
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
record)
    [[ $# -eq 3 ]] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
    case $2 in release | ci) ;; *) echo "unknown measurement: $2" >&2; exit 2 ;; esac
    python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$3"
    mkdir -p docs/measured
    cp "$3" "docs/measured/$2.json"
    set -- write
    ;;
write | check) ;;
*) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac

exec python3 - "$1" <<'PY'
import json, pathlib, sys

mode = sys.argv[1]
readme = pathlib.Path("README.md")
begin = "<!-- figures: scripts/readme-figures.sh writes this paragraph from docs/measured -->"
end = "<!-- end of figures -->"

def load(kind):
    f = pathlib.Path("docs/measured") / f"{kind}.json"
    if not f.exists():
        sys.exit(f"{f} is missing: measure it (scripts/build-cost.sh) and record it")
    return json.loads(f.read_text())

def gb(n):
    return f"{n / 1e9:.2f} GB" if n >= 1e8 else f"{n / 1e6:.0f} MB"

def minutes(seconds):
    return f"{seconds / 60:.0f} minutes"

release, ci = load("release"), load("ci")
lines = [
    "- Measured with `scripts/build-cost.sh` (cold, without the compiler cache; it prints the CPU",
    "  time, the slowest files, the largest objects, the folder's size and each link's peak memory,",
    "  and `--tu` times files one at a time on one core). A first `make run` compiles",
    f"  {release['translation_units']} files in {release['cpu_seconds']:,} CPU-seconds "
    f"({minutes(release['wall_seconds'])} at {release['jobs']} jobs on a shared machine,",
    f"  {release['commit']}), so about {minutes(release['cpu_seconds'] / 2)} on 2 free cores; "
    f"`build/release` then takes {gb(release['folder_bytes'])}",
    f"  and its largest link {gb(release['largest_link_bytes'])} of memory. CI's whole job on a "
    f"fresh clone held to {ci['jobs']} CPUs",
    f"  (`build-cost.sh --ci`: packages, the sanitizer build and {ci['tests']:,} tests, "
    f"{ci['commit']}) took",
    f"  {minutes(ci['wall_seconds'])} and {ci['cpu_seconds']:,} CPU-seconds, of which the tests "
    f"{minutes(ci['test_wall_seconds'])} and {ci['test_cpu_seconds']:,}"
    + (f", and left {gb(ci['folder_bytes'])} in `build/`." if ci.get("folder_bytes") else "."),
]
block = "\n".join([begin] + lines + [end])

text = readme.read_text()
start, stop = text.find(begin), text.find(end)
if start < 0 or stop < start:
    sys.exit(f"README.md has no figures paragraph (its first line is {begin!r})")
current = text[start:stop + len(end)]
if mode == "check":
    if current != block:
        print("README.md's figures are not the measured ones; run scripts/readme-figures.sh write",
              file=sys.stderr)
        print(block, file=sys.stderr)
        sys.exit(1)
    print("README.md's figures are the measured ones")
else:
    readme.write_text(text[:start] + block + text[stop + len(end):])
PY

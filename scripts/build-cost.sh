#!/usr/bin/env bash
# What a build costs: CPU seconds, wall time, the slowest translation units,
# the largest objects, the build folder's size and each link's peak memory.
#
#   build-cost.sh [-j JOBS] SOURCE_DIR BUILD_DIR release|sanitize
#       Configures BUILD_DIR from SOURCE_DIR as `make release` or
#       `make sanitize` does, builds it cold (ccache disabled) and prints the
#       figures as a table. Works on any tree of this project, older ones too:
#       it adds only a linker launcher that records each link's peak memory.
#       BUILD_DIR must be missing, empty or an earlier build folder (which is
#       removed first). JOBS defaults to the number of cores.
#
#   build-cost.sh --tu [-r RUNS] [-c CPU] BUILD_DIR [all | SOURCE_OR_FOLDER...]
#       Compiles the given sources (or every source under the given folders)
#       of a configured and built BUILD_DIR again, one at a time on one core
#       (taskset), with their commands from compile_commands.json, into a
#       scratch object, and prints each one's CPU time (user + system) and
#       object size. With RUNS (default 1) over one, the time is the least of
#       the runs: other work on a busy machine only ever adds to it. `all`
#       takes every source; a summary gives the median, p90 and maximum.
#
#   build-cost.sh --ci [-c CPUS] SOURCE_DIR WORK_DIR
#       Clones SOURCE_DIR's HEAD into WORK_DIR (which must not exist) and runs
#       CI's job there (`CI=true bash .ci/run`: packages, the sanitizer build
#       and every test) on CPUS only (default 0,1) with as many jobs, as the
#       smallest CI machine would. Prints the whole run's and the test phase's
#       wall and CPU time and the size of the build folder it left, and
#       writes them to WORK_DIR/ci-summary.json.
#
# Each build's figures are also written to BUILD_DIR/build-cost/summary.json;
# scripts/readme-figures.sh puts them into the README.
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

tu_mode() {
    local runs=1 cpu=""
    while [[ $# -gt 0 ]]; do
        case $1 in
        -r) runs=$2; shift 2 ;;
        -c) cpu=$2; shift 2 ;;
        *) break ;;
        esac
    done
    [[ $# -ge 1 ]] || usage
    local build=$1
    shift
    [[ -f $build/compile_commands.json ]] || { echo "no compile_commands.json in $build" >&2; exit 1; }
    if [[ -z $cpu ]]; then
        # The last core this process may use: the one least likely to be busy
        # with the shell's own work.
        cpu=$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')
    fi
    CCACHE_DISABLE=1 exec python3 - "$build" "$runs" "$cpu" "$@" <<'PY'
import atexit, json, os, pathlib, shlex, shutil, signal, statistics, subprocess, sys, tempfile

build, runs, cpu, wanted = pathlib.Path(sys.argv[1]).resolve(), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
entries = json.loads((build / "compile_commands.json").read_text())
if wanted == ["all"] or not wanted:
    chosen = entries
else:
    by_file = {pathlib.Path(e["file"]).resolve(): e for e in entries}
    chosen = []
    for w in wanted:
        p = pathlib.Path(w).resolve()
        if p.is_dir():
            chosen += [e for f, e in sorted(by_file.items()) if p in f.parents]
        elif p in by_file:
            chosen.append(by_file[p])
        else:
            sys.exit(f"{w}: not in {build}/compile_commands.json")

scratch = tempfile.mkdtemp(prefix="tu-cost.")
atexit.register(shutil.rmtree, scratch, ignore_errors=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
results = []
for e in chosen:
    args = shlex.split(e["command"])
    out = os.path.join(scratch, "tu.o")
    args[args.index("-o") + 1] = out
    times = []
    for _ in range(runs):
        before = os.times()
        subprocess.run(["taskset", "-c", cpu] + args, cwd=e["directory"], check=True,
                       stdout=subprocess.DEVNULL)
        after = os.times()
        times.append((after.children_user - before.children_user)
                     + (after.children_system - before.children_system))
    size = os.path.getsize(out)
    results.append((min(times), size, e["file"]))
    print(f"{min(times):7.1f} s  {size / 1e6:7.2f} MB  {e['file']}", flush=True)
if len(results) > 1:
    t = sorted(r[0] for r in results)
    p90 = t[min(len(t) - 1, int(0.9 * len(t)))]
    print(f"{len(t)} units on core {cpu}: total {sum(t):.0f} s, median {statistics.median(t):.1f} s, "
          f"p90 {p90:.1f} s, max {t[-1]:.1f} s, over 15 s: {sum(1 for x in t if x > 15)}")
PY
}

ci_mode() {
    local cpus=0,1
    [[ ${1:-} == -c ]] && { cpus=$2; shift 2; }
    [[ $# -eq 2 ]] || usage
    local source_dir=$1 work=$2
    [[ ! -e $work ]] || { echo "$work exists; give a new folder" >&2; exit 1; }
    git clone -q --no-hardlinks "$source_dir" "$work"
    work=$(cd "$work" && pwd)
    local jobs commit status=0
    jobs=$(awk -F, '{ n = 0; for (i = 1; i <= NF; i++) { split($i, r, "-");
        n += (r[2] == "" ? 1 : r[2] - r[1] + 1) } print n }' <<<"$cpus")
    commit=$(git -C "$work" rev-parse --short HEAD)
    echo "running CI's job of $commit in $work on CPUs $cpus at -j $jobs"
    (cd "$work" && /usr/bin/time -o ci-time.txt -f "%U %S %e" \
        taskset -c "$cpus" env CI=true JOBS="$jobs" \
        TEST_TIMER="/usr/bin/time -o $work/ci-test-time.txt -f '%U %S %e'" \
        bash .ci/run >ci.log 2>&1) || status=$?
    # What the job left on the disk: a CI machine's disk is not large.
    local folder_bytes
    folder_bytes=$(du -sb "$work/build" 2>/dev/null | cut -f1)
    exec python3 - "$work" "$commit" "$cpus" "$jobs" "$status" "${folder_bytes:-0}" <<'PY'
import json, pathlib, re, sys

work, commit, cpus, jobs, status, folder_bytes = pathlib.Path(sys.argv[1]), *sys.argv[2:]
def times(name):
    f = work / name
    return [float(x) for x in f.read_text().split()[-3:]] if f.exists() else [0.0, 0.0, 0.0]
user, system, wall = times("ci-time.txt")
tuser, tsystem, twall = times("ci-test-time.txt")
log = (work / "ci.log").read_text(errors="replace")
m = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", log)
summary = {
    "commit": commit, "cpus": cpus, "jobs": int(jobs), "passed": status == "0",
    "wall_seconds": round(wall), "cpu_seconds": round(user + system),
    "test_wall_seconds": round(twall), "test_cpu_seconds": round(tuser + tsystem),
    "tests": int(m.group(3)) if m else 0, "failed": int(m.group(2)) if m else 0,
    "folder_bytes": int(folder_bytes),
}
(work / "ci-summary.json").write_text(json.dumps(summary, indent=2) + "\n")
print(f"| CI's job of {commit} on CPUs {cpus} (-j {jobs}) | |")
print("|---|---|")
print(f"| outcome | {'passed' if summary['passed'] else 'FAILED (see ci.log)'} |")
print(f"| whole run | {wall / 60:.1f} min wall, {user + system:.0f} CPU-s |")
print(f"| test phase | {twall / 60:.1f} min wall, {tuser + tsystem:.0f} CPU-s, "
      f"{summary['tests']} tests, {summary['failed']} failed |")
print(f"| build folder | {int(folder_bytes) / 1e9:.2f} GB |")
sys.exit(0 if summary["passed"] else 1)
PY
}

[[ ${1:-} == --tu ]] && { shift; tu_mode "$@"; }
[[ ${1:-} == --ci ]] && { shift; ci_mode "$@"; }

jobs=$(nproc)
while [[ $# -gt 0 ]]; do
    case $1 in
    -j) jobs=$2; shift 2 ;;
    -h | --help) usage ;;
    *) break ;;
    esac
done
[[ $# -eq 3 ]] || usage
source_dir=$(cd "$1" && pwd)
build=$2
kind=$3
case $kind in
release | sanitize) ;;
*) usage ;;
esac
# The cache options the tree's own Makefile gives its `release` or
# `sanitize` target, so an older tree is measured as it was built then.
mapfile -t flags < <(awk -v target="$kind:" '
    $1 == target { inside = 1; next }
    inside && /^[^\t]/ { exit }
    inside && /cmake -S/ { recipe = 1 }
    inside && recipe { for (i = 1; i <= NF; i++) if ($i ~ /^-D/) print $i
                       if ($NF != "\\") exit }' "$source_dir/Makefile")
[[ ${#flags[@]} -gt 0 ]] || { echo "no cmake options for $kind in $source_dir/Makefile" >&2; exit 1; }

if [[ -d $build && -n $(ls -A "$build") ]]; then
    if [[ ! -f $build/CMakeCache.txt ]]; then
        echo "$build is neither empty nor a build folder; not touching it" >&2
        exit 1
    fi
    rm -rf "$build"
fi
mkdir -p "$build/build-cost"
build=$(cd "$build" && pwd)
cost=$build/build-cost

# Every link runs under /usr/bin/time, which reports the largest resident
# size among the processes it waited for: the linker the driver started.
cat >"$cost/link.sh" <<EOF
#!/bin/sh
out=; prev=
for a in "\$@"; do [ "\$prev" = -o ] && out=\$a; prev=\$a; done
exec /usr/bin/time -a -o "$cost/links.tsv" -f "%M	%e	\$out" "\$@"
EOF
chmod +x "$cost/link.sh"
: >"$cost/links.tsv"

export CCACHE_DISABLE=1
cmake -S "$source_dir" -B "$build" -G Ninja "${flags[@]}" \
    -DCMAKE_CXX_LINKER_LAUNCHER="$cost/link.sh" -DCMAKE_C_LINKER_LAUNCHER="$cost/link.sh" \
    >"$cost/configure.log" 2>&1 || { tail -20 "$cost/configure.log" >&2; exit 1; }
echo "building $kind of $source_dir ($(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo '?')) in $build at -j $jobs"
/usr/bin/time -o "$cost/time.txt" -f "%U %S %e" \
    cmake --build "$build" -j "$jobs" >"$cost/build.log" 2>&1 ||
    { tail -20 "$cost/build.log" >&2; exit 1; }

exec python3 - "$build" "$kind" "$jobs" "$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo '?')" <<'PY'
import json, os, pathlib, statistics, subprocess, sys

build, kind, jobs, commit = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
cost = build / "build-cost"
user, system, wall = (float(x) for x in (cost / "time.txt").read_text().split()[-3:])

# The last entry of each output in .ninja_log: its start and end in ms.
steps = {}
for line in (build / ".ninja_log").read_text().splitlines()[1:]:
    start, end, _, output, _ = line.split("\t")
    steps[output] = (int(end) - int(start)) / 1000
units = sorted(((t, o) for o, t in steps.items() if o.endswith(".o")), reverse=True)
times = sorted(t for t, _ in units)

objects = sorted(((p.stat().st_size, p) for p in build.rglob("*.o")), reverse=True)
size = int(subprocess.run(["du", "-sb", str(build)], capture_output=True, text=True).stdout.split()[0])

links = []
for line in (cost / "links.tsv").read_text().splitlines():
    fields = line.split("\t")
    if len(fields) == 3 and fields[0].isdigit():
        links.append((int(fields[0]) * 1024, float(fields[1]), fields[2]))
links.sort(reverse=True)

# The figures the README quotes, for scripts/readme-figures.sh.
summary = {
    "kind": kind, "commit": commit, "jobs": int(jobs),
    "cpu_seconds": round(user + system), "wall_seconds": round(wall),
    "translation_units": len(times), "median_unit_seconds": round(statistics.median(times), 1),
    "folder_bytes": size,
    "largest_link_bytes": links[0][0] if links else 0,
    "largest_link": links[0][2] if links else "",
}
(cost / "summary.json").write_text(json.dumps(summary, indent=2) + "\n")

def gb(n):
    return f"{n / 1e9:.2f} GB" if n >= 1e8 else f"{n / 1e6:.1f} MB"

def rel(p):
    return os.path.relpath(p, build) if os.path.isabs(str(p)) else str(p)

print(f"\n| {kind} build, -j {jobs} | |")
print("|---|---|")
print(f"| CPU (user + system) | {user:.0f} + {system:.0f} = {user + system:.0f} s |")
print(f"| wall | {wall:.0f} s |")
print(f"| translation units | {len(times)}: median {statistics.median(times):.1f} s, "
      f"p90 {times[int(0.9 * (len(times) - 1))]:.1f} s, max {times[-1]:.1f} s (wall at -j {jobs}) |")
print(f"| build folder | {gb(size)} |")
print(f"| objects | {len(objects)}, {gb(sum(s for s, _ in objects))} |")
if links:
    print(f"| links | {len(links)}, largest {gb(links[0][0])} resident "
          f"({links[0][2]}, {links[0][1]:.1f} s) |")

print(f"\n| slowest translation units (wall at -j {jobs}) | s |")
print("|---|---|")
for t, o in units[:15]:
    print(f"| {o} | {t:.1f} |")

print("\n| largest objects | size |")
print("|---|---|")
for s, p in objects[:8]:
    print(f"| {rel(p)} | {gb(s)} |")

if links:
    print("\n| largest links (peak resident) | memory | s |")
    print("|---|---|---|")
    for m, t, o in links[:8]:
        print(f"| {o} | {gb(m)} | {t:.1f} |")
PY

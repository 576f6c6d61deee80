#!/usr/bin/env bash
# System calls per round trip of SealedRoundTrip, by kind, counted by strace
# over every thread of the benchmark. Usage:
#   bench/control_syscalls.sh <quorvel_control_connection_bench> [0|1] [sealed|bare] [1|2]
# where 0 is requestKeyFrame and 1 statistics, and the last argument the
# number of pool threads (2 unless given). Set-up and tear-down calls are
# included, spread over the 10,200 trips (10,000 timed and 200 to warm up), so
# the figures are a hair high. Under strace every call is slower: only the
# counts mean anything here, never the times.
set -euo pipefail
binary=${1:?usage: $0 <bench binary> [kind] [sealed|bare]}
kind=${2:-0}
part=${3:-sealed}
threads=${4:-2}
trips=10200
out=$(mktemp)
trap 'rm -f "$out"' EXIT
QUORVEL_BENCH_ONLY=$part strace -f -c -o "$out" "$binary" \
    --benchmark_filter="^SealedRoundTrip/${kind}/${threads}/" >/dev/null 2>&1
awk -v trips="$trips" -v part="$part" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 {
        name = $NF; calls = $4; errors = (NF == 6) ? $5 : 0
        if (name == "total") { total = calls; next }
        rows[name] = calls; errs[name] = errors
    }
    END {
        printf "%s round trip, system calls per trip: %.2f\n", part, total / trips
        for (name in rows) if (rows[name] / trips >= 0.05)
            printf "  %-16s %7.2f  (errors %.2f)\n", name, rows[name] / trips, errs[name] / trips
    }' "$out" | sort -k2 -nr -t' '

#!/usr/bin/env bash
# Runs one test program, or some of its functions and rows, again and again
# and tells which runs failed, with their output: a test that passes once may
# still depend on luck or on a quiet machine.
#
# Usage: scripts/soak.sh [--runs N] [--busy] [--build DIR] [--timeout S] TEST [ARG...]
#   TEST       a test program of the build (tst_eepromvboard)
#   ARG...     handed to it as QTest takes them: functions, 'function:row'
#   --runs N   how many runs (default 10)
#   --busy     keeps every core busy meanwhile (one `yes` per core, ended
#              with the script), as another build would
#   --build    the build folder (default build-asan)
#   --timeout  seconds one run may take before it counts as hung (default:
#              the test's ctest time-out)
#
#   scripts/soak.sh --runs 5 --busy tst_eepromvboard 'cancelThenNextCommand:read near the end, erase'
#
# Each run gets what ctest gives the test: its environment, its folder and
# its time-out. Exit status 1 when a run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=10 busy=0 build=build-asan limit=
while [[ $# -gt 0 ]]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --busy) busy=1; shift ;;
    --build) build=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[[ $# -ge 1 ]] || { echo "usage: scripts/soak.sh [--runs N] [--busy] [--build DIR] TEST [ARG...]" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "soak.sh: --runs wants a count" >&2; exit 2; }
test=$1; shift
[[ $build = /* ]] || build=$root/$build
program=$build/tests/$test
[[ -x $program ]] || { echo "soak.sh: no test program $program (build it first)" >&2; exit 2; }

# The test as ctest knows it: the lines of its ENVIRONMENT, its TIMEOUT and
# its WORKING_DIRECTORY, from the properties ctest lists one per line.
json=$(cd "$build" && ctest -R "^$test\$" --show-only=json-v1)
property() {
    awk -v name="\"$1\"" '$0 ~ "\"name\" : " name { found = 1; next }
        found && !list && /"value"/ {
            v = $0; sub(/.*"value" : */, "", v)
            if (v ~ /^\[?[ \t]*$/) { list = 1; next }
            sub(/^"/, "", v); sub(/"?,?[ \t]*$/, "", v); print v; exit
        }
        list && /^[ \t]*\[[ \t]*$/ { next }
        list && /\]/ { exit }
        list { sub(/^[ \t]*"/, ""); sub(/",?[ \t]*$/, ""); print }' <<<"$json"
}
workdir=$(property WORKING_DIRECTORY)
[[ -n $workdir ]] || { echo "soak.sh: ctest in $build does not know $test" >&2; exit 2; }
while IFS= read -r assignment; do
    [[ -n $assignment ]] && export "${assignment?}"
done < <(property ENVIRONMENT)
[[ -n $limit ]] || limit=$(property TIMEOUT | cut -d. -f1)
[[ -n $limit ]] || limit=1500

logs=$(mktemp -d "${TMPDIR:-/tmp}/soak-$test.XXXXXX")
burners=()
stop_burners() {
    for pid in "${burners[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${burners[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    burners=()
}
trap stop_burners EXIT
trap 'stop_burners; exit 130' INT TERM
if [[ $busy -eq 1 ]]; then
    for ((i = 0; i < $(nproc); ++i)); do
        yes >/dev/null &
        burners+=($!)
    done
fi

failed=0 times=()
for ((run = 1; run <= runs; ++run)); do
    log=$logs/run$run.log
    start=$(date +%s%3N)
    status=0
    # (The braces keep bash's own "Aborted" line about a crashed run out.)
    { (cd "$workdir" && timeout --kill-after=10 "$limit" "$program" "$@") >"$log" 2>&1; } 2>/dev/null || status=$?
    seconds=$(awk -v ms=$(($(date +%s%3N) - start)) 'BEGIN { printf "%.1f", ms / 1000 }')
    times+=("$seconds")
    if [[ $status -eq 0 ]]; then
        printf 'run %d/%d: passed in %.0f s\n' "$run" "$runs" "$seconds"
        continue
    fi
    failed=$((failed + 1))
    why="exit status $status"
    [[ $status -eq 124 || $status -eq 137 ]] && why="hung: ended after $limit s"
    [[ $status -gt 128 && $status -ne 137 ]] && why="killed by signal $((status - 128))"
    grep -q 'Test function timed out' "$log" && why="$why: QTest's time-out for one function"
    printf 'run %d/%d: FAILED in %.0f s (%s); output (passes and warnings left out), kept in %s:\n' \
        "$run" "$runs" "$seconds" "$why" "$log"
    grep -v '^PASS   :\|^QWARN  :' "$log" | sed 's/^/    /'
done

stop_burners
summary=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1; sum += $1 }
    END { printf "%.0f-%.0f s a run, mean %.0f s", t[1], t[NR], sum / NR }')
load=quiet
[[ $busy -eq 1 ]] && load="busy ($(nproc) cores)"
echo "soak $test${*:+ $*}: $runs runs, $failed failed, $load, $summary; logs in $logs"
[[ $failed -eq 0 ]]

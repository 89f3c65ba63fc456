#!/usr/bin/env bash
# Peak memory of an emcsim sweep against the number of its runs: each run's result is written as it
# ends and dropped, so a sweep of 10 times as many runs should take the same memory.
#
# Two film sweeps of one electron per run, SMALL and 10 x SMALL runs (a comma list of atomic numbers
# times 10 atomic weights), are run alternately ROUNDS times each under /usr/bin/time; the report gives
# the best and the median peak resident memory of each and the ratio of the medians (goal: below 1.1).
#
# Usage: bench/sweep_memory.sh [BUILD_DIR [ROUNDS [SMALL]]]   (default build/release, 5, 1000)
set -euo pipefail
build=${1:-build/release}
rounds=${2:-5}
small=${3:-1000}
emcsim="$build/emcsim"
[ -x /usr/bin/time ] || { echo "bench/sweep_memory.sh needs /usr/bin/time (Debian package time)"; exit 1; }

peak() {  # peak resident memory in KB of a sweep of $1 x 10 runs
  local z
  z=$(seq -s, 1 "$1")
  /usr/bin/time -f "%M" "$emcsim" film --z "$z" --a 1,2,3,4,5,6,7,8,9,10 --density 1 --energy 100 \
    --thickness 500 --electrons 1 --threads 1 --seed 1 --format csv --no-timing 2>&1 >/dev/null | tail -1
}

declare -a smallPeaks largePeaks
for ((round = 0; round < rounds; round++)); do
  smallPeaks+=("$(peak $((small / 10)))")
  largePeaks+=("$(peak "$small")")
done
python3 - "$small" "${smallPeaks[*]}" "${largePeaks[*]}" <<'PY'
import statistics, sys
small = int(sys.argv[1])
a = [int(v) for v in sys.argv[2].split()]
b = [int(v) for v in sys.argv[3].split()]
print(f"{small:>8} runs: best {min(a)} KB, median {statistics.median(a):.0f} KB")
print(f"{10 * small:>8} runs: best {min(b)} KB, median {statistics.median(b):.0f} KB")
print(f"ratio of the medians: {statistics.median(b) / statistics.median(a):.3f} (goal: below 1.1)")
PY

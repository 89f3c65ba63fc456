#!/usr/bin/env bash
# Single-thread rates of the walks from one run of the walk benchmarks, their repetitions interleaved
# at random so that a load on the machine falls on every side alike: the exact bulk walk against a plain
# scalar walk of the same formulas (goal: at least 1.0), and the fast walks against the exact ones per
# core (goals: bulk at least 4, film at least 2). Prints the ratio of the best and of the median rates.
# With CALLGRIND=1 also the instructions per electron of each walk (valgrind: the same count whatever
# else the machine runs). Usage: bench/walk_ratio.sh [path/to/emc_bench]   (a Release build)
set -euo pipefail
bench=${1:-build/release/bench/emc_bench}
repetitions=${REPETITIONS:-9}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='BM_(BulkWalk|BulkChunks|FilmChunks)' --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, statistics, sys
rates = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and "items_per_second" in b:
        rates.setdefault(b["run_name"], []).append(b["items_per_second"])
def line(what, top, bottom, goal):
    t, b = rates[top], rates[bottom]
    print(f"{what:34s} best {max(t) / max(b):5.2f}, median {statistics.median(t) / statistics.median(b):5.2f}"
          f"  ({statistics.median(t):9.0f} vs {statistics.median(b):9.0f} electrons/s; goal >= {goal})")
line("exact bulk walk / plain scalar walk", "BM_BulkWalkExact", "BM_BulkWalkPlain", 1.0)
line("fast / exact, bulk, per core", "BM_BulkChunksFast", "BM_BulkChunksExact", 4)
line("fast / exact, film, per core", "BM_FilmChunksFast", "BM_FilmChunksExact", 2)
PY
if [[ ${CALLGRIND:-0} == 1 ]]; then
  emcsim=$(dirname "$bench")/../emcsim
  for run in "bulk --element CU --energy 20" "film --element CU --energy 20 --thickness 1000"; do
    for mode in "" --fast; do
      log=$(mktemp)
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$emcsim" $run $mode --electrons 20480 \
        --threads 1 --seed 1 --no-timing >/dev/null 2>"$log"
      instructions=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$log")
      rm -f "$log"
      echo "${run%% *} ${mode:---exact}: $((instructions / 20480)) instructions per electron (callgrind)"
    done
  done
fi

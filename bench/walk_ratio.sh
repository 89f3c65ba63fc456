#!/usr/bin/env bash
# Single-thread rates of the walks from one run of the walk benchmarks, their repetitions interleaved
# at random so that a load on the machine falls on every side alike: the exact bulk walk against a plain
# scalar walk of the same formulas (goal: at least 1.0), and the fast walks at 4 and at 8 lanes against
# the exact ones per core (goals: bulk 8 at 4 lanes and 12 at 8, film 5), each beside its limit: the
# exact walk's time per electron over the time the same lane-steps take for their operations alone
# (sines, cosines, logarithms, divisions and square roots, measured by themselves in the same run) and
# for the lane engines' draws. Prints the ratio of the best and of the median rates, and the machine's
# load and the processor's vector features. With CALLGRIND=1 also emcsim's instructions per electron
# (valgrind: the same count whatever else the machine runs).
# Usage: bench/walk_ratio.sh [path/to/emc_bench]   (a Release build)
set -euo pipefail
bench=${1:-build/release/bench/emc_bench}
repetitions=${REPETITIONS:-9}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); vector features: $(grep -o -w -E 'avx2|fma|avx512f|avx512dq|avx512vl' /proc/cpuinfo | sort -u | tr '\n' ' ')"
"$bench" --benchmark_filter='BM_(BulkWalk|BulkChunks|FilmChunks|BulkStepOperations|FilmStepOperations|LaneEngineDraws)' \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  --benchmark_format=json >"$out"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out" <<'PY'
import json, statistics, sys
rates, counters = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and "items_per_second" in b:
        rates.setdefault(b["run_name"], []).append(b["items_per_second"])
        if "stepsPerElectron" in b:
            counters[b["run_name"]] = b["stepsPerElectron"]
def line(what, top, bottom, goal, limit=None):
    if top not in rates:
        print(f"{what:34s} not measured (this processor lacks the instruction set)")
        return
    t, b = rates[top], rates[bottom]
    text = (f"{what:34s} best {max(t) / max(b):5.2f}, median {statistics.median(t) / statistics.median(b):5.2f}"
            f"  ({statistics.median(t):9.0f} vs {statistics.median(b):9.0f} electrons/s; goal >= {goal})")
    if limit:
        text += f"; limit {limit:5.1f}"
    print(text)
def limit(exact, operations, draws):
    """The exact walk's time per electron over that of its lane-steps' operations and draws (medians)."""
    if operations not in rates or "BM_LaneEngineDraws" not in rates:
        return None
    steps = counters[exact]
    per_step = 1 / statistics.median(rates[operations]) + draws / statistics.median(rates["BM_LaneEngineDraws"])
    return (1 / statistics.median(rates[exact])) / (steps * per_step)
line("exact bulk walk / plain scalar walk", "BM_BulkWalkExact", "BM_BulkWalkPlain", 1.0)
for lanes, goal in ((4, 8), (8, 12)):
    line(f"fast / exact, bulk, {lanes} lanes, per core", f"BM_BulkChunksFast/{lanes}", "BM_BulkChunksExact", goal,
         limit("BM_BulkChunksExact", f"BM_BulkStepOperations/{lanes}", 2))
for lanes in (4, 8):
    line(f"fast / exact, film, {lanes} lanes, per core", f"BM_FilmChunksFast/{lanes}", "BM_FilmChunksExact", 5,
         limit("BM_FilmChunksExact", f"BM_FilmStepOperations/{lanes}", 3))
print(f"lane-steps per electron (copper 20 keV): bulk {counters['BM_BulkChunksExact']:.1f}, "
      f"film (1000 A) {counters['BM_FilmChunksExact']:.1f}")
PY
if [[ ${CALLGRIND:-0} == 1 ]]; then
  emcsim=$(dirname "$bench")/../emcsim
  for run in "bulk --element CU --energy 20" "film --element CU --energy 20 --thickness 1000"; do
    for mode in "" --fast "--fast 4"; do
      log=$(mktemp)
      lanes=8
      [[ $mode == "--fast 4" ]] && lanes=4
      EMCSIM_FAST_LANES=$lanes valgrind --tool=callgrind --callgrind-out-file=/dev/null "$emcsim" $run ${mode%% 4} \
        --electrons 20480 --threads 1 --seed 1 --no-timing >/dev/null 2>"$log"
      instructions=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$log")
      rm -f "$log"
      label=${mode:---exact}
      [[ $mode == --fast ]] && label="--fast (widest)"
      [[ $mode == "--fast 4" ]] && label="--fast (4 lanes)"
      echo "${run%% *} $label: $((instructions / 20480)) instructions per electron (callgrind)"
    done
  done
fi

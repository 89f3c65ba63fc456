#!/usr/bin/env bash
# emcsim on all cores against one core, for each walk: exact, and --fast at 4 lanes (EMCSIM_FAST_LANES=4)
# and at 8 where this processor has them: ROUNDS rounds, each measuring both sides back to back (their
# order alternating), so a load that comes and goes on the machine falls on both. Prints every round's
# ratio all / (cores x one), then the best and the median (goal: median at least 0.85 on an otherwise
# idle machine); then fast / exact of the medians on one core and on all, beside the limit of the same
# formulas per core (bench/walk_ratio.sh's estimate, from the benchmark binary next to emcsim, measured
# in the same run). The load and the processor's vector features head the report.
# Usage: bench/emcsim_scaling.sh [path/to/emcsim] [electrons]   (env: ROUNDS=5, THREADS=$(nproc))
set -euo pipefail
emcsim=${1:-build/release/emcsim}
electrons=${2:-2000000}
rounds=${ROUNDS:-5}
cores=${THREADS:-$(nproc)}
bench=$(dirname "$emcsim")/bench/emc_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); vector features: $(grep -o -w -E 'avx2|fma|avx512f|avx512dq|avx512vl' /proc/cpuinfo | sort -u | tr '\n' ' ')"

# The walks: a name, the lanes EMCSIM_FAST_LANES asks for, and the option.
modes=("exact 8 ")
if "$emcsim" bulk --element CU --energy 20 --electrons 1024 --fast --format json | grep -q '"lanes"'; then
  modes+=("fast4 4 --fast")
  widest=$("$emcsim" bulk --element CU --energy 20 --electrons 1024 --fast --format json |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["runs"][0]["lanes"])')
  if ((widest == 8)); then modes+=("fast8 8 --fast"); fi
fi

rate() {  # rate LANES ARGS...: electrons per second of one run
  local lanes=$1
  shift
  EMCSIM_FAST_LANES=$lanes "$emcsim" "$@" --seed 1 --format json |
    python3 -c 'import json,sys; r = json.load(sys.stdin)["runs"][0]; print(r.get("timing", r)["electronsPerSecond"])'
}

for entry in "${modes[@]}"; do
  read -r name lanes option <<<"$entry"
  for run in "bulk --element CU --energy 20" "film --element CU --energy 20 --thickness 1000"; do
    singles=()
    alls=()
    for ((round = 0; round < rounds; ++round)); do
      if ((round % 2 == 0)); then
        singles+=("$(rate "$lanes" $run $option --electrons $((electrons / cores)) --threads 1)")
        alls+=("$(rate "$lanes" $run $option --electrons "$electrons" --threads "$cores")")
      else
        alls+=("$(rate "$lanes" $run $option --electrons "$electrons" --threads "$cores")")
        singles+=("$(rate "$lanes" $run $option --electrons $((electrons / cores)) --threads 1)")
      fi
    done
    echo "${run%% *} $name ${singles[*]} | ${alls[*]}" >>"$work/rates"
  done
done
limits=""
if [[ -x $bench ]]; then
  "$bench" --benchmark_filter='BM_(BulkChunksExact|FilmChunksExact|BulkStepOperations|FilmStepOperations|LaneEngineDraws)' \
    --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
    --benchmark_format=json >"$work/limits.json" 2>/dev/null && limits="$work/limits.json"
fi
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$cores" "$work/rates" "$limits" <<'PY'
import json, statistics, sys
cores, rates_file, limits_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
medians = {}
for line in open(rates_file):
    head, alls = line.split("|")
    program, mode, *singles = head.split()
    singles = [float(v) for v in singles]
    alls = [float(v) for v in alls.split()]
    ratios = [a / (cores * s) for s, a in zip(singles, alls)]
    medians[program, mode] = (statistics.median(singles), statistics.median(alls))
    print(f"{program:4s} {mode:5s}: 1 thread median {statistics.median(singles):10.0f} e/s, {cores} threads median "
          f"{statistics.median(alls):11.0f} e/s; ratio per round " + " ".join(f"{r:.3f}" for r in ratios) +
          f"; best {max(ratios):.3f}, median {statistics.median(ratios):.3f} (goal >= 0.85)")
limit = {}
if limits_file:
    rates, counters = {}, {}
    for b in json.load(open(limits_file))["benchmarks"]:
        if b.get("run_type") == "iteration" and "items_per_second" in b:
            rates.setdefault(b["run_name"], []).append(b["items_per_second"])
            if "stepsPerElectron" in b:
                counters[b["run_name"]] = b["stepsPerElectron"]
    m = {k: statistics.median(v) for k, v in rates.items()}
    for program, draws in (("bulk", 2), ("film", 3)):
        exact = f"BM_{program.capitalize()}ChunksExact"
        for lanes in (4, 8):
            ops = f"BM_{program.capitalize()}StepOperations/{lanes}"
            if ops in m and exact in m and "BM_LaneEngineDraws" in m:
                per_step = 1 / m[ops] + draws / m["BM_LaneEngineDraws"]
                limit[program, f"fast{lanes}"] = (1 / m[exact]) / (counters[exact] * per_step)
for (program, mode), (single, alls) in medians.items():
    if mode == "exact":
        continue
    exact_single, exact_alls = medians[program, "exact"]
    text = (f"{program:4s} {mode:5s} / exact: one core {single / exact_single:5.2f}, "
            f"{cores} threads {alls / exact_alls:5.2f}")
    if (program, mode) in limit:
        text += f"; limit per core {limit[program, mode]:5.1f}"
    print(text)
PY

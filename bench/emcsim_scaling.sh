#!/usr/bin/env bash
# emcsim on all cores against one core, for each walk (exact, and --fast where this emcsim has it):
# ROUNDS rounds, each measuring both sides back to back (their order alternating), so a load that comes
# and goes on the machine falls on both. Prints every round's ratio all / (cores x one), then the best
# and the median. Goal: median ratio at least 0.85 on an otherwise idle machine. The research model's
# emcsim sample is measured the same way.
# Usage: bench/emcsim_scaling.sh [path/to/emcsim] [electrons]   (env: ROUNDS=5, THREADS=$(nproc))
set -euo pipefail
emcsim=${1:-build/release/emcsim}
electrons=${2:-2000000}
rounds=${ROUNDS:-5}
cores=${THREADS:-$(nproc)}
modes=("")
if "$emcsim" bulk --help | grep -q -- '--fast'; then modes+=("--fast"); fi

rate() {  # rate ARGS...: electrons per second of one run
  "$emcsim" "$@" --seed 1 --format json |
    python3 -c 'import json,sys; r = json.load(sys.stdin)["runs"][0]; print(r.get("timing", r)["electronsPerSecond"])'
}

# The research model (emcsim sample) has the exact walk only, and runs a tenth of the electrons (each
# takes some 600 elastic events).
for mode in "${modes[@]}"; do
  runs=("bulk --element CU --energy 20" "film --element CU --energy 20 --thickness 1000")
  if [[ -z $mode ]]; then runs+=("sample --layer CU --energy 20"); fi
  for run in "${runs[@]}"; do
    if [[ $run == sample* ]]; then electrons=$((${2:-2000000} / 10)); else electrons=${2:-2000000}; fi
    singles=()
    alls=()
    for ((round = 0; round < rounds; ++round)); do
      if ((round % 2 == 0)); then
        singles+=("$(rate $run $mode --electrons $((electrons / cores)) --threads 1)")
        alls+=("$(rate $run $mode --electrons "$electrons" --threads "$cores")")
      else
        alls+=("$(rate $run $mode --electrons "$electrons" --threads "$cores")")
        singles+=("$(rate $run $mode --electrons $((electrons / cores)) --threads 1)")
      fi
    done
    python3 - "${run%% *}" "${mode:-exact}" "$cores" "${singles[*]}" "${alls[*]}" <<'PY'
import statistics, sys
program, mode, cores = sys.argv[1], sys.argv[2].lstrip("-"), int(sys.argv[3])
singles = [float(v) for v in sys.argv[4].split()]
alls = [float(v) for v in sys.argv[5].split()]
ratios = [a / (cores * s) for s, a in zip(singles, alls)]
print(f"{program:6s} {mode:5s}: 1 thread median {statistics.median(singles):10.0f} e/s, {cores} threads median "
      f"{statistics.median(alls):11.0f} e/s; ratio per round " + " ".join(f"{r:.3f}" for r in ratios) +
      f"; best {max(ratios):.3f}, median {statistics.median(ratios):.3f} (goal >= 0.85)")
PY
  done
done

#!/usr/bin/env bash
# Single-thread rate per elastic event of the research walk against a plain scalar loop of the same
# formulas (copper at 20 keV, Mott tables), from one run of the benchmarks with their repetitions
# interleaved at random, so a load on the machine falls on both alike. Goal: the walk at least 0.9 of
# the plain loop. Prints the ratio of the best and of the median rates.
# Usage: bench/research_ratio.sh [path/to/emc_bench]   (a Release build)
set -euo pipefail
bench=${1:-build/release/bench/emc_bench}
repetitions=${REPETITIONS:-9}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='BM_ResearchWalk' --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3 --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, statistics, sys
rates = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and "items_per_second" in b:
        rates.setdefault(b["run_name"], []).append(b["items_per_second"])
t, b = rates["BM_ResearchWalk"], rates["BM_ResearchWalkPlain"]
print(f"research walk / plain scalar loop   best {max(t) / max(b):5.3f}, median "
      f"{statistics.median(t) / statistics.median(b):5.3f}  ({statistics.median(t):10.0f} vs "
      f"{statistics.median(b):10.0f} events/s; goal >= 0.9)")
PY

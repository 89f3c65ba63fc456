#!/usr/bin/env bash
# Single-thread rates per elastic event of the research walk (copper at 20 keV, Mott tables), from one
# run of the benchmarks with their repetitions interleaved at random, so a load on the machine falls on
# all alike: the walk against a plain scalar loop of the same formulas (goal: at least 0.9 of it), and
# the walk in lanes (emcsim sample --fast) at four and at eight lanes against the walk (goal: at least 4
# at the widest width the processor runs). Prints the ratios of the best and of the median rates.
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
    if b.get("run_type") == "iteration" and "items_per_second" in b and not b.get("error_occurred"):
        rates.setdefault(b["run_name"], []).append(b["items_per_second"])
def line(name, top, bottom, goal):
    t, b = rates[top], rates[bottom]
    print(f"{name:36s} best {max(t) / max(b):5.3f}, median "
          f"{statistics.median(t) / statistics.median(b):5.3f}  ({statistics.median(t):10.0f} vs "
          f"{statistics.median(b):10.0f} events/s; goal {goal})")
line("research walk / plain scalar loop", "BM_ResearchWalk", "BM_ResearchWalkPlain", ">= 0.9")
for lanes in (4, 8):
    name = f"BM_ResearchWalkFast/{lanes}"
    if name in rates:
        line(f"walk in {lanes} lanes / research walk", name, "BM_ResearchWalk", ">= 4 at the widest")
    else:
        print(f"walk in {lanes} lanes: not on this processor")
PY

#!/usr/bin/env bash
# emcsim's rate on one thread and on all cores, and how close all cores come to cores x one thread.
# Goal: ratio at least 0.85. Usage: bench/emcsim_scaling.sh [path/to/emcsim] [electrons]
set -euo pipefail
emcsim=${1:-build/release/emcsim}
electrons=${2:-2000000}
cores=$(nproc)
rate() {
  "$emcsim" "$@" --seed 1 --format json |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["runs"][0]["electronsPerSecond"])'
}
for run in "bulk --element CU --energy 20" "film --element CU --energy 20 --thickness 1000"; do
  single=$(rate $run --electrons $((electrons / cores)) --threads 1)
  all=$(rate $run --electrons "$electrons" --threads "$cores")
  python3 -c "s, a, c = $single, $all, $cores
print(f'{\"$run\".split()[0]:5s}: 1 thread {s:12.0f} e/s, {c} threads {a:12.0f} e/s, ratio {a / (c * s):.3f} (goal >= 0.85)')"
done

#!/usr/bin/env bash
# What emcsim's distributions cost: a chunk of 1024 electrons with every tally and distribution against
# the same electrons with only the programs' own tallies, bulk (copper, 20 keV) and film (gold, 500 A,
# 100 keV; copper, 1000 A, 20 keV), measured side by side in one run with the rounds of all of them
# interleaved at random. Prints the cost from the best round and from the median round. Goal: at most
# 5%. The machine may be shared: the median of many rounds is the figure to trust.
# Usage: bench/tally_cost.sh [path/to/emc_bench] [rounds]   (a Release build; default build/release)
set -euo pipefail
bench=${1:-build/release/bench/emc_bench}
rounds=${2:-9}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='BM_(Bulk|Film)Chunk(Bare|Tallied)' --benchmark_repetitions="$rounds" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, statistics, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        times.setdefault(b["run_name"], []).append(b["cpu_time"])
for name, suffix in (("bulk, copper 20 keV", "Bulk{}"), ("film, gold 500 A 100 keV", "Film{}/0"),
                     ("film, copper 1000 A 20 keV", "Film{}/1")):
    bare = times["BM_" + suffix.format("ChunkBare")]
    tallied = times["BM_" + suffix.format("ChunkTallied")]
    best = min(tallied) / min(bare) - 1
    median = statistics.median(tallied) / statistics.median(bare) - 1
    print(f"{name:27s}: {len(bare)} rounds, bare {min(bare) / 1e3:7.1f} us a chunk, tallies cost "
          f"{best * 100:+5.1f}% (best), {median * 100:+5.1f}% (median) (goal <= 5%)")
PY

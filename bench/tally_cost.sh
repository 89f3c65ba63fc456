#!/usr/bin/env bash
# What emcsim's distributions cost: a chunk of 1024 electrons with every tally and distribution against
# the same electrons with only the programs' own tallies, bulk (copper, 20 keV) and film (gold, 500 A,
# 100 keV; copper, 1000 A, 20 keV), measured side by side in one run with the rounds of all of them
# interleaved at random. Prints the cost from the best round and from the median round. Goal: at most
# 5%. The machine may be shared: the median of many rounds is the figure to trust. For the fast walk
# (at its widest) the two film cases and the bulk case again: a group of chunks walked at once with its
# outcomes counted and nothing else (bulk: with the programs' energy histogram), against emcsim's fast run
# of the same chunks with every tally (goal: at most 3%). BM_FilmFastExits, the film walk with the exit
# figures of its electrons and nothing counted, shows what those alone cost. On a shared machine the
# walk's own noise can exceed the few per cent the fast tallies cost; BM_FilmFastTallies times the fast
# film tallies alone, on chunks walked beforehand, and their time per electron against the bare walk's
# is the steadier figure ("tallies alone").
# Usage: bench/tally_cost.sh [path/to/emc_bench] [rounds]   (a Release build; default build/release)
set -euo pipefail
bench=${1:-build/release/bench/emc_bench}
rounds=${2:-9}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='BM_(Bulk|Film)Chunk(Bare|Tallied)|BM_(Bulk|Film)Fast(Bare|Tallied|Tallies|Exits)' --benchmark_repetitions="$rounds" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, statistics, sys
times = {}
per_electron = {}  # ns an electron, from items_per_second
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        times.setdefault(b["run_name"], []).append(b["cpu_time"])
        per_electron.setdefault(b["run_name"], []).append(1e9 / b["items_per_second"])
for name, suffix, goal in (("bulk, copper 20 keV", "BulkChunk{}", 5), ("film, gold 500 A 100 keV", "FilmChunk{}/0", 5),
                           ("film, copper 1000 A 20 keV", "FilmChunk{}/1", 5),
                           ("fast bulk, copper 20 keV", "BulkFast{}", 3),
                           ("fast film, gold 500 A 100 keV", "FilmFast{}/0", 3),
                           ("  of which the exit figures", "FilmFast{}/0", None),
                           ("fast film, copper 1000 A 20 keV", "FilmFast{}/1", 3),
                           ("  of which the exit figures", "FilmFast{}/1", None)):
    bare = times.get("BM_" + suffix.format("Bare"))
    tallied = times.get("BM_" + suffix.format("Tallied" if goal else "Exits"))
    if not bare or not tallied:  # not in this build of the benchmarks
        continue
    best = min(tallied) / min(bare) - 1
    median = statistics.median(tallied) / statistics.median(bare) - 1
    print(f"{name:31s}: {len(bare)} rounds, bare {min(bare) / 1e3:7.1f} us a unit, tallies cost "
          f"{best * 100:+5.1f}% (best), {median * 100:+5.1f}% (median)" + (f" (goal <= {goal}%)" if goal else ""))
for name, arg in (("fast film, gold 500 A 100 keV", 0), ("fast film, copper 1000 A 20 keV", 1)):
    bare = per_electron.get(f"BM_FilmFastBare/{arg}")
    alone = per_electron.get(f"BM_FilmFastTallies/{arg}")
    if not bare or not alone:
        continue
    print(f"{name:31s}: tallies alone {min(alone):5.2f} ns an electron against the walk's {min(bare):6.2f}: "
          f"{min(alone) / min(bare) * 100:4.1f}% (best), "
          f"{statistics.median(alone) / statistics.median(bare) * 100:4.1f}% (median) (goal <= 3%)")
PY

#!/usr/bin/env bash
# Prints the cost of a bulk step and of a film event as built against the arithmetic they cannot
# avoid, from one run of the model benchmarks. Goal: each ratio at most 1.15.
# Usage: bench/model_ratio.sh [path/to/emc_bench]   (build it with -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
bench=${1:-build/release/bench/emc_bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='BM_(BulkStep|FilmEvent)' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def ns(name):
    return 1e9 / runs[name]["items_per_second"]
for model, built, floor in (("bulk step", "BM_BulkStep", "BM_BulkStepArithmetic"),
                            ("film event", "BM_FilmEvent", "BM_FilmEventArithmetic")):
    a, b = ns(built), ns(floor)
    print(f"{model:10s}: as built {a:7.1f} ns, arithmetic {b:7.1f} ns, ratio {a / b:.3f} (goal <= 1.15)")
PY

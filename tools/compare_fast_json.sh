#!/usr/bin/env bash
# Compares the `--fast --no-timing` JSON of two emcsim binaries (say, before and after a change to the
# fast walk) over a set of runs of both programs, and the runs of NEW at 4 lanes (EMCSIM_FAST_LANES=4)
# and at the widest width this processor runs against each other. Apart from the "lanes" key, the two
# widths must agree byte for byte. OLD and NEW must agree in every count and string; a number that is
# not a whole number may differ in its last digits only (relative 1e-12, or what TOLERANCE says; 0
# asks for byte-identical output), as the fast tallies' vector functions do. Exit 0 when all agree.
# Usage: tools/compare_fast_json.sh OLD_EMCSIM NEW_EMCSIM [ELECTRONS]
set -euo pipefail
old=$1
new=$2
electrons=${3:-102400}
tolerance=${TOLERANCE:-1e-12}
cases=(
  "bulk --element CU --energy 20"
  "bulk --element AU --energy 30 --tilt 45"
  "bulk --element C --energy 10"
  "bulk --element AL --energy 40 --tilt 80"
  "film --element CU --energy 20 --thickness 1000"
  "film --element AU --energy 100 --thickness 500"
  "film --element C --energy 10 --thickness 2000"
  "film --element CU --energy 0.4 --thickness 50"
  "bulk --element CU --energy 20 --precision 0.02"
  "film --element AU --energy 100 --thickness 500 --chunks 3:17"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086 # the case is a list of arguments
  "$old" $c --electrons "$electrons" --seed 11 --fast --no-timing --format json >"$work/old"
  # shellcheck disable=SC2086
  EMCSIM_FAST_LANES=4 "$new" $c --electrons "$electrons" --seed 11 --fast --no-timing --format json >"$work/four"
  # shellcheck disable=SC2086
  "$new" $c --electrons "$electrons" --seed 11 --fast --no-timing --format json >"$work/widest"
  if ! python3 - "$work/old" "$work/four" "$work/widest" "$tolerance" "$c" <<'PY'; then failed=1; fi
import json, sys
old, four, widest, tolerance, case = sys.argv[1:]
tolerance = float(tolerance)
def load(name):
    data = json.load(open(name))
    for run in data["runs"]:
        run.pop("lanes", None)
    return data
a, b, c = load(old), load(four), load(widest)
worst = [0.0, 0, ""]  # largest relative difference, numbers that differ, where
def compare(x, y, where):
    if isinstance(x, float) and isinstance(y, float) and x != y:
        relative = abs(x - y) / max(abs(x), abs(y))
        worst[1] += 1
        if relative > worst[0]:
            worst[0], worst[2] = relative, where
        return relative <= tolerance
    if isinstance(x, dict) and isinstance(y, dict):
        return x.keys() == y.keys() and all([compare(x[k], y[k], where + "." + k) for k in x])
    if isinstance(x, list) and isinstance(y, list):
        return len(x) == len(y) and all([compare(p, q, where + "[]") for p, q in zip(x, y)])
    return type(x) == type(y) and x == y
widths = json.dumps(b) == json.dumps(c)
same = compare(a, c, "")
verdict = "same" if same and worst[1] == 0 else ("close" if same else "DIFFERENT")
print(f"{verdict:9s} {case}: 4 and widest lanes {'identical' if widths else 'DIFFER'}; old/new: "
      f"{worst[1]} numbers differ" + (f", at most {worst[0]:.1e} relative ({worst[2]})" if worst[1] else ""))
sys.exit(0 if same and widths else 1)
PY
done
exit $failed

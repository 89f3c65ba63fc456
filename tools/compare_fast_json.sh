#!/usr/bin/env bash
# Compares the `--fast --no-timing` JSON of two emcsim binaries (say, before and after a change to the
# fast walk) over a set of runs of both programs, byte for byte apart from the "lanes" line (the width
# of the walk, which differs between the runs at 4 and at 8 lanes). Each run of NEW is made twice, with
# EMCSIM_FAST_LANES=4 and at the widest width this processor runs. Exit 0 when all agree.
# Usage: tools/compare_fast_json.sh OLD_EMCSIM NEW_EMCSIM [ELECTRONS]
set -euo pipefail
old=$1
new=$2
electrons=${3:-102400}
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
  "$old" $c --electrons "$electrons" --seed 11 --fast --no-timing --format json | grep -v '"lanes"' >"$work/old"
  for lanes in 4 8; do
    # shellcheck disable=SC2086
    EMCSIM_FAST_LANES=$lanes "$new" $c --electrons "$electrons" --seed 11 --fast --no-timing --format json |
      grep -v '"lanes"' >"$work/new"
    if cmp -s "$work/old" "$work/new"; then
      echo "same     ($lanes lanes): $c"
    else
      echo "DIFFERENT ($lanes lanes): $c"
      failed=1
    fi
  done
done
exit $failed

#!/usr/bin/env bash
# What the machine's pace accounting costs at speed max (the headless default): the same headless live
# run (bulksim, copper at 20 keV, N keyboard polls) timed with two Release builds, interleaved round by
# round; prints the best and the median wall time of each and their ratio. Goal: no measurable
# difference (ratio within the rounds' own spread). PROGRAM=filmsim times filmsim's run instead (gold,
# 500 Angstrom, 100 keV): the two builds' live runs side by side, for a change to the drawing side.
# Usage: [PROGRAM=bulksim|filmsim] bench/pace_cost.sh BASE_BUILD_DIR NEW_BUILD_DIR [ROUNDS] [POLLS]
set -euo pipefail
base=$1
new=$2
rounds=${3:-7}
polls=${4:-3000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program=${PROGRAM:-bulksim}
case $program in
  bulksim) dialogue='cu\n20\n0\n\n' ;;
  filmsim) dialogue='au\n100\n500\n\n' ;;
  *) echo "PROGRAM must be bulksim or filmsim" >&2; exit 2 ;;
esac
printf "$dialogue"'{WAIT %s}{ESC}b' "$polls" >"$work/keys.txt"

run() {  # run BUILD: wall seconds of one live run
  local start end
  start=$(date +%s.%N)
  EMCSIM_VIDEO=headless EMCSIM_KEYS="$work/keys.txt" EMCSIM_CLOCK=36000 EMCSIM_SNAPSHOTS="$work" \
    "$1/$program" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

: >"$work/base"
: >"$work/new"
for _ in $(seq "$rounds"); do
  run "$base" >>"$work/base"
  run "$new" >>"$work/new"
done
python3 - "$work/base" "$work/new" <<'PY'
import statistics, sys
base = [float(x) for x in open(sys.argv[1])]
new = [float(x) for x in open(sys.argv[2])]
for name, t in (("base", base), ("new", new)):
    print(f"{name}: best {min(t):.3f} s, median {statistics.median(t):.3f} s over {len(t)} rounds")
print(f"new / base: best {min(new) / min(base):.3f}, median {statistics.median(new) / statistics.median(base):.3f}")
PY

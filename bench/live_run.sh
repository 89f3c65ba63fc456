#!/usr/bin/env bash
# Electrons per second of a headless live run (every segment drawn, the counters panel after every
# electron, the keyboard polled at every poll point) against the bare model's single-thread rate, both
# measured in this one run. Goal: live at least 0.7 of bare.
# Usage: bench/live_run.sh [BUILD_DIR]   (a Release build; default build/release)
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# live PROGRAM KEYS POLLS: runs the program for POLLS keyboard polls, prints "electrons seconds".
live() {
  printf '%s{WAIT %s}{ESC}b' "$2" "$3" >"$work/keys.txt"
  local start end
  start=$(date +%s.%N)
  EMCSIM_VIDEO=headless EMCSIM_KEYS="$work/keys.txt" EMCSIM_CLOCK=36000 EMCSIM_SNAPSHOTS="$work" \
    "$build/$1" >/dev/null
  end=$(date +%s.%N)
  echo "$4 $start $end"
}

bare() {  # bare ARGS...: electrons per second of emcsim on one thread
  "$build/emcsim" "$@" --threads 1 --seed 36000 --format json |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["runs"][0]["electronsPerSecond"])'
}

report() {  # report NAME LIVE_ELECTRONS LIVE_SECONDS BARE_RATE
  python3 - "$@" <<'PY'
import sys
name, electrons, seconds, bare = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
live = electrons / seconds
print(f"{name}: live {live:9.0f} e/s, bare model {bare:9.0f} e/s, ratio {live / bare:.2f} (goal >= 0.7)")
PY
}

read -r _ s e < <(live bulksim $'cu\n20\n0\n\n' 4000000 x)
electrons=$(sed -n 's/^TOTAL NUMBER OF ELECTRONS *\([0-9]*\).*/\1/p' "$work/exit.txt")
report "bulksim, copper 20 keV" "$electrons" "$(echo "$e - $s" | bc -l)" \
  "$(bare bulk --element cu --energy 20 --electrons 200000)"

read -r _ s e < <(live filmsim $'au\n100\n500\n\n' 4000000 x)
printf 'au\n100\n500\n\n{WAIT 4000000}{SNAP counts}{ESC}b' >"$work/keys.txt"
EMCSIM_VIDEO=headless EMCSIM_KEYS="$work/keys.txt" EMCSIM_CLOCK=36000 EMCSIM_SNAPSHOTS="$work" \
  "$build/filmsim" >/dev/null
electrons=$(sed -n 's/^Total electrons : *\([0-9]*\).*/\1/p' "$work/counts.txt")
report "filmsim, gold 500 A at 100 keV" "$electrons" "$(echo "$e - $s" | bc -l)" \
  "$(bare film --element au --energy 100 --thickness 500 --electrons 200000)"

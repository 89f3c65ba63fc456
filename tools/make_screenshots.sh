#!/usr/bin/env bash
# Makes the README's screenshots with the programs' own snapshot facility (headless, fixed clock).
# usage: tools/make_screenshots.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
out=$root/docs/images
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

shoot() {  # shoot PROGRAM NAME KEYS
  printf '%s' "$3" > "$work/keys.txt"
  EMCSIM_VIDEO=headless EMCSIM_KEYS="$work/keys.txt" EMCSIM_CLOCK=36000 EMCSIM_SNAPSHOTS="$work" \
    "$build/$1" >/dev/null
  cp "$work/run.png" "$out/$2-run.png"
  cp "$work/results.png" "$out/$2-results.png"
}

shoot bulksim bulksim $'cu\n20\n0\n\n{WAIT 20000}{SNAP run}{ESC}b{SNAP results}'
shoot filmsim filmsim $'au\n100\n500\n\n{WAIT 6000}{SNAP run}{ESC}b{SNAP results}'

# The classroom recording: six seconds of bulksim at speed 1 (virtual clock, so it takes no time).
printf '%s' $'cu\n20\n0\n\n{CTRL+F7}{DELAY 6}{CTRL+F7}{ESC}b' > "$work/keys.txt"
EMCSIM_VIDEO=headless EMCSIM_KEYS="$work/keys.txt" EMCSIM_CLOCK=36000 EMCSIM_SNAPSHOTS="$work" \
  EMCSIM_SPEED=1 EMCSIM_CAPTURE_DIR="$work/capture" "$build/bulksim" >/dev/null
cp "$work/capture/bulksim-001.gif" "$out/bulksim-speed1.gif"
echo "screenshots written to $out"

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

# The window with its control strip, a few seconds into a run and just after a capture (needs Xvfb,
# xdotool, x11-utils and ImageMagick; skipped without them).
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  printf '%s' $'cu\n20\n0\n\n' > "$work/keys.txt"
  (cd "$work" && DISPLAY=":$(head -n 1 display)" EMCSIM_VIDEO=window EMCSIM_KEYS=keys.txt \
    EMCSIM_PRINTER="$work/lpt1.prn" "$build/bulksim" >/dev/null 2>&1) &
  program=$!
  export DISPLAY=":$(head -n 1 "$work/display")"
  window=$(timeout 10 xdotool search --sync --onlyvisible --classname bulksim | head -n 1)
  sleep 6
  xdotool key --window "$window" ctrl+F5
  sleep 0.5
  geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}')
  import -window root -crop "$geometry" +repage "$out/window-strip.png"
  kill "$program" "$xvfb" 2>/dev/null || true
else
  echo "window-strip.png not made: Xvfb, xdotool or ImageMagick is missing"
fi
echo "screenshots written to $out"

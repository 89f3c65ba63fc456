#!/usr/bin/env bash
# End to end in a real window: starts a program under Xvfb with the SDL backend, types a whole run
# into the window with xdotool, checks screenshots of the run screen and of the results screen, and
# ends the program with E.
#
# usage: window_e2e.sh PROGRAM_BINARY bulk|film
# Exit code 77 (skipped) when Xvfb, xdotool or ImageMagick is not installed.
set -uo pipefail
binary=$1
kind=$2
for tool in Xvfb xdotool import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (install xvfb xdotool imagemagick to run the window test)"
    exit 77
  fi
done

source "$(dirname "$0")/xvfb_session.sh"

fail() { echo "FAIL: $*"; exit 1; }

cd "$work" || exit 1
EMCSIM_VIDEO=window EMCSIM_PRINTER="$work/lpt1.prn" "$binary" >"$work/out.log" 2>&1 &
program_pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --classname "$(basename "$binary")" | head -n 1) || fail "no window appeared"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
sleep 0.5

type_line() { xdotool type --delay 20 "$1"; xdotool key Return; sleep 0.2; }
if [[ $kind == bulk ]]; then
  type_line cu; type_line 20; type_line 0
else
  type_line au; type_line 100; type_line 500
fi
sleep 2.5            # bulksim pauses 2 s after the range line
type_line ""         # the display menu: Return takes the detected mode (12)
sleep 3              # electrons run and are drawn

count_colour() {     # count_colour FILE R,G,B
  convert "$1" -format %c histogram:info:- | awk -v c="($2)" 'index($0, c) { n += $1 } END { print n + 0 }'
}
import -window root "$work/run.png" || fail "screenshot of the run screen failed"
run_yellow=$(count_colour "$work/run.png" "255,255,85")
[[ $run_yellow -gt 2000 ]] || fail "the run screen shows no trajectories (yellow pixels: $run_yellow)"

xdotool key Escape; sleep 0.3; xdotool type b; sleep 1
import -window root "$work/results.png" || fail "screenshot of the results screen failed"
results_yellow=$(count_colour "$work/results.png" "255,255,85")
results_green=$(count_colour "$work/results.png" "85,255,85")
[[ $results_green -gt 500 ]] || fail "the results screen shows no bars (green pixels: $results_green)"
[[ $results_yellow -lt $run_yellow ]] || fail "the trajectories are still shown after B ($results_yellow >= $run_yellow)"

xdotool type e
for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then fail "E did not end the program"; fi
wait "$program_pid"; status=$?
program_pid=
[[ $status -eq 0 ]] || fail "the program exited with $status: $(cat "$work/out.log")"
echo "PASS: $kind run typed into the window; run screen yellow=$run_yellow, results green=$results_green"

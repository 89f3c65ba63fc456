#!/usr/bin/env bash
# The window's strip of machine controls and its status notes, under Xvfb on a wide screen (1280 x 720,
# so full screen leaves black bars beside the 4:3 picture), driven with xdotool: clicking the strip's
# buttons changes the speed and pauses; full screen shows a capture's note in the left bar and the
# capture holds only the program's screen, and a double click leaves full screen; Ctrl+F9 and
# EMCSIM_CONTROLS=off take the strip away; a hard copy reaches its PDF while the run goes on.
#
# usage: strip_e2e.sh PROGRAM_BINARY
# Exit code 77 (skipped) when Xvfb, xdotool, xprop, evilwm or ImageMagick is not installed.
set -uo pipefail
binary=$(realpath "$1")
for tool in Xvfb xdotool xprop xwininfo evilwm identify convert compare import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (install xvfb xdotool x11-utils evilwm imagemagick to run the window test)"
    exit 77
  fi
done

export XVFB_SCREEN=1280x720
source "$(dirname "$0")/xvfb_session.sh"
evilwm -fn fixed >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 50); do xprop -root _NET_SUPPORTED 2>/dev/null | grep -q FULLSCREEN && break; sleep 0.1; done

fail() { echo "FAIL: $*"; exit 1; }
cd "$work" || exit 1
name=$(basename "$binary")

start() {  # start [VARIABLE=VALUE ...]: the program in a window; sets $program_pid and $window
  env EMCSIM_VIDEO=window EMCSIM_PRINTER="$work/lpt1.prn" EMCSIM_CAPTURE_DIR="$work/captures" "$@" "$binary" \
    >"$work/out.log" 2>&1 &
  program_pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --classname "$name" | head -n 1) || fail "no window appeared: $(cat "$work/out.log")"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
  sleep 0.5
}
stop() {
  xdotool key F10
  for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$program_pid" 2>/dev/null && fail "F10 did not end the program"
  wait "$program_pid" || fail "the program exited with $?: $(cat "$work/out.log")"
  program_pid=
}
title() { xprop -id "$window" _NET_WM_NAME | sed -e 's/^[^"]*"//' -e 's/"$//'; }
expect_title() {  # expect_title TEXT: waits up to 5 s for the title
  for _ in $(seq 50); do [[ "$(title)" == "$1" ]] && return 0; sleep 0.1; done
  fail "title is \"$(title)\", expected \"$1\""
}
geometry() { xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'; }
# The strip's buttons: 4 pixels apart from x = 4, each its label's width (8 pixels a letter) plus 16;
# click BUTTON clicks the middle of one, 16 pixels above the window's bottom edge.
declare -A centre=([slower]=36 [faster]=104 [turbo]=168 [pause]=228 [step]=284 [full]=364 [capture]=456 [record]=528)
click() {
  read -r x y w h < <(geometry)
  # (no --sync: a pointer already there would make it wait for a move that never comes)
  xdotool mousemove $((x + centre[$1])) $((y + h - 16)) sleep 0.1 click 1
}
# The largest value of any colour channel in a region of a screenshot, 0 to 1 (0: all black).
brightest() { convert "$1" -crop "$2" +repage -format '%[fx:maxima.r>maxima.g?(maxima.r>maxima.b?maxima.r:maxima.b):(maxima.g>maxima.b?maxima.g:maxima.b)]' info:; }

start
expect_title "$name — speed 1"
read -r _ _ w h < <(geometry)
[[ "$w $h" == "960 752" ]] || fail "the window is ${w}x${h}, not a 960 x 720 picture with the 32-pixel strip"
click faster; expect_title "$name — speed 2"
click slower; click slower; expect_title "$name — speed 1/2"
click turbo; expect_title "$name — max"
click turbo; expect_title "$name — speed 1/2"
click pause; expect_title "$name — paused"
click step; sleep 0.3; expect_title "$name — paused"
click pause; expect_title "$name — speed 1/2"

click full
for _ in $(seq 30); do [[ $(geometry) == "0 0 1280 720" ]] && break; sleep 0.1; done
[[ $(geometry) == "0 0 1280 720" ]] || fail "the full screen button: the window is at $(geometry)"
sleep 4.5  # the notes of the speed changes and the pause have faded
import -window root "$work/before.png"
[[ $(brightest "$work/before.png" 160x720+0+0) == 0 ]] || fail "the left bar is not black before any note"
xdotool key ctrl+F5
for _ in $(seq 30); do [[ -s captures/$name-001-4x3.png ]] && break; sleep 0.1; done
[[ -s captures/$name-001.png ]] || fail "Ctrl+F5 wrote no capture"
sleep 0.3
import -window root "$work/note.png"
[[ $(brightest "$work/note.png" 160x720+0+0) != 0 ]] || fail "no status note in the left bar after a capture"
xdotool key ctrl+F5  # a second capture while the first one's note is shown
for _ in $(seq 30); do [[ -s captures/$name-002-4x3.png ]] && break; sleep 0.1; done
[[ $(compare -metric AE "captures/$name-001.png" "captures/$name-002.png" null: 2>&1) == 0 ]] ||
  fail "a capture made while a note is shown differs from the one before it"
[[ $(identify -format '%wx%h' "captures/$name-002.png") == 640x400 ]] || fail "the capture is not the text screen's 640 x 400"
sleep 5  # the note fades out
import -window root "$work/faded.png"
[[ $(brightest "$work/faded.png" 160x720+0+0) == 0 ]] || fail "the status note did not fade"
xdotool click --repeat 2 --delay 100 1  # a double click leaves full screen
for _ in $(seq 30); do [[ $(geometry) != "0 0 1280 720" ]] && break; sleep 0.1; done
[[ $(geometry) != "0 0 1280 720" ]] || fail "a double click did not leave full screen"

xdotool key ctrl+F9  # the strip goes away: the window shrinks by it, and its place is no button
for _ in $(seq 30); do read -r _ _ w h < <(geometry); [[ $h == 720 ]] && break; sleep 0.1; done
[[ $h == 720 ]] || fail "Ctrl+F9: the window is ${w}x${h}, not 960 x 720"
click faster; sleep 0.3; expect_title "$name — speed 1/2"
stop

# A hard copy during a run reaches the PDF once the port has been quiet for a second, while the run
# goes on (nobody presses a key).
printf 'cu\n20\n0\n\n{DELAY 1}{ESC}pi' >"$work/print.txt"
start EMCSIM_PRINTER="$work/copy.pdf" EMCSIM_KEYS="$work/print.txt"
for _ in $(seq 150); do [[ -s copy.pdf ]] && break; sleep 0.1; done
[[ -s copy.pdf ]] || fail "the hard copy was not printed while the run went on"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(cat "$work/out.log")"
stop

start EMCSIM_CONTROLS=off
read -r _ _ w h < <(geometry)
[[ "$w $h" == "960 720" ]] || fail "EMCSIM_CONTROLS=off: the window is ${w}x${h}, not 960 x 720"
stop
echo "PASS: the strip's buttons, the note in the full-screen bar (never in a capture), Ctrl+F9 and EMCSIM_CONTROLS=off"

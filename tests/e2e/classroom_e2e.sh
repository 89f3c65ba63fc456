#!/usr/bin/env bash
# The machine's own keys in a real window: starts bulksim under Xvfb (with a small window manager,
# which full screen needs) and drives it with xdotool: the title follows Ctrl+F12, Ctrl+F11, Alt+F12
# and Pause; Alt+Enter makes the window cover the screen and gives it back; Ctrl+F5 writes the two
# captures; F10 ends the program.
#
# usage: classroom_e2e.sh PROGRAM_BINARY
# Exit code 77 (skipped) when Xvfb, xdotool, xprop or evilwm is not installed.
set -uo pipefail
binary=$1
for tool in Xvfb xdotool xprop evilwm identify; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (install xvfb xdotool x11-utils evilwm imagemagick to run the window test)"
    exit 77
  fi
done

source "$(dirname "$0")/xvfb_session.sh"
evilwm -fn fixed >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 50); do xprop -root _NET_SUPPORTED 2>/dev/null | grep -q FULLSCREEN && break; sleep 0.1; done

fail() { echo "FAIL: $*"; exit 1; }

cd "$work" || exit 1
name=$(basename "$binary")
EMCSIM_VIDEO=window EMCSIM_PRINTER="$work/lpt1.prn" EMCSIM_CAPTURE_DIR="$work/captures" "$binary" \
  >"$work/out.log" 2>&1 &
program_pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --classname "$name" | head -n 1) || fail "no window appeared"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
sleep 0.5

title() { xprop -id "$window" _NET_WM_NAME | sed -e 's/^[^"]*"//' -e 's/"$//'; }
expect_title() {  # expect_title TEXT: waits up to 5 s for the title
  for _ in $(seq 50); do [[ "$(title)" == "$1" ]] && return 0; sleep 0.1; done
  fail "title is \"$(title)\", expected \"$1\""
}
geometry() { xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x "," y " " w "x" h}'; }

expect_title "$name — speed 1"
xdotool key ctrl+F12; expect_title "$name — speed 2"
xdotool key ctrl+F11 ctrl+F11; expect_title "$name — speed 1/2"
xdotool key alt+F12; expect_title "$name — max"
xdotool key Pause; expect_title "$name — paused"
xdotool key alt+Pause; expect_title "$name — max"
xdotool key alt+F12; expect_title "$name — speed 1/2"

windowed=$(geometry)
[[ $windowed != "0,0 1024x768" ]] || fail "the window covers the screen before Alt+Enter"
xdotool key alt+Return
for _ in $(seq 20); do [[ $(geometry) == "0,0 1024x768" ]] && break; sleep 0.1; done
[[ $(geometry) == "0,0 1024x768" ]] || fail "Alt+Enter: the window is at $(geometry), not covering the screen"
xdotool key alt+Return
for _ in $(seq 20); do [[ $(geometry) == "$windowed" ]] && break; sleep 0.1; done
[[ $(geometry) == "$windowed" ]] || fail "Alt+Enter again: the window is at $(geometry), not back at $windowed"

xdotool key ctrl+F5
for _ in $(seq 30); do [[ -s captures/$name-001-4x3.png ]] && break; sleep 0.1; done
[[ -s captures/$name-001.png && -s captures/$name-001-4x3.png ]] || fail "Ctrl+F5 wrote no captures: $(ls -R captures 2>&1)"
sizes="$(identify -format '%wx%h ' "captures/$name-001.png" "captures/$name-001-4x3.png")"
[[ $sizes == "640x400 640x480 " ]] || fail "captures of the text screen are $sizes, not 640x400 640x480"

xdotool key F10
for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then fail "F10 did not end the program"; fi
wait "$program_pid"; status=$?
program_pid=
[[ $status -eq 0 ]] || fail "the program exited with $status: $(cat "$work/out.log")"
echo "PASS: titles, full screen ($windowed and back), captures ($sizes) and F10 in the window"

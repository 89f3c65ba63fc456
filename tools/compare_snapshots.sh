#!/usr/bin/env bash
# Runs a set of key scripts through bulksim and filmsim of two builds (or one build under two settings)
# and compares every file the runs leave — snapshot texts and pictures, printer bytes, print-screen
# pictures — byte for byte. A speed change must leave all of them as they were.
#
# Usage: tools/compare_snapshots.sh [--a VAR=VALUE]... [--b VAR=VALUE]... BUILD_A [BUILD_B]
#   BUILD_B defaults to BUILD_A (then give settings that differ, e.g. --a EMCSIM_MODEL_THREAD=off).
# Exit code 0 when every file matches, 1 otherwise (the differing files are named).
set -euo pipefail
env_a=()
env_b=()
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --a) env_a+=("$2") ;;
    --b) env_b+=("$2") ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
build_a=${1:?usage: tools/compare_snapshots.sh [--a VAR=VALUE] [--b VAR=VALUE] BUILD_A [BUILD_B]}
build_b=${2:-$build_a}
build_a=$(realpath "$build_a")
build_b=$(realpath "$build_b")
work=$(mktemp -d)
[[ -z ${KEEP:-} ]] || echo "runs kept in $work"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

# name|program|adapter|clock|script. Every run stops in one of the ways a run can stop: B in the
# options menu, F10, the script running out mid-run, E in the end menu; P (both print routes) and R
# (a new run, seeded again) in between.
cases=(
  "bulk-cu|bulksim|vga|36000|cu\n20\n0\n\n{WAIT 20000}{SNAP run}{ESC}x{WAIT 3000}{SNAP run2}{ESC}b{SNAP results}e"
  "bulk-print|bulksim|vga|36000|cu\n20\n0\n\n{WAIT 5000}{ESC}ps{WAIT 2000}{ESC}pi{WAIT 2000}{SNAP run}{ESC}b{SNAP results}pi{SNAP printed}e"
  "bulk-rerun|bulksim|vga|36000|au\n25\n30\n\n{WAIT 8000}{ESC}b{SNAP results}r{SNAP intro2}al\n40\n60\n{WAIT 8000}{SNAP run2}{ESC}b{SNAP results2}e"
  "bulk-f10|bulksim|vga|36001|c\n5\n45\n\n{WAIT 12345}{SNAP run}{F10}"
  "bulk-end|bulksim|vga|36002|pb\n15\n80\n\n{WAIT 9999}"
  "bulk-stop0|bulksim|vga|36001|cu\n20\n0\n\n{ESC}b{SNAP results}e"
  "bulk-tiny|bulksim|vga|36000|xx\n29\n63.55\n1e-300\n1e-200\n0\n\n{WAIT 100}{SNAP run}{ESC}b{SNAP results}e"
  "bulk-cga|bulksim|cga|36000|fe\n30\n10\n\n{WAIT 6000}{SNAP run}{ESC}b{SNAP results}e"
  "bulk-herc|bulksim|hercules|36000|ag\n10\n0\n\n{WAIT 6000}{SNAP run}{ESC}b{SNAP results}e"
  "bulk-ega|bulksim|ega|36000|si\n3\n20\n9\n{WAIT 6000}{SNAP run}{ESC}b{SNAP results}e"
  "film-au|filmsim|vga|36000|au\n100\n500\n\n{WAIT 20000}{SNAP run}{ESC}x{WAIT 3000}{SNAP run2}{ESC}b{SNAP results}e"
  "film-print|filmsim|vga|36000|cu\n20\n1000\n\n{WAIT 3000}{ESC}p{WAIT 2000}{SNAP run}{ESC}b{SNAP results}p{SNAP printed}e"
  "film-rerun|filmsim|vga|36000|au\n20\n1000\n\n{WAIT 3000}{ESC}bR{SNAP intro2}cu\n10\n300\n{WAIT 3000}{SNAP run2}{ESC}b{SNAP results2}e"
  "film-f10|filmsim|vga|36001|c\n5\n2000\n\n{WAIT 7777}{SNAP run}{F10}"
  "film-end|filmsim|vga|36002|pb\n50\n20000\n\n{WAIT 9999}"
  "film-stop0|filmsim|vga|36001|al\n30\n100\n\n{ESC}b{SNAP results}e"
  "film-cga|filmsim|cga|36000|fe\n30\n800\n\n{WAIT 6000}{SNAP run}{ESC}b{SNAP results}e"
  "film-herc|filmsim|hercules|36000|ag\n60\n3000\n\n{WAIT 6000}{SNAP run}{ESC}b{SNAP results}e"
)

run_case() {  # run_case BUILD SIDE NAME PROGRAM ADAPTER CLOCK SCRIPT ENV...
  local build=$1 side=$2 name=$3 program=$4 adapter=$5 clock=$6 script=$7
  shift 7
  local out="$work/$side/$name"
  mkdir -p "$out"
  printf '%b' "$script" >"$work/$side-$name.keys"
  (cd "$out" && env EMCSIM_VIDEO=headless EMCSIM_ADAPTER="$adapter" EMCSIM_CLOCK="$clock" \
    EMCSIM_KEYS="$work/$side-$name.keys" EMCSIM_SNAPSHOTS="$out" EMCSIM_PRINTER="$out/lpt1.prn" \
    EMCSIM_PRINTSCREEN_DIR="$out" "$@" timeout 60 "$build/$program" >/dev/null 2>"$work/$side-$name.err") ||
    echo "exit code $?" >>"$out/exit-code.txt"
}

for entry in "${cases[@]}"; do
  IFS='|' read -r name program adapter clock script <<<"$entry"
  run_case "$build_a" a "$name" "$program" "$adapter" "$clock" "$script" "${env_a[@]}" &
  run_case "$build_b" b "$name" "$program" "$adapter" "$clock" "$script" "${env_b[@]}" &
  wait
done

status=0
files=0
while IFS= read -r -d '' file; do
  relative=${file#"$work/a/"}
  files=$((files + 1))
  if ! cmp -s "$file" "$work/b/$relative"; then
    echo "differs: $relative"
    status=1
  fi
done < <(find "$work/a" -type f -print0)
while IFS= read -r -d '' file; do
  relative=${file#"$work/b/"}
  [[ -e "$work/a/$relative" ]] || { echo "only in B: $relative"; status=1; }
done < <(find "$work/b" -type f -print0)
empty=$(find "$work/a" -name '*.txt' -size 0 | wc -l)
echo "${#cases[@]} scripts, $files files compared, $([[ $status == 0 ]] && echo all identical || echo DIFFERENCES)"
[[ $empty == 0 ]] || echo "warning: $empty empty snapshot texts"
exit $status

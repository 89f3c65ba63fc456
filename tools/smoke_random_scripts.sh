#!/usr/bin/env bash
# Random key scripts through both programs, headless, each under a time limit: a run that hangs, is
# killed by a signal, or ends with anything but exit code 0 (a sanitizer report included, in the
# sanitizer build) fails the smoke run. The scripts mix the set-up answers and menu keys with the
# machine's own keys ({PAUSE}, {CTRL+F5}, {CTRL+F7}, ...) and {DELAY}, across all six adapters and
# at a paced speed for every third seed. Then random ESC/P byte streams go through the page printer
# (`emcsim print`, PDF or PNG pages) with a memory limit and a time limit: exit code 0, or 1 for a
# stream with nothing to print, and at most the job's page limit. Both come from the seeded fuzz
# driver, so a failure is replayed with the seed it prints.
#
#   tools/smoke_random_scripts.sh BUILD_DIR [COUNT [FIRST_SEED [STREAMS]]]
#
# STREAMS (printer streams) defaults to COUNT / 10, at least 1.
set -euo pipefail
build=${1:?usage: tools/smoke_random_scripts.sh BUILD_DIR [COUNT [FIRST_SEED [STREAMS]]]}
build=$(cd "$build" && pwd)
count=${2:-300}
first=${3:-1}
streams=${4:-$((count / 10 > 0 ? count / 10 : 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in tests/emc_fuzz emcsim bulksim filmsim; do
  [ -x "$build/$tool" ] || { echo "smoke run: $build/$tool is missing (build the tests first)"; exit 1; }
done
# The libraries listed whole before they are searched: with `grep -q` in a pipe, ldd could be cut off
# by SIGPIPE once the match was found, and pipefail would then take the sanitizer build for a plain one.
sanitized=0
libraries=$(ldd "$build/emcsim" 2>/dev/null || true)
case "$libraries" in *libasan* | *libtsan*) sanitized=1 ;; esac
export build work sanitized

run_one() {
  local seed=$1
  local programs=(bulksim filmsim)
  local adapters=(vga ega ega-mono cga hercules text)
  local speeds=(64 1/8 4)
  local program=${programs[$((seed % 2))]}
  local adapter=${adapters[$(((seed / 2) % 6))]}
  local speed=""
  [ $((seed % 3)) -eq 0 ] && speed=${speeds[$(((seed / 3) % 3))]}
  local dir="$work/$seed"
  mkdir -p "$dir"
  "$build/tests/emc_fuzz" script "$seed" > "$dir/keys.txt"
  local status=0
  EMCSIM_VIDEO=headless EMCSIM_ADAPTER=$adapter EMCSIM_CLOCK=$((seed % 86400)) EMCSIM_KEYS="$dir/keys.txt" \
    EMCSIM_SPEED=$speed EMCSIM_SNAPSHOTS="$dir" EMCSIM_PRINTER="$dir/lpt1.prn" EMCSIM_PRINTSCREEN_DIR="$dir" \
    EMCSIM_CAPTURE_DIR="$dir/capture" timeout 60 "$build/$program" > "$dir/out.txt" 2> "$dir/err.txt" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    local what="exit code $status"
    [ "$status" -eq 124 ] && what="a hang (no end within 60 s)"
    echo "FAILED: seed $seed, $program on $adapter${speed:+ at speed $speed}: $what"
    echo "  replay: $build/tests/emc_fuzz script $seed > k.txt; EMCSIM_VIDEO=headless EMCSIM_ADAPTER=$adapter" \
      "EMCSIM_CLOCK=$((seed % 86400)) ${speed:+EMCSIM_SPEED=$speed }EMCSIM_KEYS=k.txt $build/$program"
    head -c 2000 "$dir/err.txt"
    return 1
  fi
  rm -rf "$dir"
}

# One printer stream: at most 2 GB of memory and 120 s (the hostile streams once took 4 GB and 250 s).
# The sanitizer build reserves terabytes of address space for its shadow memory, so there only the
# peak resident memory is checked (the others have an address space limit as well).
print_one() {
  local seed=$1
  local dir="$work/escp-$seed"
  local to="$dir/pages.pdf"
  [ $((seed % 4)) -eq 0 ] && to="$dir/pages.png"
  mkdir -p "$dir"
  "$build/tests/emc_fuzz" escp "$seed" > "$dir/stream.prn"
  local status=0
  local measure=()
  [ -x /usr/bin/time ] && measure=(/usr/bin/time -f %M -o "$dir/peak-kb")
  (if [ "$sanitized" -eq 0 ]; then ulimit -v 2000000; fi
   exec "${measure[@]}" timeout 120 "$build/emcsim" print "$dir/stream.prn" --to "$to") \
    > "$dir/out.txt" 2> "$dir/err.txt" || status=$?
  local pages peak=0
  pages=$(find "$dir" -name 'pages*.png' | wc -l)
  [ -s "$dir/peak-kb" ] && peak=$(tail -n 1 "$dir/peak-kb")
  if [ "$status" -gt 1 ] || [ "$pages" -gt 1000 ] || [ "$peak" -gt 2000000 ]; then
    local what="exit code $status"
    [ "$status" -eq 124 ] && what="more than 120 s"
    [ "$pages" -gt 1000 ] && what="$pages PNG pages"
    [ "$peak" -gt 2000000 ] && what="$peak kB of memory"
    echo "FAILED: printer stream $seed ($(stat -c %s "$dir/stream.prn") bytes): $what"
    echo "  replay: $build/tests/emc_fuzz escp $seed > s.prn; $build/emcsim print s.prn --to ${to##*/}"
    head -c 2000 "$dir/err.txt"
    return 1
  fi
  rm -rf "$dir"
}
export -f run_one print_one

start=$(date +%s)
failed=0
seq "$first" $((first + count - 1)) | xargs -P "${JOBS:-$(nproc)}" -n 1 bash -c 'run_one "$0"' || failed=1
seq "$first" $((first + streams - 1)) | xargs -P "${JOBS:-$(nproc)}" -n 1 bash -c 'print_one "$0"' || failed=1
if [ "$failed" -eq 0 ]; then
  echo "smoke run: $count random key scripts and $streams printer streams, all ended cleanly ($(($(date +%s) - start)) s)"
else
  echo "smoke run: failures above"
  exit 1
fi

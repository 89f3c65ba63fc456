#!/usr/bin/env bash
# Random key scripts through both programs, headless, each under a time limit: a run that hangs, is
# killed by a signal, or ends with anything but exit code 0 (a sanitizer report included, in the
# sanitizer build) fails the smoke run. The scripts come from the seeded fuzz driver, so a failure
# is replayed with the seed it prints.
#
#   tools/smoke_random_scripts.sh BUILD_DIR [COUNT [FIRST_SEED]]
set -euo pipefail
build=${1:?usage: tools/smoke_random_scripts.sh BUILD_DIR [COUNT [FIRST_SEED]]}
count=${2:-300}
first=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export build work

run_one() {
  local seed=$1
  local programs=(bulksim filmsim)
  local adapters=(vga ega ega-mono cga hercules text)
  local program=${programs[$((seed % 2))]}
  local adapter=${adapters[$(((seed / 2) % 6))]}
  local dir="$work/$seed"
  mkdir -p "$dir"
  "$build/tests/emc_fuzz" script "$seed" > "$dir/keys.txt"
  local status=0
  EMCSIM_VIDEO=headless EMCSIM_ADAPTER=$adapter EMCSIM_CLOCK=$((seed % 86400)) EMCSIM_KEYS="$dir/keys.txt" \
    EMCSIM_SNAPSHOTS="$dir" EMCSIM_PRINTER="$dir/lpt1.prn" EMCSIM_PRINTSCREEN_DIR="$dir" \
    EMCSIM_CAPTURE_DIR="$dir/capture" timeout 60 "$build/$program" > "$dir/out.txt" 2> "$dir/err.txt" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    local what="exit code $status"
    [ "$status" -eq 124 ] && what="a hang (no end within 60 s)"
    echo "FAILED: seed $seed, $program on $adapter: $what"
    echo "  replay: $build/tests/emc_fuzz script $seed > k.txt; EMCSIM_VIDEO=headless EMCSIM_ADAPTER=$adapter" \
      "EMCSIM_CLOCK=$((seed % 86400)) EMCSIM_KEYS=k.txt $build/$program"
    head -c 2000 "$dir/err.txt"
    return 1
  fi
  rm -rf "$dir"
}
export -f run_one

start=$(date +%s)
if seq "$first" $((first + count - 1)) | xargs -P "${JOBS:-$(nproc)}" -n 1 bash -c 'run_one "$0"'; then
  echo "smoke run: $count random key scripts, all ended cleanly ($(($(date +%s) - start)) s)"
else
  echo "smoke run: failures above"
  exit 1
fi

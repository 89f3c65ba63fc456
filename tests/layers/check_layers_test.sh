#!/usr/bin/env bash
# tools/check_layers.sh on small made-up trees: an include down a layer passes, one up a layer, one
# between peers (bulk and film) and one from a subfolder up fail, each naming the file and line.
#   tests/layers/check_layers_test.sh SOURCE_DIR
set -uo pipefail
check="$1/tools/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE INCLUDE...: a tree with core/rounding.h and FILE holding the given includes.
tree() {
  local dir="$work/$1" file="$2"
  shift 2
  mkdir -p "$dir/core" "$dir/$(dirname "$file")"
  echo '#pragma once' >"$dir/core/rounding.h"
  : >"$dir/$file"
  for include in "$@"; do echo "#include \"$include\"" >>"$dir/$file"; done
  echo "$dir"
}

# expect CODE TEXT DIR: the check exits with CODE and its output holds TEXT.
expect() {
  local code="$1" text="$2" dir="$3" output status
  output=$("$check" "$dir" 2>&1)
  status=$?
  if [[ "$status" != "$code" || "$output" != *"$text"* ]]; then
    echo "FAIL: $dir: exit $status, wanted $code with \"$text\"; output:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

expect 0 "every include points down" "$(tree down batch/runs.cpp core/rounding.h models/records.h)"
expect 0 "every include points down" "$(tree own models/bulk_model.h models/records.h)"
expect 1 "models/records.h:1: includes common/records.h" "$(tree up models/records.h common/records.h)"
expect 1 "film/run.cpp:2: includes bulk/bulk_program.h" \
  "$(tree peers film/run.cpp models/records.h bulk/bulk_program.h)"
expect 1 "platform/web/page.cpp:1: includes common/options_menu.h" \
  "$(tree sub platform/web/page.cpp common/options_menu.h)"
mkdir -p "$work/empty"
expect 1 "no sources found" "$work/empty"

# The repository itself.
expect 0 "every include points down" "$1"

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"

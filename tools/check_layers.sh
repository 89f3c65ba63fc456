#!/usr/bin/env bash
# Checks that every include of the product's sources points to its own folder or a layer below it.
# Layers, low to high (folders on one line are peers and never include each other):
#   core, models, platform, common, bulk film, batch, python
# A folder's subfolders (platform/sdl, platform/web) belong to its layer. Prints every include that
# runs up or sideways and exits 1 if there is one; tests/, bench/ and tools/ are outside the layers.
#   tools/check_layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

layers=(core models platform common "bulk film" batch python)

# The layer number of a top-level folder, or nothing for a folder outside the layers.
layer_of() {
  local i
  for i in "${!layers[@]}"; do
    for folder in ${layers[$i]}; do
      if [[ "$folder" == "$1" ]]; then
        echo "$i"
        return
      fi
    done
  done
}

faults=0
checked=0
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do
    [[ -d "$folder" ]] || continue
    while IFS= read -r file; do
      checked=$((checked + 1))
      while IFS= read -r line; do
        number="${line%%:*}"
        target="${line#*:}"
        target="${target#*\"}"
        target="${target%%\"*}"
        [[ "$target" == */* ]] || continue
        top="${target%%/*}"
        [[ "$top" == "$folder" ]] && continue
        to=$(layer_of "$top")
        [[ -n "$to" ]] || continue
        if ((to >= i)); then
          echo "$file:$number: includes $target (layer $top is not below $folder)"
          faults=$((faults + 1))
        fi
      done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  done
done

if ((checked == 0)); then
  echo "check_layers: no sources found under $(pwd)"
  exit 1
fi
if ((faults > 0)); then
  echo "check_layers: $faults include(s) run up or sideways"
  exit 1
fi
echo "check_layers: $checked files, every include points down"

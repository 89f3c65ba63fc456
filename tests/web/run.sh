#!/usr/bin/env bash
# The browser tests (node's test runner over tests/web/*.test.mjs). They need the web build
# (make web), Debian's chromium and the npm packages of tests/web (npm ci there); without one of
# them they print a line starting with SKIPPED: and pass.
#
# usage: run.sh [NATIVE_BUILD_DIR]   (the folder of the native bulksim and filmsim to compare with)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 1 ]] && export EMC_NATIVE_BUILD="$(cd "$1" && pwd)"
if [[ ! -d "$here/node_modules/puppeteer-core" ]]; then
  echo "SKIPPED: the browser tests need their npm packages (cd tests/web && npm ci)"
  exit 0
fi
cd "$here" && exec node --test --test-concurrency=1 ./*.test.mjs

#!/usr/bin/env bash
# Runs the page's browser tests (or, with "bench", its benchmark) inside a network namespace of
# their own, so the fixed ports of the program and the fake service never collide with other
# tests and nothing leaves the machine.
#   tests/page/run.sh BIN_DIR SCREENSHOT_DIR [bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TARVELIN_BIN_DIR=$(cd "$1" && pwd)
export TARVELIN_SHOTS_DIR=$2
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core is missing: run scripts/setup.sh" >&2
  exit 1
fi
if [ "${3:-}" = bench ]; then
  run=(node "$here/bench.mjs")
else
  run=(node --test --test-reporter=tap "$here/page.test.mjs")
fi
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ "${run[@]}"

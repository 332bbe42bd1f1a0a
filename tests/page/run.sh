#!/usr/bin/env bash
# Runs the page's browser tests inside a network namespace of their own, so the fixed ports of
# the program and the fake service never collide with other tests and nothing leaves the machine.
#   tests/page/run.sh BIN_DIR SHOTS_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TARVELIN_BIN_DIR=$(cd "$1" && pwd)
export TARVELIN_SHOTS_DIR=$2
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core is missing: run scripts/setup.sh" >&2
  exit 1
fi
exec unshare --net -- bash -c 'ip link set lo up && exec node --test --test-reporter=spec "$1"' _ "$here/page.test.mjs"

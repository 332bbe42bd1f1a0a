#!/usr/bin/env bash
# Installs what is missing, builds both platforms and runs every test: the Linux suite natively,
# the Windows suite under Wine, then the unit and integration tests again under the sanitizers
# (scripts/sanitize.sh). Every leg runs even when one before it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/build-win.sh
prefix=$PWD/build-win/wineprefix
bash scripts/wine-prefix.sh "$prefix"
# The prefix's wineserver stays up for the whole run and no longer.
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true' EXIT
status=0
(cd build && ctest --output-on-failure --timeout 300 -j "$(nproc)") || status=1
(cd build-win && ctest --output-on-failure --timeout 300 -j "$(nproc)") || status=1
bash scripts/sanitize.sh || status=1
exit $status

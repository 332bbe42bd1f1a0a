#!/usr/bin/env bash
# Cross-compiles the Windows executables into build-win/bin with mingw-w64, warnings as errors.
# The rule sets are compiled by the native build's tool, so build/ is built first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
host_srs=$PWD/build/bin/tarvelin-srs-compile
[ -x "$host_srs" ] || bash scripts/build.sh --target tarvelin-srs-compile
. scripts/configure.sh
tv_configure build-win windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DTARVELIN_BUILD_BENCH=OFF -DTARVELIN_HOST_SRS_COMPILE="$host_srs"
cmake --build build-win -j "$(nproc)" "$@"

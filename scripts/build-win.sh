#!/usr/bin/env bash
# Cross-compiles the Windows executables into build-win/bin with mingw-w64, warnings as errors.
# The rule sets are compiled by the native build's tool, so build/ is built first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
host_srs=$PWD/build/bin/tarvelin-srs-compile
[ -x "$host_srs" ] || bash scripts/build.sh --target tarvelin-srs-compile
if [ ! -f build-win/build.ninja ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON -DTARVELIN_BUILD_BENCH=OFF \
    -DTARVELIN_HOST_SRS_COMPILE="$host_srs" "${launcher[@]}"
fi
cmake --build build-win -j "$(nproc)" "$@"

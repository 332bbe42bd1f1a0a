#!/usr/bin/env bash
# Configures (once) and builds into build/, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  launcher=()
  # A compiler cache makes rebuilds after a fresh clone or a branch switch cheap.
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON "${launcher[@]}"
fi
cmake --build build -j "$(nproc)" "$@"

#!/usr/bin/env bash
# The unit and integration tests (not the end-to-end suite) and the fuzz corpora, built with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/, with the proxy core of
# build-core.sh as the main build has it (the tests that run the core need it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/configure.sh
san="-O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
tv_configure build-asan linux -DCMAKE_BUILD_TYPE=Debug -DTARVELIN_WERROR=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DTARVELIN_BUILD_E2E=OFF -DTARVELIN_BUILD_BENCH=OFF
cmake --build build-asan -j "$(nproc)"
cd build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
# A package of a sanitizer build is not one anybody ships, and lintian rightly refuses it: the
# package is tested in the main suite.
ctest --output-on-failure --timeout 300 -j "$(nproc)" -E '^deb_package$'

#!/usr/bin/env bash
# Configures (once) and builds into build/, warnings as errors, with the proxy core of
# build-core.sh; then grants the executables the one capability the program needs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/configure.sh
tv_configure build linux
cmake --build build -j "$(nproc)" "$@"

# The program runs as the user who starts it and configures the network through CAP_NET_ADMIN
# alone, a file capability. Linking writes a new file without it, so it is granted after every
# build.
for exe in build/bin/tarvelin build/bin/tarvelin-dev build/bin/tarvelin-dev-core; do
  [ -f "$exe" ] || continue
  if [ "$(id -u)" -eq 0 ]; then
    /usr/sbin/setcap cap_net_admin=ep "$exe"
  else
    echo "note: $exe not granted CAP_NET_ADMIN (needs root: setcap cap_net_admin=ep $exe)" >&2
  fi
done

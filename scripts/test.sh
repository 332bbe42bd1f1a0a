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
# The Windows suite gets a network of its own where one can be made (as root). Wine's server makes
# the sockets of every program it runs, so it is started anew in there: other programs'
# connections then neither take the fixed ports a test needs nor crowd the TCP table that the
# local API's owner check reads, which Wine reads so slowly beside thousands of sockets that it
# keeps growing under the read until Wine gives up.
# Before and after, no server may be left to the wrong network: the Linux tests' Wine probes
# reach servers of the Linux tests on the machine's loopback.
end_wineserver() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
}
windows_suite='bash scripts/wine-prefix.sh "$1" && cd build-win &&
  ctest --output-on-failure --timeout 300 -j "$(nproc)"'
end_wineserver
# Like a machine on a network, the namespace has a default route, over a veth pair whose other
# end is in there too and answers nothing: tests read the system's route table through the IP
# Helper API, and nothing sent that way leaves the namespace.
netns_setup='ip link set lo up && ip link add tvwin0 type veth peer name tvwin1 &&
  ip address add 192.0.2.2/24 dev tvwin0 && ip link set tvwin0 up && ip link set tvwin1 up &&
  ip route add default via 192.0.2.1 dev tvwin0'
if unshare -n true 2>/dev/null; then
  unshare -n bash -c "$netns_setup && $windows_suite" _ "$prefix" || status=1
else
  echo "test.sh: no network namespace of its own (needs root); the Windows suite shares the machine's"
  bash -c "$windows_suite" _ "$prefix" || status=1
fi
end_wineserver
bash scripts/sanitize.sh || status=1
exit $status

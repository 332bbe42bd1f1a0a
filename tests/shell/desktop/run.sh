#!/usr/bin/env bash
# run.sh SOURCE_DIR BASE_PREFIX PROGRAM [ARGS...]: runs a Windows test program that opens windows,
# under Wine, on a virtual X display of its own (Xvfb picks a free display number), in a
# copy-on-write layer over the build's Wine prefix mounted in a private mount namespace, so that
# its wineserver, desktop, tray and registry belong to this run alone and nothing it does stays
# behind; and in a network namespace of its own, where the program it starts has port 8765.
# Exits 77 (skipped) when the machine cannot give it that: no Xvfb, or no right to mount.
set -euo pipefail
src=$1 base=$2
shift 2
if ! command -v Xvfb >/dev/null; then
  echo "skipped: no Xvfb (package xvfb): Wine needs an X display to make windows and tray icons"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] || ! unshare -m -n true 2>/dev/null; then
  echo "skipped: no private mount and network namespace (needs root): the run's own Wine prefix is an overlay mount"
  exit 77
fi
bash "$src/scripts/wine-prefix.sh" "$base"
exec unshare -m -n --propagation private bash -s "$base" "$@" <<'INNER'
set -uo pipefail
ip link set lo up
base=$1
shift
run=$(mktemp -d /tmp/tarvelin-desktop.XXXXXX)
mkdir -p "$run/upper" "$run/work" "$run/prefix"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$run/prefix"
export WINEPREFIX=$run/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# -noreset: the server would otherwise reset when its last client leaves, dropping a connection
# still in its handshake (a Wine program starting as another ends).
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
xvfb=$!
cleanup() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  umount "$run/prefix"
  rm -rf "$run"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$run/display" ] && break
  sleep 0.1
done
if [ ! -s "$run/display" ]; then
  echo "Xvfb did not start:"
  cat "$run/xvfb.log"
  exit 1
fi
export DISPLAY=:$(head -n1 "$run/display")
wine "$@"
INNER

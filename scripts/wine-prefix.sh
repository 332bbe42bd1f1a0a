#!/usr/bin/env bash
# wine-prefix.sh PREFIX: makes the Wine prefix the Windows tests run in (once; set to Windows 10)
# and starts its wineserver persistently, so each test program does not pay for Wine's start.
set -euo pipefail
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
# Tests running side by side may ask for the prefix at the same time.
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.tarvelin-ready" ]; then
  # What Wine says goes to a file beside the prefix (Wine's processes outlive this script and
  # would hold a pipe open), and is shown when the prefix could not be made.
  log=$prefix.log
  make_prefix() {
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # None of Wine's processes may inherit the lock (9>&-), or the next caller waits forever.
    wineboot -i >"$log" 2>&1 9>&- &&
      wine winecfg /v win10 >>"$log" 2>&1 9>&- &&
      wineserver -w 9>&-
  }
  # The first prefix of a new machine once failed to be made, without a word (its output was not
  # kept then): it is made once more, and what Wine said is shown.
  if ! make_prefix; then
    echo "wine-prefix.sh: making the Wine prefix failed; once more. Wine said:"
    cat "$log"
    wineserver -k 9>&- 2>/dev/null || true
    if ! make_prefix; then
      echo "wine-prefix.sh: making the Wine prefix failed again. Wine said:"
      cat "$log"
      exit 1
    fi
  fi
  touch "$prefix/.tarvelin-ready"
fi
# Wine 8 has no bcryptprimitives.dll, without which no Go program starts (the proxy core); the
# Windows build makes a stand-in for the prefix (tests/helpers/bcryptprimitives_windows.cpp).
shim=$(dirname "$prefix")/wine-shims/bcryptprimitives.dll
target=$prefix/drive_c/windows/system32/bcryptprimitives.dll
if [ -f "$shim" ] && ! cmp -s "$shim" "$target"; then
  cp "$shim" "$target.tmp" && mv "$target.tmp" "$target"
fi
# Fails when the server already runs, which is what we want.
wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
# Wine's own services start with the first program of a server's life and keep the standard
# output and error they were given for as long as the persistent server lives. Started here, with
# nothing open, they never hold a test runner's pipe open after the test has ended, and they stay
# outside any private mount namespace a test makes for its own run.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true

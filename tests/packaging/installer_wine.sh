#!/usr/bin/env bash
# installer_wine.sh SOURCE_DIR BASE_PREFIX OLDER_EXE NEWER_EXE: the Windows installer under Wine,
# silent, as an administrator deploying it would run it. Two installers are made with
# scripts/package-win.sh, an older one (0.9.0, build 66) around OLDER_EXE and a newer one (1.0.0,
# build 67) around NEWER_EXE; then, in order: install the older; a copy of the program run from
# another folder leaves the installation's entry alone; a self-update's file swap followed by the
# new program's start makes the entry name the version that runs; the newer installer replaces the
# program over the running older one and keeps the work folder; the installed program serves the
# local API; the uninstaller removes the program, its shortcut, its entry and the launch-at-boot
# value and keeps the work folder; with /REMOVEDATA it removes that too.
#
# It runs in a copy-on-write layer over the build's Wine prefix, mounted in a private mount
# namespace, and in a network namespace of its own: the installation, the registry and the
# wineserver are this run's alone (tests beside it, or a second run, see none of it), the program
# it starts has port 8765 to itself, and nothing stays behind. That needs root; without it the test
# is skipped (exit 77), and fails under CI.
set -euo pipefail
src=$1 base=$2 older=$3 newer=$4
cannot() {
  if [ -n "${CI:-}" ] && [ "${CI}" != 0 ] && [ "${CI}" != false ]; then
    echo "FAIL (under CI): $1"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
if [ "$(id -u)" -ne 0 ] || ! unshare -m -n true 2>/dev/null; then
  cannot "no private mount and network namespace (needs root): the run's Wine prefix is an overlay mount"
fi
command -v makensis >/dev/null || cannot "no makensis (package nsis)"
command -v curl >/dev/null || cannot "no curl"

run=$(mktemp -d /tmp/tarvelin-installer.XXXXXX)
trap 'rm -rf "$run"' EXIT
SOURCE_DATE_EPOCH=0 bash "$src/scripts/package-win.sh" "$older" "$run/older" 0.9.0 66 >/dev/null
SOURCE_DATE_EPOCH=0 bash "$src/scripts/package-win.sh" "$newer" "$run/newer" 1.0.0 67 >/dev/null
bash "$src/scripts/wine-prefix.sh" "$base"

unshare -m -n --propagation private bash -s "$base" "$run" "$older" "$newer" <<'INNER'
set -uo pipefail
base=$1 run=$2 older=$3 newer=$4
ip link set lo up
mkdir -p "$run/upper" "$run/work" "$run/prefix"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$run/prefix"
export WINEPREFIX=$run/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine mirrors every Start-menu shortcut into the host's menus and icons (winemenubuilder); the
# installer's shortcut goes to this run's folder instead, and away with it.
export XDG_DATA_HOME=$run/xdg-data XDG_CONFIG_HOME=$run/xdg-config
app_pid=
cleanup() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  umount "$run/prefix"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelin'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# The data of one registry value in the 64-bit view, "" when it is missing.
regval() {
  wine reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print; exit }'
}
key_exists() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

drive_c=$run/prefix/drive_c
instdir="$drive_c/Program Files/Tarvelin"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvelin.lnk"
admin_dir="$drive_c/ProgramData/Tarvelin"
workdir=$(unix_path "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")/Tarvelin
exe_win='C:\Program Files\Tarvelin\tarvelin.exe'

# Starts a Windows program in the background and waits until it serves the local API.
start_app() {
  wine "$@" >"$run/app.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 120); do
    if curl -sf -m 2 http://127.0.0.1:8765/api/status >"$run/status.json" 2>/dev/null; then return 0; fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  fail "$1 did not serve /api/status: $(cat "$run/app.log")"
  return 1
}
stop_app() {
  [ -n "$app_pid" ] || return 0
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=
}
# Runs an installer silently; the uninstaller copies itself away and runs from there, so the
# run is over when every program of the prefix has ended (what it closes among them).
install() {
  wine "$@" /S
  local rc=$?
  timeout 180 wineserver -w || fail "$1 /S did not end"
  return $rc
}
uninstall() {
  wine 'C:\Program Files\Tarvelin\uninstall.exe' /S "$@" || fail "uninstall.exe /S $* failed to start"
  timeout 180 wineserver -w || fail "uninstall.exe /S $* did not end"
}
# How many runs of the program have ended in order (their last line in the update log).
orderly_ends() { cat "$workdir/update.log" 2>/dev/null | grep -c '=== پایان Tarvelin'; }
# The program that was running ended, asked by the installer to end as its tray's "Exit" ends it,
# not by force: one more orderly end than before.
ended_by_itself() {  # PID WHAT ENDS_BEFORE
  if kill -0 "$1" 2>/dev/null; then
    fail "$2 was not closed"
  else
    wait "$1"
    expect_eq "status of $2, closed by the installer" "$?" 0
    expect_eq "orderly ends in update.log after $2 was closed" "$(orderly_ends)" $(($3 + 1))
  fi
  app_pid=
}
check_installed() {  # EXE VERSION
  cmp -s "$instdir/tarvelin.exe" "$1" || fail "installed tarvelin.exe is not $1"
  [ -f "$instdir/uninstall.exe" ] || fail "no uninstall.exe"
  [ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
  grep -aq 'tarvelin.exe' "$shortcut" 2>/dev/null || fail "the shortcut does not name tarvelin.exe"
  expect_eq DisplayName "$(regval "$uninstall_key" DisplayName)" Tarvelin
  expect_eq DisplayVersion "$(regval "$uninstall_key" DisplayVersion)" "$2"
  expect_eq Publisher "$(regval "$uninstall_key" Publisher)" Tarvelin
  expect_eq DisplayIcon "$(regval "$uninstall_key" DisplayIcon)" "\"$exe_win\",0"
  expect_eq InstallLocation "$(regval "$uninstall_key" InstallLocation)" 'C:\Program Files\Tarvelin'
  expect_eq UninstallString "$(regval "$uninstall_key" UninstallString)" '"C:\Program Files\Tarvelin\uninstall.exe"'
  expect_eq QuietUninstallString "$(regval "$uninstall_key" QuietUninstallString)" '"C:\Program Files\Tarvelin\uninstall.exe" /S'
  expect_eq NoModify "$(regval "$uninstall_key" NoModify)" 0x1
  expect_eq NoRepair "$(regval "$uninstall_key" NoRepair)" 0x1
  local kib=$(( ($(stat -c %s "$instdir/tarvelin.exe") + $(stat -c %s "$instdir/uninstall.exe")) / 1024 ))
  local size=$(( $(regval "$uninstall_key" EstimatedSize) ))
  [ "$size" -ge $((kib - 2)) ] && [ "$size" -le $((kib + 2)) ] ||
    fail "EstimatedSize $size KiB, the folder holds $kib KiB"
}

echo "== the older installer, silent"
install "$run/older/Tarvelin-Setup-0.9.0.exe" || fail "older installer exited $?"
check_installed "$older" 0.9.0

echo "== a copy run from another folder leaves the installation's entry alone"
mkdir -p "$drive_c/elsewhere"
cp "$newer" "$drive_c/elsewhere/tarvelin.exe"
start_app 'C:\elsewhere\tarvelin.exe'
stop_app
expect_eq "DisplayVersion after a copy elsewhere ran" "$(regval "$uninstall_key" DisplayVersion)" 0.9.0

echo "== a self-update's swap, then the new program's start: the entry follows what runs"
mv "$instdir/tarvelin.exe" "$instdir/tarvelin.exe.old"
cp "$newer" "$instdir/tarvelin.exe"
start_app "$exe_win" --updated 0
expect_eq "DisplayVersion after the update" "$(regval "$uninstall_key" DisplayVersion)" 1.0.0
kib=$(( ($(stat -c %s "$instdir/tarvelin.exe") + $(stat -c %s "$instdir/uninstall.exe")) / 1024 ))
expect_eq "EstimatedSize after the update" "$(( $(regval "$uninstall_key" EstimatedSize) ))" "$kib"
[ ! -e "$instdir/tarvelin.exe.old" ] || fail "the update's .old stayed"

echo "== the user's work: launch at boot through the program, a file in the work folder"
curl -sf -m 5 -H 'Content-Type: application/json' -d '{"key":"launchOnBoot","on":true}' \
  http://127.0.0.1:8765/api/pref >/dev/null || fail "POST /api/pref failed"
expect_eq "Run value" "$(regval "$run_key" Tarvelin)" "\"$exe_win\""
[ -f "$workdir/prefs.json" ] || fail "no prefs.json in $workdir"
echo "kept" >"$workdir/marker.txt"
stop_app

echo "== the older program runs again; the newer installer closes it and replaces the program"
cp "$older" "$instdir/tarvelin.exe"
start_app "$exe_win"
older_pid=$app_pid
ends=$(orderly_ends)
install "$run/newer/Tarvelin-Setup-1.0.0.exe" || fail "newer installer exited $?"
ended_by_itself "$older_pid" "the running older program" "$ends"
check_installed "$newer" 1.0.0
expect_eq "marker after the upgrade" "$(cat "$workdir/marker.txt" 2>/dev/null)" kept
[ -f "$workdir/prefs.json" ] || fail "prefs.json is gone after the upgrade"

echo "== the installed program serves the local API"
if start_app "$exe_win"; then
  grep -q '"version":"1.0.0"' "$run/status.json" || fail "/api/status: $(cat "$run/status.json")"
fi

echo "== silent uninstall (the program running) keeps the work folder"
# Where the program keeps what it runs elevated (the proxy core, the adapter driver); made here
# when the program did not make it (under Wine it may not: it refuses a folder whose access list
# it cannot make its own, and falls back).
[ -d "$admin_dir" ] || { mkdir -p "$admin_dir" && : >"$admin_dir/sing-box.exe"; }
running_pid=$app_pid
ends=$(orderly_ends)
uninstall
ended_by_itself "$running_pid" "the running program" "$ends"
[ ! -e "$instdir" ] || fail "left in Program Files: $(ls -A "$instdir")"
[ ! -e "$shortcut" ] || fail "the shortcut stayed"
key_exists "$uninstall_key" && fail "the uninstall entry stayed"
[ -z "$(regval "$run_key" Tarvelin)" ] || fail "the Run value stayed"
[ ! -e "$admin_dir" ] || fail "the program's folder in ProgramData stayed"
expect_eq "marker after uninstall" "$(cat "$workdir/marker.txt" 2>/dev/null)" kept
[ -f "$workdir/prefs.json" ] || fail "prefs.json is gone after the uninstall"

echo "== silent uninstall with /REMOVEDATA removes the work folder"
install "$run/newer/Tarvelin-Setup-1.0.0.exe" || fail "reinstall exited $?"
uninstall /REMOVEDATA
[ ! -e "$instdir" ] || fail "left in Program Files: $(ls -A "$instdir")"
[ ! -e "$workdir" ] || fail "the work folder stayed: $(ls -A "$workdir")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
INNER

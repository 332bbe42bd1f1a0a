#!/usr/bin/env bash
# deb_package.sh SOURCE_DIR BINDIR: the Debian package of the programs in BINDIR, built twice by
# scripts/package-deb.sh (the same bytes both times), checked by lintian, then installed,
# run, removed and purged with the machine's own dpkg.
#
# The machine itself is never touched: dpkg runs in a private mount namespace where /usr, /etc
# and /var are overlays whose lower layers are the machine's own folders and whose upper layers
# are folders of this run. dpkg, its triggers and the maintainer scripts run exactly as on an
# installed system (the real dpkg database, the real setcap, the real man-db and icon-cache
# triggers), and the upper layers hold every file the package added, changed or deleted, so
# "nothing left behind" is what they show after the purge. A scratch root made with
# debootstrap would need the network and minutes; a chroot over copies of the folders would
# not show what changed. A private network namespace gives the installed program its fixed
# port 8765. Exits 77 (skipped) when the machine cannot give it that.
set -euo pipefail
src=$(realpath "$1")
bindir=$(realpath "$2")

if [ "$(id -u)" -ne 0 ] || ! unshare -m -n true 2>/dev/null; then
  echo "skipped: no private mount and network namespace (needs root): dpkg runs over overlays of /usr, /etc and /var"
  exit 77
fi
for tool in dpkg-deb dpkg-shlibdeps lintian rsvg-convert setpriv curl getcap ip; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done
if [ "$(dpkg-query -W -f='${db:Status-Status}' tarvelin 2>/dev/null)" != not-installed ] &&
   dpkg-query -W tarvelin >/dev/null 2>&1; then
  echo "skipped: this machine has a tarvelin package of its own; what the test's package leaves behind would not show"
  exit 77
fi

tmp=$(mktemp -d /tmp/tarvelin-deb.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The program runs as nobody below, with its home folder in here.
chmod 755 "$tmp"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# One commit time for both builds: the same inputs must give the same bytes.
export SOURCE_DATE_EPOCH=1790000000
version=1.0.0 build=67
deb=$tmp/a/tarvelin_${version}-${build}_amd64.deb
bash "$src/scripts/package-deb.sh" "$bindir" "$tmp/a" "$version" "$build" >/dev/null
bash "$src/scripts/package-deb.sh" "$bindir" "$tmp/b" "$version" "$build" >/dev/null
cmp "$deb" "$tmp/b/${deb##*/}" || fail "two builds of the package differ"
echo "package: ${deb##*/}, $(stat -c %s "$deb") bytes"

# What the package declares and carries.
dpkg-deb -f "$deb" Depends > "$tmp/depends"
for dep in libcap2-bin libc6 libcurl4 libssl3; do
  grep -Eq "(^|, )$dep( |,|$)" "$tmp/depends" || fail "Depends lacks $dep: $(cat "$tmp/depends")"
done
if [ -f "$bindir/libtarvelin-shell.so" ]; then
  grep -q "libwebkit2gtk-4.1-0" "$tmp/depends" || fail "Depends lacks the shell module's WebKitGTK: $(cat "$tmp/depends")"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tarvelin/copyright > "$tmp/copyright"
core_gz=$(sed -n 's/^TARVELIN_SINGBOX_GZ:FILEPATH=//p' "$bindir/../CMakeCache.txt" 2>/dev/null || true)
if [ -n "$core_gz" ]; then
  read -r _ core_version < "$(dirname "$core_gz")/SOURCE.txt"
  grep -q "sing-box $core_version, built unchanged" "$tmp/copyright" ||
    fail "the copyright file does not name the proxy core the program carries ($core_version)"
  grep -q '/usr/share/common-licenses/GPL-3' "$tmp/copyright" ||
    fail "the copyright file does not point to the GPL's text"
  # Every Go module compiled into the core, as its build information lists them.
  if command -v go >/dev/null; then
    while read -r kind path _; do
      [ "$kind" = dep ] || continue
      grep -qxF "Files: sing-box/$path/*" "$tmp/copyright" ||
        fail "the copyright file lacks the licence of the core's module $path"
    done < <(go version -m "$(dirname "$core_gz")/sing-box")
  fi
fi
if grep -q '@[A-Z_]*@' "$tmp/copyright"; then fail "the copyright file keeps a placeholder"; fi

# Lintian: nothing at the error or warning level (the package's overrides say why for the rest).
lintian --fail-on error,warning "$deb" > "$tmp/lintian.out" 2>&1 || fail "lintian failed"
grep -v '^running with root privileges' "$tmp/lintian.out" | sed 's/^/lintian: /' || true
if grep -Eq '^[EW]: ' "$tmp/lintian.out"; then fail "lintian reports errors or warnings"; fi

unshare -m -n --propagation private bash -s "$tmp" "$deb" <<'INNER' || status=1
set -euo pipefail
tmp=$1 deb=$2
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
ip link set lo up
for d in usr etc var; do
  mkdir -p "$tmp/upper/$d" "$tmp/work/$d" "$tmp/machine/$d"
  # The machine's own folder, still visible here once the overlay hides it.
  mount --bind "/$d" "$tmp/machine/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$tmp/upper/$d,workdir=$tmp/work/$d" "/$d"
done

# setpriv and env exec what they run: started in the background, the program keeps their pid.
as_nobody() {
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i HOME="$tmp/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null' EXIT

if ! dpkg -i "$deb" > "$tmp/dpkg-i.log" 2>&1; then
  cat "$tmp/dpkg-i.log"
  echo "FAIL: dpkg -i"
  exit 1
fi
cap=$(getcap /usr/lib/tarvelin/tarvelin)
echo "getcap: $cap"
[[ $cap == *"cap_net_admin=ep"* ]] || fail "/usr/lib/tarvelin/tarvelin lacks cap_net_admin=ep"
# An upgrade or a reinstall unpacks a new file, without the capability; its configure grants it
# again.
if ! dpkg -i "$deb" > "$tmp/dpkg-i-again.log" 2>&1; then
  cat "$tmp/dpkg-i-again.log"
  fail "dpkg -i over the installed package"
fi
cap=$(getcap /usr/lib/tarvelin/tarvelin)
[[ $cap == *"cap_net_admin=ep"* ]] || fail "/usr/lib/tarvelin/tarvelin lacks cap_net_admin=ep after a reinstall"
[ "$(readlink -f /usr/bin/tarvelin)" = /usr/lib/tarvelin/tarvelin ] ||
  fail "/usr/bin/tarvelin does not lead to /usr/lib/tarvelin/tarvelin"
# The manual's index lists the page now, so that its absence after the purge means something.
if [ -e /var/lib/man-db/auto-update ] && command -v accessdb >/dev/null; then
  accessdb /var/cache/man/index.db > "$tmp/man-index" 2>&1 || true
  grep -qi tarvelin "$tmp/man-index" ||
    fail "man-db's index does not list tarvelin(1) after the install"
fi
# So does the icon cache, for the same reason.
icons=/usr/share/icons/hicolor/icon-theme.cache
if [ -f "$icons" ] && ! grep -aq tarvelin "$icons"; then
  fail "the icon cache does not list tarvelin after the install"
fi

# The installed program, started by an ordinary user without a display, as from a terminal.
mkdir -p "$tmp/home"
chown nobody:nogroup "$tmp/home"
(as_nobody /usr/bin/tarvelin) > "$tmp/program.log" 2>&1 &
pid=$!
answer=
for _ in $(seq 100); do
  if answer=$(as_nobody curl -sf --max-time 2 http://127.0.0.1:8765/api/status); then break; fi
  answer=
  sleep 0.2
done
echo "status: $answer"
[[ $answer == *'"version"'* ]] || fail "the installed program does not serve /api/status"
caps=$(sed -n 's/^CapEff:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null || true)
[ -n "$caps" ] && (( (0x$caps >> 12) & 1 )) || fail "the running program lacks CAP_NET_ADMIN (CapEff ${caps:-unknown})"
logs=$(as_nobody curl -sf --max-time 2 http://127.0.0.1:8765/api/logs) || true
[[ $logs == *'"lines"'* ]] || fail "no application log from /api/logs: $logs"
if [[ $logs == *"CAP_NET_ADMIN"* ]]; then fail "the program logs a missing capability: $logs"; fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
[ -d "$tmp/home/.config/Tarvelin" ] || fail "the program made no work folder in the user's home"

# A self-update leaves the replaced executable beside the new one until the next start.
cp /usr/lib/tarvelin/tarvelin /usr/lib/tarvelin/tarvelin.old

dpkg -r tarvelin > "$tmp/dpkg-r.log" 2>&1 || { cat "$tmp/dpkg-r.log"; fail "dpkg -r"; }
for path in /usr/bin/tarvelin /usr/lib/tarvelin /usr/share/applications/tarvelin.desktop \
            /usr/share/doc/tarvelin /usr/share/icons/hicolor/scalable/apps/tarvelin.svg; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is still there after dpkg -r"; fi
done
dpkg -P tarvelin > "$tmp/dpkg-p.log" 2>&1 || { cat "$tmp/dpkg-p.log"; fail "dpkg -P"; }
if dpkg-query -W tarvelin >/dev/null 2>&1; then fail "dpkg still knows tarvelin after the purge"; fi
[ -d "$tmp/home/.config/Tarvelin" ] || fail "the purge took the user's work folder"

# man-db's trigger updates its index without purging entries of removed pages: that is done by
# its daily job, for every package alike. Run that purge, as the job would.
if [ -e /var/lib/man-db/auto-update ] && command -v accessdb >/dev/null; then
  setpriv --reuid man --regid man --init-groups -- /usr/bin/mandb --quiet > "$tmp/mandb.log" 2>&1 ||
    fail "man-db's purge failed: $(cat "$tmp/mandb.log")"
fi

# What is left in the upper layers: only dpkg's own bookkeeping may differ from the machine.
# Folders the overlay copied up unchanged, and files rewritten with the same bytes (triggers
# that regenerate a cache), are no change.
while IFS= read -r -d '' entry; do
  rel=${entry#"$tmp/upper/"}
  machine=$tmp/machine/$rel
  if [ -c "$entry" ] && [ "$(stat -c %t:%T "$entry")" = 0:0 ]; then
    what="deleted"
  elif [ -d "$entry" ] && [ ! -L "$entry" ]; then
    [ -d "$machine" ] && [ "$(stat -c %a:%u:%g "$entry")" = "$(stat -c %a:%u:%g "$machine")" ] && continue
    what="folder added or changed"
  elif [ -L "$entry" ]; then
    [ -L "$machine" ] && [ "$(readlink "$entry")" = "$(readlink "$machine")" ] && continue
    what="link added or changed"
  else
    [ -f "$machine" ] && cmp -s "$entry" "$machine" && continue
    what="file added or changed"
  fi
  case $rel in
    var/lib/dpkg/* | var/log/dpkg.log) continue ;;
    # man-db's trigger rebuilds its index after every change to the manual pages, and the
    # rebuilt database differs in its bytes from the machine's; what it lists is what counts.
    var/cache/man/*index.db)
      accessdb "$entry" > "$tmp/man-index" 2>&1 || true
      if [ "$what" = "file added or changed" ] && ! grep -qi tarvelin "$tmp/man-index"; then
        continue
      fi
      ;;
    # The icon cache is rebuilt by its trigger over the folder as it is now. A machine whose own
    # cache is older than its icons (seen on a fresh one, where a later package's postinst added
    # an icon after the trigger had run) gets other bytes; what it lists is what counts.
    usr/share/icons/hicolor/icon-theme.cache)
      if [ "$what" = "file added or changed" ] && ! grep -aq tarvelin "$entry"; then
        continue
      fi
      ;;
  esac
  fail "left behind: /$rel ($what)"
done < <(find "$tmp/upper" -mindepth 2 -print0 | sort -z)
exit $status
INNER

[ "$status" -eq 0 ] && echo "ok"
exit $status

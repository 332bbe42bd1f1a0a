#!/usr/bin/env bash
# package-deb.sh BINDIR OUTDIR VERSION BUILD: writes OUTDIR/tarvelin_<VERSION>-<BUILD>_amd64.deb
# from the programs in BINDIR (tarvelin; libtarvelin-shell.so and tarvelin-install-update when
# there) and the files in packaging/debian/.
#
# Reproducible: the same inputs give the same bytes. Every date in the package is
# SOURCE_DATE_EPOCH (the time of the last commit when it is not set), the entries are sorted and
# owned by root, and the binaries are stripped with the deterministic tools of binutils.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 BINDIR OUTDIR VERSION BUILD" >&2
  exit 2
fi
bindir=$(realpath "$1")
outdir=$2
version=$3
build=$4
here=$(cd "$(dirname "$0")/.." && pwd)
pkgdir=$here/packaging/debian

if [[ ! $version =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || [[ ! $build =~ ^[0-9]+$ ]]; then
  echo "package-deb.sh: version \"$version\" or build \"$build\" is not a Debian version part" >&2
  exit 2
fi
if [ ! -f "$bindir/tarvelin" ]; then
  echo "package-deb.sh: no program at $bindir/tarvelin" >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# Tools whose output depends on the locale or the time zone get the same ones everywhere.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

# The proxy core the program carries, as the build that made it recorded: build-core.sh leaves
# SOURCE.txt and the executable beside the gzip image the build was configured with. A build
# without a core carries none, and the copyright file then names none. Programs from elsewhere
# are taken to carry the core that build-core.sh pins.
core_dir=
cache=$bindir/../CMakeCache.txt
if [ -f "$cache" ]; then
  core_gz=$(sed -n 's/^TARVELIN_SINGBOX_GZ:FILEPATH=//p' "$cache")
  [ -z "$core_gz" ] || core_dir=$(dirname "$core_gz")
else
  echo "package-deb.sh: no CMakeCache.txt beside $bindir; naming the core that build-core.sh pins" >&2
  core_dir=$(bash "$here/scripts/build-core.sh" linux)
fi
core_version= core_sum=
if [ -n "$core_dir" ]; then
  if [ ! -f "$core_dir/SOURCE.txt" ] || [ ! -f "$core_dir/sing-box" ]; then
    echo "package-deb.sh: the program carries the core of $core_dir, which lacks SOURCE.txt or sing-box" >&2
    exit 1
  fi
  read -r core_module core_version < "$core_dir/SOURCE.txt"
  core_sum=$(sed -n 's/^module checksum: //p' "$core_dir/SOURCE.txt")
  if [ "$core_module" != github.com/sagernet/sing-box ] || [ -z "$core_version" ] || [ -z "$core_sum" ]; then
    echo "package-deb.sh: cannot tell which proxy core $core_dir/SOURCE.txt describes" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
lib=$root/usr/lib/tarvelin
doc=$root/usr/share/doc/tarvelin
install -d "$root/DEBIAN" "$lib" "$root/usr/bin" "$doc" "$root/usr/share/applications" \
  "$root/usr/share/man/man1" "$root/usr/share/lintian/overrides"

# Stripped as Debian's own packages are; strip writes the same bytes for the same input.
strip --remove-section=.comment --remove-section=.note -o "$lib/tarvelin" "$bindir/tarvelin"
ln -s ../lib/tarvelin/tarvelin "$root/usr/bin/tarvelin"
if [ -f "$bindir/libtarvelin-shell.so" ]; then
  strip --remove-section=.comment --remove-section=.note --strip-unneeded \
    -o "$lib/libtarvelin-shell.so" "$bindir/libtarvelin-shell.so"
  chmod 644 "$lib/libtarvelin-shell.so"
fi
if [ -f "$bindir/tarvelin-install-update" ]; then
  strip --remove-section=.comment --remove-section=.note \
    -o "$lib/tarvelin-install-update" "$bindir/tarvelin-install-update"
fi
if [ -f "$pkgdir/ir.tarvelin.update.policy" ]; then
  install -D -m 644 "$pkgdir/ir.tarvelin.update.policy" \
    "$root/usr/share/polkit-1/actions/ir.tarvelin.update.policy"
fi

install -m 644 "$pkgdir/tarvelin.desktop" "$root/usr/share/applications/tarvelin.desktop"
# The page's logo, as the program's icon at the sizes desktops look for.
install -D -m 644 "$here/web/favicon.svg" "$root/usr/share/icons/hicolor/scalable/apps/tarvelin.svg"
for size in 16 22 24 32 48 64 128 256; do
  dir=$root/usr/share/icons/hicolor/${size}x${size}/apps
  install -d "$dir"
  rsvg-convert -w "$size" -h "$size" -f png -o "$dir/tarvelin.png" "$here/web/favicon.svg"
done
gzip -9n < "$pkgdir/tarvelin.1" > "$root/usr/share/man/man1/tarvelin.1.gz"
install -m 644 "$pkgdir/lintian-overrides" "$root/usr/share/lintian/overrides/tarvelin"

if [ -n "$core_dir" ]; then
  # The core's own paragraph, then one for each Go module compiled into it, before the licence
  # texts.
  bash "$pkgdir/core-licences.sh" "$core_dir/sing-box" > "$work/core-licences"
  sed -e "s|@SINGBOX_VERSION@|$core_version|g" -e "s|@SINGBOX_SUM@|$core_sum|g" "$pkgdir/copyright" |
    awk -v modules="$work/core-licences" '
      prev == "" && /^License: / && !done { while ((getline line < modules) > 0) print line; done = 1 }
      { print; prev = $0 }
    ' > "$doc/copyright"
else
  # Without the core, its paragraph goes (up to the blank line that ends it).
  sed -e '/^Files: sing-box\/\*$/,/^$/d' "$pkgdir/copyright" > "$doc/copyright"
fi
# The changelog's one entry is this release, dated like everything else in the package.
changelog=$work/changelog
{
  printf 'tarvelin (%s-%s) unstable; urgency=medium\n\n' "$version" "$build"
  printf '  * Tarvelin %s, build %s.\n\n' "$version" "$build"
  printf ' -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' "$pkgdir/control")" \
    "$(date -u -d "@$SOURCE_DATE_EPOCH" -R)"
} > "$changelog"
gzip -9n < "$changelog" > "$doc/changelog.Debian.gz"

install -m 755 "$pkgdir/postinst" "$pkgdir/postrm" "$root/DEBIAN/"

# Depends: the libraries the programs link, as the packages that hold them declare them.
mkdir -p "$work/debian"
cp "$pkgdir/control" "$work/debian/control"
elves=("$lib/tarvelin")
[ -f "$lib/libtarvelin-shell.so" ] && elves+=("$lib/libtarvelin-shell.so")
[ -f "$lib/tarvelin-install-update" ] && elves+=("$lib/tarvelin-install-update")
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars "${elves[@]}")
(cd "$work" && dpkg-gencontrol -ptarvelin -v"$version-$build" -l"$changelog" \
   -Tdebian/substvars -P"$root")

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums" "$root/DEBIAN/control"

# Every entry gets the same time; dpkg-deb writes the entries in sorted order and dates its own
# members with SOURCE_DATE_EPOCH. One compressor thread: xz's threaded output differs from its
# single-threaded one, so the bytes would otherwise depend on the machine's number of cores.
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$outdir"
deb=$outdir/tarvelin_${version}-${build}_amd64.deb
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$deb" >/dev/null
echo "$deb"

#!/usr/bin/env bash
# package-win.sh EXE OUTDIR VERSION BUILD: makes OUTDIR/Tarvelin-Setup-<VERSION>.exe, the Windows
# installer (packaging/windows/tarvelin.nsi, Debian's makensis), around EXE, which it installs as
# tarvelin.exe. The installer's icon is the one EXE carries.
#
# Reproducible: the same inputs give the same bytes. Of what changes from one run to the next,
# makensis (3.08) embeds only the modification time of each file it packs (for its "overwrite if
# newer" mode); the PE headers of the installer and its uninstaller keep the fixed stamps of its
# stubs. The packed files' times are pinned here to SOURCE_DATE_EPOCH when the caller sets it,
# else to the time of the last commit.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 EXE OUTDIR VERSION BUILD" >&2
  exit 2
fi
exe=$1 outdir=$2 version=$3 build=$4
src=$(cd "$(dirname "$0")/.." && pwd)
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ && $build =~ ^[0-9]+$ ]]; then
  echo "$0: VERSION must be three numbers (1.0.0) and BUILD one (67)" >&2
  exit 2
fi
for tool in makensis wrestool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing (Debian packages nsis, icoutils; scripts/setup.sh installs them)" >&2
    exit 1
  fi
done
if [ "$(head -c 2 "$exe")" != MZ ]; then
  echo "$0: $exe is not a Windows executable" >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/tarvelin.exe"
# The program's own icon (group icon 1), every size of it.
wrestool -x --type=group_icon --name=1 -o "$stage/tarvelin.ico" "$exe"
if [ ! -s "$stage/tarvelin.ico" ]; then
  echo "$0: $exe carries no icon" >&2
  exit 1
fi
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

mkdir -p "$outdir"
out=$(cd "$outdir" && pwd)/Tarvelin-Setup-$version.exe
# makensis reads the script with paths relative to its folder; the output path is absolute.
LC_ALL=C.UTF-8 TZ=UTC makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DBUILD="$build" \
  -DSTAGE="$stage" -DOUTFILE="$out.tmp" "$src/packaging/windows/tarvelin.nsi"
mv "$out.tmp" "$out"
echo "$out"

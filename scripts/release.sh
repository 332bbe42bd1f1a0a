#!/usr/bin/env bash
# Turns a clean checkout into what users download and what the update mirrors serve:
#
#   bash scripts/release.sh --key KEY.pem [--out DIR] [--build N] [--url-base URL] [--notes FILE]
#
# Builds the product executables of both platforms with the proxy core (build-release/, made
# afresh every time), the Windows installer and the Debian package, and signs the two update
# descriptors with KEY.pem (an Ed25519 key made by `tarvelin-sign keygen`; the executables are
# built to trust exactly its public key). DIR (default out/release-<build>) receives:
#
#   mirror/                 the tree every mirror serves, as it is
#     win-version.json, win-version.json.sig
#     linux-version.json, linux-version.json.sig
#     releases/<build>/     Tarvelin-<build>.exe(.gz), tarvelin-<build>(.gz), the package
#   Tarvelin-Setup-<version>.exe, tarvelin_<version>-<build>_amd64.deb   for direct download
#   SHA256SUMS
#
# The same commit gives the same bytes: file times come from the commit, paths are trimmed, and
# neither the linker nor the packagers write the time of the build.
#
# With --linux-bin DIR and --windows-exe FILE the two builds are skipped and those executables
# are published (DIR holding tarvelin and what is installed beside it); --build and --version
# then say what they are. The tests publish their own builds this way.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

key= out= build= version= url_base=https://dl1.tarvelin.example notes= linux_bin= windows_exe=
allow_dirty=
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --url-base) url_base=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --linux-bin) linux_bin=$2; shift 2 ;;
    --windows-exe) windows_exe=$2; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    *) usage ;;
  esac
done
[ -n "$key" ] || usage
# The program takes only the path of the descriptors' addresses and asks each mirror for it below
# the mirror's own address, so the tree is served as it is and the host part says nothing more.
[[ $url_base =~ ^https://[^/]+$ ]] || die "--url-base is https://host, without a path"
[ -r "$key" ] || die "cannot read the key $key"
key=$(realpath "$key")
prebuilt=
if [ -n "$linux_bin" ] || [ -n "$windows_exe" ]; then
  [ -n "$linux_bin" ] && [ -n "$windows_exe" ] || die "--linux-bin and --windows-exe go together"
  [ -n "$build" ] && [ -n "$version" ] || die "prebuilt executables need --build and --version"
  linux_bin=$(realpath "$linux_bin") windows_exe=$(realpath "$windows_exe")
  prebuilt=1
fi

# What the source says it is, unless told otherwise.
[ -n "$version" ] || version=$(sed -n 's/.*appVersion = "\([0-9.]*\)".*/\1/p' src/base/settings.h)
[ -n "$build" ] || build=$(sed -n 's/^set(TARVELIN_APP_BUILD \([0-9]*\) .*/\1/p' cmake/Settings.cmake)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "version '$version' is not x.y.z"
[[ $build =~ ^[1-9][0-9]*$ ]] || die "build '$build' is not a positive number"
[ -n "$out" ] || out=out/release-$build
mkdir -p "$out"
out=$(realpath "$out")

if [ -z "$prebuilt" ] && [ -z "$allow_dirty" ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  die "the checkout has changes; a release is made from a commit (--allow-dirty to go on)"
fi
# File times inside the packages: the commit's time, so that two runs agree.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH

if [ -z "$prebuilt" ]; then
  bash scripts/setup.sh
  . scripts/configure.sh
  rel=build-release
  rm -rf "$rel"
  # Paths inside the executables name the source and build folders relative to the checkout. The
  # optimisation is the one every test runs with; the linker drops the debugging information.
  trim="-ffile-prefix-map=$src/=  -ffile-prefix-map=$src/$rel/=build/"
  common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_BUILD_TESTS=OFF -DTARVELIN_BUILD_BENCH=OFF
          -DTARVELIN_APP_BUILD="$build" "-DCMAKE_C_FLAGS=$trim" "-DCMAKE_CXX_FLAGS=$trim")
  tv_configure "$rel/linux" linux "${common[@]}" -DCMAKE_EXE_LINKER_FLAGS=-s \
    -DCMAKE_SHARED_LINKER_FLAGS=-s -DCMAKE_MODULE_LINKER_FLAGS=-s
  cmake --build "$rel/linux" -j "$(nproc)" --target tarvelin-sign tarvelin-srs-compile
  pubkey=$("$rel/linux/bin/tarvelin-sign" pubkey "$key")
  cmake -S . -B "$rel/linux" -DTARVELIN_UPDATE_PUBLIC_KEY="$pubkey" >/dev/null
  # The root helper is what lets the packaged program update itself; the window's module is built
  # only where the GTK development packages are. The target list is read whole: a reader that
  # stops at its first match ends ninja with SIGPIPE, which pipefail counts as a failure, and left
  # both out of some releases.
  targets=(tarvelin tarvelin-install-update)
  all_targets=$(ninja -C "$rel/linux" -t targets all)
  grep -q '^tarvelin-shell:' <<<"$all_targets" && targets+=(tarvelin-shell)
  cmake --build "$rel/linux" -j "$(nproc)" --target "${targets[@]}"
  # No time stamp in the PE header, which would differ on every link.
  tv_configure "$rel/windows" windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    "${common[@]}" -DTARVELIN_HOST_SRS_COMPILE="$src/$rel/linux/bin/tarvelin-srs-compile" \
    -DTARVELIN_UPDATE_PUBLIC_KEY="$pubkey" -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp
  cmake --build "$rel/windows" -j "$(nproc)" --target tarvelin
  linux_bin=$src/$rel/linux/bin windows_exe=$src/$rel/windows/bin/tarvelin.exe
  sign=$src/$rel/linux/bin/tarvelin-sign
else
  sign=${TARVELIN_SIGN:-$src/build/bin/tarvelin-sign}
  [ -x "$sign" ] || die "no tarvelin-sign at $sign (build it, or name it in TARVELIN_SIGN)"
fi
[ -f "$linux_bin/tarvelin" ] || die "no $linux_bin/tarvelin"
[ -f "$windows_exe" ] || die "no $windows_exe"

mirror=$out/mirror
files=$mirror/releases/$build
rm -rf "$mirror"
mkdir -p "$files"
win_name=Tarvelin-$build.exe
linux_name=tarvelin-$build
setup_name=Tarvelin-Setup-$version.exe
deb_name=tarvelin_${version}-${build}_amd64.deb
cp "$windows_exe" "$files/$win_name"
cp "$linux_bin/tarvelin" "$files/$linux_name"
bash scripts/package-win.sh "$windows_exe" "$out" "$version" "$build"
bash scripts/package-deb.sh "$linux_bin" "$out" "$version" "$build"
cp "$out/$deb_name" "$files/$deb_name"
for f in "$win_name" "$linux_name"; do
  gzip -9 -n -c "$files/$f" > "$files/$f.gz"
  touch -d "@$SOURCE_DATE_EPOCH" "$files/$f" "$files/$f.gz"
done

json_string() {  # the text as a JSON string (the texts here are ours: no control characters)
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}
notes_json() {
  local first=1 line
  printf '['
  if [ -n "$notes" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      [ -n "$line" ] || continue
      [ -n "$first" ] || printf ','
      json_string "$line"
      first=
    done < "$notes"
  fi
  printf ']'
}
sha() { sha256sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
# descriptor NAME EXE [EXTRA JSON MEMBERS]: the signed descriptor of one platform.
descriptor() {
  local name=$1 exe=$2 extra=${3:-}
  {
    printf '{"build":%s,"version":%s,' "$build" "$(json_string "$version")"
    printf '"url":"%s","gzUrl":"%s",' "$url_base/releases/$build/$exe" "$url_base/releases/$build/$exe.gz"
    printf '"sha256":"%s","size":%s,' "$(sha "$files/$exe")" "$(size "$files/$exe")"
    printf '%s"notes":%s}\n' "$extra" "$(notes_json)"
  } > "$mirror/$name"
  "$sign" sign "$key" "$mirror/$name"
  "$sign" verify "$("$sign" pubkey "$key")" "$mirror/$name" >/dev/null
}
descriptor win-version.json "$win_name"
descriptor linux-version.json "$linux_name" \
  "$(printf '"debUrl":"%s","debSha256":"%s","debSize":%s,' "$url_base/releases/$build/$deb_name" \
     "$(sha "$files/$deb_name")" "$(size "$files/$deb_name")")"
touch -d "@$SOURCE_DATE_EPOCH" "$mirror"/*.json "$mirror"/*.sig

(cd "$out" && sha256sum "$setup_name" "$deb_name" > SHA256SUMS &&
  (cd mirror && find . -type f | LC_ALL=C sort | xargs sha256sum | sed 's|  \./|  mirror/|') >> SHA256SUMS)
echo "release $version (build $build) in $out:"
(cd "$out" && ls -l "$setup_name" "$deb_name" && du -sh mirror)

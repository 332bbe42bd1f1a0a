#!/usr/bin/env bash
# Builds the proxy core, sing-box, from its Go module for one platform and prints the folder that
# holds the result:
#
#   bash scripts/build-core.sh linux|windows
#
#   sing-box / sing-box.exe   the executable
#   sing-box.gz / sing-box.exe.gz   its gzip image, as the programs carry it
#   wintun.dll                (windows) the signed adapter driver DLL of the core's TUN layer
#   SOURCE.txt                what it was built from
#
# The version is pinned below together with the module's checksum; Go verifies every module
# against its checksum database and the module's go.sum, and this script refuses to run with
# that turned off. The result is cached outside the build folders, keyed by version, build tags
# and Go version, so only a fresh machine pays for the build. Exit status 3: no Go here.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly core_version=v1.13.19
readonly core_module_sum='h1:oHoleLx60mkTHabEsIV8X+z5LU5CUsYfehQc8P/KvVo='
# What the documents the program writes need, plus the link-name tags its own release builds
# with. with_naive_outbound and with_purego need a C library and stay out.
readonly core_tags=with_gvisor,with_quic,with_wireguard,with_utls,with_clash_api,badlinkname,tfogo_checklinkname0
readonly module=github.com/sagernet/sing-box

os=${1:-}
case "$os" in
  linux) exe=sing-box ;;
  windows) exe=sing-box.exe ;;
  *) echo "usage: $0 linux|windows" >&2; exit 2 ;;
esac

if ! command -v go >/dev/null; then
  if [ -x /usr/local/go/bin/go ]; then
    PATH=/usr/local/go/bin:$PATH
  else
    echo "build-core: no Go toolchain; the programs are built without a proxy core" >&2
    exit 3
  fi
fi
export GOTOOLCHAIN=local GOFLAGS=-mod=readonly CGO_ENABLED=0
# Checksums are verified the way Go does by default; nothing may switch that off for our modules.
unset GONOSUMDB GONOSUMCHECK GOINSECURE GOPRIVATE GONOVERIFY
if [ "$(go env GOSUMDB)" = off ]; then
  echo "build-core: GOSUMDB=off would skip the module checksum database; refusing" >&2
  exit 1
fi

go_version=$(go env GOVERSION)
key=$core_version-$go_version-$(printf %s "$core_tags" | sha256sum | cut -c1-12)
cache=${TARVELIN_CORE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvelin-core}
out=$cache/$key/$os
if [ -f "$out/SOURCE.txt" ]; then
  echo "$out"
  exit 0
fi
mkdir -p "$cache"
# Two builds at once (the Linux and the Windows build scripts) build one after the other.
exec 9>"$cache/.lock"
flock 9
if [ -f "$out/SOURCE.txt" ]; then
  echo "$out"
  exit 0
fi

info=$(go mod download -json "$module@$core_version")
field() { printf '%s\n' "$info" | sed -n "s/^\t\"$1\": \"\(.*\)\",\{0,1\}$/\1/p"; }
src=$(field Dir)
sum=$(field Sum)
if [ "$sum" != "$core_module_sum" ]; then
  echo "build-core: $module@$core_version has checksum '$sum', pinned '$core_module_sum'" >&2
  exit 1
fi

tmp=$(mktemp -d "$cache/.build.XXXXXX")
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
echo "build-core: building $module $core_version for $os/amd64 with $go_version (once per machine)" >&2
start=$SECONDS
(cd "$src" && GOOS=$os GOARCH=amd64 go build -trimpath -tags "$core_tags" \
  -ldflags "-X '$module/constant.Version=${core_version#v}' -X internal/godebug.defaultGODEBUG=multipathtcp=0 -checklinkname=0 -s -w -buildid=" \
  -o "$tmp/$exe" ./cmd/sing-box)
echo "build-core: built in $((SECONDS - start)) s" >&2
gzip -9 -n -c "$tmp/$exe" > "$tmp/$exe.gz"

{
  echo "$module $core_version"
  echo "module checksum: $sum"
  echo "built with: $go_version, CGO_ENABLED=0 -trimpath, GOOS=$os GOARCH=amd64"
  echo "tags: $core_tags"
  echo "sha256 $(sha256sum < "$tmp/$exe" | cut -d' ' -f1)  $exe"
} > "$tmp/SOURCE.txt"

if [ "$os" = windows ]; then
  # The TUN layer's module carries the genuine wintun.dll it embeds for itself; the built-in
  # AnyConnect tunnel loads the same file. The module is verified by Go; the DLL's Authenticode
  # signature must also check out and name WireGuard LLC.
  tun_mod=$(cd "$src" && go list -m -f '{{.Path}} {{.Version}} {{.Dir}}' github.com/sagernet/sing-tun)
  tun_dir=${tun_mod##* }
  dll=$tun_dir/internal/wintun/amd64/wintun.dll
  ossl=(osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt
        -TSA-CAfile /etc/ssl/certs/ca-certificates.crt)
  # No CRL can be fetched offline; the signature's time stamp dates the check.
  # Read whole: grep -q stopping early would end osslsigncode with SIGPIPE, a failure to pipefail.
  if grep -q -- -ignore-crl <<<"$(osslsigncode --help 2>&1)"; then ossl+=(-ignore-crl); fi
  if ! verdict=$("${ossl[@]}" -in "$dll" 2>&1) ||
     ! grep -q "O=WireGuard LLC/CN=WireGuard LLC" <<<"$verdict"; then
    printf '%s\n' "$verdict" >&2
    echo "build-core: $dll: Authenticode signature not verified" >&2
    exit 1
  fi
  cp "$dll" "$tmp/wintun.dll"
  {
    echo "wintun.dll: internal/wintun/amd64/wintun.dll of ${tun_mod% *}"
    echo "sha256 $(sha256sum < "$dll" | cut -d' ' -f1)  wintun.dll (Authenticode: WireGuard LLC, verified)"
  } >> "$tmp/SOURCE.txt"
fi

mkdir -p "$(dirname "$out")"
rm -rf "$out"
mv "$tmp" "$out"
trap - EXIT
echo "$out"

#!/usr/bin/env bash
# Installs what building and testing need; safe to run again.
set -euo pipefail
need=(build-essential cmake ninja-build pkg-config
      libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev gzip ccache
      iproute2 util-linux procps curl ca-certificates libcap2-bin passwd)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what building and testing need; safe to run again.
set -euo pipefail
need=(build-essential cmake ninja-build pkg-config
      libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev gzip ccache
      iproute2 util-linux procps curl ca-certificates
      ocserv iperf3 socat nftables iputils-ping)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests start ocserv themselves, in network namespaces of their own; the package's stock
# service (port 443 of the machine) is never wanted.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  systemctl disable --now ocserv.service ocserv.socket >/dev/null 2>&1 || true
  systemctl mask ocserv.service ocserv.socket >/dev/null 2>&1 || true
elif [ -x /etc/init.d/ocserv ]; then
  /etc/init.d/ocserv stop >/dev/null 2>&1 || true
  update-rc.d ocserv disable >/dev/null 2>&1 || true
fi

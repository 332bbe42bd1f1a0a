#!/usr/bin/env bash
# Installs what building and testing need; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
need=(build-essential cmake ninja-build pkg-config
      libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev gzip ccache
      iproute2 util-linux procps curl ca-certificates libcap2-bin passwd
      nginx aria2 chromium fonts-noto-color-emoji
      ocserv iperf3 socat nftables iputils-ping dnsmasq-base osslsigncode
      g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev googletest
      wine wine64 libgnutls30)
# The Windows executables' icon, drawn from the page's logo at build time.
need+=(librsvg2-bin icoutils)
# The Windows installer (scripts/package-win.sh).
need+=(nsis)
# The Linux desktop shell (window, tray, notifications), and the window tests of both platforms
# in X sessions of their own (Wine's on a virtual display too).
need+=(libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
       xvfb xauth xdotool wmctrl x11-utils imagemagick openbox dbus dbus-x11 dunst libglib2.0-bin)
# The Debian package: dpkg-shlibdeps and dpkg-gencontrol build it, lintian checks it.
need+=(dpkg-dev lintian)
# The packaged program's update through polkit: its tests run the real pkexec against a polkitd
# on a system bus of their own, and build and install small packages.
need+=(polkitd pkexec dbus-daemon)
# The browser tests run on node; a node that is already there (any from 18 on) is kept.
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The tests start nginx and ocserv themselves with their own configurations; the packages must
  # not start the system's services (ports 80 and 443) while they install.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The browser tests' driver, as pinned by its lock file; it drives Debian's chromium and never
# downloads a browser of its own.
if [ ! -f tests/page/node_modules/.package-lock.json ] ||
   [ tests/page/package-lock.json -nt tests/page/node_modules/.package-lock.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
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

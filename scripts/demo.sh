#!/usr/bin/env bash
# A local demo in one command: the program against a demo account whose servers all connect for
# real (a sing-box server and an ocserv with a small internet behind them), all of it in network
# namespaces of its own, so the machine's traffic is never touched; the page is forwarded to
# 127.0.0.1:8765. Prints the address to open and the demo sign-in; Ctrl-C removes everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --target tarvelin-dev-core tarvelin-demo-service
exec build/bin/tarvelin-demo-service

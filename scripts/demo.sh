#!/usr/bin/env bash
# A local demo in one command: tarvelin-dev against a demo service on loopback with a dozen
# servers, connecting through the stand-in proxy core (the machine's traffic is never touched).
# Prints the address to open and the demo sign-in; Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --target tarvelin-dev tarvelin-demo-service
exec build/bin/tarvelin-demo-service

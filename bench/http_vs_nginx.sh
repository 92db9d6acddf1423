#!/usr/bin/env bash
# Our API and manager servers against nginx, side by side (bench/http_vs_nginx.py).
set -euo pipefail
# In a network namespace of its own (tests/in_netns), with its load
# generators and anchors: nothing leaves the machine.
[ -n "${CALVOREX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/in_netns" bash "$0" "$@"
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/http_vs_nginx.py --bin "$BUILD/calvorex" "${@:2}"

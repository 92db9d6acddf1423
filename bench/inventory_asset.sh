#!/usr/bin/env bash
# GET /ls/asset/:id and /ls/assetname/:item on the demo inventory at 20 000 and
# 200 000 assets against the same queries run by the sqlite3 shell
# (bench/inventory_asset.py).
set -euo pipefail
# In a network namespace of its own (tests/in_netns), with its load
# generators and anchors: nothing leaves the machine.
[ -n "${CALVOREX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/in_netns" bash "$0" "$@"
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/inventory_asset.py --build "$BUILD" "${@:2}"

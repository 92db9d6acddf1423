#!/usr/bin/env bash
# The inventory list routes on the demo inventory at 5 000, 20 000 and 50 000
# assets against the same queries run by the sqlite3 shell, and the peak
# memory of a fresh agent against the reply, and the same statements fetched
# by a bare ODBC client (bench/odbc_fetch.c), the floor (bench/inventory_lists.py).
set -euo pipefail
# In a network namespace of its own (tests/in_netns), with its load
# generators and anchors: nothing leaves the machine.
[ -n "${CALVOREX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/in_netns" bash "$0" "$@"
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/inventory_lists.py --build "$BUILD" "${@:2}"

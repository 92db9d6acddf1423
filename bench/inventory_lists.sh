#!/usr/bin/env bash
# The inventory list routes on the demo inventory at 5 000 and 20 000 assets
# against the time of their catalogue queries alone (bench/inventory_lists.py).
set -euo pipefail
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/inventory_lists.py --build "$BUILD" "${@:2}"

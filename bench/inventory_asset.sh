#!/usr/bin/env bash
# GET /ls/asset/:id on the 20 000-asset demo inventory against the time of its
# catalogue queries alone (bench/inventory_asset.py).
set -euo pipefail
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/inventory_asset.py --build "$BUILD" "${@:2}"

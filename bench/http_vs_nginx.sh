#!/usr/bin/env bash
# Our API and manager servers against nginx, side by side (bench/http_vs_nginx.py).
set -euo pipefail
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/http_vs_nginx.py --bin "$BUILD/calvorex" "${@:2}"

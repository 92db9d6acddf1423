#!/usr/bin/env bash
# A healthy client's latency while the API server holds slowloris connections and pending handshakes
# (bench/slow_clients.py).
set -euo pipefail
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
CALVOREX_BIN="$BUILD/calvorex" exec /usr/bin/python3 bench/slow_clients.py "${@:2}"

#!/usr/bin/env bash
# The forwarding against direct and socat, and the start-up restore (bench/rc_forwarder_bench.py).
set -euo pipefail
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
CALVOREX_BIN="$BUILD/calvorex" exec /usr/bin/python3 bench/rc_forwarder_bench.py "${@:2}"

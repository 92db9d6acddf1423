#!/usr/bin/env bash
# The forwarding against a plain splice relay, a plain epoll relay and direct
# dialling, and the start-up restore (bench/rc_forwarder_bench.py).
set -euo pipefail
# In a network namespace of its own (tests/in_netns), with its load
# generators and anchors: nothing leaves the machine.
[ -n "${CALVOREX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/in_netns" bash "$0" "$@"
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
CALVOREX_BIN="$BUILD/calvorex" exec /usr/bin/python3 bench/rc_forwarder_bench.py "${@:2}"

#!/usr/bin/env bash
# The cost of the audit trail on an account action: the median latency of
# POST /ad/user/:sam/unlock with the audit file against the same agent
# without it (bench/audit_cost.py).
set -euo pipefail
# In a network namespace of its own (tests/in_netns): nothing leaves the machine.
[ -n "${CALVOREX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/in_netns" bash "$0" "$@"
BUILD="${1:-build-bench}"
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/audit_cost.py --build "$BUILD" "${@:2}"

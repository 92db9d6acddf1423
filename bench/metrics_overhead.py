"""What counting the metrics costs the request path: the keep-alive mutual-TLS
case of bench/http_vs_nginx.py (50 connections, GET /api/v1/) against two
builds of the agent, a build from before the metrics (the anchor) and one
with them, in alternating rounds so that the machine's drift hits both alike.
Prints each build's median requests/s with its range, and the ratio of the
medians (after/before).

  tests/in_netns python3 bench/metrics_overhead.py --before OLD/calvorex --after build/calvorex

Runs in a network namespace of its own (tests/in_netns): nothing leaves the
machine. The agent is pinned to half the CPUs, wrk to the others.
"""
import argparse
import os
import statistics
import sys
import tempfile
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import harness  # noqa: E402
import http_vs_nginx as hv  # noqa: E402


def one_round(binary, pki, shim, server_cpus, client_cpus, client_threads, seconds, root):
    harness.BIN = os.path.abspath(binary)
    agent = harness.Agent(pki, root=root, launcher=["taskset", "-c", server_cpus])
    agent.start()
    try:
        cert, key = pki.clients["portal"]
        env = dict(os.environ, LD_PRELOAD=shim, SHIM_CERT=cert, SHIM_KEY=key)
        rate, errors, _ = hv.wrk("https://127.0.0.1:%d/api/v1/" % agent.api_port, [], env, client_cpus,
                                 client_threads, 50, seconds)
        if errors:
            raise RuntimeError("%s: %s" % (binary, errors))
        return rate
    finally:
        agent.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True, help="the agent built without the metrics")
    ap.add_argument("--after", required=True, help="the agent built with them")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=10)
    args = ap.parse_args()
    if not os.environ.get("CALVOREX_NETNS"):
        sys.exit("run it through tests/in_netns")

    all_cpus = hv.cpus()
    workers = max(1, len(all_cpus) // 2)
    server_cpus = ",".join(map(str, all_cpus[:workers]))
    client_cpus = ",".join(map(str, all_cpus[workers:] or all_cpus))
    client_threads = max(1, min(4, len(all_cpus) - workers))

    tmp = tempfile.mkdtemp(prefix="calvorex-metrics-bench-")
    try:
        pki = harness.Pki(os.path.join(tmp, "pki"))
        shim = hv.build_shim(tmp)
        rates = {"before": [], "after": []}
        for r in range(args.rounds):
            # Alternate which goes first, so neither always follows the other.
            order = ("before", "after") if r % 2 == 0 else ("after", "before")
            for who in order:
                binary = args.before if who == "before" else args.after
                rate = one_round(binary, pki, shim, server_cpus, client_cpus, client_threads, args.seconds,
                                 os.path.join(tmp, "agent-%s-%d" % (who, r)))
                rates[who].append(rate)
                print("round %d %-6s %10.0f/s" % (r + 1, who, rate), flush=True)
        med = {}
        for who in ("before", "after"):
            med[who] = statistics.median(rates[who])
            print("%-6s median %10.0f/s  range %.0f..%.0f" % (who, med[who], min(rates[who]), max(rates[who])))
        print("keep-alive mTLS, 50 connections: ratio after/before %.3fx" % (med["after"] / med["before"]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

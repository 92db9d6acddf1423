"""The audit trail's cost on the account-action latency: two agents with the
stand-in PowerShell host, one writing the audit file (the default) and one
with "audit_file": "off", each answering POST /ad/user/:sam/unlock over a
kept-alive mutual-TLS connection. Requests alternate between the agents so
that load on the machine hits both alike. Prints the median of each and the
ratio audited/unaudited (the anchor)."""
import argparse
import http.client
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import harness  # noqa: E402
from directory_support import CREDS, DirectoryAgent  # noqa: E402

# unlock takes the password routes' body (a new password is required).
BODY = dict(CREDS, new_password="Bench-N3w-pw")


def timed_unlock(conn):
    body = json.dumps(BODY)
    start = time.perf_counter()
    conn.request("POST", "/api/v1/ad/user/asmith/unlock", body=body, headers={"Content-Type": "application/json"})
    r = conn.getresponse()
    r.read()
    elapsed = time.perf_counter() - start
    assert r.status == 200, r.status
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--requests", type=int, default=300)
    args = ap.parse_args()
    harness.BIN = os.path.abspath(os.path.join(args.build, "calvorex"))
    folder = tempfile.mkdtemp(prefix="cx-audit-bench-")
    agents = {}
    try:
        pki = harness.Pki(os.path.join(folder, "pki"))
        agents["audited"] = DirectoryAgent(pki)
        agents["unaudited"] = DirectoryAgent(pki, config={"audit_file": "off"})
        conns = {k: a.agent.https_connection() for k, a in agents.items()}
        times = {k: [] for k in agents}
        for _ in range(10):  # warm-up: connections, caches
            for k in agents:
                timed_unlock(conns[k])
        for i in range(args.requests):
            order = ("audited", "unaudited") if i % 2 else ("unaudited", "audited")
            for k in order:
                times[k].append(timed_unlock(conns[k]))
        lines = sum(1 for _ in open(agents["audited"].agent.path("log/audit.log")))
        assert lines == args.requests + 10 and not os.path.exists(agents["unaudited"].agent.path("log/audit.log"))
        med = {k: statistics.median(v) * 1000 for k, v in times.items()}
        print("unlock median, audited:   %.3f ms (%d requests)" % (med["audited"], args.requests))
        print("unlock median, unaudited: %.3f ms" % med["unaudited"])
        print("ratio audited/unaudited: %.3f (difference %+.3f ms)" % (med["audited"] / med["unaudited"],
                                                                        med["audited"] - med["unaudited"]))
    finally:
        for a in agents.values():
            a.cleanup()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

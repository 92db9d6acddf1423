"""GET /ls/asset, /ls/assetdetail and /ls/user through the real binary on the
demo inventory at 5 000 and 20 000 assets (SQLite through its ODBC driver),
each against the time the same catalogue queries take alone on the same
database in the same run (inventory_queries_benchmark: one connection,
every value fetched as text, nothing built). Prints per route and size:

  time of the route (median of the rounds, request sent to last byte read
  by curl;
  the queries alone and the route take turns, one run each per round, after
  the first request of the route, which is not counted), and the
  part of it until the status line arrived (the service has read and
  merged the whole list by then; the rest is writing the reply)
  ratio route / queries alone (medians)          aim <= 1.5
  (and the best route time against the best queries-alone time)
  growth of the route's time from 5 000 to 20 000 assets (4x)   aim <= 4.4
  peak resident memory the request adds to the service against the
  reply's size                                   aim <= 3
  (each route on a fresh service: its resident size after one small
  report, which loads the database driver, against its peak during the
  first request of the route)
  second figure, beside the ratio above and not in place of it: the route
  against the queries alone plus the time the same service takes to send
  a static file of the reply's size over the same kind of TLS connection
  (the part of the route the query anchor leaves out), and the route's
  time read by Python's HTTP client, whose decoding of a chunked body adds
  to it

The demo databases are kept in the build folder between runs.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests"))
import harness  # noqa: E402

ROUTES = ["asset", "assetdetail", "user"]


def demo_db(build, assets):
    path = os.path.join(build, "bench-inventory-%d.db" % assets)
    stamp = max(os.path.getmtime(os.path.join(REPO, "demo", f))
                for f in ("make_inventory.py", "inventory_people.py", "schema.sql"))
    if not os.path.exists(path) or os.path.getmtime(path) < stamp:
        print("making the demo inventory with %d assets ..." % assets, flush=True)
        subprocess.run([sys.executable, os.path.join(REPO, "demo", "make_inventory.py"), path, "--assets",
                        str(assets)], check=True)
    return path


def connection_string(db):
    return "Driver=SQLite3;Database=%s;StepAPI=1;NoCreat=1" % db


def queries_alone(build, route, db, runs):
    out = subprocess.run([os.path.join(build, "inventory_queries_benchmark"), route, connection_string(db),
                          os.path.join(REPO, "cfg", "queries.json"), str(runs)],
                         check=True, capture_output=True, text=True).stdout
    return float(re.search(r"seconds=([0-9.]+)", out).group(1))


def status_value(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def timed_get(agent, path):
    """(seconds, reply bytes, seconds until the status line), read by curl.

    The portal's client is native code; Python's HTTP client spends about half
    as long again as the transfer itself decoding a chunked body of hundreds
    of megabytes, which would be counted against the service (a plain body,
    like the static file below, has no chunks to decode)."""
    cert, key = agent.pki.clients["portal"]
    r = subprocess.run(["curl", "--silent", "--show-error", "--output", "/dev/null", "--max-time", "900",
                        "--write-out", "%{http_code} %{size_download} %{time_starttransfer} %{time_total}",
                        "--cacert", agent.pki.ca, "--cert", cert, "--key", key,
                        "https://localhost:%d%s" % (agent.api_port, path)],
                       capture_output=True, text=True)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) != 4:
        raise RuntimeError("curl %s failed: %s" % (path, r.stderr.strip() or r.stdout))
    status, size, head, total = int(fields[0]), int(fields[1]), float(fields[2]), float(fields[3])
    if status != 200:
        raise RuntimeError("%s answered %d" % (path, status))
    return total, size, head


def timed_get_python(agent, path):
    """timed_get with Python's HTTP client (the client's own decoding counted)."""
    start = time.perf_counter()
    conn = agent.https_connection(timeout=900)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        head = time.perf_counter() - start
        size = 0
        while True:
            piece = r.read(1 << 20)
            if not piece:
                break
            size += len(piece)
        if r.status != 200:
            raise RuntimeError("%s answered %d" % (path, r.status))
    finally:
        conn.close()
    return time.perf_counter() - start, size, head


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--sizes", default="5000,20000")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    sizes = [int(s) for s in args.sizes.split(",")]
    if not os.path.exists(os.path.join(build, "inventory_queries_benchmark")):
        print("inventory_lists: %s has no inventory_queries_benchmark (configure with -DCALVOREX_BENCH=ON)" % build)
        return 0
    harness.BIN = os.path.join(build, "calvorex")
    results = {}
    with tempfile.TemporaryDirectory(prefix="calvorex-bench-lists-") as tmp:
        pki = harness.Pki(os.path.join(tmp, "pki"))
        for n in sizes:
            db = demo_db(build, n)
            for route in ROUTES:
                agent = harness.Agent(pki, root=os.path.join(tmp, "agent-%d-%s" % (n, route)), config={
                    "ls_server": "demo-inventory", "ls_connection_string": connection_string(db),
                    "query_file": os.path.join(REPO, "cfg", "queries.json"),
                    "path_powershell": os.path.join(REPO, "tests", "standins", "fake_pwsh")})
                agent.start()
                try:
                    timed_get(agent, "/api/v1/ls/verifyAntivirus/1")
                    fresh = status_value(agent.proc.pid, "VmRSS")
                    runs = [timed_get(agent, "/api/v1/ls/" + route)]
                    peak = status_value(agent.proc.pid, "VmHWM") - fresh
                    # The queries alone and the route take turns, so that both
                    # see the same state of the machine (its speed drifts).
                    alone_runs = []
                    for _ in range(args.runs):
                        alone_runs.append(queries_alone(build, route, db, 1))
                        runs.append(timed_get(agent, "/api/v1/ls/" + route))
                    runs = runs[1:]
                    # The same number of bytes sent as a static file (sparse: read from memory).
                    with open(os.path.join(agent.root, "bin", "static", "reply-size.bin"), "wb") as f:
                        f.truncate(runs[0][1])
                    send = statistics.median(timed_get(agent, "/reply-size.bin")[0] for _ in range(args.runs))
                    python = statistics.median(timed_get_python(agent, "/api/v1/ls/" + route)[0] for _ in range(3))
                finally:
                    agent.cleanup()
                alone = statistics.median(alone_runs)
                seconds = statistics.median(r[0] for r in runs)
                best = min(r[0] for r in runs) / min(alone_runs)
                head = statistics.median(r[2] for r in runs)
                size = runs[0][1]
                results[(route, n)] = seconds
                print("%-12s %6d assets: %7.2f s, queries alone %7.2f s, ratio %.2f (aim <= 1.5; best against "
                      "best %.2f), status line after %.2f s (ratio %.2f); reply %7.1f MB, peak RSS added %7.1f MB, "
                      "ratio %.2f (aim <= 3)"
                      % (route, n, seconds, alone, seconds / alone, best, head, head / alone, size / 1e6, peak / 1e6,
                         peak / size), flush=True)
                print("%-12s %6d assets: second figure: sending a file of the reply's size %.2f s; route / "
                      "(queries alone + that send) %.2f; read by Python's HTTP client instead of curl %.2f s (ratio "
                      "%.2f)" % (route, n, send, seconds / (alone + send), python, python / alone), flush=True)
    if len(sizes) == 2:
        small, large = sizes
        for route in ROUTES:
            growth = results[(route, large)] / results[(route, small)]
            print("%-12s growth %d -> %d assets (x%.1f): time x%.2f, ratio %.2f of linear (aim <= 1.1, x4 -> <= 4.4)"
                  % (route, small, large, large / small, growth, growth / (large / small)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

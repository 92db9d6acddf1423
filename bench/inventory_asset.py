"""GET /api/v1/ls/asset/:id through the real binary on the 20 000-asset demo
inventory (SQLite through its ODBC driver), median over a few hundred ids
spread over the inventory, against the time the same catalogue queries take
alone for the same ids on the same database in the same run
(asset_full_benchmark: one open connection, every value fetched as text,
nothing built, no probe). Prints

  median time of the route per id (request sent on a kept-alive mutual-TLS
  connection to last byte read)
  ratio route / queries alone                              aim <= 2
  queries and connections opened per request, counted in an ODBC trace
  (unixODBC, Trace=Yes through a private ODBCSYSINI) of a second agent, and
  sessions per request, counted from the DEBUG "Connected with" lines.

The route's time includes its reachability probe; the demo's host names do
not resolve, so each probe is one failed name lookup, whose median time on
this host is printed beside the figures.

  inventory_asset.py --build BUILD [--assets 20000,200000] [--ids 200]
"""
import argparse
import os
import re
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from inventory_lists import connection_string, demo_db  # noqa: E402

CATALOGUE = os.path.join(REPO, "cfg", "queries.json")
def sample_names(db, ids):
    """The names of those assets that have one, ready for a path."""
    con = sqlite3.connect(db)
    names = [con.execute("SELECT AssetName FROM tblAssets WHERE AssetID = ?", (int(i),)).fetchone()[0] for i in ids]
    return [quote(n, safe="") for n in names if n]


def sample_ids(db, count):
    ids = [r[0] for r in sqlite3.connect(db).execute("SELECT AssetID FROM tblAssets ORDER BY AssetID")]
    step = max(1, len(ids) // count)
    return [str(i) for i in ids[::step][:count]]


def lookup_seconds(db, ids):
    """Median time of a name lookup of the sampled assets' names."""
    con = sqlite3.connect(db)
    times = []
    for i in ids:
        name = con.execute("SELECT AssetName FROM tblAssets WHERE AssetID = ?", (int(i),)).fetchone()[0]
        if not name:
            continue
        start = time.perf_counter()
        try:
            socket.getaddrinfo(name, None)
        except OSError:
            pass
        times.append(time.perf_counter() - start)
    return statistics.median(times) if times else 0.0


def queries_alone(build, db, ids):
    out = subprocess.run([os.path.join(build, "asset_full_benchmark"), connection_string(db), CATALOGUE,
                          ",".join(ids)], check=True, capture_output=True, text=True).stdout
    m = re.search(r"seconds=([0-9.]+) queries=([0-9.]+)", out)
    return float(m.group(1)), float(m.group(2))


def agent_for(pki, root, db, env=None):
    return harness.Agent(pki, root=root, env=env, config={
        "ls_server": "demo-inventory", "ls_connection_string": connection_string(db), "query_file": CATALOGUE})


def get_all(agent, ids, route="/api/v1/ls/asset/"):
    """Seconds per id (or name), one kept-alive connection."""
    conn = agent.https_connection(timeout=300)
    times = []
    try:
        for i in ids:
            start = time.perf_counter()
            conn.request("GET", route + i)
            r = conn.getresponse()
            r.read()
            times.append(time.perf_counter() - start)
            if r.status != 200:
                raise RuntimeError("asset %s answered %d" % (i, r.status))
    finally:
        conn.close()
    return times


def traced_counts(pki, tmp, db, ids):
    """(queries, connections opened, sessions) per request, from an ODBC
    trace and the DEBUG log of a second agent."""
    ini = os.path.join(tmp, "odbc")
    os.makedirs(ini)
    trace = os.path.join(tmp, "odbc.trace")
    with open("/etc/odbcinst.ini") as f:
        drivers = f.read()
    with open(os.path.join(ini, "odbcinst.ini"), "w") as f:
        f.write("[ODBC]\nTrace=Yes\nTraceFile=%s\n\n%s" % (trace, drivers))
    agent = agent_for(pki, os.path.join(tmp, "traced"), db, env={"ODBCSYSINI": ini})
    agent.start()
    try:
        get_all(agent, ids)
    finally:
        agent.stop()
    # Every call leaves two lines naming its source file: entry and exit.
    with open(trace, errors="replace") as f:
        text = f.read()
    executes = text.count("][SQLExecute.c]") / 2
    connects = text.count("][SQLDriverConnect.c]") / 2
    sessions = sum(1 for l in agent.log_lines() if "DEBUG: Connected with demo-inventory compleated" in l)
    n = float(len(ids))
    return executes / n, connects / n, sessions / n


def one_size(build, assets, count):
    """(median seconds of /ls/asset/:id, of /ls/assetname/:item) at that size, printed with the anchor."""
    db = demo_db(build, assets)
    ids = sample_ids(db, count)
    names = sample_names(db, ids)
    with tempfile.TemporaryDirectory(prefix="calvorex-bench-asset-") as tmp:
        pki = harness.Pki(os.path.join(tmp, "pki"))
        agent = agent_for(pki, os.path.join(tmp, "agent"), db)
        agent.start()
        try:
            get_all(agent, ids[:10])  # warm up, as the anchor does
            route = statistics.median(get_all(agent, ids))
            by_name = statistics.median(get_all(agent, names, "/api/v1/ls/assetname/"))
        finally:
            agent.stop()
        alone, alone_queries = queries_alone(build, db, ids)
        counted = ids[:40]
        queries, connects, sessions = traced_counts(pki, tmp, db, counted)
        alone_queries = queries_alone(build, db, counted)[1]
    print("GET /ls/asset/:id, %d assets, %d ids: median %.1f ms (aim <= 10), queries alone %.1f ms, ratio %.2f; "
          "GET /ls/assetname/:item median %.1f ms; a name lookup of the probe: %.2f ms"
          % (assets, len(ids), route * 1e3, alone * 1e3, route / alone, by_name * 1e3, lookup_seconds(db, ids) * 1e3))
    print("per request (first %d ids, ODBC trace): %.2f queries executed (queries alone: %.2f), "
          "%.2f connections opened, %.2f sessions" % (len(counted), queries, alone_queries, connects, sessions))
    return route, by_name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--assets", default="20000", help="inventory sizes, comma-separated (e.g. 20000,200000)")
    ap.add_argument("--ids", type=int, default=200)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "asset_full_benchmark")):
        print("inventory_asset: %s has no asset_full_benchmark (configure with -DCALVOREX_BENCH=ON)" % build)
        return 0
    harness.BIN = os.path.join(build, "calvorex")
    sizes = [int(a) for a in args.assets.split(",")]
    by_size = {}
    for assets in sizes:
        by_size[assets] = one_size(build, assets, args.ids)
    if len(sizes) > 1:
        first, last = sizes[0], sizes[-1]
        print("growth from %d to %d assets: /ls/asset/:id %.2fx, /ls/assetname/:item %.2fx (aim < 2)"
              % (first, last, by_size[last][0] / by_size[first][0], by_size[last][1] / by_size[first][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

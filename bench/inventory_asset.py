"""GET /api/v1/ls/asset/:id and /api/v1/ls/assetname/:item through the real
binary on the demo inventory (SQLite through its ODBC driver) at 20 000 and
200 000 assets, for a few hundred ids spread over the inventory, against the
same catalogue queries for the same ids run by the sqlite3 shell on the same
database file (one statement per query the route runs, the ids written into
them, output to /dev/null).

The agent and the sqlite3 shell run on CPUs of their own (set A, --cpus-a),
the client (this script, on one kept-alive mutual-TLS connection) on set B.
Rounds alternate ours and the anchor; each prints the median of the rounds
and the range (lowest - highest), never the best, per request:

  wall time per request (all ids' time / ids) and CPU time per request (the
  agent's utime + stime across the ids; the shell's from os.wait4), ours
  against the anchor with the ratio of each round;
  /ls/assetname/:item per request (no anchor of its own: its queries are
  the id route's, found by name);
  growth from the smallest to the largest inventory (aim < 2: the time of
  one asset should not depend on how many there are);
  queries and connections opened per request, counted in an ODBC trace
  (unixODBC, Trace=Yes through a private ODBCSYSINI) of a second agent, and
  sessions per request, counted from the DEBUG "Connected with" lines.

The route's time includes its reachability probe; the demo's host names do
not resolve, so each probe is one failed name lookup, whose median time on
this host is printed beside the figures.

  inventory_asset.py --build BUILD [--assets 20000,200000] [--ids 200] [--rounds 5]
                     [--cpus-a 2,3] [--cpus-b 4,5]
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
from inventory_lists import connection_string, cpu_seconds, demo_db, fill, load_catalogue, run_anchor, spread  # noqa: E402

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


def anchor_script(db, cat, ids):
    """The queries GET /ls/asset/:id runs for each id, in its order: the main
    row, its SCCM facts, two registry readings, the detail readers, and the
    enclosure of a Linux or Mac machine."""
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    out = []
    try:
        for i in ids:
            cur = con.execute(fill(cat["LSAssetFullId"], i))
            names = [d[0] for d in cur.description]
            row = cur.fetchone()
            out.append(fill(cat["LSAssetFullId"], i))
            if row is None:
                continue
            mac, linux = [k for k, n in enumerate(names) if n == "KernelVersion"]  # Mac first
            out += [fill(cat["ScanBySccm"], i), fill(cat["LSAssetRegistryData"], i, "%Teamviewer%"),
                    fill(cat["LSAssetRegistryData"], i, "%Authentication\\LogonUI%")]
            out += [fill(cat[k], i) for k in ("LSAssetHardDisk", "LSAssetHardDiskLinux", "LSAssetNetworkAdapter",
                                              "LSAssetNetworkAdapterLinux", "LSAssetMsServices", "LSAssetSoftware",
                                              "LSAssetQuickFixEngineering")]
            out += [fill(cat["LSAssetRegistryData"], i, "%SOFTWARE%"), fill(cat["LsLocalAdmin"], i)]
            if row[linux] not in (None, ""):
                out.append(fill(cat["LSLinuxEnclosure"], i))
            if row[mac] not in (None, ""):
                out.append(fill(cat["LSMacHwOverview"], i))
    finally:
        con.close()
    return out


def agent_for(pki, root, db, env=None, launcher=None):
    return harness.Agent(pki, root=root, env=env, launcher=launcher, config={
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


def one_size(build, assets, args, tmp, pki):
    """Per round: (ours per id, ours CPU per id, anchor per id, anchor CPU per id, ours per name)."""
    db = demo_db(build, assets)
    ids = sample_ids(db, args.ids)
    names = sample_names(db, ids)
    script = os.path.join(tmp, "asset-%d.sql" % assets)
    with open(script, "w") as f:
        f.writelines(anchor_script(db, load_catalogue(), ids))
    agent = agent_for(pki, os.path.join(tmp, "agent-%d" % assets), db, launcher=["taskset", "-c", args.cpus_a])
    agent.start()
    rounds = []
    try:
        get_all(agent, ids[:10])  # warm up, both sides
        run_anchor(db, script, args.cpus_a)
        for _ in range(args.rounds):
            before = cpu_seconds(agent.proc.pid)
            ours = sum(get_all(agent, ids)) / len(ids)
            ours_cpu = (cpu_seconds(agent.proc.pid) - before) / len(ids)
            wall, cpu = run_anchor(db, script, args.cpus_a)
            by_name = sum(get_all(agent, names, "/api/v1/ls/assetname/")) / len(names)
            rounds.append((ours, ours_cpu, wall / len(ids), cpu / len(ids), by_name))
    finally:
        agent.stop()
    ms = lambda k: [r[k] * 1e3 for r in rounds]  # noqa: E731
    ratio = lambda a, b: spread([r[a] / r[b] for r in rounds], "%.2f")  # noqa: E731
    print("GET /ls/asset/:id %d assets wall ms per request: ours %s, anchor %s, ratio %s"
          % (assets, spread(ms(0), "%.2f"), spread(ms(2), "%.2f"), ratio(0, 2)), flush=True)
    print("GET /ls/asset/:id %d assets CPU ms per request: ours %s, anchor %s, ratio %s"
          % (assets, spread(ms(1), "%.2f"), spread(ms(3), "%.2f"), ratio(1, 3)), flush=True)
    print("GET /ls/assetname/:item %d assets wall ms per request: ours %s; a name lookup of the probe: %.2f ms"
          % (assets, spread(ms(4), "%.2f"), lookup_seconds(db, ids) * 1e3), flush=True)
    counted = ids[:40]
    queries, connects, sessions = traced_counts(pki, os.path.join(tmp, "trace-%d" % assets), db, counted)
    print("per request (first %d ids, ODBC trace): %.2f queries executed (the anchor: %.2f), "
          "%.2f connections opened, %.2f sessions"
          % (len(counted), queries, len(anchor_script(db, load_catalogue(), counted)) / len(counted), connects,
             sessions), flush=True)
    return rounds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--assets", default="20000,200000", help="inventory sizes, comma-separated")
    ap.add_argument("--ids", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus-a", default="2,3", help="CPUs of the agent and of the sqlite3 shell")
    ap.add_argument("--cpus-b", default="4,5", help="CPUs of the client (this script)")
    args = ap.parse_args()
    if args.rounds < 5:
        ap.error("--rounds: at least 5")
    if set(args.cpus_a.split(",")) & set(args.cpus_b.split(",")):
        ap.error("--cpus-a and --cpus-b must not share CPUs")
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "calvorex")):
        print("inventory_asset: %s has no calvorex binary" % build)
        return 0
    harness.BIN = os.path.join(build, "calvorex")
    os.sched_setaffinity(0, {int(c) for c in args.cpus_b.split(",")})
    sizes = [int(a) for a in args.assets.split(",")]
    print("agent and sqlite3 shell on CPUs %s, client on CPUs %s; %d rounds of %d ids; median (lowest - highest)"
          % (args.cpus_a, args.cpus_b, args.rounds, args.ids), flush=True)
    by_size = {}
    with tempfile.TemporaryDirectory(prefix="calvorex-bench-asset-") as tmp:
        pki = harness.Pki(os.path.join(tmp, "pki"))
        for assets in sizes:
            by_size[assets] = one_size(build, assets, args, tmp, pki)
    if len(sizes) > 1:
        first, last = by_size[sizes[0]], by_size[sizes[-1]]
        for name, k in (("/ls/asset/:id", 0), ("/ls/assetname/:item", 4)):
            print("growth %d -> %d assets, %s: ours x%s (aim < 2), anchor x%s"
                  % (sizes[0], sizes[-1], name, spread([b[k] / a[k] for a, b in zip(first, last)], "%.2f"),
                     spread([b[2] / a[2] for a, b in zip(first, last)], "%.2f")))
    return 0


if __name__ == "__main__":
    sys.exit(main())

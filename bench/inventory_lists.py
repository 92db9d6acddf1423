"""GET /ls/asset, /ls/assetdetail and /ls/user through the real binary on the
demo inventory (SQLite through its ODBC driver) against the same catalogue
queries run by the sqlite3 shell on the same database file, with the same
parameters written into them (one statement per query the agent runs: the
enclosure queries of every Linux and Mac asset included), its output going
to /dev/null.

Every party runs on CPUs of its own: the agent and the sqlite3 shell on set A
(--cpus-a), curl, the client, on set B (--cpus-b); A has the same CPUs for
ours and the anchor. Each round, per route and size:

  - a fresh agent is started; its first request of the route is its only
    one when its peak resident memory (VmHWM of /proc/PID/status) is read,
    and that peak is set against the reply's size (the agent's own code,
    libraries and database driver included: the memory the process needs);
  - the route is asked again and timed: wall time from curl (request sent to
    last byte read, TLS included) and the agent's CPU time (utime + stime of
    all its threads, from /proc/PID/stat) across the request;
  - the sqlite3 shell runs the route's queries: wall time, and its CPU time
    from os.wait4;
  - the ODBC floor (bench/odbc_fetch, built with the bench) runs the same
    statements as the agent hands them to the driver (values written in or
    bound as the agent does) through the same connection string, fetching
    every column of every row as text and doing nothing with it: wall and
    CPU time from os.wait4. It runs them one after another on one
    connection, where the agent reads some side by side, so its wall time
    is no floor for ours; its CPU time is. It keeps lookups prepared and
    runs them again with new values, as the agent does. Rows a fetch:
    --floor-rows, or the cheaper of 1 and 64 (row arrays) in three trial
    runs.

Rounds alternate ours and the anchor. Each figure is printed as the median
of the rounds with the range (lowest - highest) beside it, never the best;
a ratio is taken per round (ours / anchor of the same round) and its median
and range printed. One line per case:

  case: ours X (range), anchor Y (range), ratio R (range)

Beside the anchor, each case prints ours against the floor and the share of
our CPU time above it ((ours - floor) / ours): the agent's own work, where
the rest is the driver's, which the sqlite3 shell does not pay.

Aims: /ls/asset wall <= 1.2x and CPU <= 1.5x the sqlite3 shell; peak RSS
<= 0.5x the reply at 20 000 and 50 000 assets on every route; time linear in
assets (growth of the wall time from the smallest to the largest size,
divided by the growth of the inventory, near 1).

  inventory_lists.py --build BUILD [--sizes 5000,20000,50000] [--rounds 5]
                     [--routes asset,assetdetail,user] [--cpus-a 2,3] [--cpus-b 4,5]
                     [--floor-rows N]

The demo databases are kept in the build folder between runs.
"""
import argparse
import json
import os
import sqlite3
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
CATALOGUE = os.path.join(REPO, "cfg", "queries.json")
TICK = os.sysconf("SC_CLK_TCK")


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


# ---- the anchor: the route's queries as a sqlite3 shell script ----

def load_catalogue():
    with open(CATALOGUE) as f:
        entries = json.load(f)
    return {e["key"]: "\n".join(e["value"]) if isinstance(e["value"], list) else e["value"] for e in entries}


def fill(text, arg1=None, arg2=None):
    """The query as the agent runs it, its bound values written as literals."""
    for marker, value in (("$ARG1$", arg1), ("$ARG2$", arg2)):
        if value is not None:
            text = text.replace(marker, "'%s'" % value.replace("'", "''"))
    return text.rstrip().rstrip(";") + ";\n"


PLAIN = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 %_.-\\:/")


def floor_entry(text, arg1=None, arg2=None):
    """The query for bench/odbc_fetch as the agent hands it to the driver: a
    statement over every asset (first value "%") of plain characters with its
    values written in, any other with its markers bound in order
    (calvorexLS/embedded_literals.hpp)."""
    values = {"$ARG1$": arg1, "$ARG2$": arg2}
    given = [v for v in (arg1, arg2) if v is not None]
    if arg1 == "%" and all(set(v) <= PLAIN for v in given):
        sql = fill(text, arg1, arg2).rstrip().rstrip(";")
        params = []
    else:
        sql, params, at = "", [], 0
        while True:
            hits = [(text.find(m, at), m) for m in values if values[m] is not None and text.find(m, at) >= 0]
            if not hits:
                break
            pos, marker = min(hits)
            sql += text[at:pos] + "?"
            params.append(values[marker])
            at = pos + len(marker)
        sql = (sql + text[at:]).rstrip().rstrip(";")
    if "\n--end\n" in "\n" + sql + "\n" or any("\n" in p for p in params):
        raise ValueError("a statement or value odbc_fetch cannot take")
    return "".join("--param %s\n" % p for p in params) + sql + "\n--end\n"


def enclosure_queries(db, cat):
    """The enclosure queries the asset list runs, as (key, asset id): one per
    asset of LSAllAssetFull with a Linux kernel version (LSLinuxEnclosure),
    one per asset with a Mac one (LSMacHwOverview), in list order."""
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        cur = con.execute(cat["LSAllAssetFull"])
        names = [d[0] for d in cur.description]
        # The Mac columns come before the Linux ones; both are named KernelVersion.
        kernels = [i for i, n in enumerate(names) if n == "KernelVersion"]
        if len(kernels) != 2:
            raise RuntimeError("LSAllAssetFull: expected two KernelVersion columns, found %d" % len(kernels))
        mac, linux = kernels
        out = []
        for row in cur:
            if row[linux] not in (None, ""):
                out.append(("LSLinuxEnclosure", str(row[0])))
            if row[mac] not in (None, ""):
                out.append(("LSMacHwOverview", str(row[0])))
        return out
    finally:
        con.close()


def route_queries(route, db):
    """The (catalogue key, first value, second value) of every query a
    request of the route runs, in order."""
    asset = ([("ScanBySccm", "%", None), ("LSAllAssetFull", None, None)]
             + [(k, i, None) for k, i in enclosure_queries(db, load_catalogue())]
             + [("Sccm", None, None), ("LSAssetRegistryData", "%", "%SOFTWARE%"),
                ("LSAssetRegistryData", "%", "%Authentication\\LogonUI%")])
    if route == "asset":
        return asset
    if route == "user":
        return [("LSUserSmall", None, None), ("LSUserLogon", "%", None)] + asset
    if route == "assetdetail":
        return ([("LSAllAssetID", None, None)]
                + [(k, "%", None) for k in ("LSAssetHardDisk", "LSAssetHardDiskLinux", "LSAssetNetworkAdapter",
                                            "LSAssetNetworkAdapterLinux", "LsLocalAdmin",
                                            "LSAssetQuickFixEngineering")]
                + [("LSAssetRegistryData", "%", "%SOFTWARE%"), ("ScanBySccm", "%", None),
                   ("LSAllAssetIDSccm", None, None)])
    raise ValueError(route)


def anchor_script(queries, cat):
    return [fill(cat[k], a1, a2) for k, a1, a2 in queries]


def floor_script(queries, cat):
    return [floor_entry(cat[k], a1, a2) for k, a1, a2 in queries]


def run_anchor(db, script_path, cpus):
    """(wall seconds, CPU seconds) of the sqlite3 shell running the script."""
    return run_measured(["sqlite3", "-batch", "-readonly", db], script_path, cpus, "sqlite3")


def run_floor(tool, db, script_path, cpus, rows):
    """(wall seconds, CPU seconds) of bench/odbc_fetch running the script."""
    return run_measured([tool, connection_string(db), script_path, "--rows", str(rows), "--reuse"], None, cpus,
                        "odbc_fetch")


def run_measured(command, stdin_path, cpus, name):
    """(wall seconds, CPU seconds) of command on the given CPUs, its output
    going to /dev/null (stdin from stdin_path, when given)."""
    with open(stdin_path or os.devnull) as script, open(os.devnull, "w") as null:
        start = time.perf_counter()
        p = subprocess.Popen(["taskset", "-c", cpus] + command, stdin=script, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        err = p.stderr.read().decode(errors="replace")
        p.stderr.close()
    if p.returncode != 0 or err:
        raise RuntimeError("%s failed (%d): %s" % (name, p.returncode, err.strip()))
    return wall, usage.ru_utime + usage.ru_stime


# ---- ours ----

def cpu_seconds(pid):
    """utime + stime of every thread of pid, live and ended."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def status_value(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def timed_get(agent, path, cpus):
    """(wall seconds, reply bytes) read by curl on the client's CPUs."""
    cert, key = agent.pki.clients["portal"]
    r = subprocess.run(["taskset", "-c", cpus, "curl", "--silent", "--show-error", "--output", "/dev/null",
                        "--max-time", "900", "--write-out", "%{http_code} %{size_download} %{time_total}",
                        "--cacert", agent.pki.ca, "--cert", cert, "--key", key,
                        "https://localhost:%d%s" % (agent.api_port, path)],
                       capture_output=True, text=True)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) != 3:
        raise RuntimeError("curl %s failed: %s" % (path, r.stderr.strip() or r.stdout))
    if int(fields[0]) != 200:
        raise RuntimeError("%s answered %s" % (path, fields[0]))
    return float(fields[2]), int(fields[1])


def our_round(pki, tmp, db, route, args, round_no):
    """(peak RSS bytes of a fresh agent after one request, reply bytes, wall, CPU) of one round."""
    agent = harness.Agent(pki, root=os.path.join(tmp, "agent-%s-%d" % (route, round_no)),
                          launcher=["taskset", "-c", args.cpus_a], config={
                              "ls_server": "demo-inventory", "ls_connection_string": connection_string(db),
                              "query_file": CATALOGUE})
    agent.start()
    try:
        path = "/api/v1/ls/" + route
        _, size = timed_get(agent, path, args.cpus_b)
        peak = status_value(agent.proc.pid, "VmHWM")
        before = cpu_seconds(agent.proc.pid)
        wall, size_again = timed_get(agent, path, args.cpus_b)
        cpu = cpu_seconds(agent.proc.pid) - before
        if size_again != size:
            raise RuntimeError("%s: %d bytes, then %d" % (path, size, size_again))
    finally:
        agent.cleanup()
    return peak, size, wall, cpu


# ---- figures ----

def spread(values, fmt):
    return (fmt + " (" + fmt + " - " + fmt + ")") % (statistics.median(values), min(values), max(values))


def case_line(name, ours, anchor, unit_fmt, aim=""):
    ratios = [o / a for o, a in zip(ours, anchor)]
    return "%s: ours %s, anchor %s, ratio %s%s" % (name, spread(ours, unit_fmt), spread(anchor, unit_fmt),
                                                  spread(ratios, "%.2f"), aim)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--sizes", default="5000,20000,50000")
    ap.add_argument("--routes", default=",".join(ROUTES))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus-a", default="2,3", help="CPUs of the agent and of the sqlite3 shell")
    ap.add_argument("--cpus-b", default="4,5", help="CPUs of the client (curl)")
    ap.add_argument("--floor-rows", type=int, default=0,
                    help="rows a fetch for bench/odbc_fetch (0: the fewer CPU seconds of 1 and 64, tried first)")
    args = ap.parse_args()
    if args.rounds < 5:
        ap.error("--rounds: at least 5")
    if set(args.cpus_a.split(",")) & set(args.cpus_b.split(",")):
        ap.error("--cpus-a and --cpus-b must not share CPUs")
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "calvorex")):
        print("inventory_lists: %s has no calvorex binary" % build)
        return 0
    harness.BIN = os.path.join(build, "calvorex")
    floor_tool = os.path.join(build, "odbc_fetch")
    if not os.path.exists(floor_tool):
        print("inventory_lists: %s has no odbc_fetch (the ODBC floor); its lines are left out" % build)
        floor_tool = None
    sizes = [int(s) for s in args.sizes.split(",")]
    routes = args.routes.split(",")
    cat = load_catalogue()
    print("agent, sqlite3 shell and ODBC floor on CPUs %s, client on CPUs %s; %d rounds; median (lowest - highest)"
          % (args.cpus_a, args.cpus_b, args.rounds), flush=True)
    walls = {}
    with tempfile.TemporaryDirectory(prefix="calvorex-bench-lists-") as tmp:
        pki = harness.Pki(os.path.join(tmp, "pki"))
        for n in sizes:
            db = demo_db(build, n)
            for route in routes:
                queries = route_queries(route, db)
                script = os.path.join(tmp, "%s-%d.sql" % (route, n))
                with open(script, "w") as f:
                    f.writelines(anchor_script(queries, cat))
                floor_file = os.path.join(tmp, "%s-%d.odbc" % (route, n))
                with open(floor_file, "w") as f:
                    f.writelines(floor_script(queries, cat))
                run_anchor(db, script, args.cpus_a)  # the file in the page cache for both sides
                rows = args.floor_rows
                if floor_tool and rows == 0:
                    # Row arrays where the driver has them: the cheaper way is the floor.
                    trial = {r: sorted(run_floor(floor_tool, db, floor_file, args.cpus_a, r)[1] for _ in range(3))[1]
                             for r in (1, 64)}
                    rows = min(trial, key=trial.get)
                    print("/ls/%s %d assets ODBC floor: CPU s %s rows a fetch; %d taken"
                          % (route, n, ", ".join("%.3f at %d" % (trial[r], r) for r in trial), rows), flush=True)
                ours, anchor, floor = [], [], []
                for i in range(args.rounds):
                    ours.append(our_round(pki, tmp, db, route, args, i))
                    anchor.append(run_anchor(db, script, args.cpus_a))
                    if floor_tool:
                        floor.append(run_floor(floor_tool, db, floor_file, args.cpus_a, rows))
                name = "/ls/%s %d assets" % (route, n)
                wall_aim = cpu_aim = ""
                if route == "asset":
                    wall_aim, cpu_aim = " (aim <= 1.2)", " (aim <= 1.5)"
                print(case_line(name + " wall s", [o[2] for o in ours], [a[0] for a in anchor], "%.3f", wall_aim),
                      flush=True)
                print(case_line(name + " CPU s", [o[3] for o in ours], [a[1] for a in anchor], "%.3f", cpu_aim),
                      flush=True)
                if floor:
                    for what, k, fmt in (("wall s", 0, "%.3f"), ("CPU s", 1, "%.3f")):
                        line = case_line(name + " " + what + " against the ODBC floor", [o[2 + k] for o in ours],
                                         [f[k] for f in floor], fmt)
                        print(line.replace(", anchor ", ", floor "), flush=True)
                    print("%s share of our CPU above the ODBC floor (ours - floor) / ours: %s; floor / sqlite3 shell"
                          " CPU %s" % (name, spread([(o[3] - f[1]) / o[3] for o, f in zip(ours, floor)], "%.2f"),
                                       spread([f[1] / a[1] for f, a in zip(floor, anchor)], "%.2f")), flush=True)
                sizes_seen = {o[1] for o in ours}
                reply = ours[0][1]
                peaks = [o[0] for o in ours]
                print("%s peak RSS of a fresh agent / reply: ours %s MB, reply %.1f MB%s, ratio %s%s"
                      % (name, spread([p / 1e6 for p in peaks], "%.1f"), reply / 1e6,
                         "" if len(sizes_seen) == 1 else " (sizes differ between rounds!)",
                         spread([p / reply for p in peaks], "%.2f"), " (aim <= 0.5)" if n >= 20000 else ""),
                      flush=True)
                walls[(route, n)] = ([o[2] for o in ours], [a[0] for a in anchor])
    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        for route in routes:
            ours = [b / a for a, b in zip(walls[(route, small)][0], walls[(route, large)][0])]
            anchor = [b / a for a, b in zip(walls[(route, small)][1], walls[(route, large)][1])]
            linear = float(large) / small
            print("/ls/%s growth of the wall time %d -> %d assets (x%.3g): ours x%s, anchor x%s; ours / linear %s"
                  % (route, small, large, linear, spread(ours, "%.2f"), spread(anchor, "%.2f"),
                     spread([g / linear for g in ours], "%.2f")), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Remote-control forwarding against plain relays written for the purpose,
in one run (loopback inside the network namespace bench/run or the .sh makes,
and for the restore figure a namespace this script creates):

1. One stream, each way (viewer -> PC and PC -> viewer, --mib MiB): the
   agent's forwarding against a plain splice(2) relay (bench/rc_splice_relay.c),
   in MiB/s; the relay's CPU seconds per GiB beside it.
2. Connection set-up (connect, read the greeting, send a byte, see the
   greeter close, close; --conns per round, median per connection): the agent's forwarding against a plain
   single-threaded epoll relay (bench/rc_epoll_relay.c) and against dialling
   the greeter directly, in microseconds; the relay's CPU microseconds per
   connection beside it.
3. Start-up restore of 100 saved sessions whose targets are dead: a host in a
   namespace that answers ICMP echo but drops TCP (each target's probe waits
   for its connect time-out). Measured: the start-up with the 100 sessions,
   and, for the sequential walk's figure, the start-up with 1 such session
   minus the start-up with none, times 100. Needs root, ip and nft.

The client and the PC's side are C programs too (bench/rc_client.c,
bench/rc_greeter.c), so no interpreter sits in the measured path. All of them
are built here with cc -O2. The agent forwards as in production: started with
its configuration, the forwardings opened through its /rc/start route.

Placement: the relay under test (the agent, or the anchor relay) on CPU set
A, the client on B, the greeter and stream server on C, the same split for
ours and the anchors (the least busy CPUs when the run starts; --relay-cpus
sets the size of A, 1 by default). Rounds (--rounds, at least 5) alternate
which side goes first. Each line gives the median over the rounds and the
range (lowest..highest) of ours, of the anchor and of the per-round ratio:
  case: ours X (lo..hi), anchor Y (lo..hi), ratio R (lo..hi)
For throughput a ratio above 1 means ours is faster; for set-up and CPU a
ratio below 1 means ours is cheaper. Other programs may run on the machine at
the same time: compare the ratios of one run, not figures of different runs.
Usage: CALVOREX_BIN=build-bench/calvorex bench/rc_forwarder_bench.py
         [--skip-restore] [--rounds N] [--mib N] [--conns N] [--relay-cpus N]"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import netns_support  # noqa: E402
from netns_support import TargetHost  # noqa: E402
from rc_agent import Agent, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ("rc_client", "rc_greeter", "rc_splice_relay", "rc_epoll_relay")
TICKS = os.sysconf("SC_CLK_TCK")


def option(name, default, minimum=1):
    if name not in sys.argv:
        return default
    value = int(sys.argv[sys.argv.index(name) + 1])
    if value < minimum:
        sys.exit("%s must be at least %d" % (name, minimum))
    return value


def build_tools(out):
    paths = {}
    for tool in TOOLS:
        paths[tool] = os.path.join(out, tool)
        subprocess.run(["cc", "-O2", "-Wall", "-o", paths[tool], os.path.join(HERE, tool + ".c"), "-lpthread"],
                       check=True)
    return paths


def busy_times():
    """Per CPU number: (busy, total) clock ticks since boot."""
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("cpu") and line[3].isdigit():
                name, *ticks = line.split()
                ticks = list(map(int, ticks))
                out[int(name[3:])] = (sum(ticks) - ticks[3] - ticks[4], sum(ticks))
    return out


def placement(relay_cpus):
    """CPU sets A (relay), B (client) and C (greeter): the least busy CPUs
    over a second."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < relay_cpus + 2:
        sys.exit("needs %d CPUs to give each party CPUs of its own, has %d" % (relay_cpus + 2, len(cpus)))
    before = busy_times()
    time.sleep(1)
    after = busy_times()
    load = {c: (after[c][0] - before[c][0]) / max(1, after[c][1] - before[c][1]) for c in cpus}
    idle = sorted(cpus, key=lambda c: load[c])
    return {"relay": set(idle[:relay_cpus]), "client": {idle[relay_cpus]}, "greeter": {idle[relay_cpus + 1]}}


def pin_process(pid, cpus):
    """Pins every thread of a running process; threads it starts later inherit."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(tid), cpus)
        except ProcessLookupError:
            pass


def cpu_seconds(pid):
    """User and system CPU time of a process, its ended threads included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wait_listening(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


class Bench:
    def __init__(self, tools, where):
        self.tools = tools
        self.where = where
        self.procs = []

    def spawn(self, role, *cmd):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        self.procs.append(p)
        pin_process(p.pid, self.where[role])
        return p

    def client(self, *args):
        """Runs rc_client on CPU set B; its output line as a dict of floats."""
        r = subprocess.run([self.tools["rc_client"], *map(str, args)], capture_output=True, text=True, timeout=600,
                           preexec_fn=lambda: os.sched_setaffinity(0, self.where["client"]))
        if r.returncode != 0:
            raise RuntimeError("rc_client %s failed: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        words = r.stdout.split()
        return {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}

    def measured(self, relay_pid, *args):
        """The client's figures and the CPU seconds the relay spent meanwhile."""
        before = cpu_seconds(relay_pid) if relay_pid else 0.0
        out = self.client(*args)
        out["cpu"] = cpu_seconds(relay_pid) - before if relay_pid else 0.0
        return out

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()


def spread(values, fmt):
    return "%s (%s..%s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


def report(case, ours, anchor, fmt):
    ratios = [o / a for o, a in zip(ours, anchor)]
    print("%s: ours %s, anchor %s, ratio %s" % (case, spread(ours, fmt), spread(anchor, fmt), spread(ratios, "%.2f")),
          flush=True)


def alternate(round_no, sides):
    """The sides in the order of this round: rotated by one each round."""
    k = round_no % len(sides)
    return sides[k:] + sides[:k]


def forwarding_figures():
    rounds = option("--rounds", 5, minimum=5)
    mib = option("--mib", 2048)
    conns = option("--conns", 2000)
    where = placement(option("--relay-cpus", 1))
    print("pinned: relays on CPUs %s, client on CPU %s, greeter and stream server on CPU %s; %d rounds" % (
        sorted(where["relay"]), sorted(where["client"]), sorted(where["greeter"]), rounds), flush=True)
    workdir = tempfile.mkdtemp(prefix="rc-bench-")
    try:
        bench = Bench(build_tools(workdir), where)
    except Exception:
        shutil.rmtree(workdir)
        raise
    agent = Agent(vnc_port=free_port())
    try:
        pin_process(agent.proc.pid, where["relay"])
        greet, stream, splice_port, epoll_port = (free_port() for _ in range(4))
        bench.spawn("greeter", bench.tools["rc_greeter"], "greet", str(greet))
        bench.spawn("greeter", bench.tools["rc_greeter"], "stream", str(stream))
        splice = bench.spawn("relay", bench.tools["rc_splice_relay"], str(splice_port), str(stream))
        epoll = bench.spawn("relay", bench.tools["rc_epoll_relay"], str(epoll_port), str(greet))
        for p in (greet, stream, splice_port, epoll_port):
            wait_listening(p)
        _, rec = agent.request("POST", "/rc/start/127.0.0.1", {"remote_port": stream})
        ours_stream = rec["port"]
        _, rec = agent.request("POST", "/rc/start/127.0.0.1", {"remote_port": greet})
        ours_greet = rec["port"]
        pin_process(agent.proc.pid, where["relay"])  # threads started by the forwardings too
        # One unmeasured pass each: first connections, page faults, pipe pools.
        for port, pid in ((ours_stream, agent.proc.pid), (splice_port, splice.pid)):
            bench.measured(pid, "up", port, 64)
        for port, pid in ((ours_greet, agent.proc.pid), (epoll_port, epoll.pid), (greet, None)):
            bench.measured(pid, "setup", port, 200)

        gib = mib / 1024
        for way, label in (("up", "viewer -> PC"), ("down", "PC -> viewer")):
            runs = {"ours": [], "splice": []}
            sides = [("ours", ours_stream, agent.proc.pid), ("splice", splice_port, splice.pid)]
            for r in range(rounds):
                for name, port, pid in alternate(r, sides):
                    runs[name].append(bench.measured(pid, way, port, mib))
            case = "one stream %s vs splice relay" % label
            report(case + ", MiB/s", [mib / x["seconds"] for x in runs["ours"]],
                   [mib / x["seconds"] for x in runs["splice"]], "%.0f")
            report(case + ", wall s per GiB", [x["seconds"] / gib for x in runs["ours"]],
                   [x["seconds"] / gib for x in runs["splice"]], "%.3f")
            report(case + ", relay CPU s per GiB", [x["cpu"] / gib for x in runs["ours"]],
                   [x["cpu"] / gib for x in runs["splice"]], "%.3f")

        # Each round in slices that take turns, so that a change of the
        # machine's load during a round falls on all three alike; a round's
        # figure is the mean of its slices' medians, its CPU their sum.
        runs = {"ours": [], "epoll": [], "direct": []}
        sides = [("ours", ours_greet, agent.proc.pid), ("epoll", epoll_port, epoll.pid), ("direct", greet, None)]
        slices = 4
        per_slice = max(1, conns // slices)
        for r in range(rounds):
            parts = {name: [] for name in runs}
            for k in range(slices):
                for name, port, pid in alternate(r * slices + k, sides):
                    parts[name].append(bench.measured(pid, "setup", port, per_slice))
            for name, got in parts.items():
                runs[name].append({"median_us": statistics.mean(x["median_us"] for x in got),
                                   "mean_us": statistics.mean(x["mean_us"] for x in got),
                                   "cpu": sum(x["cpu"] for x in got)})
        conns = per_slice * slices
        ours_us = [x["median_us"] for x in runs["ours"]]
        report("set-up vs epoll relay, median us per connection", ours_us, [x["median_us"] for x in runs["epoll"]],
               "%.1f")
        report("set-up vs direct, median us per connection", ours_us, [x["median_us"] for x in runs["direct"]], "%.1f")
        report("set-up vs epoll relay, mean us per connection", [x["mean_us"] for x in runs["ours"]],
               [x["mean_us"] for x in runs["epoll"]], "%.1f")
        report("set-up vs epoll relay, relay CPU us per connection", [x["cpu"] / conns * 1e6 for x in runs["ours"]],
               [x["cpu"] / conns * 1e6 for x in runs["epoll"]], "%.1f")
    finally:
        bench.close()
        agent.close()
        shutil.rmtree(workdir)


def dead_host():
    """A namespace reached over a veth pair whose address answers ICMP echo
    and drops every TCP segment: a PC that is on, with its VNC port dead."""
    return TargetHost("meta l4proto tcp drop")


def startup_seconds(agent, sessions):
    agent.stop()
    with open(os.path.join(agent.root, "state", "nat.json"), "w") as f:
        json.dump(sessions, f)
    start = time.perf_counter()
    agent.start(timeout=900)
    took = time.perf_counter() - start
    left = agent.request("GET", "/rc/state")[1]
    assert left == [], "dead sessions must be dropped: %r" % left[:3]
    return took


def restore_figures():
    if not netns_support.available():
        print("restore: skipped (needs root, ip and nft)")
        return
    host = dead_host()
    agent = Agent(vnc_port=free_port())
    try:
        def saved(n):
            return [{"item_name": host.address, "item_port": 5900 + i, "port": agent.first_nat_port + i,
                     "bind_ip": "", "startrc": "2026-01-02T03:04:05+01:00", "message": "", "uuid_ctx": ""}
                    for i in range(n)]

        none = min(startup_seconds(agent, []) for _ in range(3))
        one = startup_seconds(agent, saved(1))
        hundred = startup_seconds(agent, saved(100))
        sequential = (one - none) * 100
        print("start-up restore of 100 dead sessions: %.1f s (empty table %.2f s; one dead session costs %.2f s, "
              "so the sequential walk takes ~%.0f s = %.1fx)" % (hundred, none, one - none, sequential,
                                                                 sequential / hundred), flush=True)
    finally:
        agent.close()
        host.close()


def main():
    forwarding_figures()
    if "--skip-restore" not in sys.argv:
        restore_figures()


if __name__ == "__main__":
    main()

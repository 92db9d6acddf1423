#!/usr/bin/env python3
"""Remote-control forwarding, side by side in one run (loopback and a network
namespace this script creates only):

1. Throughput: iperf3 direct, through the agent's forwarding and through socat
   (TCP-LISTEN,fork), alternating; one stream and 8 streams.
2. Connection set-up (connect, read the greeting, close), 2000 times through
   each, alternating in rounds of 250.
3. Start-up restore of 100 saved sessions whose targets are dead: a host in a
   namespace that answers ICMP echo but drops TCP (each target's probe waits
   for its connect time-out). Measured: the start-up with the 100 sessions,
   and, for the sequential walk's figure, the start-up with 1 such session
   minus the start-up with none, times 100. Needs root, ip and nft.

Prints each figure and its ratio. Other programs may run on the machine at the
same time: compare the ratios of one run, not figures of different runs. With
four CPUs or more, each party runs on CPUs of its own, the same for all three
ways (the clients on one, the servers on another, the agent and socat on two
more; the four least busy CPUs when the run starts): the scheduler otherwise
moves them onto CPUs busy with other work, and one-stream figures swing by
half from run to run. --no-pin leaves that out.
Usage: CALVOREX_BIN=build/calvorex bench/rc_forwarder_bench.py [--skip-restore] [--no-pin]"""
import json
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import netns_support  # noqa: E402
from netns_support import TargetHost  # noqa: E402
from rc_agent import Agent, free_port  # noqa: E402

# A single-threaded greeter (selectors): greets each connection and closes
# it when the peer does; its own cost per connection stays small.
GREETER = r"""
import selectors, socket, sys
sel = selectors.DefaultSelector()
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(1024); srv.setblocking(False)
sel.register(srv, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        if key.fileobj is srv:
            try:
                c, _ = srv.accept()
            except OSError:
                continue
            try:
                c.send(b"RFB 003.008\n")
            except OSError:
                pass
            c.setblocking(False)
            sel.register(c, selectors.EVENT_READ)
        else:
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
"""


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


def placement():
    """CPU sets for the clients, the servers and the relays (the agent and
    socat): the four CPUs least busy over a second, or None when the
    machine has too few CPUs to separate them."""
    cpus = sorted(os.sched_getaffinity(0))
    if "--no-pin" in sys.argv or len(cpus) < 4:
        return None
    before = busy_times()
    time.sleep(1)
    after = busy_times()
    load = {c: (after[c][0] - before[c][0]) / max(1, after[c][1] - before[c][1]) for c in cpus}
    idle = sorted(cpus, key=lambda c: load[c])[:4]
    return {"client": {idle[0]}, "server": {idle[1]}, "relay": set(idle[2:])}


def pin_process(pid, cpus):
    """Pins every thread of a running process; threads it starts later inherit."""
    for tid in os.listdir("/proc/%d/task" % pid):
        os.sched_setaffinity(int(tid), cpus)


def wait_listening(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def iperf(port, streams, seconds=4):
    r = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-P", str(streams), "-t", str(seconds), "-J"],
                       capture_output=True, text=True, timeout=seconds + 30)
    return json.loads(r.stdout)["end"]["sum_received"]["bits_per_second"] / 1e9


def setups(port, n):
    start = time.perf_counter()
    for _ in range(n):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.recv(16)
    return time.perf_counter() - start


def forwarding_figures():
    agent = Agent(vnc_port=free_port())
    procs = []
    where = placement()
    own_cpus = os.sched_getaffinity(0)

    def spawn(role, *cmd):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(p)
        if where:
            pin_process(p.pid, where[role])
        return p

    try:
        if where:
            print("pinned: clients on CPU %s, servers on CPU %s, agent and socat on CPUs %s" % (
                sorted(where["client"]), sorted(where["server"]), sorted(where["relay"])), flush=True)
            pin_process(agent.proc.pid, where["relay"])
            os.sched_setaffinity(0, where["client"])  # the set-up loop and the iperf3 clients
        iperf_port, socat_port, greet_port, socat_g_port = (free_port() for _ in range(4))
        spawn("server", "iperf3", "-s", "-p", str(iperf_port))
        spawn("relay", "socat", "TCP-LISTEN:%d,fork,reuseaddr" % socat_port, "TCP:127.0.0.1:%d" % iperf_port)
        spawn("server", sys.executable, "-c", GREETER, str(greet_port))
        spawn("relay", "socat", "TCP-LISTEN:%d,fork,reuseaddr" % socat_g_port, "TCP:127.0.0.1:%d" % greet_port)
        for p in (iperf_port, socat_port, greet_port, socat_g_port):
            wait_listening(p)
        _, rec = agent.request("POST", "/rc/start/127.0.0.1", {"remote_port": iperf_port})
        fwd = rec["port"]
        _, rec = agent.request("POST", "/rc/start/127.0.0.1", {"remote_port": greet_port})
        fwd_g = rec["port"]

        for streams in (1, 8):
            runs = {"direct": [], "forwarder": [], "socat": []}
            for _ in range(5):
                runs["direct"].append(iperf(iperf_port, streams))
                runs["forwarder"].append(iperf(fwd, streams))
                runs["socat"].append(iperf(socat_port, streams))
            # On a virtual machine the same CPUs copy at quite different
            # speeds from minute to minute: the best of five, and the median.
            for label, pick in (("best of 5", max), ("median of 5", statistics.median)):
                f = {k: pick(v) for k, v in runs.items()}
                print("throughput %d stream(s), Gbit/s (%s): direct %.1f, forwarder %.1f (%.2fx direct, %.1fx socat),"
                      " socat %.1f" % (streams, label, f["direct"], f["forwarder"], f["forwarder"] / f["direct"],
                                       f["forwarder"] / f["socat"], f["socat"]), flush=True)

        total = {"direct": 0.0, "forwarder": 0.0, "socat": 0.0}
        ports = {"direct": greet_port, "forwarder": fwd_g, "socat": socat_g_port}
        rounds, per_round = 8, 250
        for _ in range(rounds):
            for name, port in ports.items():
                total[name] += setups(port, per_round)
        us = {k: v / (rounds * per_round) * 1e6 for k, v in total.items()}
        print("connection set-up (connect, greeting, close; %d each), us: direct %.0f, forwarder %.0f (%.2fx direct),"
              " socat %.0f (%.2fx direct)" % (rounds * per_round, us["direct"], us["forwarder"],
                                              us["forwarder"] / us["direct"], us["socat"], us["socat"] / us["direct"]),
              flush=True)
    finally:
        os.sched_setaffinity(0, own_cpus)
        for p in procs:
            p.kill()
            p.wait()
        agent.close()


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

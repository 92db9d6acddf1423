#!/usr/bin/env python3
"""Forwarder throughput and connection set-up, side by side in one run:
iperf3 direct, through the agent's forwarding, and through socat
(TCP-LISTEN,fork), alternating; one stream and 8 streams. Then connection
set-up (connect, read the greeting, close) 2000 times through each.
Prints each figure and its ratio to the direct one. Loopback only.
Usage: CALVOREX_BIN=build/calvorex bench/rc_forwarder_bench.py"""
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from rc_agent import Agent, Greeter, free_port  # noqa: E402


def iperf(port, streams, seconds=4):
    r = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-P", str(streams), "-t", str(seconds), "-J"],
                       capture_output=True, text=True, timeout=seconds + 30)
    return json.loads(r.stdout)["end"]["sum_received"]["bits_per_second"] / 1e9


def setups(port, n=2000):
    start = time.perf_counter()
    for _ in range(n):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.recv(16)
    return (time.perf_counter() - start) / n * 1e6


def main():
    agent = Agent(vnc_port=free_port())
    iperf_port = free_port()
    server = subprocess.Popen(["iperf3", "-s", "-p", str(iperf_port)], stdout=subprocess.DEVNULL)
    socat_port = free_port()
    socat = subprocess.Popen(["socat", "TCP-LISTEN:%d,fork,reuseaddr" % socat_port, "TCP:127.0.0.1:%d" % iperf_port])
    greeter = Greeter("127.0.0.1", 0)
    socat_g_port = free_port()
    socat_g = subprocess.Popen(["socat", "TCP-LISTEN:%d,fork,reuseaddr" % socat_g_port, "TCP:127.0.0.1:%d" % greeter.port])
    try:
        time.sleep(0.5)
        _, rec = agent.request("POST", "/rc/start/127.0.0.1", {"remote_port": iperf_port})
        fwd = rec["port"]
        _, rec = agent.request("POST", "/rc/start/localhost", {"remote_port": greeter.port})
        fwd_g = rec["port"]
        for streams in (1, 8):
            runs = {"direct": [], "forwarder": [], "socat": []}
            for _ in range(2):
                runs["direct"].append(iperf(iperf_port, streams))
                runs["forwarder"].append(iperf(fwd, streams))
                runs["socat"].append(iperf(socat_port, streams))
            best = {k: max(v) for k, v in runs.items()}
            print("throughput %d stream(s), Gbit/s: direct %.1f, forwarder %.1f (%.2fx direct, %.1fx socat), socat %.1f"
                  % (streams, best["direct"], best["forwarder"], best["forwarder"] / best["direct"],
                     best["forwarder"] / best["socat"], best["socat"]))
        d, f, s = setups(greeter.port), setups(fwd_g), setups(socat_g_port)
        print("connection set-up, us: direct %.0f, forwarder %.0f (%.2fx direct), socat %.0f" % (d, f, f / d, s))
    finally:
        for p in (server, socat, socat_g):
            p.kill()
            p.wait()
        greeter.close()
        agent.close()


if __name__ == "__main__":
    main()

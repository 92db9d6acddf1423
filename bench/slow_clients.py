#!/usr/bin/env python3
"""A healthy portal client while the API server holds slow clients.

Each round opens, on the API server (mutual TLS):
  - 1 000 slowloris connections: handshake done, then a request head that
    never ends (one more header line to each every two seconds);
  - 500 pending handshakes: the first five bytes of a TLS record, then
    nothing;
and, while they are all held, a healthy client sends GET /api/v1/ on a
kept-alive connection for a few seconds and records each request's latency.
The anchor is the same client on the same agent with nobody else connected,
measured in the same round just before the slow clients connect.

The deadlines stay at their defaults (30 s): the slow clients are held for
the whole measurement, and dropped by the agent only after it.
Prints per round and then the median and range of the healthy client's p99
over the rounds, the agent's memory while the slow clients are held, and
the ratio of the p99 under attack to the anchor's. Aim: p99 under 50 ms.
Usage: CALVOREX_BIN=build/calvorex bench/slow_clients.py [--rounds 5] [--seconds 3]"""
import argparse
import os
import resource
import ssl
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from http_attack import memory_kb  # noqa: E402

SLOWLORIS = 1000
PENDING = 500
AIM_MS = 50.0


def healthy_latencies(agent, seconds):
    """Latencies (ms) of sequential GET /api/v1/ on one kept-alive connection."""
    conn = agent.https_connection()
    out = []
    try:
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            t0 = time.perf_counter()
            conn.request("GET", "/api/v1/")
            r = conn.getresponse()
            r.read()
            out.append((time.perf_counter() - t0) * 1000)
            if r.status != 200:
                raise RuntimeError("healthy request answered %d" % r.status)
    finally:
        conn.close()
    return out


def p99(values):
    return statistics.quantiles(values, n=100)[98]


def open_slow_clients(agent):
    ctx = agent.tls_context("portal")
    slow, pending = [], []
    for _ in range(SLOWLORIS):
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", agent.api_port), timeout=30),
                            server_hostname="127.0.0.1")
        s.sendall(b"GET /api/v1/ HTTP/1.1\r\nHost: x\r\n")
        slow.append(s)
    for _ in range(PENDING):
        s = socket.create_connection(("127.0.0.1", agent.api_port), timeout=30)
        s.sendall(b"\x16\x03\x01\x02\x00")  # a handshake record of 512 bytes, never sent
        pending.append(s)
    return slow, pending


def closed_by_agent(s):
    """Whether the agent has ended a slow client (it sends nothing else to
    one; session tickets are read and dropped here)."""
    s.setblocking(False)
    try:
        s.recv(1)
        return True
    except ssl.SSLWantReadError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def trickle(slow, stop):
    """One more header line to each slowloris connection every two seconds."""
    n = 0
    while not stop.wait(2.0):
        n += 1
        for s in slow:
            try:
                s.sendall(b"X-%d: a\r\n" % n)
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=3.0)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = SLOWLORIS + PENDING + 256
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))

    folder = tempfile.mkdtemp(prefix="calvorex-slow-")
    pki = harness.Pki(os.path.join(folder, "pki"))
    agent = harness.Agent(pki)
    agent.start()
    base_p99, attack_p99, rss = [], [], []
    try:
        healthy_latencies(agent, 0.5)  # warm-up
        for i in range(args.rounds):
            base = healthy_latencies(agent, args.seconds)
            slow, pending = open_slow_clients(agent)
            stop = threading.Event()
            t = threading.Thread(target=trickle, args=(slow, stop))
            t.start()
            try:
                held = healthy_latencies(agent, args.seconds)
                rss.append(memory_kb(agent.proc.pid)["VmRSS"] / 1024)
                lost = sum(1 for s in slow if closed_by_agent(s))
            finally:
                stop.set()
                t.join()
                for s in slow + pending:
                    s.close()
            base_p99.append(p99(base))
            attack_p99.append(p99(held))
            print("round %d: alone p99 %.2f ms (%d requests); with %d slowloris + %d pending handshakes held "
                  "p99 %.2f ms, median %.2f ms (%d requests); agent RSS %.0f MB%s"
                  % (i + 1, base_p99[-1], len(base), SLOWLORIS, PENDING, attack_p99[-1], statistics.median(held),
                     len(held), rss[-1], "; %d slow clients lost" % lost if lost else ""), flush=True)
            time.sleep(0.5)  # the agent closes the dropped connections
    finally:
        agent.cleanup()
    med, base_med = statistics.median(attack_p99), statistics.median(base_p99)
    print("healthy client p99 with slow clients held: median %.2f ms (range %.2f-%.2f) over %d rounds; aim < %.0f ms: %s"
          % (med, min(attack_p99), max(attack_p99), len(attack_p99), AIM_MS, "met" if med < AIM_MS else "NOT MET"))
    print("healthy client p99 alone: median %.2f ms (range %.2f-%.2f)" % (base_med, min(base_p99), max(base_p99)))
    print("agent RSS while held: median %.0f MB (range %.0f-%.0f)" % (statistics.median(rss), min(rss), max(rss)))
    print("ratio p99 held/alone %.2fx" % (med / base_med if base_med else 0.0))


if __name__ == "__main__":
    main()

"""Remote-session guardrails through the real binary: sessions ended by the
session-length and idle limits (minutes given as fractions, so that the
limits are seconds), the counters of GET /rc/sessions against the bytes sent
through a real forwarding, sources refused at accept (a client in a network
namespace of the test's own), and the settings refused at start."""
import datetime
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

import pytest

import harness
import netns_support
from rc_agent import Agent, Greeter, LoopbackServer, free_port, greets, refused

CREDS = {"aduser": "dom\\guard", "adpassword": "limit-s3cret"}
IDLE_MINUTES = 0.05  # 3 s
MAX_MINUTES = 0.15   # 9 s
CHECK_SLACK = 5.0    # the watcher's period and a loaded machine


class Tripler(LoopbackServer):
    """A target that answers every chunk it receives with that chunk three
    times, so that the two directions carry different byte counts. Listens on
    every address: the items are 127.0.0.x."""

    def __init__(self, address="0.0.0.0"):
        super().__init__(address, 0)

    def serve(self, c):
        while True:
            data = c.recv(65536)
            if not data:
                return
            c.sendall(data * 3)


def exchange(conn, payload):
    """Sends payload and reads back its three copies."""
    conn.sendall(payload)
    want, got = 3 * len(payload), 0
    while got < want:
        chunk = conn.recv(min(1 << 20, want - got))
        assert chunk, "the forwarding closed while answers were due"
        got += len(chunk)


def live(agent, item):
    status, sessions = agent.request("GET", "/rc/sessions")
    assert status == 200
    return [s for s in sessions if s["item_name"] == item]


def closed_by_peer(conn, wait=CHECK_SLACK):
    conn.settimeout(wait)
    try:
        return conn.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def when(text):
    """An RFC 3339 time of a reply (up to nine fraction digits) as a datetime."""
    m = re.fullmatch(r"([^.]+?)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)", text)
    assert m, text
    zone = "+00:00" if m.group(3) == "Z" else m.group(3)
    return datetime.datetime.fromisoformat(m.group(1) + "." + (m.group(2) or "0").ljust(6, "0")[:6] + zone)


def wait_for(predicate, timeout, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


@pytest.fixture(scope="module")
def limited():
    a = Agent(vnc_port=free_port(), config={"rc_idle_minutes": IDLE_MINUTES, "rc_max_session_minutes": MAX_MINUTES})
    yield a
    a.close()


def test_limits_end_sessions_as_a_stop_would(limited):
    agent = limited
    target = Tripler()
    try:
        # A: busy all along, ended by the session length. B: a connection
        # that stays silent, ended by the idle limit. C: a VNC session, idle,
        # whose VNC server is removed with the credentials of its start.
        # C first: its installation takes a while, and A must not idle meanwhile.
        status, c = agent.request("POST", "/rc/start/127.0.0.43", CREDS)
        assert status == 200, (c, agent.log()[-2000:])
        assert greets("127.0.0.43", agent.vnc_port) == b"RFB 003.008\n", "the stand-in installed a server"
        start = time.time()
        status, a = agent.request("POST", "/rc/start/127.0.0.41", {"remote_port": target.port})
        assert status == 200, a
        status, b = agent.request("POST", "/rc/start/127.0.0.42", {"remote_port": target.port})
        assert status == 200, b

        busy = socket.create_connection(("127.0.0.1", a["port"]), timeout=10)
        silent = socket.create_connection(("127.0.0.1", b["port"]), timeout=10)
        idle_ended = None
        while time.time() - start < MAX_MINUTES * 60 - 1:
            exchange(busy, b"x" * 100)
            time.sleep(0.3)
            if idle_ended is None and not live(agent, "127.0.0.42"):
                idle_ended = time.time()
        assert live(agent, "127.0.0.41"), "activity keeps a session from the idle limit"
        assert idle_ended is not None and idle_ended - start >= IDLE_MINUTES * 60
        assert closed_by_peer(silent), "the idle session's open connection is closed with it"
        assert refused("127.0.0.1", b["port"])

        assert closed_by_peer(busy, wait=MAX_MINUTES * 60 + CHECK_SLACK - (time.time() - start))
        assert time.time() - start >= MAX_MINUTES * 60
        assert refused("127.0.0.1", a["port"])

        # All three are gone from the table, the state file and the log says why.
        assert agent.request("GET", "/rc/state") == (200, [])
        assert json.loads(agent.state_file()) == []
        assert agent.request("GET", "/rc/sessions") == (200, [])
        log = agent.log()
        for item, port, why in (("127.0.0.41", target.port, "its time was up (rc_max_session_minutes 0.15)"),
                                ("127.0.0.42", target.port, "nothing moved for rc_idle_minutes 0.05"),
                                ("127.0.0.43", agent.vnc_port, "nothing moved for rc_idle_minutes 0.05")):
            assert "INFO: Remote session %s:%d on port " % (item, port) in log
            line = next(l for l in log.splitlines() if "Remote session %s:%d" % (item, port) in l)
            assert line.endswith(" ended: " + why), line
            assert "INFO: Listener on %s:%d is terminated" % (item, port) in log

        # Each end is in the audit trail, with the limit that ended it.
        with open(os.path.join(agent.root, "log", "audit.log")) as f:
            ended = [json.loads(l) for l in f if '"rc_session_ended"' in l]
        assert sorted((e["params"]["item"], e["target"], e["reason"]) for e in ended) == [
            ("127.0.0.41", "127.0.0.41:%d" % target.port, "max_session"),
            ("127.0.0.42", "127.0.0.42:%d" % target.port, "idle"),
            ("127.0.0.43", "127.0.0.43:%d" % agent.vnc_port, "idle")]
        assert all(e["local_port"] in (a["port"], b["port"], c["port"]) for e in ended)

        # The VNC server's removal, as a stop runs it.
        assert wait_for(lambda: "VNC dinstallation on 127.0.0.43 is terminated\n" in agent.log(), 40), agent.log()
        removal = agent.calls()[-1]
        assert removal[:4] == ["-u", "dom\\guard", "-p", "limit-s3cret"]
        assert "\\\\127.0.0.43 C:\\Program Files\\vnc\\unins000.exe" in removal[5]
        assert refused("127.0.0.43", agent.vnc_port)
        assert "limit-s3cret" not in agent.log()
    finally:
        target.close()


def test_counters_follow_the_bytes_through_the_forwarding():
    # No limits: the counters alone, and the limits reported as none.
    agent = Agent(vnc_port=free_port())
    target = Tripler()
    try:
        assert agent.request("GET", "/rc/sessions") == (200, [])
        status, rec = agent.request("POST", "/rc/start/127.0.0.51", {"remote_port": target.port})
        assert status == 200, rec
        port = rec["port"]
        [s] = live(agent, "127.0.0.51")
        uuid = agent.request("GET", "/rc/state/127.0.0.51")[1][0]["uuid_ctx"]
        assert (s["port"], s["item_port"], s["bind_ip"], s["uuid_ctx"]) == (port, target.port, "", uuid)
        assert (s["connections_open"], s["connections_total"], s["bytes_to_target"], s["bytes_from_target"]) == \
            (0, 0, 0, 0)
        assert s["last_activity"] == s["started"]
        assert s["limits"] == {"max_session_minutes": 0, "idle_minutes": 0, "allowed_sources": []}

        # Two connections at once; one carries several megabytes (many
        # relay turns), the other a few bytes.
        first = socket.create_connection(("127.0.0.1", port), timeout=10)
        second = socket.create_connection(("127.0.0.1", port), timeout=10)
        big = os.urandom(3 * 1024 * 1024 + 17)
        exchange(first, big)
        exchange(second, b"hello")
        exchange(second, b"!")
        [s] = live(agent, "127.0.0.51")
        sent = len(big) + 6
        assert (s["connections_open"], s["connections_total"]) == (2, 2)
        assert (s["bytes_to_target"], s["bytes_from_target"]) == (sent, 3 * sent)
        assert when(s["started"]) < when(s["last_activity"]) <= datetime.datetime.now(datetime.timezone.utc)

        first.close()
        second.close()
        assert wait_for(lambda: live(agent, "127.0.0.51")[0]["connections_open"] == 0, 5)
        [s] = live(agent, "127.0.0.51")
        assert (s["connections_total"], s["bytes_to_target"], s["bytes_from_target"]) == (2, sent, 3 * sent)

        # A stop ends the entry; /rc/state keeps its own reply.
        status, _ = agent.request("POST", "/rc/stop/127.0.0.51", {"remote_port": target.port})
        assert status == 200
        assert agent.request("GET", "/rc/sessions") == (200, [])
    finally:
        target.close()
        agent.close()


NS_CLIENT = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
s.settimeout(5)
try:
    print(repr(s.recv(64)))
except ConnectionResetError:
    print("reset")
"""


def connect_from(ns, address, port):
    """What a client in namespace ns reads first from address:port."""
    r = subprocess.run(["ip", "netns", "exec", ns, sys.executable, "-c", NS_CLIENT, address, str(port)],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


@pytest.mark.skipif(not netns_support.available(), reason="needs root, ip and nft")
def test_only_allowed_sources_reach_the_target():
    with netns_support.TargetHost("icmp type echo-request drop") as friend, \
            netns_support.TargetHost("icmp type echo-request drop") as stranger:
        # The namespaces' ends are .2 of their /30; the agent's ends are .1.
        agent_side = {h: h.address.rsplit(".", 1)[0] + ".1" for h in (friend, stranger)}
        agent = Agent(vnc_port=free_port(), config={"rc_allowed_sources": ["127.0.0.0/8", friend.address]})
        target = Greeter("127.0.0.1", 0)
        try:
            status, rec = agent.request("POST", "/rc/start/127.0.0.1", {"remote_port": target.port})
            assert status == 200, rec
            port = rec["port"]
            assert greets("127.0.0.1", port) == b"RFB 003.008\n"
            assert connect_from(friend.ns, agent_side[friend], port) == repr(b"RFB 003.008\n")
            for _ in range(2):
                assert connect_from(stranger.ns, agent_side[stranger], port) in ("b''", "reset")
            [s] = live(agent, "127.0.0.1")
            assert (s["connections_total"], s["connections_refused"]) == (2, 2)
            assert s["limits"]["allowed_sources"] == ["127.0.0.0/8", friend.address]
        finally:
            target.close()
            agent.close()


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return harness.Pki(str(tmp_path_factory.mktemp("pki")))


@pytest.mark.parametrize("setting, value, complaint", [
    ("rc_allowed_sources", ["10.0.0.0/8", "10.1.2.300"], 'rc_allowed_sources: "10.1.2.300": not an IPv4 or IPv6'),
    ("rc_allowed_sources", ["fd00::1/64"], 'rc_allowed_sources: "fd00::1/64": bits are set after the /64 prefix'),
    ("rc_idle_minutes", -1, "rc_idle_minutes: -1 is out of range"),
    ("rc_max_session_minutes", 2e6, "rc_max_session_minutes: 2e+06 is out of range"),
    ("rc_max_session_minutes", "5", "rc_max_session_minutes"),
])
def test_bad_settings_stop_the_start(pki, setting, value, complaint):
    with harness.Agent(pki, config={setting: value}) as a:
        a.start(wait=False)
        assert a.wait_exit(15) == 2
        out = a.log_text() + a.stdout_text()
        assert "ERROR: ERR: Unable to read configuration file, please check your params [" in out
        assert complaint in out, out

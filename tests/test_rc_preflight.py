"""GET /rc/preflight/:item through the real binary, against targets in
network namespaces of the test: a host that answers everything, one that
drops every packet, one that drops echo requests, one whose ports are
closed; a name that does not resolve; a missing setup program and a local
port in use. Nothing is installed or started by a preflight."""
import os
import socket
import subprocess
import time

import pytest

import netns_support
from rc_agent import STANDINS, Agent, free_port

CHECKS = ["resolve", "echo", "tcp_445", "vnc_port", "setup_program", "runas_tool", "local_port"]


@pytest.fixture(scope="module")
def agent():
    a = Agent(vnc_port=free_port())
    yield a
    a.close()


def preflight(agent, item):
    started = time.time()
    status, reply = agent.request("GET", "/rc/preflight/" + item)
    elapsed = time.time() - started
    assert status == 200, reply
    assert reply["item"] == item
    assert [c["check"] for c in reply["checks"]] == CHECKS
    assert all(set(c) == {"check", "ok", "detail", "ms"} and 0 <= c["ms"] < 3000 for c in reply["checks"]), reply
    assert elapsed < 3.5, elapsed  # the checks run side by side
    assert reply["ok"] == all(c["ok"] for c in reply["checks"])
    return {c["check"]: (c["ok"], c["detail"]) for c in reply["checks"]}


class Target:
    """A host in a namespace of its own with an nft input rule and, when
    listening, greeters on port 445 and the agent's VNC port."""

    def __init__(self, rule, listening, vnc_port):
        self.host = netns_support.TargetHost(rule)
        self.address = self.host.address
        self.procs = []
        if listening:
            for port in (445, vnc_port):
                self.procs.append(subprocess.Popen(
                    ["ip", "netns", "exec", self.host.ns, os.path.join(STANDINS, "cpau.exe"), "--greeter",
                     self.address, str(port)]))
            for port in (445, vnc_port):
                deadline = time.time() + 10
                while subprocess.run(["ip", "netns", "exec", self.host.ns, "ss", "-Hltn", "sport = :%d" % port],
                                     capture_output=True, text=True).stdout.strip() == "":
                    assert time.time() < deadline, "greeter on %d did not listen" % port
                    time.sleep(0.05)

    def close(self):
        for p in self.procs:
            p.terminate()
            p.wait(10)
        self.host.close()


TARGETS = [  # id, nft input rule, listening, expected (ok, detail fragment) per check of the target
    ("up", "tcp dport 1 drop", True,
     {"echo": (True, "answered"), "tcp_445": (True, "connected to"), "vnc_port": (True, "connected to")}),
    ("down", "drop", False,
     {"echo": (False, "no answer"), "tcp_445": (False, "no answer before the time-out"),
      "vnc_port": (False, "no answer before the time-out")}),
    ("echo-dropped", "icmp type echo-request drop", True,
     {"echo": (False, "no answer"), "tcp_445": (True, "connected to"), "vnc_port": (True, "connected to")}),
    ("ports-closed", "tcp dport 1 drop", False,
     {"echo": (True, "answered"), "tcp_445": (False, "connection refused"),
      "vnc_port": (False, "connection refused")}),
]


@pytest.mark.parametrize("name,rule,listening,expected", TARGETS, ids=[t[0] for t in TARGETS])
def test_targets_in_namespaces(agent, name, rule, listening, expected):
    if not netns_support.available():
        pytest.skip("needs root, ip and nft")
    target = Target(rule, listening, agent.vnc_port)
    try:
        got = preflight(agent, target.address)
    finally:
        target.close()
    assert got["resolve"] == (True, "%s is %s" % (target.address, target.address))
    for check, (ok, fragment) in expected.items():
        assert got[check][0] == ok and fragment in got[check][1], (name, check, got[check])
    assert got["setup_program"][0] and got["runas_tool"] == (True, os.path.join(STANDINS, "cpau.exe") + " exists")
    assert got["local_port"] == (True, "port %d is free" % agent.first_nat_port)


def test_unresolvable_name_missing_setup_and_busy_port(agent):
    setup = os.path.join(agent.root, "bin", agent.setup)
    os.rename(setup, setup + ".away")
    busy = socket.socket()
    busy.bind(("0.0.0.0", agent.first_nat_port))
    busy.listen(1)
    try:
        got = preflight(agent, "nohost.invalid")
    finally:
        busy.close()
        os.rename(setup + ".away", setup)
    assert not got["resolve"][0] and "nohost.invalid" in got["resolve"][1]
    for check in ("echo", "tcp_445", "vnc_port"):
        assert got[check] == (False, "not tried: nohost.invalid does not resolve")
    assert got["setup_program"] == (False, agent.setup + " not found")
    assert got["runas_tool"][0]
    assert got["local_port"][0] is False and "port %d" % agent.first_nat_port in got["local_port"][1]


def test_changes_nothing(agent):
    preflight(agent, "127.0.0.1")
    assert agent.calls() == []  # the run-as tool never ran
    assert agent.request("GET", "/rc/state") == (200, [])

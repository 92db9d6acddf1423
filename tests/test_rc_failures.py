"""Remote-control failure paths that take the full probe loops (60 probes for
an installation, 30 for a removal; 100 ms apart here instead of a second),
and a target in a network namespace that drops ICMP echo requests."""
import os
import subprocess
import threading

import pytest

import netns_support
from rc_agent import Agent, Greeter, free_port, greets, process_ended

CREDS = {"aduser": "dom\\admin", "adpassword": "pw"}
# Long enough that the run-as stand-in has recorded its start well before a
# removal's 30 probes end and its request kills it.
PROBE_INTERVAL_MS = 100


@pytest.fixture(scope="module")
def agent():
    # The stand-in never ends and does nothing: installations never bring
    # the VNC port up and removals never take it down.
    a = Agent(vnc_port=free_port(), cpau_mode="hang", probe_interval_ms=PROBE_INTERVAL_MS)
    yield a
    a.close()


def test_installation_and_removal_that_never_take_effect(agent):
    present = Greeter("127.0.0.21", agent.vnc_port)
    try:
        # A session for .21 to stop (its VNC server already answers).
        status, rec = agent.request("POST", "/rc/start/127.0.0.21", CREDS)
        assert status == 200
        port = rec["port"]
        results = {}

        def call(key, path):
            results[key] = agent.request("POST", path, CREDS)

        runs = [threading.Thread(target=call, args=("start", "/rc/start/127.0.0.22")),
                threading.Thread(target=call, args=("stop", "/rc/stop/127.0.0.21"))]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        assert results["start"] == (500, {"message": "ERROR: VNC installation on 127.0.0.22 is terminated with errors"})
        assert results["stop"] == (500, {"message": "ERROR: VNC dinstallation on 127.0.0.21 is terminated with errors"})
        # The failed removal leaves the session and its forwarding running.
        assert [s["item_name"] for s in agent.request("GET", "/rc/state")[1]] == ["127.0.0.21"]
        assert greets("127.0.0.1", port) == b"RFB 003.008\n"
        assert "Installation running\n" in agent.log() and "Dinstallation running\n" in agent.log()
        # Both requests ended well before the tools' deadlines (90 s, 60 s):
        # the tools were killed when their requests ended.
        pids = agent.tool_pids()
        assert len(pids) == 2
        assert all(process_ended(p) for p in pids)
    finally:
        present.close()


@pytest.fixture
def silent_host():
    """A host in a namespace of its own, reached over a veth pair, that drops
    ICMP echo requests but runs an RFB greeter on the agent's VNC port."""
    if not netns_support.available():
        pytest.skip("needs root, ip and nft")
    with netns_support.TargetHost("icmp type echo-request drop") as host:
        yield host.ns, host.address


def test_host_dropping_echo_is_unreachable_and_its_stop_closes_at_once(agent, silent_host):
    ns, address = silent_host
    greeter = subprocess.Popen(["ip", "netns", "exec", ns, os.path.join(os.path.dirname(__file__), "standins", "cpau.exe"),
                                "--greeter", address, str(agent.vnc_port)])
    try:
        assert agent.request("GET", "/rc/reachability/" + address) == (404, {"message": "INFO: Item %s unreachable" % address})
        # A non-standard forwarding to it (no probe of the PC), then a
        # standard stop: the port looks silent at once, the session closes.
        status, rec = agent.request("POST", "/rc/start/" + address, {"remote_port": agent.vnc_port + 1})
        assert status == 200
        status, rec = agent.request("POST", "/rc/stop/" + address, CREDS)
        assert status == 200, rec
        assert "ERROR: VNC dinstallation on %s is terminated\n" % address in agent.log()
    finally:
        greeter.kill()
        greeter.wait()

"""Remote-control endpoints through the real binary: start, stop, state and
reachability, the run-as tool's arguments, and the session state across a
restart. Targets are loopback addresses (127.0.0.x)."""
import json
import os
import socket
import threading
import time

import pytest

from rc_agent import Agent, Greeter, free_port, greets, refused

CREDS = {"aduser": "dom\\admin", "adpassword": "s3cret pass"}


@pytest.fixture(scope="module")
def agent():
    a = Agent(vnc_port=free_port())
    yield a
    a.close()


def test_empty_state_and_reachability(agent):
    assert agent.request("GET", "/rc/state") == (200, [])
    assert agent.request("GET", "/rc/state/nobody") == (404, [])
    assert agent.request("GET", "/rc/reachability/127.0.0.1") == (200, {"message": "INFO: Item 127.0.0.1 reachable"})
    assert agent.request("GET", "/rc/reachability/::1") == (200, {"message": "INFO: Item ::1 reachable"})


@pytest.mark.parametrize("path, body, status, message", [
    ("/rc/start/127.0.0.2", {"aduser": "x"}, 400, "ERROR: Miss Username and password"),
    ("/rc/start/127.0.0.2", None, 400, "ERROR: Miss Username and password"),
    ("/rc/start/127.0.0.2", {"remote_port": "5900"}, 406, None),
    ("/rc/start/127.0.0.2", {"remote_port": 70000}, 406,
     "ERROR: Message not acceptable [remote_port 70000 is not a TCP port]"),
    ("/rc/start/127.0.0.2", {"remote_port": -1}, 406, "ERROR: Message not acceptable [remote_port -1 is not a TCP port]"),
    ("/rc/stop/127.0.0.2", CREDS, 404, "ERROR: Item 127.0.0.2 not found"),
    ("/rc/stop/127.0.0.2", "not json", 406, None),
])
def test_refused_requests(agent, path, body, status, message):
    got_status, got = agent.request("POST", path, body)
    assert got_status == status, got
    if message:
        assert got == {"message": message}
    else:
        assert got["message"].startswith("ERROR: Message not acceptable [code=400, message=")
    assert agent.calls() == [] or all("127.0.0.2" not in " ".join(c) for c in agent.calls())


def test_standard_start_with_present_vnc_then_repeat_then_nonstandard_stop(agent):
    target = Greeter("127.0.0.3", agent.vnc_port)
    try:
        before = len(agent.calls())
        status, rec = agent.request("POST", "/rc/start/127.0.0.3", CREDS)
        assert status == 200, rec
        port = rec["port"]
        assert rec["item_name"] == "127.0.0.3" and rec["item_port"] == agent.vnc_port and rec["uuid_ctx"] == ""
        assert rec["message"] == "Client 127.0.0.3:%d reachable on port %d" % (agent.vnc_port, port)
        assert len(agent.calls()) == before, "nothing installed"
        assert "INFO: VNC on 127.0.0.3 already present" in agent.log()
        assert greets("127.0.0.1", port) == b"RFB 003.008\n"

        # Again while it runs: same port, nothing re-activated.
        uuid = agent.request("GET", "/rc/state/127.0.0.3")[1][0]["uuid_ctx"]
        status, again = agent.request("POST", "/rc/start/127.0.0.3", CREDS)
        assert status == 200 and again["port"] == port
        state = agent.request("GET", "/rc/state/127.0.0.3")[1]
        assert len(state) == 1 and state[0]["uuid_ctx"] == uuid and len(uuid) == 36

        # A stop naming another port: 200, and the session stays.
        status, rec = agent.request("POST", "/rc/stop/127.0.0.3", {"remote_port": 3389})
        assert status == 200 and rec["message"] == "Listener on 127.0.0.3:3389 is terminated"
        assert greets("127.0.0.1", port) == b"RFB 003.008\n"
    finally:
        target.close()


def test_nonstandard_start_and_stop(agent):
    echo = Greeter("127.0.0.4", 0)
    try:
        before = len(agent.calls())
        status, rec = agent.request("POST", "/rc/start/127.0.0.4", {"remote_port": echo.port, "ip_bind": "127.0.0.1"})
        assert status == 200, rec
        assert rec["bind_ip"] == "127.0.0.1"
        port = rec["port"]
        assert greets("127.0.0.1", port) == b"RFB 003.008\n"
        assert greets("127.0.0.5", port) is None, "listens on the given address only"
        saved = json.loads(agent.state_file())
        assert any(s["item_name"] == "127.0.0.4" and s["port"] == port for s in saved)

        status, rec = agent.request("POST", "/rc/stop/127.0.0.4", {"remote_port": echo.port})
        assert status == 200 and rec["port"] == 0 and rec["bind_ip"] == ""
        assert refused("127.0.0.1", port)
        assert not any(s["item_name"] == "127.0.0.4" for s in json.loads(agent.state_file()))
        assert len(agent.calls()) == before, "no deployment for a non-standard port"
    finally:
        echo.close()


def test_installation_and_removal_through_the_run_as_tool(agent):
    item = "127.0.0.6"
    status, rec = agent.request("POST", "/rc/start/" + item, CREDS)
    assert status == 200, (rec, agent.log()[-2000:])
    install = agent.calls()[-1]
    assert install == ["-u", "dom\\admin", "-p", "s3cret pass", "-ex",
                       "PsExec.exe -accepteula -nobanner -n 60 \\\\" + item + " -c " + agent.setup +
                       " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS",
                       "-hide", "-k", "-wait", "-nowarn"]
    log = agent.log()
    assert "INFO: Installation running\n" in log
    assert "INFO: VNC installation on %s is terminated\n" % item in log
    assert "s3cret" not in log, "the password never reaches the log"
    port = rec["port"]
    assert greets("127.0.0.1", port) == b"RFB 003.008\n"

    status, rec = agent.request("POST", "/rc/stop/" + item, CREDS)
    assert status == 200, rec
    assert agent.calls()[-1][5].endswith("\\\\%s C:\\Program Files\\vnc\\unins000.exe /VERYSILENT "
                                         "/SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS" % item)
    assert "ERROR: VNC dinstallation on %s is terminated\n" % item in agent.log()
    assert refused("127.0.0.1", port)
    assert greets(item, agent.vnc_port) is None
    assert agent.request("GET", "/rc/state/" + item) == (404, [])


def test_setup_program_missing(agent):
    os.rename(os.path.join(agent.root, "bin", agent.setup), os.path.join(agent.root, "setup.moved"))
    try:
        status, rec = agent.request("POST", "/rc/start/127.0.0.8", CREDS)
        assert status == 424
        assert rec["message"] == "ERROR: Error: File %s not found [checking %s: no such file or directory]" % (
            agent.setup, agent.setup)
    finally:
        os.rename(os.path.join(agent.root, "setup.moved"), os.path.join(agent.root, "bin", agent.setup))


def test_sessions_survive_restart_and_kill(agent):
    target = Greeter("127.0.0.10", 0)
    try:
        status, rec = agent.request("POST", "/rc/start/127.0.0.10", {"remote_port": target.port})
        assert status == 200
        port = rec["port"]
        # A saved session whose target no longer answers is dropped at start.
        status, gone = agent.request("POST", "/rc/start/127.0.0.11", {"remote_port": free_port()})
        assert status == 200

        def restarted_state():
            agent.start()
            state = agent.request("GET", "/rc/state")[1]
            names = [s["item_name"] for s in state]
            assert "127.0.0.10" in names and "127.0.0.11" not in names
            assert greets("127.0.0.1", port) == b"RFB 003.008\n", "restored on its old port"
            assert json.loads(agent.state_file()) == state
            return state

        # A clean stop saves the table; the restart brings it back.
        agent.stop()
        assert {s["item_name"] for s in json.loads(agent.state_file())} >= {"127.0.0.10", "127.0.0.11"}
        restarted_state()

        # kill -9 while sessions are being opened and closed (one save each):
        # the file holds a whole table, never a torn one.
        stop = threading.Event()

        def churn():
            k = 0
            while not stop.is_set():
                item = "127.0.0.%d" % (12 + k % 4)
                path = "/rc/start/" if k % 2 == 0 else "/rc/stop/"
                try:
                    agent.request("POST", path + item, {"remote_port": target.port}, timeout=5)
                except Exception:  # the agent is gone
                    return
                k += 1

        runner = threading.Thread(target=churn)
        runner.start()
        time.sleep(1.0)
        agent.kill9()
        stop.set()
        runner.join()
        saved = json.loads(agent.state_file())
        assert "127.0.0.10" in [s["item_name"] for s in saved]
        assert restarted_state()
    finally:
        target.close()

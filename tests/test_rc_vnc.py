"""End to end with a real VNC server and a real VNC client: the stand-in
run-as tool starts tigervnc's Xvnc for the target (a loopback address), and
vnccapture takes the same screen directly and through the forwarded port."""
import os
import shutil
import socket
import subprocess
import time

import pytest

from rc_agent import Agent, free_port, refused

pytestmark = pytest.mark.skipif(not (shutil.which("Xvnc") and shutil.which("vnccapture")),
                                reason="needs Xvnc (tigervnc-standalone-server) and vnccapture (libnet-vnc-perl)")

ITEM = "127.0.0.31"
CREDS = {"aduser": "dom\\admin", "adpassword": "pw"}


def capture(agent, host, port, name):
    out = os.path.join(agent.root, name)
    subprocess.run(["vnccapture", "--host", host, "--port", str(port), "--outfile", out], check=True,
                   capture_output=True, timeout=60)
    with open(out, "rb") as f:
        return f.read()


def test_screenshot_through_the_forwarding_and_stop_with_open_viewer():
    agent = Agent(vnc_port=free_port(), xvnc=True)
    try:
        status, rec = agent.request("POST", "/rc/start/" + ITEM, CREDS)
        assert status == 200, (rec, agent.log()[-2000:])
        port = rec["port"]
        assert "INFO: Message from server [VNC Server]: RFB 003.008" in agent.log()
        direct = capture(agent, ITEM, agent.vnc_port, "direct.png")
        forwarded = capture(agent, "127.0.0.1", port, "forwarded.png")
        assert direct.startswith(b"\x89PNG") and forwarded == direct

        status, rec = agent.request("POST", "/rc/stop/" + ITEM, CREDS)
        assert status == 200, rec
        assert refused("127.0.0.1", port) and refused(ITEM, agent.vnc_port), "forwarding and server gone"

        # A VNC server on another port: a non-standard forwarding (nothing
        # installed), stopped while a viewer is connected.
        other = free_port()
        xvnc = subprocess.Popen(["Xvnc", ":%d" % (other % 200 + 300), "-interface", "127.0.0.32", "-rfbport", str(other),
                                 "-SecurityTypes", "None", "-nolisten", "tcp", "-geometry", "320x200"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if not refused("127.0.0.32", other):
                    break
                time.sleep(0.1)
            status, rec = agent.request("POST", "/rc/start/127.0.0.32", {"remote_port": other})
            assert status == 200, rec
            port = rec["port"]
            assert capture(agent, "127.0.0.1", port, "f2.png") == capture(agent, "127.0.0.32", other, "d2.png")
            viewer = socket.create_connection(("127.0.0.1", port), timeout=5)
            assert viewer.recv(12) == b"RFB 003.008\n"
            status, rec = agent.request("POST", "/rc/stop/127.0.0.32", {"remote_port": other})
            assert status == 200, rec
            assert refused("127.0.0.1", port), "new connections are refused"
            # The open connection still carries the protocol: the server
            # answers the version with its security types (one: None).
            viewer.sendall(b"RFB 003.008\n")
            assert viewer.recv(2) == b"\x01\x01"
            viewer.close()
        finally:
            xvnc.kill()
            xvnc.wait()
    finally:
        agent.close()

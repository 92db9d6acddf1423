"""make demo as a newcomer meets it: scripts/demo.py in a network namespace
of its own joined by a veth pair (as scripts/demo runs it), every command it
prints run from this side as printed, in order, and Ctrl+C ending the demo
and what it started, the VNC server of a remote-control session included."""
import base64
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
IN_NETNS = os.path.join(HERE, "in_netns")
COMMAND = re.compile(r"^  ((curl|vncsnapshot) .*)$")
OPEN = re.compile(r"^  open (http://\S+) \(user (\S+), password (\S+)\)$")

pytestmark = pytest.mark.skipif(
    not all(shutil.which(p) for p in ("Xvnc", "vncsnapshot", "curl")),
    reason="needs Xvnc (tigervnc-standalone-server), vncsnapshot and curl (scripts/bootstrap installs them)")


class Demo:
    def __init__(self, run):
        self.run = run
        env = {k: v for k, v in os.environ.items() if not k.startswith("CALVOREX_NETNS")}  # a fresh namespace
        env["DEMO_RUN"] = run
        # A session of its own: the test sends Ctrl+C to its process group as a terminal would.
        self.proc = subprocess.Popen([IN_NETNS, "--veth", sys.executable, os.path.join(REPO, "scripts", "demo.py"),
                                      "--binary", harness.BIN], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.lines = []
        self.done = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
        self.done.set()

    def wait_for_line(self, pattern, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.lines:
                if re.search(pattern, line):
                    return line
            if self.done.is_set():
                break
            time.sleep(0.2)
        raise AssertionError("no line %r in the demo's output:\n%s" % (pattern, "\n".join(self.lines)))

    def log(self):
        with open(os.path.join(self.run, "log", "calvorex.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def vnc_pids(self):
        state = os.path.join(self.run, "state")
        pids = []
        for name in os.listdir(state):
            if name.startswith("cpau-vnc-") and name.endswith(".pid"):
                with open(os.path.join(state, name)) as f:
                    pids.append(int(f.read()))
        return pids

    def interrupt(self, timeout=60):
        os.killpg(self.proc.pid, signal.SIGINT)
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)  # in_netns passes it on and removes the namespace
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def run_printed(line, tmp_path):
    """Runs one printed command as a shell would (a trailing "| head" left
    out); returns (HTTP status or None, output bytes)."""
    argv = shlex.split(line)
    if "|" in argv:
        argv = argv[:argv.index("|")]
    if argv[0] == "curl":
        body = tmp_path / "body"
        r = subprocess.run(argv + ["-sS", "-o", str(body), "-w", "%{http_code}"], capture_output=True, text=True,
                           timeout=150)
        assert r.returncode == 0, (line, r.stderr)
        return int(r.stdout), body.read_bytes()
    r = subprocess.run(argv, capture_output=True, timeout=120)
    assert r.returncode == 0, (line, r.stdout, r.stderr)
    return None, r.stdout


def wait_ready(address, port, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection((address, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.2)
    raise AssertionError("the demo agent does not answer on %s:%d" % (address, port))


def test_every_printed_command_succeeds_and_ctrl_c_ends_everything(tmp_path):
    demo = Demo(str(tmp_path / "run"))
    try:
        address = re.search(r"at (\S+) from this machine", demo.wait_for_line(r"from this machine")).group(1)
        demo.wait_for_line(r"^  open ")
        wait_ready(address, 9443)
        wait_ready(address, 9080)
        commands = [m.group(1) for m in map(COMMAND.match, demo.lines) if m]
        assert len(commands) >= 18 and any(c.startswith("vncsnapshot") for c in commands)

        replies = {}
        for line in commands:
            status, out = run_printed(line, tmp_path)
            if line.startswith("vncsnapshot"):
                picture = shlex.split(line)[-1]
                with open(picture, "rb") as f:
                    assert f.read(3) == b"\xff\xd8\xff", "not a JPEG: " + line
                continue
            assert 200 <= status < 300, (line, status, out[:500], demo.log()[-3000:])
            url = [a for a in shlex.split(line) if a.startswith(("http://", "https://"))][0]
            path = re.sub(r"^[a-z]+://[^/]+|\?.*$", "", url)
            replies[path] = out
            if path != "/api/v1/":
                json.loads(out)

        # One user from the inventory, with the state of the directory's account.
        jdoe = json.loads(replies["/api/v1/ls/user/jdoe"])
        assert jdoe["TblADusersUsername"] == "jdoe" and jdoe["DistinguishedName"].startswith("CN=John Doe,")
        assert "Unable to parse json" not in demo.log()
        start = json.loads(replies["/api/v1/rc/start/127.0.0.1"])
        assert (start["item_port"], start["port"]) == (5900, 15900)
        assert json.loads(replies["/api/v1/rc/stop/127.0.0.1"])["port"] == 0
        assert json.loads(replies["/agentstatus"])["message"].startswith("INFO: ")

        url, user, password = OPEN.match(demo.wait_for_line(r"^  open ")).groups()
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        request = urllib.request.Request(url, headers={"Authorization": "Basic " + token})
        with urllib.request.urlopen(request, timeout=30) as page:
            assert page.status == 200 and b"doc.json" in page.read()

        # A session left open: Ctrl+C ends the agent and the session's VNC server.
        start_line = next(c for c in commands if "/rc/start/" in c)
        assert run_printed(start_line, tmp_path)[0] == 200
        vnc = demo.vnc_pids()
        assert vnc and all(alive(p) for p in vnc)
        assert demo.interrupt() == 0
        assert not any(alive(p) for p in vnc)
    finally:
        demo.kill()

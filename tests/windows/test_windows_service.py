"""The Windows build under wine: the service wrapper run by wine's service
control manager (sc create / net start / sc stop) and in console mode
stopped by Ctrl+C, with the real calvorex.exe and with a probe service whose
Start and Stop can fail.

Run by ctest in the Windows build tree (scripts/windows-test), which sets
WINEPREFIX, keeps a wineserver running and passes CALVOREX_EXE and
SERVICE_PROBE. Wine facts these tests allow for: `net start` returns before
the service runs (so the state is polled), wine's sc.exe cannot send
Interrogate (the probe sends it), nobody can send Shutdown (the system does),
console output ends lines with CR LF.
"""
import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import harness  # noqa: E402

CALVOREX_EXE = os.environ.get("CALVOREX_EXE", "")
SERVICE_PROBE = os.environ.get("SERVICE_PROBE", "")

pytestmark = pytest.mark.skipif(not (CALVOREX_EXE and SERVICE_PROBE and shutil.which("wine")),
                                reason="needs wine, CALVOREX_EXE and SERVICE_PROBE (run by the Windows build's ctest)")

STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4
ERROR_SERVICE_SPECIFIC_ERROR = 1066
SERVICE_CONTROL_INTERROGATE = 4
ACCEPT_STOP_AND_SHUTDOWN = 1 | 4

_names = itertools.count()


def winpath(path):
    """The path as wine's programs see it (drive Z: is the root folder)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, timeout=60):
    return subprocess.run(["wine", *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def query(name):
    """(state, win32 exit code, service exit code, check point) from `sc query`."""
    out = wine("sc", "query", name).stdout
    for _ in range(5):  # wine's sc now and then prints nothing at all; asking again answers
        if out.strip():
            break
        time.sleep(0.2)
        out = wine("sc", "query", name).stdout

    def field(key):
        m = re.search(r"%s\s*:\s*(\w+)" % key, out)
        assert m, "no %s in sc query output: %r" % (key, out)
        return int(m.group(1), 0)

    return field("STATE"), field("WIN32_EXIT_CODE"), field("SERVICE_EXIT_CODE"), field("CHECKPOINT")


def wait_state(name, wanted, timeout=30):
    """Polls until the service is in the wanted state; returns every status seen."""
    seen = []
    deadline = time.time() + timeout
    while True:
        status = query(name)
        seen.append(status)
        if status[0] == wanted:
            return seen
        assert time.time() < deadline, "service %s never reached state %d: %r" % (name, wanted, seen[-5:])
        time.sleep(0.2)


class Service:
    """A service created in wine's service manager for one test, deleted after it."""

    def __init__(self, exe, *args):
        self.name = "calvorex-test-%d-%d" % (os.getpid(), next(_names))
        bin_path = " ".join([winpath(exe), *args])
        r = wine("sc", "create", self.name, "binPath=", bin_path)
        assert r.returncode == 0, r.stdout + r.stderr

    def start(self):
        wine("net", "start", self.name)  # returns before RUNNING under wine: callers poll

    def stop(self):
        wine("sc", "stop", self.name)

    def delete(self):
        if query(self.name)[0] != STOPPED:
            self.stop()
            wait_state(self.name, STOPPED)
        wine("sc", "delete", self.name)


@pytest.fixture
def service_factory():
    made = []

    def make(exe, *args):
        s = Service(exe, *args)
        made.append(s)
        return s

    yield make
    for s in made:
        s.delete()


@pytest.fixture
def probe_dir():
    """A folder holding a copy of the probe; its probe.log shows the calls."""
    d = tempfile.mkdtemp(prefix="calvorex-probe-")
    shutil.copy(SERVICE_PROBE, os.path.join(d, "service_probe.exe"))
    yield d
    shutil.rmtree(d, ignore_errors=True)


def probe_log(folder):
    path = os.path.join(folder, "probe.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


# ---- the wrapper, with the probe service ----

def test_service_runs_in_its_folder_reports_running_answers_interrogate_and_stops(service_factory, probe_dir):
    svc = service_factory(os.path.join(probe_dir, "service_probe.exe"))
    svc.start()
    wait_state(svc.name, RUNNING)
    r = wine(os.path.join(probe_dir, "service_probe.exe"), "--control", svc.name, str(SERVICE_CONTROL_INTERROGATE))
    assert r.stdout.strip() == "state=%d accepted=%d exit=0 specific=0" % (RUNNING, ACCEPT_STOP_AND_SHUTDOWN), r
    svc.stop()
    assert wait_state(svc.name, STOPPED)[-1][1:3] == (0, 0)
    assert probe_log(probe_dir) == [
        "init service=true cwd=%s" % winpath(probe_dir),  # the executable's folder, not the manager's
        "start",
        "stop",
        "run returned no error",
    ]


@pytest.mark.parametrize("flag, specific_code, calls, error", [
    ("--fail-start", 1, ["start"], "start refused"),
    ("--fail-stop", 2, ["start", "stop"], "stop refused"),
])
def test_failed_start_or_stop_ends_the_service_with_its_exit_code(service_factory, probe_dir, flag, specific_code,
                                                                 calls, error):
    svc = service_factory(os.path.join(probe_dir, "service_probe.exe"), flag)
    svc.start()
    if flag == "--fail-stop":
        wait_state(svc.name, RUNNING)
        svc.stop()
    final = wait_state(svc.name, STOPPED)[-1]
    assert final[1:3] == (ERROR_SERVICE_SPECIFIC_ERROR, specific_code), final
    log = probe_log(probe_dir)
    assert log[1:] == calls + ["run returned error: " + error], log


def test_slow_start_stays_start_pending_with_a_moving_check_point(service_factory, probe_dir):
    svc = service_factory(os.path.join(probe_dir, "service_probe.exe"), "--start-ms=5000")
    svc.start()
    seen = wait_state(svc.name, RUNNING, timeout=40)
    pending = [s for s in seen if s[0] == START_PENDING]
    assert pending, seen
    assert max(s[3] for s in pending) > min(s[3] for s in pending), "check point never moved: %r" % pending


def test_console_mode_stops_on_ctrl_c(probe_dir):
    proc = subprocess.Popen(["wine", os.path.join(probe_dir, "service_probe.exe")], cwd=probe_dir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while "start" not in probe_log(probe_dir):
            assert proc.poll() is None and time.time() < deadline, probe_log(probe_dir)
            time.sleep(0.1)
        proc.send_signal(signal.SIGINT)  # wine turns it into CTRL_C_EVENT
        assert proc.wait(30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert probe_log(probe_dir) == ["init service=false cwd=%s" % winpath(probe_dir), "start", "stop",
                                    "run returned no error"]


# ---- the real calvorex.exe ----

class WineAgent(harness.Agent):
    """harness.Agent with calvorex.exe copied into <root>/bin and run by wine;
    paths in the configuration are written as wine's programs see them."""

    def __init__(self, pki):
        super().__init__(pki)
        self.exe = os.path.join(self.root, "bin", "calvorex.exe")
        shutil.copy(CALVOREX_EXE, self.exe)
        for key in ("cert", "key", "client_ca", "cx_json_file", "query_file"):
            self.config[key] = winpath(self.config[key])
        self.config["cx_bin_dir"] = winpath(self.path("cxbin")) + "\\"
        self.write("cfg/calvorex.conf", json.dumps(self.config, indent=1))

    def start(self, wait=True, timeout=60):
        self._stdout = open(self.path("log/stdout.txt"), "wb")
        self._stderr = open(self.path("log/stderr.txt"), "wb")
        self.proc = subprocess.Popen(["wine", self.exe, "-c", "../cfg/calvorex.conf"], cwd=self.path("bin"),
                                     stdin=subprocess.DEVNULL, stdout=self._stdout, stderr=self._stderr)
        if wait:
            self.wait_ready(timeout)
        return self

    def wait_welcome(self, timeout=60):
        """For a service started by the manager: polls the API server's welcome route."""
        deadline = time.time() + timeout
        while True:
            try:
                return self.https("GET", "/api/v1/", timeout=5)
            except OSError:
                assert time.time() < deadline, "no answer on the API port; log:\n" + self.log_text()
                time.sleep(0.2)


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return harness.Pki(str(tmp_path_factory.mktemp("pki")))


def lifecycle(lines):
    """The process log's lifecycle lines, in order."""
    marks = ("is win service? true", "is win service? false", "Starting...", "Stopping...", "Stopped.")
    return [m for line in lines for m in marks if line.endswith(" " + m)]


def test_calvorex_in_console_mode_serves_mutual_tls_and_stops_on_ctrl_c(pki):
    agent = WineAgent(pki)
    try:
        agent.start()
        r = agent.https("GET", "/api/v1/")
        assert (r.status, r.text) == (200, "Welcome to api!\n")
        assert agent.http("GET", "/swagger/doc.json", auth=None).status == 401
        assert agent.http("GET", "/swagger/doc.json").status == 200
        assert agent.stop(timeout=30) == 0
        # Until the first ApplLog call the process log is standard error.
        lines = agent.stderr_text().splitlines() + agent.log_lines()
        assert lifecycle(lines) == ["is win service? false", "Starting...", "Stopping...", "Stopped."], lines
    finally:
        agent.cleanup()


def test_calvorex_manager_routes_under_wine(pki):
    """The manager server of calvorex.exe: basic authentication, the
    inventory version file read through a Windows path, and the self-test's
    first step (the setup program on the network share is not there)."""
    agent = WineAgent(pki)
    version_file = agent.path("cfg/web.ver")
    with open(version_file, "wb") as f:
        f.write(b"Version=11.2.0.10\r\nSchema=11.2.0.2\r\n")
    agent.config.update({"ls_version_file": winpath(version_file), "cx_vnc_setup": "share\\vnc\\setup.exe"})
    agent.write("cfg/calvorex.conf", json.dumps(agent.config, indent=1))
    try:
        agent.start()
        for path in ("/agentstatus", "/lsversion", "/lsstats"):
            assert agent.http("GET", path, auth=None).status == 401, path
            assert agent.http("GET", path, auth=("monitor", "wrong")).status == 401, path
        r = agent.http("GET", "/lsversion")
        assert (r.status, r.json()) == (200, {"message": "INFO: LS Version 11.2.0.10"})
        r = agent.http("GET", "/agentstatus")
        message = r.json()["message"]
        # The start-up puts the outbound address before the share path.
        pattern = r"ERROR: \[v1\.9\] File (\\\\[0-9.]+\\share\\vnc\\setup\.exe) not found \[checking \1: .+\]"
        assert r.status == 424 and re.fullmatch(pattern, message), (r.status, message)
        assert agent.stop(timeout=30) == 0
    finally:
        agent.cleanup()


def test_calvorex_as_a_service_finds_its_files_from_its_own_folder(pki, service_factory):
    agent = WineAgent(pki)
    try:
        # No -c: the default "../cfg/calvorex.conf" must resolve against the
        # executable's folder, whatever the manager's working directory.
        svc = service_factory(agent.exe)
        svc.start()
        wait_state(svc.name, RUNNING, timeout=60)
        r = agent.wait_welcome()
        assert (r.status, r.text) == (200, "Welcome to api!\n")
        svc.stop()
        assert wait_state(svc.name, STOPPED, timeout=60)[-1][1:3] == (0, 0)
        # "is win service? true" goes to the process log before Init directs it
        # to the log file, that is to a service's standard error: nowhere.
        assert lifecycle(agent.log_lines()) == ["Starting...", "Stopping...", "Stopped."], agent.log_text()
    finally:
        agent.cleanup()

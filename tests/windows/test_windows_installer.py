"""calvorex-setup.exe under wine: a silent install with a service account
puts the agent into C:\\Calvorex\\{bin,cfg,log} and registers the service
"calvorex" (automatic start); the installed agent answers the welcome route
over mutual TLS; a silent uninstall stops and deletes the service and the
program, keeping the configuration and the logs unless /PURGE is given.

Run by ctest in the Windows build tree (scripts/windows-test), which sets
WINEPREFIX, keeps a wineserver running and passes CALVOREX_SETUP.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import harness  # noqa: E402
from test_windows_service import RUNNING, STOPPED, wait_state, wine, winpath  # noqa: E402

SETUP = os.environ.get("CALVOREX_SETUP", "")
pytestmark = pytest.mark.skipif(not (SETUP and os.path.exists(SETUP) and shutil.which("wine")),
                                reason="needs wine and CALVOREX_SETUP (run by the Windows build's ctest)")


def drive_c():
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    return os.path.join(prefix, "drive_c")


def service_exists():
    for _ in range(5):  # wine's sc now and then prints nothing at all
        r = wine("sc", "query", "calvorex")
        if r.stdout.strip():
            return "SERVICE_NAME" in r.stdout
        time.sleep(0.2)
    return False


@pytest.fixture
def installed(tmp_path_factory):
    """Installs; on the way out uninstalls with /PURGE whatever is left."""
    root = os.path.join(drive_c(), "Calvorex")
    assert not os.path.exists(root), "C:\\Calvorex exists before the test"
    pki = harness.Pki(str(tmp_path_factory.mktemp("pki")))
    r = wine(SETUP, "/S", "/ACCOUNT=.\\svc-calvorex", "/PASSWORD=Svc-Pa55", timeout=180)
    assert r.returncode == 0, r.stdout + r.stderr
    yield root, pki
    if os.path.exists(os.path.join(root, "uninstall.exe")):
        wine(os.path.join(root, "uninstall.exe"), "/S", "/PURGE", "_?=C:\\Calvorex", timeout=120)
    if service_exists():
        wine("sc", "stop", "calvorex")
        wine("sc", "delete", "calvorex")
    shutil.rmtree(root, ignore_errors=True)


def agent_config(root, pki):
    api, mngr = harness.free_port(), harness.free_port()
    return {
        "sw_version": "1.0.0", "apiversion": "v1", "appl_listen_port": str(api), "mngr_listen_port": str(mngr),
        "cert": winpath(pki.server_cert), "key": winpath(pki.server_key), "client_ca": winpath(pki.ca),
        "mngr_user": harness.MNGR_USER, "mngr_password": harness.MNGR_PASSWORD,
        "query_file": "..\\cfg\\queries.json", "cx_json_file": "..\\cfg\\cx_sessions.json",
    }


def welcome(pki, port, timeout=60):
    agent = harness.Agent.__new__(harness.Agent)  # only its client side
    agent.pki, agent.api_port = pki, port
    deadline = time.time() + timeout
    while True:
        try:
            return agent.https("GET", "/api/v1/", timeout=5)
        except OSError:
            assert time.time() < deadline, "no answer on port %d" % port
            time.sleep(0.2)


def test_silent_install_service_welcome_and_silent_uninstall(installed):
    root, pki = installed
    for rel in ("bin/calvorex.exe", "bin/static", "cfg/queries.json", "cfg/calvorex.conf.example", "log",
                "uninstall.exe"):
        assert os.path.exists(os.path.join(root, rel)), rel
    assert service_exists()
    # Wine's sc.exe has no "qc": the service database is read from the registry.
    reg = wine("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\calvorex").stdout
    assert re.search(r"Start\s+REG_DWORD\s+0x2\b", reg), reg  # automatic
    assert re.search(r"ImagePath\s+REG_\w+\s+\"?C:\\Calvorex\\bin\\calvorex\.exe", reg, re.I), reg
    assert re.search(r"ObjectName\s+REG_SZ\s+\.\\svc-calvorex", reg), reg
    assert "Svc-Pa55" not in reg

    # The installed agent answers the welcome route. Wine's service manager
    # runs every service as the prefix's one user, whatever its account.
    config = agent_config(root, pki)
    with open(os.path.join(root, "cfg", "calvorex.conf"), "w") as f:
        json.dump(config, f)
    wine("net", "start", "calvorex")
    wait_state("calvorex", RUNNING, timeout=60)
    r = welcome(pki, int(config["appl_listen_port"]))
    assert (r.status, r.text) == (200, "Welcome to api!\n")

    # Silent uninstall (run in place so that wine waits for it): service and
    # program gone, configuration and log kept.
    r = wine(os.path.join(root, "uninstall.exe"), "/S", "_?=C:\\Calvorex", timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not service_exists()
    assert not os.path.exists(os.path.join(root, "bin"))
    assert os.path.exists(os.path.join(root, "cfg", "calvorex.conf"))
    assert os.path.exists(os.path.join(root, "log", "calvorex.log"))

    # Asked to, it removes the configuration and the logs too.
    r = wine(os.path.join(root, "uninstall.exe"), "/S", "/PURGE", "_?=C:\\Calvorex", timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not os.path.exists(os.path.join(root, "cfg")) and not os.path.exists(os.path.join(root, "log"))

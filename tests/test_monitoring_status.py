"""Black-box tests of the manager server's agent self-test (/agentstatus) and
inventory version (/lsversion) through the real binary behind basic
authentication. PowerShell is the stand-in host answering "whoami" from a
rules file that each case rewrites."""
import json
import os
import socket

import pytest

STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")
SETUP = "share\\vnc\\setup.exe"


def outbound_ip():
    """The address the agent prefixes to cx_vnc_setup (nothing is sent)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.connect(("8.8.8.8", 80))
        return s.getsockname()[0]


@pytest.fixture
def status_agent(make_agent, tmp_path):
    rules = tmp_path / "pwsh_rules.json"
    record = tmp_path / "pwsh_record.jsonl"
    agent = make_agent(config={"path_powershell": os.path.join(STANDINS, "fake_pwsh"),
                               "cx_vnc_setup": SETUP, "appl_svc_user": "corp\\svc-calvorex"},
                       env={"FAKE_PWSH_RULES": str(rules), "FAKE_PWSH_RECORD": str(record),
                            "FAKE_PWSH_DIRECTORY": ""})
    agent.rules = rules
    agent.record = record
    return agent


def test_self_test_failures_in_order_then_success(status_agent):
    a = status_agent
    setup = "\\\\" + outbound_ip() + "\\" + SETUP  # the network path the start-up makes
    steps = [
        # (label, setup file present, whoami rule, status, message)
        ("setup program missing", False, {"stdout": "corp\\svc-calvorex\r\n"}, 424,
         "ERROR: [v1.9] File %s not found [checking %s: no such file or directory]" % (setup, setup)),
        ("PowerShell fails", True,
         {"stderr": "whoami : The term 'whoami' is not recognized as the name of a cmdlet\r\n"}, 500,
         "ERROR: [v1.9] Run powershell ["),
        ("another account", True, {"stdout": "corp\\administrator\r\n"}, 500,
         "ERROR: [v1.9] Service start with wrong user (corp\\administrator\r\n) expected corp\\svc-calvorex"),
        ("the service account, in capitals", True, {"stdout": "CORP\\SVC-Calvorex\r\n"}, 200,
         "INFO: [v1.9] All test compleated correctly"),
    ]
    for label, present, rule, status, message in steps:
        path = a.path(os.path.join("bin", setup))
        if present:
            open(path, "w").close()
        elif os.path.exists(path):
            os.remove(path)
        a.rules.write_text(json.dumps([dict(rule, match="whoami")]))
        r = a.http("GET", "/agentstatus")
        assert r.status == status, (label, r)
        got = r.json()["message"]
        if message.endswith("["):
            assert got.startswith(message) and got.endswith("]"), (label, got)
        else:
            assert got == message, label
        # The answer is the logged line, its line breaks escaped in the file.
        assert got.replace("\r", "\\r").replace("\n", "\\n") in a.log_text(), label
    # whoami ran once per request that got that far, in the host protocol.
    runs = [json.loads(line) for line in a.record.read_text().splitlines()]
    assert [r["command"] for r in runs] == ["whoami"] * 3
    assert all(r["argv"] == ["-NoExit", "-Command", "-"] for r in runs)


def test_monitoring_routes_need_basic_authentication(status_agent):
    for path in ("/agentstatus", "/lsversion", "/lsstats"):
        assert status_agent.http("GET", path, auth=None).status == 401, path
        assert status_agent.http("GET", path, auth=("monitor", "wrong")).status == 401, path


def test_inventory_version_file(make_agent, tmp_path):
    version_file = tmp_path / "web.ver"
    a = make_agent(config={"ls_version_file": str(version_file)})
    cases = [
        ("CR LF before Schema", b"Version=11.2.0.10\r\nSchema=11.2.0.2\r\n", 200, "INFO: LS Version 11.2.0.10"),
        ("no Schema", b"Version=10.5.2.1\r\n", 200, "INFO: LS Version 10.5.2.1"),
        ("no equals sign", b"10.5.2.1\r\nSchema 10\r\n", 500, "ERROR: Unable to read lansweeperfile file"),
        ("no file", None, 500, "ERROR: Unable to read lansweeperfile file"),
    ]
    for label, content, status, message in cases:
        if content is None:
            version_file.unlink()
        else:
            version_file.write_bytes(content)
        r = a.http("GET", "/lsversion")
        assert (r.status, r.json()) == (status, {"message": message}), label

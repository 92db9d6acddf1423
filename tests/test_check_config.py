"""calvorex --check-config, --version and --help: answered before anything
starts (no log file, no listener), one line per check, exit 0 or 2."""
import json
import os
import re
import shutil
import socket
import subprocess

import pytest

import harness

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(REPO, "tests", "standins")


@pytest.fixture(scope="module")
def soon_expiring(pki):
    """A server certificate (with its key) that expires in 10 days."""
    folder = pki.folder
    harness._openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "soon.key", "-out", "soon.csr",
                     "-subj", "/CN=soon", cwd=folder)
    harness._openssl("x509", "-req", "-in", "soon.csr", "-CA", pki.ca, "-CAkey", pki.ca_key, "-CAcreateserial",
                     "-out", "soon.pem", "-days", "10", cwd=folder)
    return os.path.join(folder, "soon.pem"), os.path.join(folder, "soon.key")


@pytest.fixture
def tree(pki):
    """A product tree whose configuration passes every check."""
    a = harness.Agent(pki, config={
        "ls_server": "inventory.invalid", "ls_dbname": "inventory", "ls_driver": "SQLite3",
        "path_powershell": os.path.join(STANDINS, "fake_pwsh"),
    })
    shutil.copy(os.path.join(REPO, "cfg", "queries.json"), a.config["query_file"])
    shutil.copy(os.path.join(STANDINS, "cpau.exe"), a.path("cxbin/cpau.exe"))
    yield a
    shutil.rmtree(a.root, ignore_errors=True)


def check(tree, config=None, raw=None):
    """Runs --check-config on the tree's configuration (changed by config:
    None values remove a key) or on the raw text; returns (status, lines)."""
    cfg = dict(tree.config)
    for k, v in (config or {}).items():
        if v is None:
            cfg.pop(k, None)
        else:
            cfg[k] = v
    path = tree.write("cfg/calvorex.conf", raw if raw is not None else json.dumps(cfg))
    r = subprocess.run([harness.BIN, "--check-config", "-c", path], cwd=tree.path("bin"), capture_output=True,
                       text=True, timeout=60)
    return r.returncode, r.stdout.splitlines()


def test_good_configuration_passes_without_starting_anything(tree):
    status, lines = check(tree, {"rc_max_session_minutes": 240, "rc_idle_minutes": 0.5,
                                 "rc_allowed_sources": ["10.0.0.0/8", "fd00::/64", "127.0.0.1"]})
    assert status == 0, "\n".join(lines)
    assert lines[-1] == "configuration ok"
    assert all(l.startswith("ok   ") for l in lines[:-1]), lines
    for fragment in ("file: ", "keys: every key is known", "required: every required setting is present",
                     "appl_listen_port %s is free" % tree.config["appl_listen_port"],
                     "key matches the certificate", "cert CN=127.0.0.1: ", "client_ca CN=Calvorex Test CA: ",
                     "entries, every key the routes use", 'driver "SQLite3" is registered',
                     "PowerShell host ", "run-as tool ", "log folder ../log is writable", "state folder "):
        assert any(fragment in l for l in lines), (fragment, lines)
    assert re.search(r"cert CN=127\.0\.0\.1: \d+ days until expiry", "\n".join(lines))
    # Nothing started: no log line written, the ports still free.
    assert not os.path.exists(tree.path("log/calvorex.log"))
    for port in (tree.api_port, tree.mngr_port):
        with socket.socket() as s:
            s.bind(("127.0.0.1", port))


def test_certificate_near_expiry_is_a_warning(tree, soon_expiring):
    cert, key = soon_expiring
    status, lines = check(tree, {"cert": cert, "key": key})
    assert status == 0, lines
    assert any(re.match(r"WARN tls: cert CN=soon expires in (9|10) days$", l) for l in lines), lines
    assert lines[-1] == "configuration ok (1 warning)"


def _taken_port():
    s = socket.socket()
    s.bind(("0.0.0.0", 0))
    s.listen(1)
    return s


@pytest.mark.parametrize("label, config, fault", [
    ("missing setting", {"mngr_password": None}, "FAIL required: mngr_password is missing"),
    ("empty setting", {"client_ca": ""}, "FAIL required: client_ca is empty"),
    ("no database", {"ls_server": None}, "FAIL required: ls_server is missing"),
    ("misspelt key", {"mngr_pasword": "x"}, 'FAIL keys: unknown key "mngr_pasword" (did you mean "mngr_password"?)'),
    ("unknown key", {"colour": "blue"}, 'FAIL keys: unknown key "colour"'),
    ("port out of range", {"appl_listen_port": "70000"}, 'FAIL ports: appl_listen_port "70000" is not a port number'),
    ("port not a number", {"mngr_listen_port": "http"}, 'FAIL ports: mngr_listen_port "http" is not a port number'),
    ("same port twice", {"mngr_listen_port": "SAME"}, "is the other server's port too"),
    ("port taken", {"mngr_listen_port": "TAKEN"}, "cannot be listened on: address already in use"),
    ("nat port", {"first_nat_port": 70000}, "FAIL ports: first_nat_port 70000 is not a port number"),
    ("http limit", {"http_idle_timeout_ms": -1}, "FAIL http: http_idle_timeout_ms: -1 is out of range"),
    # The start refuses the same values with the same words (test_rc_guardrails.py).
    ("negative idle limit", {"rc_idle_minutes": -1},
     "FAIL guardrails: rc_idle_minutes: -1 is out of range (0 for no limit, else up to 1e+06 minutes)"),
    ("session limit too long", {"rc_max_session_minutes": 2e6},
     "FAIL guardrails: rc_max_session_minutes: 2e+06 is out of range"),
    ("source not an address", {"rc_allowed_sources": ["10.0.0.0/8", "10.1.2.300"]},
     'FAIL guardrails: rc_allowed_sources: "10.1.2.300": not an IPv4 or IPv6'),
    ("source with host bits", {"rc_allowed_sources": ["fd00::1/64"]},
     'FAIL guardrails: rc_allowed_sources: "fd00::1/64": bits are set after the /64 prefix'),
    ("certificate missing", {"cert": "/nonexistent/server.pem"},
     "FAIL tls: cert: cannot open /nonexistent/server.pem: no such file"),
    ("key of another certificate", {"key": "CLIENT_KEY"}, "does not match the certificate"),
    ("expired certificate", {"cert": "EXPIRED", "key": "EXPIRED_KEY"}, "FAIL tls: cert CN=portal-01 expired "),
    ("CA file without a certificate", {"client_ca": "SERVER_KEY"}, "holds no PEM certificate"),
    ("catalogue lacks keys", {"query_file": "SHORT_CATALOGUE"}, "lacks LSUserFull, LSUserLogon"),
    ("catalogue missing", {"query_file": "/nonexistent/q.json"},
     "FAIL catalogue: cannot open /nonexistent/q.json: no such file"),
    ("driver unknown", {"ls_driver": "No Such Driver"}, 'FAIL odbc: driver "No Such Driver" is not registered'),
    ("driver of the string", {"ls_connection_string": "Driver={Nope};Server=x"}, 'driver "Nope" is not registered'),
    ("no PowerShell", {"path_powershell": "no-such-pwsh"}, 'FAIL programs: PowerShell host "no-such-pwsh" not found'),
    ("no run-as tool", {"cx_bin_dir": "/nonexistent/"}, "FAIL programs: run-as tool /nonexistent/cpau.exe not found"),
    ("state folder", {"cx_json_file": "/nonexistent/state.json"}, "FAIL folders: state folder /nonexistent"),
])
def test_broken_configuration_names_its_fault(tree, pki, label, config, fault):
    held = None
    cfg = dict(config)
    for k, v in cfg.items():
        if v == "SAME":
            cfg[k] = tree.config["appl_listen_port"]
        elif v == "TAKEN":
            held = _taken_port()
            cfg[k] = str(held.getsockname()[1])
        elif v in ("CLIENT_KEY", "EXPIRED", "EXPIRED_KEY", "SERVER_KEY"):
            cfg[k] = {"CLIENT_KEY": pki.clients["portal"][1], "EXPIRED": pki.clients["expired"][0],
                      "EXPIRED_KEY": pki.clients["expired"][1], "SERVER_KEY": pki.server_key}[v]
        elif v == "SHORT_CATALOGUE":
            entries = [e for e in json.load(open(tree.config["query_file"]))
                       if e["key"] not in ("LSUserFull", "LSUserLogon")]
            cfg[k] = tree.write("cfg/short.json", json.dumps(entries))
    try:
        status, lines = check(tree, cfg)
    finally:
        if held:
            held.close()
    assert status == 2, (label, lines)
    assert any(fault in l for l in lines), (label, fault, lines)
    assert re.fullmatch(r"\d+ checks? failed", lines[-1]), lines


@pytest.mark.parametrize("raw, fault", [
    (None, "FAIL file: cannot open missing.conf: no such file or directory"),
    ('{"ls_port":"1433"}', "expected integer for ls_port in ConfigStruct, found string at offset 17"),
    ('{"apiversion":', "does not decode: the JSON text ends before its value is complete at offset 14"),
])
def test_unreadable_or_undecodable_file_stops_the_check(tree, raw, fault):
    if raw is None:
        r = subprocess.run([harness.BIN, "--check-config", "-c", "missing.conf"], cwd=tree.path("bin"),
                           capture_output=True, text=True, timeout=60)
        status, lines = r.returncode, r.stdout.splitlines()
    else:
        status, lines = check(tree, raw=raw)
    assert status == 2
    assert len(lines) == 2 and fault in lines[0], lines
    assert not os.path.exists(tree.path("log/calvorex.log"))


def test_secrets_never_appear(tree):
    secret = "Sup3r-Secret-Value"
    status, lines = check(tree, {"mngr_password": secret, "ls_password": secret, "ls_web_pwd": secret,
                                 "ls_connection_string": "Driver={Nope};PWD=" + secret})
    assert status == 2
    assert secret not in "\n".join(lines)


def test_version_prints_its_lines_and_exits_0():
    r = subprocess.run([harness.BIN, "--version"], capture_output=True, text=True, timeout=20)
    assert r.returncode == 0 and r.stderr == ""
    lines = r.stdout.splitlines()
    assert re.fullmatch(r"calvorex \d+\.\d+\.\d+", lines[0]), lines
    assert re.fullmatch(r"commit ([0-9a-f]{7,40}|unknown)", lines[1]), lines
    assert re.fullmatch(r"built \d{4}-\d{2}-\d{2}", lines[2]), lines
    assert lines[3].startswith("OpenSSL 3."), lines


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["--check-config", "-h"]])
def test_help_comes_before_the_service_lines(args, tmp_path):
    r = subprocess.run([harness.BIN, *args], cwd=tmp_path, capture_output=True, text=True, timeout=20)
    assert r.returncode == 2
    assert r.stderr.startswith("usage: calvorex [options]\n  -c FILE "), r.stderr
    assert "--check-config" in r.stderr and "--version" in r.stderr
    assert "is win service?" not in r.stderr and "Starting..." not in r.stderr


def test_entry_option_mistake_is_named(tmp_path):
    r = subprocess.run([harness.BIN, "--check-config", "--colour"], cwd=tmp_path, capture_output=True, text=True,
                       timeout=20)
    assert r.returncode == 2
    assert r.stderr.startswith("calvorex: unknown option --colour\nusage: calvorex [options]\n"), r.stderr

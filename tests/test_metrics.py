"""Black-box tests of the manager's operating routes through the real binary:
liveness (/healthz), readiness (/readyz) and the metrics page (/metrics),
checked with Prometheus's own tools: promtool accepts the page, and a real
Prometheus server, started here on loopback (inside the test's network
namespace) with a storage folder of its own, scrapes the agent with basic
authentication and answers a query for one of its series."""
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

import harness
import inventory_support as inv

PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")
METRICS_TYPE = "text/plain; version=0.0.4; charset=utf-8"


LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def series(page, name, **labels):
    """The value of the one sample of name with exactly these labels, or None."""
    for line in page.splitlines():
        if line.startswith("#"):
            continue
        head, _, value = line.rpartition(" ")
        got_name, _, rest = head.partition("{")
        if got_name == name and dict(LABEL.findall(rest)) == labels:
            return float(value)
    return None


def serving(agent):
    """The agent once both servers serve: a port accepts connections a little
    before its server says it started."""
    deadline = time.time() + 10
    while "https server started" not in agent.log_text():
        assert time.time() < deadline, agent.log_text()
        time.sleep(0.05)
    return agent


@pytest.fixture
def ready_agent(make_agent, tmp_path):
    return serving(make_agent(config=inv.config(inv.make_inventory(tmp_path, 2))))


def test_operating_routes_need_the_manager_credentials(agent):
    for path in ("/healthz", "/readyz", "/metrics"):
        for auth in (None, (harness.MNGR_USER, "wrong")):
            r = agent.http("GET", path, auth=auth)
            assert r.status == 401, (path, auth, r)
            assert b"calvorex_" not in r.body and r.body != b"ok\n", (path, auth)
    r = agent.http("GET", "/healthz")
    assert (r.status, r.body, r.header("Content-Type")) == (200, b"ok\n", "text/plain; charset=UTF-8")


def test_ready_when_database_and_powershell_answer(ready_agent):
    r = ready_agent.http("GET", "/readyz")
    assert (r.status, r.body) == (200, b"ok\n"), r


def test_not_ready_lists_each_failed_check(make_agent, tmp_path):
    missing_db = str(tmp_path / "no-such.db")  # NoCreat=1: the driver refuses to make it
    a = serving(make_agent(config=dict(inv.config(missing_db), path_powershell=str(tmp_path / "no-such-pwsh"))))
    r = a.http("GET", "/readyz")
    assert r.status == 503, r
    lines = r.text.splitlines()
    assert [l.split(":")[0] for l in lines] == ["inventory database", "PowerShell host"], lines
    assert "no-such-pwsh" in lines[1], lines
    # The agent goes on serving.
    assert a.http("GET", "/healthz").status == 200


def test_metrics_page_counts_requests_and_failures(agent):
    for _ in range(2):
        assert agent.https("GET", "/api/v1/").status == 200
    assert agent.https("GET", "/api/v1/no/such/route").status == 404
    assert agent.http("GET", "/lsversion", auth=None).status == 401
    with pytest.raises((ssl.SSLError, ConnectionResetError, BrokenPipeError)):
        agent.https("GET", "/api/v1/", client=None)  # refused in the handshake: no client certificate
    with socket.create_connection(("127.0.0.1", agent.api_port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")  # plain HTTP to the TLS server
        s.recv(1024)

    r = agent.http("GET", "/metrics")
    assert r.status == 200 and r.header("Content-Type") == METRICS_TYPE, r
    page = r.text
    api = dict(server="api")
    assert series(page, "calvorex_http_requests_total", route="/api/v1/", status="200", **api) >= 2, page
    assert series(page, "calvorex_http_requests_total", route="/api/v1/*", status="404", **api) >= 1, page
    assert series(page, "calvorex_http_requests_total", server="manager", route="(before routing)",
                  status="401") >= 1, page
    assert series(page, "calvorex_http_request_duration_seconds_count", route="/api/v1/", **api) >= 2
    assert series(page, "calvorex_http_request_duration_seconds_bucket", route="/api/v1/", le="+Inf", **api) >= 2
    assert series(page, "calvorex_tls_handshake_failures_total", reason="no_certificate") >= 1, page
    assert series(page, "calvorex_tls_handshake_failures_total", reason="not_tls") >= 1, page
    # This very request holds a manager connection open.
    assert series(page, "calvorex_http_connections_open", server="manager") >= 1, page
    assert sum(series(page, "calvorex_log_lines_total", level=l) for l in ("debug", "info", "warning", "error")) >= 1
    # The build's identity, as --version prints it.
    lines = subprocess.run([harness.BIN, "--version"], capture_output=True, text=True, timeout=30).stdout.splitlines()
    version, commit = lines[0].split()[-1], lines[1].split()[-1]
    assert series(page, "calvorex_build_info", version=version, commit=commit) == 1, page
    assert series(page, "process_open_fds") > 0 and series(page, "process_threads") > 1
    assert series(page, "process_resident_memory_bytes") > 1 << 20

    check = subprocess.run([PROMTOOL, "check", "metrics"], input=r.body, capture_output=True, timeout=60)
    assert check.returncode == 0, check.stdout.decode() + check.stderr.decode()


def test_powershell_runs_and_database_figures(ready_agent):
    a = ready_agent
    # An inventory read leases a database connection and gives it back; a
    # directory read runs the (stand-in) PowerShell host.
    assert a.https("GET", "/api/v1/ls/asset").status == 200
    assert a.https("POST", "/api/v1/ad/computer").status == 200
    page = a.http("GET", "/metrics").text
    assert series(page, "calvorex_db_connections_in_use") == 0, page
    assert series(page, "calvorex_db_errors_total") == 0, page
    assert series(page, "calvorex_powershell_runs_total", outcome="ok") == 1, page
    assert series(page, "calvorex_powershell_run_duration_seconds_count") == 1, page


def free_loopback_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_prometheus_scrapes_the_agent_with_basic_auth(agent, tmp_path):
    port = free_loopback_port()
    config = {
        "global": {"scrape_interval": "1s", "scrape_timeout": "1s"},
        "scrape_configs": [{
            "job_name": "calvorex",
            "basic_auth": {"username": harness.MNGR_USER, "password": harness.MNGR_PASSWORD},
            "static_configs": [{"targets": ["127.0.0.1:%d" % agent.mngr_port]}],
        }],
    }
    (tmp_path / "prometheus.yml").write_text(json.dumps(config))  # JSON is YAML
    log = open(tmp_path / "prometheus.log", "wb")
    proc = subprocess.Popen([PROMETHEUS, "--config.file=%s" % (tmp_path / "prometheus.yml"),
                             "--storage.tsdb.path=%s" % (tmp_path / "data"),
                             "--web.listen-address=127.0.0.1:%d" % port],
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        query = urllib.parse.urlencode({"query": 'calvorex_http_requests_total{server="manager",route="/metrics"}'})
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, query)
        deadline = time.time() + 60
        result = None
        while time.time() < deadline:
            try:
                with urllib.request.urlopen(url, timeout=5) as resp:
                    body = json.load(resp)
                result = body["data"]["result"]
                if result:
                    break
            except OSError:
                pass
            assert proc.poll() is None, (tmp_path / "prometheus.log").read_text()
            time.sleep(0.5)
        assert result, "no series after 60 s; Prometheus log:\n" + (tmp_path / "prometheus.log").read_text()
        sample = result[0]
        assert sample["metric"]["job"] == "calvorex" and sample["metric"]["status"] == "200", sample
        assert float(sample["value"][1]) >= 1
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
        log.close()

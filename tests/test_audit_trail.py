"""The audit trail through the real binary: one JSON line per account
action, directory read of one object and forwarding start or stop, naming
the caller's certificate, address and request id; X-Request-Id on every
reply; the file reopened on SIGHUP; delivery to a real rsyslog on loopback;
and no secret of the run in any audit line."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

import harness
import rc_agent
from directory_support import ADMIN_PASSWORD, CREDS, DirectoryAgent

NEW_PASSWORD = "Aud1t-N3w'pw\u2019"
WRONG_PASSWORD = "Wr0ng-Audit-pw"
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?(Z|[+-]\d\d:\d\d)$")
# Every secret the agents of this file are given or sent.
SECRETS = [ADMIN_PASSWORD, NEW_PASSWORD, WRONG_PASSWORD, harness.MNGR_PASSWORD, "rc-Secret-pw"]


# The audit text of every agent of this file, for the last test.
AUDIT_TEXTS = []


def read_audit(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    AUDIT_TEXTS.append(text)
    assert text == "" or text.endswith("\n")
    return [json.loads(line) for line in text.splitlines()]


def certificate_identity(pem):
    out = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-serial", "-fingerprint", "-sha256"],
                         capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=", 1) for line in out.splitlines())
    return fields["serial"].lower(), fields["sha256 Fingerprint"].replace(":", "").lower()


@pytest.fixture(scope="module")
def ad(pki):
    a = DirectoryAgent(pki)
    yield a
    a.cleanup()


def audit_of(ad):
    return read_audit(ad.agent.path("log/audit.log"))


def test_each_audited_route_writes_one_line_before_its_reply(ad, pki):
    serial, fingerprint = certificate_identity(pki.clients["portal"][0])
    body = dict(CREDS, new_password=NEW_PASSWORD)
    cases = [  # path, body, route pattern, params, status
        ("/computer/pc01", CREDS, "/ad/computer/:cmpname", {"cmpname": "pc01"}, 200),
        ("/user/asmith", CREDS, "/ad/user/:sam", {"sam": "asmith"}, 200),
        ("/user/asmith/resetpassword", body, "/ad/user/:sam/resetpassword", {"sam": "asmith"}, 200),
        ("/user/asmith/forcepassword", body, "/ad/user/:sam/forcepassword", {"sam": "asmith"}, 200),
        ("/user/asmith/unlock", body, "/ad/user/:sam/unlock", {"sam": "asmith"}, 200),
        ("/group/VPN%20Users/addmember/asmith", CREDS, "/ad/group/:grp/addmember/:sam",
         {"grp": "VPN Users", "sam": "asmith"}, 200),
        ("/group/VPN%20Users/delmember/asmith", CREDS, "/ad/group/:grp/delmember/:sam",
         {"grp": "VPN Users", "sam": "asmith"}, 200),
        # failures are audited too: a refused password, a body that cannot be read
        ("/user/asmith/unlock", dict(body, adpassword=WRONG_PASSWORD), "/ad/user/:sam/unlock", {"sam": "asmith"}, 500),
        ("/user/asmith/resetpassword", "{not json", "/ad/user/:sam/resetpassword", {"sam": "asmith"}, 406),
    ]
    for i, (path, req_body, route, params, status) in enumerate(cases):
        before = len(audit_of(ad))
        own_id = "case-%d.x_y" % i if i % 2 else None
        headers = {"X-Request-Id": own_id} if own_id else {}
        if isinstance(req_body, str):
            headers["Content-Type"] = "application/json"
        r = ad.post(path, req_body, headers=headers)
        assert r.status == status, (path, r)
        # written before the reply was sent: already there now
        lines = audit_of(ad)[before:]
        assert len(lines) == 1, (path, lines)
        line = lines[0]
        rid = r.header("X-Request-Id")
        assert rid == own_id if own_id else UUID4.match(rid), (path, rid)
        assert RFC3339.match(line["time"]), line
        assert line["event"] == "request"
        assert line["request_id"] == rid
        assert (line["client_cn"], line["client_serial"], line["client_sha256"]) == ("portal-01", serial, fingerprint)
        assert re.fullmatch(r"127\.0\.0\.1:\d+", line["peer"]), line
        assert line["route"] == "POST /api/v1" + route
        assert line["params"] == params
        assert line["status"] == status
        assert isinstance(line["duration_ms"], int) and 0 <= line["duration_ms"] < 60000
        assert "local_port" not in line and "target" not in line

    # Lists and other reads are not audited.
    before = len(audit_of(ad))
    for path in ("/user", "/group", "/computer", "/user/asmith/groupmember"):
        assert ad.post(path, CREDS).status == 200, path
    assert ad.agent.https("GET", "/api/v1/").status == 200
    assert len(audit_of(ad)) == before


def test_every_reply_carries_a_request_id(ad):
    agent = ad.agent
    replies = [
        agent.https("GET", "/api/v1/"),
        agent.https("GET", "/api/v1/no/such/route"),                 # the router's 404
        agent.https("GET", "/api/v1/rc/state"),
        agent.http("GET", "/agentstatus"),                           # manager server
        agent.http("GET", "/agentstatus", auth=("monitor", "bad")),   # refused before the body
        agent.http("POST", "/agentstatus", auth=None),
    ]
    ids = [r.header("X-Request-Id") for r in replies]
    assert all(i and UUID4.match(i) for i in ids), ids
    assert len(set(ids)) == len(ids)
    # A malformed request is answered by the server itself.
    raw = agent.raw(b"GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n").decode("latin-1")
    assert raw.startswith("HTTP/1.1 400"), raw
    assert UUID4.match(re.search(r"X-Request-Id: (\S+)", raw).group(1))

    kept = "A" * 64
    for offered, echoed in [(kept, True), ("A" * 65, False), ("has space", False), ("semi;colon", False),
                            ("\u00e9t\u00e9", False), ("ok-1.2_3", True)]:
        r = agent.https("GET", "/api/v1/", headers={"X-Request-Id": offered.encode("utf-8").decode("latin-1")})
        got = r.header("X-Request-Id")
        assert got == offered if echoed else UUID4.match(got), (offered, got)


def test_sighup_reopens_the_audit_file(ad):
    path = ad.agent.path("log/audit.log")
    rotated = path + ".1"
    os.rename(path, rotated)
    assert ad.post("/user/asmith", CREDS, headers={"X-Request-Id": "before-hup"}).status == 200
    ad.agent.proc.send_signal(signal.SIGHUP)
    deadline = time.time() + 5
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.05)
    assert ad.post("/user/asmith", CREDS, headers={"X-Request-Id": "after-hup"}).status == 200
    assert ad.agent.proc.poll() is None  # SIGHUP does not end the agent
    assert read_audit(rotated)[-1]["request_id"] == "before-hup"
    assert [l["request_id"] for l in read_audit(path)] == ["after-hup"]


def test_off_and_broken_settings(pki, make_agent):
    a = make_agent(config={"audit_file": "off"})
    assert a.https("POST", "/api/v1/ad/user/x", body={}).header("X-Request-Id")
    assert not os.path.exists(a.path("log/audit.log"))
    for key, value, says in [("audit_syslog", "smtp://127.0.0.1:25", "audit_syslog: smtp://127.0.0.1:25: expected"),
                             ("audit_syslog_framing", "crlf", "audit_syslog_framing"),
                             ("audit_file", "../no-such-dir/audit.log",
                              "audit_file: cannot open ../no-such-dir/audit.log")]:
        b = make_agent(config={key: value}, start=False)
        b.start(wait=False)
        assert b.wait_exit() != 0, key
        said = b.log_text() + b.stderr_text()
        assert says in said, (key, said)


class Rsyslog:
    """A real rsyslogd on loopback with its own configuration, work folder
    and pid file, writing what it receives to out.log; stopped by its PID."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cx-rsyslog-")
        self.udp_port, self.tcp_port = rc_agent.free_port(), rc_agent.free_port()
        self.socket = os.path.join(self.dir, "log.sock")
        self.out = os.path.join(self.dir, "out.log")
        conf = os.path.join(self.dir, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write('global(workDirectory="%s")\n' % self.dir
                    + 'module(load="imuxsock" SysSock.Use="off")\nmodule(load="imudp")\nmodule(load="imtcp")\n'
                    + 'input(type="imuxsock" Socket="%s")\n' % self.socket
                    + 'input(type="imudp" address="127.0.0.1" port="%d")\n' % self.udp_port
                    + 'input(type="imtcp" address="127.0.0.1" port="%d")\n' % self.tcp_port
                    + 'template(name="t" type="string" string="%syslogfacility-text%.%syslogseverity-text% '
                      '%app-name% %msgid% %msg%\\n")\n'
                    + '*.* action(type="omfile" file="%s" template="t")\n' % self.out)
        self.proc = subprocess.Popen(["rsyslogd", "-n", "-f", conf, "-i", os.path.join(self.dir, "rsyslogd.pid")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.tcp_port), timeout=0.5).close()
                if os.path.exists(self.socket):
                    break
            except OSError:
                pass
            if self.proc.poll() is not None or time.time() > deadline:
                self.close()
                raise RuntimeError("rsyslogd did not start: %s" % self.proc.stderr.read())
            time.sleep(0.05)

    def lines(self):
        if not os.path.exists(self.out):
            return []
        with open(self.out, encoding="utf-8") as f:
            return f.read().splitlines()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="module")
def rsyslog():
    if not shutil.which("rsyslogd"):
        pytest.skip("rsyslog is not installed (scripts/bootstrap installs it)")
    r = Rsyslog()
    yield r
    r.close()


@pytest.mark.parametrize("address,framing", [("udp", ""), ("tcp", ""), ("tcp", "lf"), ("unix", "")])
def test_lines_reach_a_real_rsyslog(pki, make_agent, rsyslog, address, framing):
    target = {"udp": "udp://127.0.0.1:%d" % rsyslog.udp_port, "tcp": "tcp://127.0.0.1:%d" % rsyslog.tcp_port,
              "unix": "unix:" + rsyslog.socket}[address]
    config = {"audit_syslog": target}
    if framing:
        config["audit_syslog_framing"] = framing
    a = make_agent(config=config)
    rid = "syslog-%s-%s" % (address, framing or "octets")
    for n in range(2):  # the second one over a kept TCP connection
        r = a.https("POST", "/api/v1/ad/user/someone", body={"adpassword": WRONG_PASSWORD},
                    headers={"X-Request-Id": "%s-%d" % (rid, n)})
        assert r.status in (400, 500), r
    deadline = time.time() + 10
    while time.time() < deadline:
        got = [l for l in rsyslog.lines() if rid in l]
        if len(got) == 2:
            break
        time.sleep(0.1)
    assert len(got) == 2, rsyslog.lines()
    for n, line in enumerate(got):
        head, msg = line.split(" {", 1)
        # The local socket takes the daemon's own form, without a message id.
        assert head.rstrip() == "authpriv.notice calvorex " + ("-" if address == "unix" else "audit"), line
        sent = json.loads("{" + msg)
        assert sent["request_id"] == "%s-%d" % (rid, n)
        assert sent["route"] == "POST /api/v1/ad/user/:sam"
        # the file gets the same line
        assert read_audit(a.path("log/audit.log"))[n] == sent
    assert WRONG_PASSWORD not in "\n".join(rsyslog.lines())


def test_remote_control_lines_name_the_local_port_and_target():
    greeter = rc_agent.Greeter("127.0.0.1", 0)
    agent = rc_agent.Agent(vnc_port=rc_agent.free_port())
    body = {"remote_port": greeter.port, "aduser": "dom\\op", "adpassword": "rc-Secret-pw"}
    try:
        status, rec = agent.request("POST", "/rc/start/127.0.0.1", body)
        assert status == 200, rec
        status, stopped = agent.request("POST", "/rc/stop/127.0.0.1", body)
        assert status == 200, stopped
        status, _ = agent.request("POST", "/rc/stop/127.0.0.9", body)
        assert status == 404
        lines = read_audit(os.path.join(agent.root, "log", "audit.log"))
        assert [(l["route"], l["status"], l.get("local_port"), l["target"]) for l in lines] == [
            ("POST /api/v1/rc/start/:item", 200, rec["port"], "127.0.0.1:%d" % greeter.port),
            ("POST /api/v1/rc/stop/:item", 200, None, "127.0.0.1:%d" % greeter.port),
            ("POST /api/v1/rc/stop/:item", 404, None, "127.0.0.9"),
        ]
        assert all(l["client_cn"] == "client" and l["params"]["item"] == l["target"].split(":")[0] for l in lines)
    finally:
        agent.close()
        greeter.close()


def test_no_secret_in_any_audit_line_of_the_run(ad):
    # Last in this file: every request above has been audited by now.
    read_audit(ad.agent.path("log/audit.log"))
    text = "".join(AUDIT_TEXTS)
    assert text.count("\n") >= 20
    for secret in SECRETS:
        for form in (secret, json.dumps(secret)[1:-1], json.dumps(secret, ensure_ascii=False)[1:-1]):
            assert form not in text, secret

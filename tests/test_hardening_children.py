"""Black-box tests of what outside input can do to the agent through its
children and its readers, one table per kind of attack: deeply nested JSON
(bodies and the state file at start), floods on the PowerShell host's output
streams, a host that echoes its command with the passwords in it, control
characters in values that enter a command text, and line breaks in values
that reach the log file. PowerShell is the stand-in host
(tests/standins/fake_pwsh), which records every start."""
import json
import os
import re
import socket
import subprocess

import pytest

import harness
from directory_support import CREDS, DirectoryAgent, literal

DEEP = 110_000
MIB = 1 << 20
STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")


@pytest.fixture
def ad(pki):
    a = DirectoryAgent(pki)
    yield a
    a.cleanup()


def post_raw(agent, path, body):
    return agent.https("POST", path, body=body.encode(), headers={"Content-Type": "application/json"})


def vm_hwm_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    raise AssertionError("no VmHWM")


def log_line_count(agent):
    return len(agent.log_lines())


# ---- deep nesting ----

NESTED_BODIES = [
    # (label, route, body)
    ("arrays as the body", "/api/v1/ad/user", "[" * DEEP),
    ("arrays for a text member", "/api/v1/ad/user/jdoe", '{"adserver":' + "[" * DEEP),
    ("objects for an unknown member", "/api/v1/ad/user/jdoe/resetpassword",
     '{"new_password":"x","other":' + '{"a":' * DEEP),
    ("arrays for a number member", "/api/v1/rc/start/PC01", '{"remote_port":' + "[[" * DEEP),
]


def test_deep_nesting_in_a_body_is_refused_and_the_agent_keeps_serving(ad):
    for label, route, body in NESTED_BODIES:
        r = post_raw(ad.agent, route, body)
        assert r.status == 406, (label, r)
        message = r.json()["message"]
        assert message.startswith("ERROR: Message not acceptable [code=400, message=Syntax error: offset="), label
        assert "opens a level of nesting past the limit of 512" in message, (label, message)
        assert ad.agent.proc.poll() is None, label
        assert ad.agent.https("GET", "/api/v1/").status == 200, label
        assert message in ad.agent.log_text(), label
    assert ad.commands() == []


STATE_FILES = [
    # (label, content, what the log's decode error says)
    ("a million arrays", "[" * 1_000_000, "opens a level of nesting past the limit of 512"),
    ("a million objects in a session", '[{"ItemName":' + '{"a":' * 1_000_000,
     "opens a level of nesting past the limit of 512"),
    ("not JSON at all", "garbage", "expected a JSON value, found 'g' at offset 1"),
]


def test_undecodable_state_file_at_start_is_reported_and_replaced(make_agent):
    for label, content, why in STATE_FILES:
        a = make_agent(start=False)
        a.write("cfg/cx_sessions.json", content)
        a.start()
        assert a.https("GET", "/api/v1/rc/state").status in (200, 404), label
        log = a.log_text()
        assert "ERROR: ERR: Unable to parse Nat file, please check it [" in log, label
        assert why in log, (label, log[-500:])
        assert a.proc.poll() is None, label
        a.stop()
        # Replaced by an empty table at start, saved again at stop.
        with open(a.path("cfg/cx_sessions.json")) as f:
            assert json.load(f) in ([], None), label


def test_too_deep_configuration_ends_the_start_like_any_unreadable_one(make_agent):
    a = make_agent(start=False)
    for label, content in (("too deep", '{"sw_version":' + "[" * 1_000_000), ("not JSON", "garbage")):
        path = a.write("cfg/other.conf", content)
        r = subprocess.run([harness.BIN, "-c", path], cwd=a.path("bin"), capture_output=True, timeout=60)
        assert r.returncode == 2, (label, r)
    log = a.log_text()
    assert log.count("ERROR: ERR: Unable to read configuration file, please check your params [") == 2, log
    assert "opens a level of nesting past the limit of 512" in log, log


# ---- floods ----

FLOODS = [
    # (label, route, stream, cap stated in the message)
    ("stdout, one user", "/user/jdoe", "stdout", 16 * MIB),
    ("stderr, one user", "/user/jdoe", "stderr", 16 * MIB),
    ("stdout, the user listing", "/user", "stdout", 128 * MIB),
    ("stderr, the group listing", "/group", "stderr", 128 * MIB),
]


def test_floods_from_the_host_are_cut_at_the_cap(ad):
    for label, route, stream, cap in FLOODS:
        ad.set_rules([{"match": "Get-AD", stream + "_flood": 300 * MIB}])
        log_before = len(ad.agent.log_text())
        stdout_before = len(ad.agent.stdout_text())
        r = ad.post(route, CREDS, timeout=300)
        assert r.status == 500, (label, r)
        message = r.json()["message"]
        assert len(r.body) < 12_000, (label, len(r.body))
        if stream == "stdout":
            assert "[Unable to execute powershell cmd [the host printed more than %d bytes on its standard output " \
                   "and was stopped: Get-AD" % cap in message, (label, message)
        else:
            assert "flood flood" in message and "\u2026 (cut; more than %d bytes in all): Get-AD" % cap in message, \
                (label, message[-300:])
        assert len(ad.agent.log_text()) - log_before < 24_000, label
        assert len(ad.agent.stdout_text()) - stdout_before < 24_000, label
        # The agent keeps what it may read and little more (it held over
        # 1.6 GB for one such flood before the cap).
        assert vm_hwm_mb(ad.agent.proc.pid) < 120 + 3 * cap // MIB, label


def test_long_output_quoted_in_a_message_is_cut_with_its_size(ad):
    # Not JSON, under the cap: the parse failure quotes 4 KiB of it.
    ad.set_rules([{"match": "Get-ADUser", "stdout": "not json ", "stdout_flood": 5 * MIB}])
    r = ad.post("/user/jdoe", CREDS)
    assert r.status == 500
    message = r.json()["message"]
    assert message.startswith("ERROR: Unable to parse json - (not json flood")
    assert "\u2026 (cut; %d bytes in all)) [expected the word null, found 'o' in place of 'u' at offset 2]" % (
        5 * MIB + 9) in message, \
        message[-200:]
    assert len(message) < 4300


# ---- secrets echoed by the host ----

ADMIN_SECRET = "Adm'n\"<Pa55>&\\w"
NEW_SECRET = "N3w\u2019pa'ss"
WEB_SECRET = "Web-Secret-771"


def json_inside(text, html):
    out = json.dumps(text, ensure_ascii=False)[1:-1]
    if html:
        for ch, esc in (("'", "\\u0027"), ("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026")):
            out = out.replace(ch, esc)
    return out


def secret_forms(secret):
    return {secret, literal(secret)[1:-1], json_inside(secret, False), json_inside(secret, True)}


ROUTES = [
    "/computer", "/computer/PC01", "/user", "/user/jdoe", "/group", "/user/jdoe/groupmember",
    "/user/jdoe/resetpassword", "/user/jdoe/forcepassword", "/user/jdoe/unlock",
    "/group/Staff/addmember/jdoe", "/group/Staff/delmember/jdoe",
]

ECHOES = [
    # (label, rules: what every command prints)
    ("command echoed on stdout", [{"match": "", "stdout": "PS C:\\> {command}\r\n"}]),
    ("command echoed on stderr", [{"match": "", "stderr": "At line:1 char:1\r\n+ {command}\r\n"}]),
    ("secrets printed as ConvertTo-Json strings",
     [{"match": "", "stdout": '{"Description": "%s", "Info": "%s", "Name": "%s"}\r\n'
       % (json_inside(ADMIN_SECRET, True), json_inside(NEW_SECRET, False), json_inside(ADMIN_SECRET, False))}]),
]


def test_no_secret_leaves_the_agent_when_the_host_echoes_it(pki):
    # A configured secret too, and no directory: every command answers from
    # the rules.
    agent = harness.Agent(pki, config={"path_powershell": os.path.join(STANDINS, "fake_pwsh"),
                                       "ls_web_pwd": WEB_SECRET, "cx_vnc_setup": "setup.exe",
                                       "appl_svc_user": "corp\\svc"})
    rules = agent.write("cfg/pwsh_rules.json", "[]")
    record = agent.path("log/pwsh_record.jsonl")
    agent.env.update({"FAKE_PWSH_DIRECTORY": "", "FAKE_PWSH_RULES": rules, "FAKE_PWSH_RECORD": record})

    def set_rules(value):
        agent.write("cfg/pwsh_rules.json", json.dumps(value))

    try:
        agent.start()
        body = dict(CREDS, adpassword=ADMIN_SECRET, new_password=NEW_SECRET)
        replies = []
        for label, rules in ECHOES:
            set_rules(rules)
            for route in ROUTES:
                r = agent.https("POST", "/api/v1/ad" + route, body=body)
                assert r.status in (200, 404, 500), (label, route, r)
                replies.append((label, route, r.text))
        # The self-test's whoami: a configured secret in the host's output.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("8.8.8.8", 80))  # no packet: only picks the outbound address the agent uses too
            ip = s.getsockname()[0]
        setup = agent.path(os.path.join("bin", "\\\\" + ip + "\\setup.exe"))
        open(setup, "w").close()
        set_rules([{"match": "whoami", "stdout": "corp\\other %s\r\n" % WEB_SECRET}])
        r = agent.http("GET", "/agentstatus")
        assert r.status == 500 and "Service start with wrong user (corp\\other *****" in r.json()["message"], r
        replies.append(("whoami", "/agentstatus", r.text))

        with open(record) as f:
            assert len(f.readlines()) > 3 * len(ROUTES)  # every route ran the host each time
        # The echoes did come back, masked.
        messages = [json.loads(t)["message"] for _, _, t in replies if t.startswith('{"message"')]
        assert any("PS C:\\> Get-ADUser -Server 'dc01.corp.example' -Credential" in m and
                   "-String '*****' -AsPlainText" in m for m in messages), messages
        assert any(m.startswith("INFO: Password reset completed. PS C:\\> Set-ADAccountPassword") and
                   "-AsPlainText '*****' -Force" in m for m in messages), messages
        texts = [("reply %s %s" % (label, route), text) for label, route, text in replies]
        texts += [("log file", agent.log_text()), ("standard output", agent.stdout_text()),
                  ("standard error", agent.stderr_text())]
        for secret in (ADMIN_SECRET, NEW_SECRET, WEB_SECRET):
            for form in secret_forms(secret):
                for where, text in texts:
                    # Replies and standard output entries are JSON: look for
                    # the form as JSON writers write it there too.
                    for seen in {form, json_inside(form, False), json_inside(form, True),
                                 json_inside(form, False).replace("<", "\\u003c").replace(">", "\\u003e")
                                 .replace("&", "\\u0026")}:
                        assert seen not in text, (secret, form, where)
    finally:
        agent.cleanup()


# ---- control characters in values that enter a command ----

CONTROL_CHARACTERS = ["%0A", "%0D", "%00", "%09", "%1B", "%7F", "%C2%85", "%E2%80%A8", "%E2%80%A9"]

BODY_VALUES = [
    # (route, member, value)
    ("/user", "adserver", "dc01\n\nStop-Computer #"),
    ("/computer/PC01", "aduser", "CORP\\admin\r"),
    ("/user/jdoe/groupmember", "adpassword", "pw\x00"),
    ("/user/jdoe/resetpassword", "new_password", "x\n\nStop-Computer #"),
    ("/user/jdoe/forcepassword", "new_password", "x\u2028y"),
    ("/group/Staff/addmember/jdoe", "adserver", "dc\x1b"),
    ("/user/jdoe/unlock", "adpassword", "pw\u0085"),
]


def test_control_characters_never_reach_the_host(ad):
    for code in CONTROL_CHARACTERS:
        for route, name in (("/user/x%sStop-Computer" % code, "sam"),
                            ("/computer/PC%s01" % code, "cmpname"),
                            ("/group/G%s/addmember/jdoe" % code, "grp"),
                            ("/group/Staff/delmember/j%sdoe" % code, "sam"),
                            ("/user/j%sdoe/resetpassword" % code, "sam")):
            body = dict(CREDS, new_password="N3w-Pa55")
            r = ad.post(route, body)
            assert (r.status, r.json()) == (406, {"message": "ERROR: Message not acceptable [%s holds a control "
                                                             "character]" % name}), (route, r)
    for route, member, value in BODY_VALUES:
        r = ad.post(route, {**CREDS, "new_password": "N3w-Pa55", member: value})
        assert (r.status, r.json()) == (406, {"message": "ERROR: Message not acceptable [%s holds a control "
                                                         "character]" % member}), (route, member, r)
    assert ad.commands() == []
    assert "ERROR: Message not acceptable [sam holds a control character]" in ad.agent.log_text()

    # Ordinary names with quotes and other syntax: one line, every value a literal.
    for route in ("/user/O'Brien", "/group/G$x'%E2%80%99/addmember/a%20b", "/user/x'%3B%20Stop-Computer%3B'/unlock"):
        ad.post(route, dict(CREDS, new_password="N3w'Pa55"))
    commands = ad.commands()
    assert len(commands) >= 3
    for command in commands:
        assert b"\n" not in command and b"\r" not in command, command
    assert any(b"-Identity 'G$x''\xe2\x80\x99\xe2\x80\x99' -Members 'a b'" in c for c in commands), commands


# ---- log lines ----

STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def test_a_line_break_in_a_value_never_forges_a_log_line(make_agent):
    a = make_agent()
    forged = "2021/05/10 14:03:07 INFO: forged"
    escapes = {"%0A": "\\n", "%0D": "\\r", "%0D%0A": "\\r\\n", "%E2%80%A8": "\\u2028", "%C2%85": "\\u0085"}
    for code, escaped in escapes.items():
        before = log_line_count(a)
        r = a.https("POST", "/api/v1/rc/start/PC01" + code + forged.replace(" ", "%20").replace("/", "%2F"))
        assert r.status == 400, r
        # splitlines() also breaks at CR, U+0085 and U+2028: any of them raw
        # in the file would show here as a line without a date.
        lines = a.log_lines()[before:]
        assert lines and all(STAMP.match(l) for l in lines), lines
        assert not any(l[20:].startswith("INFO: forged") for l in lines), lines
        assert any(l.endswith("INFO: Connecting to PC01" + escaped + forged) for l in lines), lines

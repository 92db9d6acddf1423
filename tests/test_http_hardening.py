"""Hostile clients against both HTTP servers: oversized header fields and
trailers, bodies sent to the manager without credentials, clients that
stall the handshake, the request head, the body or the reading of a reply,
more connections than the cap, and TLS versions and suites below the floor.
The agent must refuse each of them, write a line to its log, and go on
serving everyone else."""
import http.client
import os
import re
import select
import socket
import ssl
import time

import pytest

import harness
from http_attack import auth_header, connect, exchange, memory_kb, read_head, read_until_closed, wait_for

FIELD_LIMIT = 65533  # the largest field name or value the servers take
BIG = 32 << 20  # a static file no socket buffer holds whole
FILES = {"bin/static/index.html": "<p>home</p>"}
QUICK = {"http_handshake_timeout_ms": 1000, "http_head_timeout_ms": 1000, "http_body_timeout_ms": 1000,
         "http_write_timeout_ms": 1000, "http_idle_timeout_ms": 1000}


@pytest.fixture(scope="module")
def agent(pki):
    a = harness.Agent(pki, files=FILES)
    a.start()
    yield a
    a.cleanup()


@pytest.fixture(scope="module")
def quick(pki):
    """An agent whose deadlines are all one second."""
    a = harness.Agent(pki, config=QUICK, files=dict(FILES, **{"bin/static/big.bin": os.urandom(1 << 20) * (BIG >> 20)}))
    a.start()
    yield a
    a.cleanup()


def port_of(agent, server):
    """(port, client certificate or None) of "mngr" or "api"."""
    return (agent.mngr_port, None) if server == "mngr" else (agent.api_port, "portal")


def auth_for(server):
    return auth_header() if server == "mngr" else b""


def still_serves(agent):
    assert agent.proc.poll() is None, agent.stderr_text()
    assert agent.http("GET", "/index.html").status == 200
    assert agent.https("GET", "/api/v1/").status == 200


def sized(prefix, size, fill=b"a"):
    """prefix followed by fill up to size bytes in all."""
    return prefix + fill * (size - len(prefix))


# ---- oversized header fields ---------------------------------------------------------------------------------

def field_request(kind, size, server):
    """A request with one field (or trailer field) whose name or value is size bytes."""
    start = b"GET /index.html HTTP/1.1\r\nHost: x\r\n"
    if kind == "name":
        return start + auth_for(server) + b"X" * size + b": v\r\n\r\n"
    if kind == "value":
        return start + auth_for(server) + b"X-A: " + b"a" * size + b"\r\n\r\n"
    if kind == "Authorization":
        return start + b"Authorization: " + sized(b"Basic ", size, b"A") + b"\r\n\r\n"
    if kind == "Range":
        return start + auth_for(server) + b"Range: " + sized(b"bytes=0-1", size, b",0-1")[:size] + b"\r\n\r\n"
    if kind == "trailer":
        path = b"/agentstatus" if server == "mngr" else b"/api/v1/"
        return (b"POST " + path + b" HTTP/1.1\r\nHost: x\r\n" + auth_for(server) +
                b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: " + b"a" * size + b"\r\n\r\n")
    raise ValueError(kind)


@pytest.mark.parametrize("server", ["mngr", "api"])
@pytest.mark.parametrize("kind", ["name", "value", "Authorization", "Range", "trailer"])
def test_oversized_field_is_refused_and_the_agent_lives_on(agent, server, kind):
    port, tls = port_of(agent, server)
    before = agent.log_text().count("http: request error from")
    reply = exchange(agent, port, field_request(kind, FIELD_LIMIT + 1, server), tls)
    assert reply.startswith(b"HTTP/1.1 431 "), (kind, server, reply[:200])
    assert reply.endswith(b"431 Request Header Fields Too Large")
    assert wait_for(lambda: agent.log_text().count("http: request error from") > before)
    still_serves(agent)


@pytest.mark.parametrize("server, label, data, status", [
    ("mngr", "name at the limit", field_request("name", FIELD_LIMIT, "mngr"), 200),
    ("api", "name at the limit", field_request("name", FIELD_LIMIT, "api"), 200),
    ("mngr", "value at the limit", field_request("value", FIELD_LIMIT, "mngr"), 200),
    ("api", "value at the limit", field_request("value", FIELD_LIMIT, "api"), 200),
    ("mngr", "trailer at the limit", field_request("trailer", FIELD_LIMIT, "mngr"), 405),
    ("api", "trailer at the limit", field_request("trailer", FIELD_LIMIT, "api"), 405),
    ("mngr", "20 fields of 60 000 bytes", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(
        b"X-%d: " % i + b"a" * 60000 + b"\r\n" for i in range(20)) + b"\r\n", 431),
    ("api", "20 fields of 60 000 bytes", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(
        b"X-%d: " % i + b"a" * 60000 + b"\r\n" for i in range(20)) + b"\r\n", 431),
    ("mngr", "trailer over the head limit", b"POST /agentstatus HTTP/1.1\r\nHost: x\r\n" + auth_header() +
     b"Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n" + b"".join(
         b"X-%d: " % i + b"a" * 60000 + b"\r\n" for i in range(20)) + b"\r\n", 431),
])
def test_field_and_head_limits(agent, server, label, data, status):
    port, tls = port_of(agent, server)
    reply = exchange(agent, port, data, tls)
    assert reply.startswith(b"HTTP/1.1 %d " % status), (label, reply[:200])
    still_serves(agent)


# ---- bodies sent to the manager -------------------------------------------------------------------------------

EIGHT_MIB = 8 << 20


@pytest.mark.parametrize("label, extra", [("plain", b""), ("expecting 100-continue", b"Expect: 100-continue\r\n")])
def test_unauthenticated_request_is_answered_before_its_body(agent, label, extra):
    s = connect(agent, agent.mngr_port)
    try:
        # 1 000 bytes of 8 MiB announced: the answer comes without the rest.
        s.sendall(b"POST /lsstats HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n" % EIGHT_MIB + extra + b"\r\n" +
                  b"a" * 1000)
        head, rest = read_head(s)
        assert head.startswith(b"HTTP/1.1 401 "), (label, head)
        assert b"WWW-Authenticate: basic realm=Restricted" in head
        assert b"Connection: close" in head
        assert rest.startswith(b'{"message":"Unauthorized"}')
    finally:
        s.close()


@pytest.mark.parametrize("label, body, status", [
    ("small body", b"0123456789", 200),
    ("body over 64 KiB", b"a" * (64 * 1024 + 1), 413),
])
def test_authenticated_manager_request_body_limit(agent, label, body, status):
    data = (b"GET /index.html HTTP/1.1\r\nHost: x\r\n" + auth_header() + b"Content-Length: %d\r\n\r\n" % len(body) +
            body)
    reply = exchange(agent, agent.mngr_port, data)
    assert reply.startswith(b"HTTP/1.1 %d " % status), (label, reply[:200])


def test_bodies_without_credentials_do_not_grow_memory(make_agent):
    a = make_agent(files=FILES)
    pid = a.proc.pid
    before = memory_kb(pid)
    head = b"POST /lsstats HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % EIGHT_MIB
    conns = []
    for _ in range(100):
        s = socket.create_connection(("127.0.0.1", a.mngr_port))
        s.sendall(head)
        s.setblocking(False)
        conns.append([s, 0])
    chunk = b"a" * 65536
    live = list(conns)
    deadline = time.time() + 60
    while live and time.time() < deadline:  # push up to 8 MiB on each until the server closes it
        for entry in list(live):
            try:
                entry[1] += entry[0].send(chunk[:EIGHT_MIB - entry[1]])
                if entry[1] >= EIGHT_MIB:
                    live.remove(entry)
            except BlockingIOError:
                pass
            except OSError:
                live.remove(entry)
        select.select([], [e[0] for e in live], [], 0.05)
    after = memory_kb(pid)
    for s, _ in conns:
        s.close()
    print("memory kB before %s, after 100 unauthenticated 8 MiB bodies %s" % (before, after))
    # A bound on resources, generous: held bodies would take 800 MB.
    assert after["VmHWM"] - before["VmHWM"] < 64 * 1024, (before, after)
    assert a.proc.poll() is None
    assert a.http("GET", "/index.html").status == 200


# ---- deadlines ----------------------------------------------------------------------------------------------

def closed_with_line(agent, sock, pattern):
    """Waits for the server to close sock and for its log line naming sock's port."""
    port = sock.getsockname()[1]
    got, closed = read_until_closed(sock, 20)
    assert closed, "still open after 20 s"
    line = re.compile(pattern % {"from": "127.0.0.1:%d" % port})
    assert wait_for(lambda: line.search(agent.log_text())), (pattern, agent.log_text()[-2000:])
    return got


@pytest.mark.parametrize("label, server, tls, data, pattern", [
    ("nothing after connecting (TLS)", "api", None, b"", r"TLS handshake error from %(from)s: no handshake within 1s"),
    ("part of a client hello", "api", None, b"\x16\x03\x01\x00\xc8\x01\x00",
     r"TLS handshake error from %(from)s: no handshake within 1s"),
    ("nothing after connecting (plain)", "mngr", None, b"",
     r"request error from %(from)s: request head not received within 1s"),
    ("part of a head", "mngr", None, b"GET / HTTP/1.1\r\nHost: x\r\n",
     r"request error from %(from)s: request head not received within 1s"),
    ("part of a head after the handshake", "api", "portal", b"GET / HTTP/1.1\r\nHost: x\r\n",
     r"request error from %(from)s: request head not received within 1s"),
    ("part of a body", "mngr", None,
     b"GET /index.html HTTP/1.1\r\nHost: x\r\n" + auth_header() + b"Content-Length: 100\r\n\r\nabc",
     r"request error from %(from)s: request body not received within 1s"),
    ("part of a body after the handshake", "api", "portal",
     b"POST /api/v1/ad/user HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{",
     r"request error from %(from)s: request body not received within 1s"),
])
def test_stalled_client_is_closed_after_the_deadline(quick, label, server, tls, data, pattern):
    port = quick.mngr_port if server == "mngr" else quick.api_port
    s = connect(quick, port, tls)
    try:
        if data:
            s.sendall(data)
        assert closed_with_line(quick, s, pattern) == b"", label
    finally:
        s.close()
    still_serves(quick)


def test_trickled_head_is_closed_at_the_head_deadline(quick):
    """Bytes that keep coming do not extend the head's deadline."""
    s = connect(quick, quick.mngr_port)
    port = s.getsockname()[1]
    data = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 500
    closed = False
    try:
        for i in range(len(data)):  # one byte every 50 ms: 25 s for the whole head
            readable, _, _ = select.select([s], [], [], 0.05)
            if readable and s.recv(1024) == b"":
                closed = True
                break
            try:
                s.send(data[i:i + 1])
            except OSError:
                closed = True
                break
    finally:
        s.close()
    assert closed
    assert "from 127.0.0.1:%d: request head not received within 1s" % port in quick.log_text()


def test_idle_kept_alive_connection_is_closed_quietly(quick):
    s = connect(quick, quick.mngr_port)
    port = s.getsockname()[1]
    try:
        s.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\n" + auth_header() + b"\r\n")
        head, rest = read_head(s)
        assert head.startswith(b"HTTP/1.1 200 ") and b"Connection: close" not in head
        got, closed = read_until_closed(s, 20)
        assert closed
        assert rest + got == b"<p>home</p>"
    finally:
        s.close()
    assert ":%d:" % port not in quick.log_text()  # an idle end is no error


@pytest.mark.parametrize("server", ["mngr", "api"])
def test_reply_the_client_does_not_take_is_cut_off(quick, server):
    port, tls = port_of(quick, server)
    s = connect(quick, port, tls)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    try:
        s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n" + auth_for(server) + b"\r\n")
        line = "write error to 127.0.0.1:%d: the client took nothing for 1s" % s.getsockname()[1]
        assert wait_for(lambda: line in quick.log_text(), timeout=20), quick.log_text()[-2000:]
        got, closed = read_until_closed(s, 20)
        assert closed and len(got) < BIG
    finally:
        s.close()
    still_serves(quick)


# ---- connection cap -----------------------------------------------------------------------------------------

def test_connections_over_the_cap_are_closed_at_accept(make_agent):
    a = make_agent(config={"http_max_connections": 4}, files=FILES)
    assert a.http("GET", "/index.html").status == 200  # the start-up probes are gone once this is served
    held = [connect(a, a.mngr_port) for _ in range(4)]
    try:
        extra = connect(a, a.mngr_port)
        assert closed_with_line(a, extra, r"connection from %(from)s refused: 4 connections open \(limit 4\)") == b""
        extra.close()
        for _ in range(30):  # a burst of refusals: a line a second at most, with the count of the others
            s = connect(a, a.mngr_port)
            assert read_until_closed(s, 10) == (b"", True)
            s.close()
        assert a.log_text().count("refused: 4 connections open") < 10
        assert a.https("GET", "/api/v1/").status == 200  # the API server's connections are counted apart
        held.pop().close()
        assert wait_for(lambda: _try_get(a) == 200)
        for s in held:  # the held connections are still served
            s.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\n" + auth_header() + b"\r\n")
            assert read_head(s)[0].startswith(b"HTTP/1.1 200 ")
    finally:
        for s in held:
            s.close()


def _try_get(agent):
    try:
        return agent.http("GET", "/index.html", timeout=5).status
    except (OSError, http.client.HTTPException):
        return None


# ---- TLS floor ----------------------------------------------------------------------------------------------

V = ssl.TLSVersion
WEAK = "DEFAULT:@SECLEVEL=0"  # lets the client offer what Debian's defaults would not


@pytest.mark.parametrize("label, version, ciphers, accepted", [
    ("TLS 1.0", V.TLSv1, WEAK, None),
    ("TLS 1.1", V.TLSv1_1, WEAK, None),
    ("TLS 1.2, static RSA only", V.TLSv1_2, "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA256:@SECLEVEL=0",
     None),
    ("TLS 1.2, ECDHE with CBC only", V.TLSv1_2, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA256",
     None),
    ("TLS 1.2, DHE with AEAD only", V.TLSv1_2, "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305", None),
    ("TLS 1.2, ECDHE AES-128-GCM", V.TLSv1_2, "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"),
    ("TLS 1.2, ECDHE AES-256-GCM", V.TLSv1_2, "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"),
    ("TLS 1.2, ECDHE ChaCha20", V.TLSv1_2, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"),
    ("TLS 1.3", V.TLSv1_3, None, "TLS_AES_256_GCM_SHA384"),
])
@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # offering TLS 1.0 and 1.1 is the point
def test_tls_versions_and_suites(agent, label, version, ciphers, accepted):
    ctx = agent.tls_context("portal")
    ctx.minimum_version = version
    ctx.maximum_version = version
    if ciphers:
        ctx.set_ciphers(ciphers)
    raw = socket.create_connection(("127.0.0.1", agent.api_port), timeout=10)
    port = raw.getsockname()[1]
    if accepted is None:
        with pytest.raises(ssl.SSLError):
            ctx.wrap_socket(raw, server_hostname="127.0.0.1").close()
        raw.close()
        # The server saw the offer and refused it (not a client that never offered).
        reason = re.compile(r"TLS handshake error from 127\.0\.0\.1:%d: .*(unsupported protocol|no shared cipher)" % port)
        assert wait_for(lambda: reason.search(agent.log_text())), (label, agent.log_text()[-1500:])
        return
    s = ctx.wrap_socket(raw, server_hostname="127.0.0.1")
    try:
        assert s.cipher()[0] == accepted, label
        s.sendall(b"GET /api/v1/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert read_head(s)[0].startswith(b"HTTP/1.1 200 ")
    finally:
        s.close()


# ---- settings -----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("key, value", [("http_head_timeout_ms", -1), ("http_max_connections", 1000001),
                                        ("http_idle_timeout_ms", 86400001)])
def test_out_of_range_limit_is_a_configuration_error(make_agent, key, value):
    a = make_agent(config={key: value}, start=False)
    a.start(wait=False)
    assert a.wait_exit(15) == 2
    assert "%s: %d is out of range" % (key, value) in a.log_text() + a.stdout_text()

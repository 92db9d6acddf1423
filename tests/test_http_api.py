"""The API server over real mutual TLS: welcome route, framework answers,
client-certificate refusals, the AUTH log line, static files, bad input."""
import socket
import ssl
import time

import pytest

HOME = "<p>home</p>"
FILES = {
    "bin/static/index.html": HOME,
    "bin/static/sub/index.html": "<p>sub</p>",
    "bin/static/empty/.keep": "",
    "bin/static/digits.txt": "0123456789",
    "bin/secret.txt": "outside the static folder",
}
NOT_FOUND = b'{"message":"Not Found"}\n'
NOT_ALLOWED = b'{"message":"Method Not Allowed"}\n'


@pytest.fixture(scope="module")
def api(pki):
    import harness
    a = harness.Agent(pki, files=FILES)
    a.start()
    yield a
    a.cleanup()


def auth_lines(agent):
    return [l for l in agent.log_lines() if " AUTH client common name: " in l]


@pytest.mark.parametrize("method, path, status, body, auth_line", [
    ("GET", "/api/v1/", 200, b"Welcome to api!\n", True),
    ("GET", "/api/v1", 404, NOT_FOUND, True),                       # the group's own 404
    ("GET", "/api/v1/nothing", 404, NOT_FOUND, True),
    ("PUT", "/api/v1/nothing/deeper", 404, NOT_FOUND, True),
    ("POST", "/api/v1/", 405, NOT_ALLOWED, False),                  # the framework, without the middleware
    ("GET", "/api/v1/nothing?pretty", 404, b'{\n  "message": "Not Found"\n}\n', True),
    ("GET", "/api/v1/nothing?x=1&pretty=no", 404, b'{\n  "message": "Not Found"\n}\n', True),
    ("GET", "/api/V1/", 404, NOT_FOUND, False),                     # case-sensitive: a static path
    ("GET", "/index.html", 200, HOME.encode(), False),
    ("POST", "/index.html", 405, NOT_ALLOWED, False),
    ("HEAD", "/api/v1/nothing", 404, b"", True),                    # HEAD errors: the status alone
    ("HEAD", "/api/v1/", 405, b"", False),
])
def test_framework_answers(api, method, path, status, body, auth_line):
    before = len(auth_lines(api))
    r = api.https(method, path)
    assert (r.status, r.body) == (status, body), r
    if status == 200 and path.startswith("/api"):
        assert r.header("Content-Type") == "text/plain; charset=UTF-8"
    elif method != "HEAD" and status != 200:
        assert r.header("Content-Type") == "application/json; charset=UTF-8"
    assert len(auth_lines(api)) - before == (1 if auth_line else 0)


def test_auth_line_names_the_client_certificate(api):
    api.https("GET", "/api/v1/")
    assert auth_lines(api)[-1].endswith(" AUTH client common name: portal-01")
    api.https("GET", "/api/v1/", client="nocn")
    assert auth_lines(api)[-1].endswith(" AUTH client common name: ")


@pytest.mark.parametrize("client, path", [
    (None, "/api/v1/"),
    ("other", "/api/v1/"),
    ("expired", "/api/v1/"),
    (None, "/index.html"),          # the handshake covers static files too
])
def test_handshake_refuses_clients_without_a_valid_certificate(api, client, path):
    before = api.log_text().count("TLS handshake error")
    with pytest.raises((ssl.SSLError, ConnectionResetError, BrokenPipeError)):
        api.https("GET", path, client=client)
    deadline = time.time() + 5
    while api.log_text().count("TLS handshake error") == before and time.time() < deadline:
        time.sleep(0.05)
    assert api.log_text().count("TLS handshake error") > before
    assert api.https("GET", "/api/v1/").status == 200  # others are not affected


def test_server_sends_its_own_chain_only(api):
    """The client CA must not be appended to the server's certificate chain."""
    with socket.create_connection(("127.0.0.1", api.api_port)) as raw:
        with api.tls_context("portal").wrap_socket(raw, server_hostname="127.0.0.1") as s:
            chain = s.get_unverified_chain() if hasattr(s, "get_unverified_chain") else None
            der = s.getpeercert(binary_form=True)
    assert der
    if chain is not None:
        assert len(chain) == 1


def test_session_resumption_is_accepted(api):
    ctx = api.tls_context("portal")
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2  # resumption by session id
    with socket.create_connection(("127.0.0.1", api.api_port)) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            s.sendall(b"GET /api/v1/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            while s.recv(4096):
                pass
            session = s.session
    with socket.create_connection(("127.0.0.1", api.api_port)) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1", session=session) as s:
            s.sendall(b"GET /api/v1/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                b = s.recv(4096)
                if not b:
                    break
                data += b
            assert s.session_reused
    assert data.startswith(b"HTTP/1.1 200 OK")


@pytest.mark.parametrize("path, status, body", [
    ("/", 200, HOME),
    ("/sub/", 200, "<p>sub</p>"),
    ("/sub", 200, "<p>sub</p>"),
    ("/index%2ehtml", 200, HOME),
    ("/sub/%2e%2e/index.html", 200, HOME),
    ("/../secret.txt", 404, None),
    ("/%2e%2e/secret.txt", 404, None),
    ("/..%2fsecret.txt", 404, None),
    ("/sub/..%2f..%2fsecret.txt", 404, None),
    ("/%2e%2e%2f%2e%2e%2fcfg%2fcalvorex.conf", 404, None),
    ("/..%5csecret.txt", 404, None),
    ("/empty/", 404, None),
    ("/nothing.html", 404, None),
])
def test_static_files_never_leave_the_folder(api, path, status, body):
    r = api.https("GET", path)
    assert r.status == status, (path, r)
    if body is None:
        assert r.body == NOT_FOUND
    else:
        assert r.text == body
        assert r.header("Content-Type") == "text/html; charset=utf-8"


def test_static_file_range_and_conditional_requests(api):
    r = api.https("GET", "/digits.txt", headers={"Range": "bytes=2-4"})
    assert (r.status, r.body, r.header("Content-Range")) == (206, b"234", "bytes 2-4/10")
    modified = api.https("GET", "/digits.txt").header("Last-Modified")
    r = api.https("GET", "/digits.txt", headers={"If-Modified-Since": modified})
    assert (r.status, r.body) == (304, b"")
    r = api.https("GET", "/digits.txt", headers={"Range": "bytes=20-"})
    assert (r.status, r.header("Content-Range")) == (416, "bytes */10")


def test_keep_alive_serves_several_requests_on_one_connection(api):
    conn = api.https_connection()
    try:
        for path, status in [("/api/v1/", 200), ("/api/v1/x", 404), ("/index.html", 200)]:
            conn.request("GET", path)
            r = conn.getresponse()
            r.read()
            assert r.status == status
    finally:
        conn.close()


def tls_raw(api, data):
    return api.raw(data, port=api.api_port, tls_client="portal")


@pytest.mark.parametrize("label, data, status, text", [
    ("garbage", b"\x01\x02 not http\r\n\r\n", 400, b"400 Bad Request"),
    ("malformed escape", b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, b"400 Bad Request"),
    ("header over 1 MiB", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n",
     431, b"431 Request Header Fields Too Large"),
    ("body over 8 MiB", b"POST /api/v1/ HTTP/1.1\r\nHost: x\r\nContent-Length: 9000000\r\n\r\n",
     413, b"413 Request Entity Too Large"),
])
def test_bad_requests_get_the_framework_answer_and_are_logged(api, label, data, status, text):
    before = api.log_text().count("http: request error from")
    reply = tls_raw(api, data)
    assert reply.startswith(b"HTTP/1.1 %d " % status), (label, reply[:200])
    assert reply.endswith(b"\r\n\r\n" + text), (label, reply[-200:])
    assert api.log_text().count("http: request error from") > before
    assert api.https("GET", "/api/v1/").status == 200


def test_plain_http_on_the_tls_port_is_answered_and_logged(api):
    reply = api.raw(b"GET /api/v1/ HTTP/1.1\r\nHost: x\r\n\r\n", port=api.api_port)
    assert reply.startswith(b"HTTP/1.0 400 Bad Request")
    assert b"Client sent an HTTP request to an HTTPS server." in reply
    assert "client sent an HTTP request to an HTTPS server" in api.log_text()


def test_start_lines_name_the_addresses(api):
    log = api.log_text()
    assert "https server started on [::]:%d" % api.api_port in log
    assert "http server started on [::]:%d" % api.mngr_port in log

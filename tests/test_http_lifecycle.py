"""Start and stop of the HTTP servers: graceful shutdown (requests in
progress finish, idle and silent connections do not hold it up), the limit
of 10 seconds, and the fatal failures of listening and of the TLS files."""
import os
import socket
import ssl
import time

import pytest

import harness

BIG = 32 << 20  # a static file large enough to stay in flight while the client reads slowly


def fatal_lines(agent):
    return [l for l in agent.log_lines() if " FATAL: " in l]


def test_stop_closes_idle_and_silent_connections_promptly(make_agent):
    a = make_agent()
    idle_tls = a.https_connection()
    idle_tls.request("GET", "/api/v1/")
    idle_tls.getresponse().read()  # now idle on keep-alive, never answering close_notify
    silent = socket.create_connection(("127.0.0.1", a.api_port))  # never starts the handshake
    t0 = time.time()
    assert a.stop() == 0
    assert time.time() - t0 < 6
    log = a.log_text()
    assert "Stopping..." in log and "Stopped." in log
    silent.close()
    idle_tls.close()


def test_request_in_progress_finishes_during_shutdown(make_agent):
    a = make_agent(files={"bin/static/big.bin": os.urandom(1024) * (BIG // 1024)})
    s = a.tls_context().wrap_socket(socket.create_connection(("127.0.0.1", a.api_port)),
                                    server_hostname="127.0.0.1")
    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    got = bytearray(s.recv(65536))
    a.proc.send_signal(2)  # SIGINT while the reply is being written
    t0 = time.time()
    alive_while_sending = None
    paced = 0
    while True:  # read at about 16 MB/s: the reply stays in flight for a while
        b = s.recv(1 << 20)
        if not b:
            break
        got += b
        if alive_while_sending is None and time.time() - t0 > 0.5:
            alive_while_sending = a.proc.poll() is None
        paced += len(b)
        if paced >= 1 << 20:
            paced = 0
            time.sleep(0.06)
    s.close()
    header, _, body = bytes(got).partition(b"\r\n\r\n")
    assert b"Content-Length: %d" % BIG in header
    assert len(body) == BIG
    assert alive_while_sending
    assert a.wait_exit(15) == 0


def test_shutdown_that_exceeds_ten_seconds_is_fatal(make_agent):
    a = make_agent(files={"bin/static/big.bin": b"x" * BIG})
    s = a.tls_context().wrap_socket(socket.create_connection(("127.0.0.1", a.api_port)),
                                    server_hostname="127.0.0.1")
    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    s.recv(1024)  # then stop reading: the reply can never be written out
    time.sleep(0.5)
    t0 = time.time()
    a.proc.send_signal(2)
    assert a.wait_exit(30) == 1
    assert 9 <= time.time() - t0 < 20
    assert any(l.endswith("FATAL: connections still open when the shutdown limit passed") for l in fatal_lines(a)), a.log_text()
    s.close()


@pytest.mark.parametrize("which", ["mngr_listen_port", "appl_listen_port"])
def test_a_port_in_use_ends_the_process(make_agent, which):
    taken = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    taken.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    taken.bind(("::", 0))
    taken.listen()
    port = taken.getsockname()[1]
    try:
        a = make_agent(config={which: str(port)}, start=False)
        a.start(wait=False)
        assert a.wait_exit(20) == 1
        assert any(l.endswith("FATAL: cannot listen on :%d: address already in use" % port)
                   for l in fatal_lines(a)), a.log_text()
    finally:
        taken.close()


def test_manager_server_starts_before_the_api_server(make_agent):
    a = make_agent()
    # A port accepts as soon as it listens; its line may follow a moment later.
    deadline = time.time() + 10
    while True:
        lines = a.log_lines()
        starts = [i for i, l in enumerate(lines) if "server started on" in l]
        if len(starts) >= 2 or time.time() > deadline:
            break
        time.sleep(0.05)
    assert len(starts) == 2, a.log_text()
    assert "http server" in lines[starts[0]] and "https server" in lines[starts[1]]


@pytest.mark.parametrize("setting, make_value, text", [
    ("client_ca", lambda a: a.path("cfg/missing-ca.pem"), "cannot open %s: no such file or directory"),
    ("cert", lambda a: a.path("cfg/missing-cert.pem"), "cannot open %s: no such file or directory"),
    ("key", lambda a: a.path("cfg/missing-key.pem"), "cannot open %s: no such file or directory"),
    ("key", lambda a: a.pki.clients["portal"][1],
     "the private key in %s does not match the certificate in {cert}"),
    ("cert", lambda a: a.pki.server_key, "no PEM certificate found in %s"),
])
def test_unusable_tls_files_end_the_process(make_agent, setting, make_value, text):
    a = make_agent(start=False)
    value = make_value(a)
    a.config[setting] = value
    a.start(wait=False)
    assert a.wait_exit(20) == 1
    expected = (text % value if "%s" in text else text).format(cert=a.config["cert"])
    assert any(l.endswith(" " + expected) for l in a.log_lines() + a.stderr_text().splitlines()), \
        (a.log_text(), a.stderr_text())


def test_ca_file_without_certificates_refuses_every_client(make_agent, tmp_path):
    junk = tmp_path / "junk-ca.pem"
    junk.write_text("-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\nnot a certificate\n")
    a = make_agent(config={"client_ca": str(junk)})
    with pytest.raises((ssl.SSLError, ConnectionResetError)):
        a.https("GET", "/api/v1/")

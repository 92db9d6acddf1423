"""Client-side tools of the hostile-client tests: raw connections to either
port (plain or mutual TLS), reading until the server closes, the answer's
head, basic-authentication headers and the agent's memory figures."""
import base64
import socket
import ssl
import time

import harness


def auth_header(user=harness.MNGR_USER, password=harness.MNGR_PASSWORD):
    return b"Authorization: Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()) + b"\r\n"


def connect(agent, port, tls_client=None, timeout=10):
    """A connection to port; with tls_client (a client certificate's key)
    the mutual-TLS handshake is done before returning."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if tls_client is not None:
        s = agent.tls_context(tls_client).wrap_socket(s, server_hostname="127.0.0.1")
    return s


def read_until_closed(sock, timeout, stop=None):
    """(bytes received, whether the server closed) within timeout seconds;
    stop(bytes so far) true ends the wait early (as if closed: False)."""
    chunks = []
    deadline = time.time() + timeout
    while True:
        left = deadline - time.time()
        if left <= 0:
            return b"".join(chunks), False
        sock.settimeout(left)
        try:
            b = sock.recv(65536)
        except socket.timeout:
            return b"".join(chunks), False
        except (ConnectionResetError, ssl.SSLError, OSError):
            return b"".join(chunks), True
        if not b:
            return b"".join(chunks), True
        chunks.append(b)
        if stop is not None and stop(b"".join(chunks)):
            return b"".join(chunks), False


def whole_reply(data):
    """Whether data holds a whole answer: its head and, by Content-Length or
    the last chunk, all of its body. An answer without either ends with the
    close, so it is never whole here."""
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    fields = head.lower()
    for line in fields.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip() == b"content-length":
            return len(body) >= int(value.strip())
        if name.strip() == b"transfer-encoding" and b"chunked" in value:
            return body.endswith(b"0\r\n\r\n")
    return False


def read_head(sock, timeout=10):
    """(the answer's status line and fields, the bytes after the blank line)."""
    data = b""
    sock.settimeout(timeout)
    while b"\r\n\r\n" not in data:
        b = sock.recv(65536)
        if not b:
            break
        data += b
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def exchange(agent, port, data, tls_client=None, timeout=20):
    """Sends data on a new connection (a send cut short by the server's close
    is not an error) and returns what came back until the close, or until a
    whole answer is in (a kept-alive connection stays open after it)."""
    s = connect(agent, port, tls_client)
    try:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        return read_until_closed(s, timeout, stop=whole_reply)[0]
    finally:
        s.close()


def memory_kb(pid):
    """{"VmRSS": kB, "VmHWM": kB} of a process, from /proc/<pid>/status."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0])
    return out


def wait_for(predicate, timeout=15, step=0.05):
    """Polls predicate until it is true or timeout passes; returns its last value."""
    deadline = time.time() + timeout
    while True:
        v = predicate()
        if v or time.time() > deadline:
            return v
        time.sleep(step)

"""Drives the real calvorex binary for black-box tests.

Pki makes throwaway certificates with the openssl command-line tool: a CA, a
server certificate for 127.0.0.1/localhost, client certificates (CN
portal-01; one without a common name; one from another CA; an expired one).

Agent lays out a product-like tree in a temporary folder
    <root>/bin   working directory (so "../log/calvorex.log" and
                 "../cfg/calvorex.conf" resolve), with bin/static/
    <root>/cfg   calvorex.conf (JSON), query catalogue, state file
    <root>/log   calvorex.log
starts the binary (CALVOREX_BIN) with -c, waits until both ports answer,
and offers HTTPS requests with a chosen client certificate, plain HTTP
requests with basic authentication, raw socket exchanges, the log file, and
a stop by PID (SIGINT, then SIGKILL of that PID only as a last resort).

The agent looks names up and probes addresses, so Agent.start refuses to
start it (NetworkNotIsolated) where it could reach anything off the machine:
tests run in a network namespace of their own (tests/in_netns; ctest puts it
before every test).

Extra configuration keys and extra files (stand-in programs, query
catalogues, fixtures) are passed to Agent(...): see its docstring.
"""
import base64
import errno
import fcntl
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time

from netns_support import NetworkNotIsolated, check_network_isolated, network_problems  # noqa: F401

BIN = os.path.abspath(os.environ.get(
    "CALVOREX_BIN", os.path.join(os.path.dirname(__file__), "..", "build", "calvorex")))

MNGR_USER = "monitor"
MNGR_PASSWORD = "Mngr-Pa55:word"  # a colon inside: only the first one splits


# ---- ports ----
# A test writes the agent's ports into its configuration before starting it,
# so it needs ports that stay free until the agent binds them. Ports are handed
# out from blocks of PORT_BLOCK below the kernel's ephemeral range (no outgoing
# connection is given one meanwhile, unlike a port the kernel picked for a bind
# to port 0). A test process claims a block by holding an exclusive lock on its
# file in PORT_LOCKS until the process ends, so two test processes never share
# a block, in network namespaces of their own or not, and within a process no
# port is handed out twice. Ports something else holds are skipped.
PORT_LOCKS = os.path.join(tempfile.gettempdir(), "calvorex-test-ports")
PORT_FIRST = 20000
PORT_BLOCK = 200


class _PortBlocks:
    def __init__(self):
        self.lock = threading.Lock()
        self.held = []  # lock files kept open: closing one frees its block
        self.next = self.end = 0

    @staticmethod
    def _ephemeral_start():
        try:
            with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return 32768

    def _claim_block(self):
        os.makedirs(PORT_LOCKS, exist_ok=True)
        blocks = (self._ephemeral_start() - PORT_FIRST) // PORT_BLOCK
        if blocks <= 0:
            raise RuntimeError("no ports below the ephemeral range (from %d) for tests" % self._ephemeral_start())
        # Start at a block of this process's own, so that most claims succeed at once.
        for k in range(blocks):
            i = (os.getpid() + k) % blocks
            if any(f.name.endswith("/block-%d" % i) for f in self.held):
                continue
            f = open(os.path.join(PORT_LOCKS, "block-%d" % i), "a")
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                f.close()
                continue
            self.held.append(f)
            self.next = PORT_FIRST + i * PORT_BLOCK
            self.end = self.next + PORT_BLOCK
            return
        raise RuntimeError("every test port block in %s is held by another test process" % PORT_LOCKS)

    @staticmethod
    def _is_free(port):
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            try:
                with socket.socket(family, socket.SOCK_STREAM) as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind((address, port))
            except OSError as e:
                if family == socket.AF_INET6 and e.errno in (errno.EAFNOSUPPORT, errno.EADDRNOTAVAIL):
                    continue
                return False
        return True

    def take(self, count):
        with self.lock:
            while True:
                if self.next + count > self.end:
                    self._claim_block()
                first = self.next
                self.next += count
                if all(self._is_free(p) for p in range(first, first + count)):
                    return first


_ports = _PortBlocks()


def free_port(count=1):
    """The first of count consecutive TCP ports that no other caller in any
    test process is given and that nothing listened on when handed out."""
    if not 1 <= count <= PORT_BLOCK:
        raise ValueError("count must be 1 to %d" % PORT_BLOCK)
    return _ports.take(count)


def _openssl(*args, cwd):
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout


class Pki:
    """Certificates in folder; paths as attributes (ca, server_cert, server_key,
    and clients[name] = (cert, key) for portal, nocn, other, expired)."""

    CLIENT_EXT = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n"

    def __init__(self, folder, server_addresses=()):
        """server_addresses: further IP addresses the server certificate names."""
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca, self.ca_key = self._ca("ca", "Calvorex Test CA")
        self.other_ca, self.other_ca_key = self._ca("other-ca", "Some Other CA")
        names = ",".join(["IP:127.0.0.1", "IP:::1", "DNS:localhost"] + ["IP:" + a for a in server_addresses])
        self.server_cert, self.server_key = self._leaf(
            "server", "/CN=127.0.0.1", self.ca, self.ca_key,
            "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % names)
        self.clients = {
            "portal": self._leaf("portal", "/O=Portal/CN=portal-01", self.ca, self.ca_key, self.CLIENT_EXT),
            "nocn": self._leaf("nocn", "/O=Portal without name", self.ca, self.ca_key, self.CLIENT_EXT),
            "other": self._leaf("other", "/CN=portal-01", self.other_ca, self.other_ca_key, self.CLIENT_EXT),
            "expired": self._expired("expired", "/CN=portal-01"),
        }

    def _path(self, name):
        return os.path.join(self.folder, name)

    def _ca(self, name, cn):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                 "-days", "3650", "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        return self._path(name + ".pem"), self._path(name + ".key")

    def _leaf(self, name, subj, ca, ca_key, ext):
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                 "-subj", subj, cwd=self.folder)
        with open(self._path(name + ".ext"), "w") as f:
            f.write(ext)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                 "-out", name + ".pem", "-days", "825", "-extfile", name + ".ext", cwd=self.folder)
        return self._path(name + ".pem"), self._path(name + ".key")

    def _expired(self, name, subj):
        """Signed by the right CA, valid only in 2020 (openssl ca sets the dates)."""
        d = self._path("ca-db")
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "index.txt"), "w").close()
        with open(os.path.join(d, "serial"), "w") as f:
            f.write("1000\n")
        cnf = self._path("expired-ca.cnf")
        with open(cnf, "w") as f:
            f.write("[ca]\ndefault_ca=x\n[x]\ndir=%s\ndatabase=$dir/index.txt\nserial=$dir/serial\n"
                    "new_certs_dir=$dir\ndefault_md=sha256\npolicy=p\nunique_subject=no\ncopy_extensions=none\n"
                    "[p]\ncommonName=supplied\n[e]\n%s" % (d, self.CLIENT_EXT))
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                 "-subj", subj, cwd=self.folder)
        _openssl("ca", "-batch", "-config", cnf, "-extensions", "e", "-cert", self.ca, "-keyfile", self.ca_key,
                 "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-in", name + ".csr",
                 "-out", name + ".pem", "-notext", cwd=self.folder)
        return self._path(name + ".pem"), self._path(name + ".key")


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (name, value)
        self.body = body  # bytes

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "Reply(%d, %r, %r)" % (self.status, self.headers, self.body[:300])


class Agent:
    """The binary running in a temporary product tree.

    config: extra or replacing configuration keys (e.g. {"path_powershell": path}).
    files: {relative path under the root: bytes or str} written before start,
           e.g. {"cfg/query.json": "[...]", "bin/static/index.html": "<p>"}.
           Files whose content starts with "#!" are made executable.
    env: extra environment variables for the binary.
    launcher: a command put before the binary (e.g. ["taskset", "-c", "0-3"]);
              it must exec the binary so that the PID stays the binary's.
    """

    def __init__(self, pki, config=None, files=None, env=None, root=None, launcher=None):
        self.pki = pki
        self.root = root or tempfile.mkdtemp(prefix="calvorex-http-")
        for d in ("bin", "bin/static", "cfg", "log", "cxbin"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self.api_port = free_port()
        self.mngr_port = free_port()
        self.config = {
            "sw_version": "1.9",
            "apiversion": "v1",
            "appl_listen_port": str(self.api_port),
            "mngr_listen_port": str(self.mngr_port),
            "cert": pki.server_cert,
            "key": pki.server_key,
            "client_ca": pki.ca,
            "mngr_user": MNGR_USER,
            "mngr_password": MNGR_PASSWORD,
            "cx_json_file": self.path("cfg/cx_sessions.json"),
            "query_file": self.path("cfg/query.json"),
            "cx_bin_dir": self.path("cxbin") + os.sep,
            "first_nat_port": 0,
            "vnc_tavix_port": 5900,
        }
        self.config.update(config or {})
        for rel, content in (files or {}).items():
            self.write(rel, content)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.launcher = list(launcher or [])
        self.proc = None
        self._stdout = None
        self._stderr = None

    # ---- files ----
    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, content):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(p, mode) as f:
            f.write(content)
        head = content[:2] if isinstance(content, bytes) else content[:2].encode()
        if head == b"#!":
            os.chmod(p, 0o755)
        return p

    def log_text(self):
        p = self.path("log/calvorex.log")
        if not os.path.exists(p):
            return ""
        with open(p, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log_lines(self):
        return self.log_text().splitlines()

    def stdout_text(self):
        with open(self.path("log/stdout.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_text(self):
        with open(self.path("log/stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    # ---- process ----
    def start(self, wait=True, timeout=20):
        check_network_isolated()
        cfg = self.write("cfg/calvorex.conf", json.dumps(self.config, indent=1))
        self._stdout = open(self.path("log/stdout.txt"), "wb")
        self._stderr = open(self.path("log/stderr.txt"), "wb")
        self.proc = subprocess.Popen(self.launcher + [BIN, "-c", cfg], cwd=self.path("bin"), env=self.env,
                                     stdout=self._stdout, stderr=self._stderr)
        if wait:
            self.wait_ready(timeout)
        return self

    def wait_ready(self, timeout=20):
        deadline = time.time() + timeout
        pending = {self.api_port, self.mngr_port}
        while pending:
            if self.proc.poll() is not None:
                raise RuntimeError("calvorex ended with %s before listening; log:\n%s\nstderr:\n%s"
                                   % (self.proc.returncode, self.log_text(), self.stderr_text()))
            if time.time() > deadline:
                raise RuntimeError("calvorex did not listen within %ss; log:\n%s" % (timeout, self.log_text()))
            for port in list(pending):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    pending.discard(port)
                except OSError:
                    pass
            time.sleep(0.05)

    def stop(self, timeout=15):
        """SIGINT, wait; SIGKILL of this PID only if it does not end. Returns the exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        for f in (self._stdout, self._stderr):
            if f:
                f.close()
        return self.proc.returncode

    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    # ---- clients ----
    def tls_context(self, client="portal"):
        """A client TLS context trusting the test CA, presenting clients[client] (None: no certificate)."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.load_verify_locations(self.pki.ca)
        if client is not None:
            cert, key = self.pki.clients[client]
            ctx.load_cert_chain(cert, key)
        return ctx

    def https_connection(self, client="portal", timeout=30):
        return http.client.HTTPSConnection("127.0.0.1", self.api_port, context=self.tls_context(client),
                                           timeout=timeout)

    def https(self, method, path, body=None, headers=None, client="portal", timeout=60):
        """One request on a new mutual-TLS connection."""
        conn = self.https_connection(client, timeout)
        try:
            return _request(conn, method, path, body, headers)
        finally:
            conn.close()

    def http(self, method, path, auth=(MNGR_USER, MNGR_PASSWORD), body=None, headers=None, timeout=60):
        """One request to the manager server; auth=None sends no Authorization header."""
        headers = dict(headers or {})
        if auth is not None:
            token = base64.b64encode(("%s:%s" % auth).encode()).decode()
            headers["Authorization"] = "Basic " + token
        conn = http.client.HTTPConnection("127.0.0.1", self.mngr_port, timeout=timeout)
        try:
            return _request(conn, method, path, body, headers)
        finally:
            conn.close()

    def raw(self, data, port=None, tls_client=None, timeout=10):
        """Sends bytes on a new connection (TLS when tls_client is given, the
        key of a client certificate or "none") and returns all bytes received
        until the server closes or the timeout passes."""
        port = port or self.mngr_port
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        if tls_client is not None:
            s = self.tls_context(None if tls_client == "none" else tls_client).wrap_socket(
                s, server_hostname="127.0.0.1")
        try:
            s.sendall(data)
            chunks = []
            while True:
                try:
                    b = s.recv(65536)
                except (socket.timeout, ConnectionResetError, ssl.SSLError):
                    break
                if not b:
                    break
                chunks.append(b)
            return b"".join(chunks)
        finally:
            s.close()


def _request(conn, method, path, body, headers):
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "application/json")
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    data = r.read()
    return Reply(r.status, r.getheaders(), data)

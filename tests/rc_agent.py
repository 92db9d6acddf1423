"""A running agent for the remote-control black-box tests: throwaway CA and
certificates, a configuration, the real binary started in <tmp>/bin with the
run-as tool stand-in, and an HTTPS client that presents the client
certificate. Only loopback is used, and the agent starts only where nothing
can leave the machine (harness.check_network_isolated)."""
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

from harness import check_network_isolated, free_port  # noqa: F401 (free_port: for the tests)

BIN = os.path.abspath(os.environ.get("CALVOREX_BIN", os.path.join(os.path.dirname(__file__), "..", "build", "calvorex")))
# Ports kept free from first_nat_port up, for the forwardings a test opens.
NAT_PORTS = 16
STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")


def outbound_ip():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.connect(("8.8.8.8", 80))  # no packet is sent for a UDP connect
        return s.getsockname()[0]
    finally:
        s.close()


def make_certs(d):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=rc test CA",
        "-keyout", "ca.key", "-out", "ca.crt")
    for name, ext in (("server", "subjectAltName=DNS:localhost,IP:127.0.0.1"), ("client", "extendedKeyUsage=clientAuth")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", name + ".key", "-out", name + ".csr")
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write(ext + "\n")
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-out", name + ".crt", "-extfile", name + ".ext")


class LoopbackServer:
    """A TCP server on a loopback address, a thread per accepted connection;
    serve(conn) is what each connection gets (the connection is closed after it)."""

    def __init__(self, address, port):
        self.sock = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve_and_close, args=(c,), daemon=True).start()

    def _serve_and_close(self, c):
        with c:
            try:
                self.serve(c)
            except OSError:
                pass

    def serve(self, c):
        raise NotImplementedError

    def close(self):
        self.sock.close()


class Greeter(LoopbackServer):
    """An RFB-like server: greets "RFB 003.008\\n", then reads until the client closes."""

    def serve(self, c):
        c.sendall(b"RFB 003.008\n")
        while c.recv(4096):
            pass


class Agent:
    def __init__(self, vnc_port, cpau_mode="ok", xvnc=False, extra_env=None, config=None, probe_interval_ms=None):
        """config: further configuration keys (e.g. {"rc_idle_minutes": 0.05})."""
        self.root = tempfile.mkdtemp(prefix="calvorex-rc-")
        for d in ("bin", "log", "cfg", "certs", "state"):
            os.makedirs(os.path.join(self.root, d))
        make_certs(os.path.join(self.root, "certs"))
        self.api_port = free_port()
        self.mngr_port = free_port()
        self.vnc_port = vnc_port
        self.first_nat_port = free_port(NAT_PORTS)
        self.record = os.path.join(self.root, "state", "cpau.jsonl")
        self.setup_rel = "share\\vnc\\setup.exe"
        self.setup = "\\\\" + outbound_ip() + "\\" + self.setup_rel
        # The setup path as the agent tests it: one file name in its working folder.
        open(os.path.join(self.root, "bin", self.setup), "w").close()
        cfg = {
            "sw_version": "1.0", "apiversion": "v1",
            "appl_listen_port": str(self.api_port), "mngr_listen_port": str(self.mngr_port),
            "cert": "../certs/server.crt", "key": "../certs/server.key", "client_ca": "../certs/ca.crt",
            "first_nat_port": self.first_nat_port, "vnc_tavix_port": vnc_port,
            "cx_json_file": "../state/nat.json", "cx_vnc_setup": self.setup_rel,
            "cx_vnc_unins": "C:\\Program Files\\vnc\\unins000.exe",
            "cx_bin_dir": STANDINS + "/", "mngr_user": "m", "mngr_password": "p",
        }
        if probe_interval_ms is not None:
            cfg["rc_probe_interval_ms"] = probe_interval_ms
        cfg.update(config or {})
        with open(os.path.join(self.root, "cfg", "calvorex.conf"), "w") as f:
            json.dump(cfg, f)
        self.env = dict(os.environ, CPAU_RECORD=self.record, CPAU_STATE_DIR=os.path.join(self.root, "state"),
                        CPAU_MODE=cpau_mode, CPAU_VNC_PORT=str(vnc_port), CPAU_XVNC="1" if xvnc else "0")
        self.env.update(extra_env or {})
        self.proc = None
        self.start()

    def start(self, timeout=60):
        check_network_isolated()
        self.out = open(os.path.join(self.root, "stdout.txt"), "ab")
        self.proc = subprocess.Popen([BIN], cwd=os.path.join(self.root, "bin"), env=self.env,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("agent ended: %s\n%s" % (self.proc.returncode, self.log()))
            try:
                socket.create_connection(("127.0.0.1", self.api_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("agent did not listen")

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.kill9()

    def close(self):
        self.stop()
        # Servers the stand-in started and left running.
        state = os.path.join(self.root, "state")
        for name in os.listdir(state):
            if name.endswith(".pid"):
                try:
                    with open(os.path.join(state, name)) as f:
                        os.kill(int(f.read()), signal.SIGTERM)
                except (OSError, ValueError):
                    pass
        shutil.rmtree(self.root, ignore_errors=True)

    def request(self, method, path, body=None, content_type="application/json", timeout=200):
        ctx = ssl.create_default_context(cafile=os.path.join(self.root, "certs", "ca.crt"))
        ctx.load_cert_chain(os.path.join(self.root, "certs", "client.crt"), os.path.join(self.root, "certs", "client.key"))
        conn = http.client.HTTPSConnection("localhost", self.api_port, context=ctx, timeout=timeout)
        headers = {}
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            headers["Content-Type"] = content_type
        conn.request(method, "/api/v1" + path, body=data, headers=headers)
        r = conn.getresponse()
        text = r.read().decode()
        conn.close()
        return r.status, json.loads(text) if text.strip() else None

    def log(self):
        try:
            with open(os.path.join(self.root, "log", "calvorex.log")) as f:
                return f.read()
        except OSError:
            return ""

    def calls(self):
        try:
            with open(self.record) as f:
                return [json.loads(l)["argv"] for l in f if l.strip()]
        except OSError:
            return []

    def tool_pids(self):
        """Process ids of the run-as tool's calls, in call order."""
        try:
            with open(self.record) as f:
                return [json.loads(l)["pid"] for l in f if l.strip()]
        except OSError:
            return []

    def state_file(self):
        with open(os.path.join(self.root, "state", "nat.json")) as f:
            return f.read()


def greets(host, port, timeout=3):
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.settimeout(timeout)
            return s.recv(64)
    except OSError:
        return None


def process_ended(pid, wait=3.0):
    """True when pid is gone (or a zombie) within wait seconds."""
    deadline = time.time() + wait
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        if time.time() > deadline:
            return False
        time.sleep(0.05)


def refused(host, port):
    try:
        socket.create_connection((host, port), timeout=2).close()
        return False
    except ConnectionRefusedError:
        return True

"""Our HTTP servers against nginx on the same machine, in one run:

  (a) keep-alive requests/s over mutual TLS, 50 connections, GET /api/v1/
  (b) full mutual-TLS handshakes/s (one request per connection, no resumption)
  (c) the manager server: basic authentication over plain HTTP, a small file
  (d) latency (p50, p99, p99.9) at a fixed total rate, over mutual TLS and on
      the manager server
  (e) start-up: from exec to the first answer over mutual TLS

The same work on both sides:
  - the same certificates and keys (RSA 2048), the same TLS floor (1.2) and
    TLS 1.2 suites; the client offers one TLS 1.3 suite and one group only
    (SHIM_TLS13_CIPHERS, SHIM_GROUPS), so both negotiate the same; the line
    "tls" prints what each negotiated. Both issue TLS 1.3 session tickets
    (OpenSSL's two per handshake); in (b) the client never resumes (the shim
    drops sessions and tickets; "full handshakes N, resumed 0" is checked);
  - logging: our API server writes one line per request to its log file (the
    client-certificate middleware names the caller), so nginx's TLS server
    keeps an access log, unbuffered; neither logs a manager request; the audit
    trail is off (GET /api/v1/ is not audited anyway). The "log" line prints
    the lines each wrote per request;
  - the same number of workers: nginx runs one worker process per CPU of the
    server set, our agent sizes its I/O threads from the same set.
Both servers are pinned to the same CPUs, the load generator (wrk, h2load) and
this script to others. How busy the server's CPUs were is printed beside each
throughput case: well under 100 % means the load generator (or the machine's
other work) set the pace, and then requests/s compare the clients more than
the servers, while CPU time per request still compares the servers. Each case
runs in alternating rounds (ours, nginx, ...; the side going first alternates
too), at least 5. A line per case:

  case: ours X (range a-b), anchor Y (range c-d), ratio R (range r1-r2)

where X and Y are the medians over the rounds, the ratio is the median of the
per-round ratios ours/nginx, and for throughput cases the CPU time the server
spent per request (utime+stime from /proc, nginx's master and workers
together), median over the rounds, follows on the same line.

wrk and h2load present the client certificate through bench/client_cert_shim.c
(LD_PRELOAD). h2load's fixed rate is per connection (--rps); a request delayed
by the one before it on its connection starts late and is timed from its
start, so the percentiles at a rate the servers keep up with are what they
mean. The run checks that the rate was reached.

With --anchor-bin OTHER the anchor is another build of the agent instead of
nginx (before and after a change, the same cases and rounds):

  bench/http_vs_nginx.sh build-bench --anchor-bin /tmp/calvorex-before
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import harness  # noqa: E402

WELCOME = "Welcome to api!\n"
# nginx's password file ends a password at a colon, so the benchmark's has none.
MNGR_PASSWORD = harness.MNGR_PASSWORD.replace(":", "-")
# What the client offers in TLS 1.3: one suite, one group (both servers' defaults accept them).
TLS13_SUITE = "TLS_AES_128_GCM_SHA256"
GROUP = "X25519"
# Our TLS 1.2 suites (SSLMutualAuth), given to nginx too.
TLS12_CIPHERS = ("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                 "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")
CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpus():
    return sorted(os.sched_getaffinity(0))


def build_shim(folder):
    out = os.path.join(folder, "shim.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", out, os.path.join(HERE, "client_cert_shim.c"),
                    "-ldl", "-lssl", "-lcrypto"], check=True)
    return out


def worker_user():
    """Started as root, nginx's workers would run as nobody and could not
    read the password file in our private folder: keep them as we are."""
    if os.geteuid() != 0:
        return ""
    import pwd
    import grp
    return "user %s %s;" % (pwd.getpwuid(os.geteuid()).pw_name, grp.getgrgid(os.getegid()).gr_name)


def write_nginx_conf(folder, pki, tls_port, plain_port, workers):
    conf = os.path.join(folder, "nginx.conf")
    os.makedirs(os.path.join(folder, "html"), exist_ok=True)
    with open(os.path.join(folder, "html", "welcome.txt"), "w") as f:
        f.write(WELCOME)
    with open(os.path.join(folder, "htpasswd"), "w") as f:
        f.write("%s:{PLAIN}%s\n" % (harness.MNGR_USER, MNGR_PASSWORD))
    with open(conf, "w") as f:
        f.write("""
%(user)s
worker_processes %(workers)d;
daemon off;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  default_type text/plain;
  server {
    listen 127.0.0.1:%(tls)d ssl;
    # Our API server logs a line per request: one unbuffered write each.
    access_log %(d)s/access.log;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers %(ciphers)s;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    ssl_client_certificate %(ca)s;
    ssl_verify_client on;
    location = /api/v1/ { default_type "text/plain; charset=UTF-8"; return 200 "%(body)s"; }
  }
  server {
    listen 127.0.0.1:%(plain)d;
    root %(d)s/html;
    location / { auth_basic "Restricted"; auth_basic_user_file %(d)s/htpasswd; }
  }
}
""" % {"user": worker_user(), "workers": workers, "d": folder, "tls": tls_port, "plain": plain_port,
       "ciphers": TLS12_CIPHERS, "cert": pki.server_cert, "key": pki.server_key, "ca": pki.ca,
       "body": WELCOME.replace("\n", "\\n")})
    return conf


def start_nginx(folder, conf, cpu_list):
    return subprocess.Popen(["taskset", "-c", cpu_list, "nginx", "-p", folder, "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_process(p, sig, grace):
    """Asks p (started here) to stop with sig; kills it after grace seconds."""
    p.send_signal(sig)
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(5)


def stop_nginx(p):
    stop_process(p, signal.SIGQUIT, 10)


def wait_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d does not answer" % port)


def family(pid):
    """pid and its children (nginx's workers), as /proc lists them."""
    out = [pid]
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def cpu_seconds(pid):
    """utime+stime of pid and its children, in seconds."""
    total = 0
    for p in family(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)
        except (OSError, IndexError, ValueError):
            pass
    return total / CLK_TCK


def peak_rss_kib(pid):
    total = 0
    for p in family(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                m = re.search(r"VmHWM:\s+(\d+)", f.read())
            total += int(m.group(1)) if m else 0
        except OSError:
            pass
    return total


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


class WrkResult:
    def __init__(self, rate, requests, errors, shim):
        self.rate, self.requests, self.errors, self.shim = rate, requests, errors, shim


def run_wrk(url, args, env, cpu_list, threads, connections, seconds):
    cmd = ["taskset", "-c", cpu_list, "wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
           *args, url]
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    m = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
    n = re.search(r"(\d+) requests in", r.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", r.stdout)
    shim = re.search(r"shim: full handshakes (\d+), resumed (\d+), negotiated (.*)", r.stderr)
    if not m or not n:
        raise RuntimeError("wrk failed: %s %s" % (r.stdout, r.stderr))
    return WrkResult(float(m.group(1)), int(n.group(1)), errors.group(0) if errors else "",
                     (int(shim.group(1)), int(shim.group(2)), shim.group(3)) if shim else None)


def wrk(url, args, env, cpu_list, threads, connections, seconds):
    """(requests/s, error text, shim counts) of one wrk run (bench/metrics_overhead.py)."""
    r = run_wrk(url, args, env, cpu_list, threads, connections, seconds)
    return r.rate, r.errors, r.shim


def h2load_latencies(url, env, cpu_list, threads, connections, rate, seconds, log_path):
    """Per-request times (ms) of an h2load run at a fixed total rate, and the rate reached."""
    per_conn = max(1, rate // connections)
    cmd = ["taskset", "-c", cpu_list, "h2load", "--h1", "-t%d" % threads, "-c%d" % connections,
           "--rps=%d" % per_conn, "-D%d" % seconds, "--warm-up-time=1", "--log-file=%s" % log_path, url]
    if url.startswith("http://"):
        cmd[5:5] = ["-H", env["BASIC_AUTH"]]
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise RuntimeError("h2load failed: %s %s" % (r.stdout, r.stderr))
    times, bad = [], 0
    with open(log_path) as f:
        for line in f:
            parts = line.split("\t")
            if len(parts) < 3:
                continue
            if parts[1] != "200":
                bad += 1
            times.append(int(parts[2]) / 1000.0)
    os.unlink(log_path)
    if bad or not times:
        raise RuntimeError("h2load: %d of %d replies not 200: %s" % (bad, len(times), r.stdout))
    return sorted(times), len(times) / seconds


def percentile(sorted_values, p):
    i = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[i]


def summary(label, unit, ours, anchor, extra=""):
    """One line: medians and ranges of both sides, and the median of the per-round ratios."""
    ratios = [o / a for o, a in zip(ours, anchor) if a]
    fmt = "%.0f" if max(ours + anchor) >= 100 else "%.2f"

    def figure(values):
        return (fmt + " (range " + fmt + "-" + fmt + ")") % (statistics.median(values), min(values), max(values))

    print("%s [%s]: ours %s, anchor %s, ratio %.2f (range %.2f-%.2f)%s"
          % (label, unit, figure(ours), figure(anchor), statistics.median(ratios), min(ratios), max(ratios), extra),
          flush=True)


def cpu_note(ours_us, anchor_us):
    return "; CPU us/request ours %.1f (range %.1f-%.1f), anchor %.1f (range %.1f-%.1f)" % (
        statistics.median(ours_us), min(ours_us), max(ours_us),
        statistics.median(anchor_us), min(anchor_us), max(anchor_us))


def order(round_index):
    return ("ours", "nginx") if round_index % 2 == 0 else ("nginx", "ours")


class Bench:
    def __init__(self, args):
        self.args = args
        all_cpus = cpus()
        want = args.server_cpus + args.client_cpus
        if len(all_cpus) < want:
            sys.exit("needs %d CPUs (%d for the servers, %d for the load), has %d"
                     % (want, args.server_cpus, args.client_cpus, len(all_cpus)))
        # The last CPUs: the first ones are where the system's own work tends to land.
        picked = all_cpus[-want:]
        self.server_cpus = ",".join(map(str, picked[:args.server_cpus]))
        self.client_cpus = ",".join(map(str, picked[args.server_cpus:]))
        self.client_threads = args.client_cpus
        self.tmp = tempfile.mkdtemp(prefix="calvorex-bench-")
        self.pki = harness.Pki(os.path.join(self.tmp, "pki"))
        self.shim = build_shim(self.tmp)
        self.agent = harness.Agent(self.pki, config={"mngr_password": MNGR_PASSWORD, "audit_file": "off"},
                                   files={"bin/static/welcome.txt": WELCOME}, root=os.path.join(self.tmp, "agent"),
                                   launcher=["taskset", "-c", self.server_cpus])
        self.anchor_bin = os.path.abspath(args.anchor_bin) if args.anchor_bin else None
        self.other = None
        self.name = {"ours": "ours", "nginx": "anchor" if self.anchor_bin else "nginx"}
        if self.anchor_bin:
            self.other = harness.Agent(self.pki, config=dict(self.agent.config), files={"bin/static/welcome.txt": WELCOME},
                                       root=os.path.join(self.tmp, "anchor"), launcher=["taskset", "-c", self.server_cpus])
            self.other.config.update({"appl_listen_port": str(self.other.api_port),
                                      "mngr_listen_port": str(self.other.mngr_port),
                                      "cx_json_file": self.other.path("cfg/cx_sessions.json"),
                                      "query_file": self.other.path("cfg/query.json"),
                                      "cx_bin_dir": self.other.path("cxbin") + os.sep})
        self.ngx_dir = os.path.join(self.tmp, "nginx")
        os.makedirs(self.ngx_dir, exist_ok=True)
        self.ngx_tls, self.ngx_plain = harness.free_port(), harness.free_port()
        self.ngx_conf = write_nginx_conf(self.ngx_dir, self.pki, self.ngx_tls, self.ngx_plain, args.server_cpus)
        self.nginx = None
        cert, key = self.pki.clients["portal"]
        self.tls_env = dict(os.environ, LD_PRELOAD=self.shim, SHIM_CERT=cert, SHIM_KEY=key, SHIM_REPORT="1",
                            SHIM_TLS13_CIPHERS=TLS13_SUITE, SHIM_GROUPS=GROUP)
        self.full_env = dict(self.tls_env, SHIM_NO_REUSE="1")
        self.basic = "Authorization: Basic " + base64.b64encode(
            ("%s:%s" % (harness.MNGR_USER, MNGR_PASSWORD)).encode()).decode()
        self.plain_env = dict(os.environ, BASIC_AUTH=self.basic)
        # This script's own polling and parsing stay off the servers' CPUs.
        os.sched_setaffinity(0, [int(c) for c in self.client_cpus.split(",")])

    def start_servers(self):
        self.agent.start()
        if self.other:
            ours, harness.BIN = harness.BIN, self.anchor_bin
            try:
                self.other.start()
            finally:
                harness.BIN = ours
            return
        self.nginx = start_nginx(self.ngx_dir, self.ngx_conf, self.server_cpus)
        wait_port(self.ngx_tls)
        wait_port(self.ngx_plain)

    def stop_servers(self):
        if self.nginx:
            stop_nginx(self.nginx)
            self.nginx = None
        self.agent.stop()
        if self.other:
            self.other.stop()

    def agent_of(self, who):
        return self.agent if who == "ours" else self.other

    def pid(self, who):
        if self.agent_of(who):
            return self.agent_of(who).proc.pid
        return self.nginx.pid

    def url(self, who, kind):
        a = self.agent_of(who)
        if kind == "api":
            return "https://127.0.0.1:%d/api/v1/" % (a.api_port if a else self.ngx_tls)
        return "http://127.0.0.1:%d/welcome.txt" % (a.mngr_port if a else self.ngx_plain)

    def log_path(self, who):
        a = self.agent_of(who)
        return a.path("log/calvorex.log") if a else os.path.join(self.ngx_dir, "access.log")

    def throughput(self, label, kind, extra, env, full_handshakes=False):
        rates = {"ours": [], "nginx": []}
        cpu_us = {"ours": [], "nginx": []}
        busy = {"ours": [], "nginx": []}
        notes = {}
        for r in range(self.args.rounds):
            for who in order(r):
                pid = self.pid(who)
                lines0, cpu0 = count_lines(self.log_path(who)), cpu_seconds(pid)
                res = run_wrk(self.url(who, kind), extra, env, self.client_cpus, self.client_threads, 50,
                              self.args.seconds)
                cpu1, lines1 = cpu_seconds(pid), count_lines(self.log_path(who))
                if res.errors:
                    raise RuntimeError("%s, %s: %s -- not comparable" % (label, self.name[who], res.errors))
                if full_handshakes and (not res.shim or res.shim[1] != 0 or res.shim[0] < res.requests):
                    raise RuntimeError("%s, %s: handshakes %s for %d requests -- not all full"
                                       % (label, who, res.shim, res.requests))
                rates[who].append(res.rate)
                cpu_us[who].append((cpu1 - cpu0) / max(1, res.requests) * 1e6)
                busy[who].append((cpu1 - cpu0) / (self.args.seconds * self.args.server_cpus))
                notes[who] = ((lines1 - lines0) / max(1, res.requests), res.shim)
        summary(label, "per s", rates["ours"], rates["nginx"], cpu_note(cpu_us["ours"], cpu_us["nginx"]))
        for who in ("ours", "nginx"):
            log_per_request, shim = notes[who]
            # Well under 100 %: the load generator, not this server, set the pace.
            text = "    %-6s server CPUs busy %.0f %% (median); log lines/request %.2f" % (
                self.name[who], 100 * statistics.median(busy[who]), log_per_request)
            if shim:
                text += "; tls %s; last round: full handshakes %d, resumed %d" % (shim[2], shim[0], shim[1])
            print(text, flush=True)

    def latency(self, label, kind, env):
        pct = {p: {"ours": [], "nginx": []} for p in (50, 99, 99.9)}
        reached = {"ours": [], "nginx": []}
        for r in range(self.args.rounds):
            for who in order(r):
                times, rate = h2load_latencies(self.url(who, kind), env, self.client_cpus, self.client_threads, 50,
                                               self.args.rate, self.args.latency_seconds,
                                               os.path.join(self.tmp, "h2load.log"))
                reached[who].append(rate)
                for p in pct:
                    pct[p][who].append(percentile(times, p))
        for p in pct:
            summary("%s p%s at %d req/s" % (label, p, self.args.rate), "ms", pct[p]["ours"], pct[p]["nginx"])
        low = [who for who in reached if statistics.median(reached[who]) < 0.95 * self.args.rate]
        print("    rate reached (median): ours %.0f/s, %s %.0f/s%s"
              % (statistics.median(reached["ours"]), self.name["nginx"], statistics.median(reached["nginx"]),
                 " -- BELOW the target for " + ", ".join(self.name[w] for w in low) if low else ""), flush=True)

    def first_answer(self, port, deadline):
        """Seconds polling took until GET /api/v1/ over mutual TLS answered 200."""
        cert, key = self.pki.clients["portal"]
        ctx = ssl.create_default_context(cafile=self.pki.ca)
        ctx.load_cert_chain(cert, key)
        ctx.check_hostname = False
        request = b"GET /api/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2) as raw:
                    with ctx.wrap_socket(raw) as s:
                        s.sendall(request)
                        head = s.recv(64)
                        if head.startswith(b"HTTP/1.1 200"):
                            return True
            except (OSError, ssl.SSLError):
                pass
            time.sleep(0.001)
        return False

    def startup(self):
        """Each round: a fresh process, timed from just before exec to the first 200."""
        walls = {"ours": [], "nginx": []}
        cpu_ms = {"ours": [], "nginx": []}
        rss = {"ours": [], "nginx": []}
        for a in (self.agent, self.other):
            if a:
                a.write("cfg/calvorex.conf", json.dumps(a.config, indent=1))
        for r in range(self.args.rounds):
            for who in order(r):
                a = self.agent_of(who)
                if a:
                    out = open(a.path("log/stdout.txt"), "ab")
                    binary = harness.BIN if who == "ours" else self.anchor_bin
                    t0 = time.monotonic()
                    p = subprocess.Popen(["taskset", "-c", self.server_cpus, binary, "-c", a.path("cfg/calvorex.conf")],
                                         cwd=a.path("bin"), stdout=out, stderr=out)
                    port = a.api_port
                else:
                    t0 = time.monotonic()
                    p = start_nginx(self.ngx_dir, self.ngx_conf, self.server_cpus)
                    port = self.ngx_tls
                try:
                    if not self.first_answer(port, t0 + 20):
                        raise RuntimeError("%s gave no answer within 20 s" % self.name[who])
                    walls[who].append((time.monotonic() - t0) * 1000)
                    cpu_ms[who].append(cpu_seconds(p.pid) * 1000)
                    rss[who].append(peak_rss_kib(p.pid) / 1024.0)
                finally:
                    if a:
                        stop_process(p, signal.SIGINT, 15)
                        out.close()
                    else:
                        stop_nginx(p)
        summary("(e) start-up to first mTLS answer", "ms", walls["ours"], walls["nginx"],
                "; CPU ms ours %.0f (range %.0f-%.0f), anchor %.0f (range %.0f-%.0f); peak RSS MiB ours %.1f, "
                "anchor %.1f (master+workers)"
                % (statistics.median(cpu_ms["ours"]), min(cpu_ms["ours"]), max(cpu_ms["ours"]),
                   statistics.median(cpu_ms["nginx"]), min(cpu_ms["nginx"]), max(cpu_ms["nginx"]),
                   statistics.median(rss["ours"]), statistics.median(rss["nginx"])))

    def run(self):
        a = self.args
        print("anchor: %s" % (self.anchor_bin or "nginx (%s)" % subprocess.run(
            ["nginx", "-v"], capture_output=True, text=True).stderr.strip()))
        print("servers on CPUs %s (%d workers each), load generator on CPUs %s (%d threads); %d alternating rounds, "
              "%ds each (latency: %ds); medians, ranges over the rounds"
              % (self.server_cpus, a.server_cpus, self.client_cpus, self.client_threads, a.rounds, a.seconds,
                 a.latency_seconds), flush=True)
        try:
            if set(a.cases) & set("abcd"):
                self.start_servers()
            if "a" in a.cases:
                self.throughput("(a) keep-alive mTLS GET /api/v1/, 50 connections", "api", [], self.tls_env)
            if "b" in a.cases:
                self.throughput("(b) full mTLS handshakes, one request each", "api", ["-H", "Connection: close"],
                                self.full_env, full_handshakes=True)
            if "c" in a.cases:
                self.throughput("(c) manager: plain HTTP + basic auth, 50 connections", "mngr", ["-H", self.basic],
                                self.plain_env)
            if "d" in a.cases:
                self.latency("(d) mTLS keep-alive", "api", self.tls_env)
                self.latency("(d) manager", "mngr", self.plain_env)
            if set(a.cases) & set("abcd"):
                print("    peak RSS after the runs: ours %.1f MiB, %s %.1f MiB"
                      % (peak_rss_kib(self.pid("ours")) / 1024.0, self.name["nginx"],
                         peak_rss_kib(self.pid("nginx")) / 1024.0))
                self.stop_servers()
            if "e" in a.cases:
                self.startup()
        finally:
            self.stop_servers()
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build-bench/calvorex")
    ap.add_argument("--seconds", type=int, default=5, help="length of a throughput round")
    ap.add_argument("--latency-seconds", type=int, default=5, help="measured length of a latency round")
    ap.add_argument("--rounds", type=int, default=5, help="alternating rounds per case (at least 5)")
    ap.add_argument("--server-cpus", type=int, default=2, help="CPUs (and workers) of each server")
    ap.add_argument("--client-cpus", type=int, default=2, help="CPUs (and threads) of the load generator")
    ap.add_argument("--rate", type=int, default=10000, help="total requests/s of the latency case")
    ap.add_argument("--cases", default="abcde", help="which cases to run, e.g. ab")
    ap.add_argument("--anchor-bin", help="another build of the agent as the anchor, instead of nginx")
    args = ap.parse_args()
    if args.rounds < 5:
        sys.exit("--rounds: at least 5, so that the median and range mean something")
    if not os.environ.get("CALVOREX_NETNS"):
        sys.exit("run it through bench/http_vs_nginx.sh (tests/in_netns): nothing may leave the machine")
    os.environ["CALVOREX_BIN"] = os.path.abspath(args.bin)
    harness.BIN = os.environ["CALVOREX_BIN"]
    Bench(args).run()


if __name__ == "__main__":
    main()

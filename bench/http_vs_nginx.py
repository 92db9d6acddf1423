"""Our HTTP servers against nginx on the same machine, in one run, with the
same certificates, the same TLS defaults of OpenSSL and the same number of
workers (both pinned to the same CPUs; the load generator runs on others):

  (a) keep-alive requests/s over mutual TLS, 50 connections, GET /api/v1/
  (b) full mutual-TLS handshakes/s (one request per connection, no reuse)
  (c) the manager server: basic authentication over plain HTTP, a small file

wrk presents the client certificate through bench/client_cert_shim.c
(LD_PRELOAD). Each case prints requests/s of both and the ratio ours/nginx.
"""
import argparse
import base64
import os
import re
import shutil
import signal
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


def start_nginx(folder, pki, tls_port, plain_port, workers, cpu_list):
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
  access_log %(d)s/access.log;
  keepalive_requests 100000000;
  default_type text/plain;
  server {
    listen 127.0.0.1:%(tls)d ssl;
    # nginx 1.22 leaves TLS 1.3 out by default; OpenSSL's defaults, which
    # our server keeps, negotiate it.
    ssl_protocols TLSv1.2 TLSv1.3;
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
""" % {"user": worker_user(), "workers": workers, "d": folder, "tls": tls_port, "plain": plain_port, "cert": pki.server_cert,
       "key": pki.server_key, "ca": pki.ca, "body": WELCOME.replace("\n", "\\n")})
    p = subprocess.Popen(["taskset", "-c", cpu_list, "nginx", "-p", folder, "-c", conf],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p


def wait_port(port, timeout=10):
    import socket
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d does not answer" % port)


def wrk(url, args, env, cpu_list, threads, connections, seconds):
    cmd = ["taskset", "-c", cpu_list, "wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
           *args, url]
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    m = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", r.stdout)
    shim = re.search(r"shim: full handshakes (\d+), resumed (\d+)", r.stderr)
    if not m:
        raise RuntimeError("wrk failed: %s %s" % (r.stdout, r.stderr))
    return float(m.group(1)), (errors.group(0) if errors else ""), (shim.groups() if shim else None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build-bench/calvorex")
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--workers", type=int, default=0, help="server workers (default: half the CPUs)")
    ap.add_argument("--rounds", type=int, default=2)
    args = ap.parse_args()
    os.environ["CALVOREX_BIN"] = os.path.abspath(args.bin)
    harness.BIN = os.environ["CALVOREX_BIN"]

    all_cpus = cpus()
    workers = args.workers or max(1, len(all_cpus) // 2)
    server_cpus = ",".join(map(str, all_cpus[:workers]))
    client_cpus = ",".join(map(str, all_cpus[workers:] or all_cpus))
    client_threads = max(1, min(4, len(all_cpus) - workers))

    tmp = tempfile.mkdtemp(prefix="calvorex-bench-")
    pki = harness.Pki(os.path.join(tmp, "pki"))
    shim = build_shim(tmp)
    # Pinned from the start: the agent sizes its I/O threads from the CPUs it may use.
    agent = harness.Agent(pki, config={"mngr_password": MNGR_PASSWORD}, files={"bin/static/welcome.txt": WELCOME},
                          root=os.path.join(tmp, "agent"),
                          launcher=["taskset", "-c", server_cpus])
    agent.start()
    ngx_tls, ngx_plain = harness.free_port(), harness.free_port()
    os.makedirs(os.path.join(tmp, "nginx"), exist_ok=True)
    nginx = start_nginx(os.path.join(tmp, "nginx"), pki, ngx_tls, ngx_plain, workers, server_cpus)
    wait_port(ngx_tls)
    wait_port(ngx_plain)

    cert, key = pki.clients["portal"]
    tls_env = dict(os.environ, LD_PRELOAD=shim, SHIM_CERT=cert, SHIM_KEY=key, SHIM_REPORT="1")
    full_env = dict(tls_env, SHIM_NO_REUSE="1")
    basic = "Authorization: Basic " + base64.b64encode(
        ("%s:%s" % (harness.MNGR_USER, MNGR_PASSWORD)).encode()).decode()
    cases = [
        ("(a) keep-alive mTLS, 50 connections", [], tls_env, 50,
         "https://127.0.0.1:%d/api/v1/" % agent.api_port, "https://127.0.0.1:%d/api/v1/" % ngx_tls, 1.0),
        ("(b) full mTLS handshakes", ["-H", "Connection: close"], full_env, 50,
         "https://127.0.0.1:%d/api/v1/" % agent.api_port, "https://127.0.0.1:%d/api/v1/" % ngx_tls, 0.9),
        ("(c) plain HTTP + basic auth", ["-H", basic], dict(os.environ), 50,
         "http://127.0.0.1:%d/welcome.txt" % agent.mngr_port, "http://127.0.0.1:%d/welcome.txt" % ngx_plain, 1.0),
    ]
    print("servers on CPUs %s (%d workers each), wrk on CPUs %s (%d threads), %ds per run, best of %d"
          % (server_cpus, workers, client_cpus, client_threads, args.seconds, args.rounds))
    try:
        for label, extra, env, conns, ours_url, ngx_url, aim in cases:
            best = {"ours": (0.0, "", None), "nginx": (0.0, "", None)}
            for _ in range(args.rounds):
                for who, url in (("ours", ours_url), ("nginx", ngx_url)):
                    res = wrk(url, extra, env, client_cpus, client_threads, conns, args.seconds)
                    if res[0] > best[who][0]:
                        best[who] = res
            ours, ngx = best["ours"][0], best["nginx"][0]
            ratio = ours / ngx if ngx else 0.0
            print("%-40s ours %10.0f/s  nginx %10.0f/s  ratio %.2fx (aim >= %.1fx)" % (label, ours, ngx, ratio, aim))
            for who in ("ours", "nginx"):
                _, errs, shim_counts = best[who]
                notes = []
                if errs:
                    notes.append(errs + " -- the figure is not comparable")
                if shim_counts:
                    notes.append("handshakes full %s, resumed %s" % shim_counts)
                if notes:
                    print("    %-6s %s" % (who, "; ".join(notes)))
    finally:
        nginx.send_signal(signal.SIGQUIT)
        try:
            nginx.wait(10)
        except subprocess.TimeoutExpired:
            nginx.kill()
        agent.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

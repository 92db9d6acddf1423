#!/usr/bin/python3
"""The installed package's agent, run as its unit runs it: user calvorex,
working folder /opt/calvorex/bin, the ambient capabilities CAP_NET_RAW and
CAP_NET_BIND_SERVICE and no new privileges (setpriv), the API server on the
low port 443, told ready through NOTIFY_SOCKET like systemd's Type=notify.
It must answer the welcome route over mutual TLS, stop on SIGTERM (sent to
its PID) with status 0, and leave its log in /opt/calvorex/log owned by
calvorex. Then the package is purged and nothing it made may be left.

Run by scripts/package-test, as root, inside tests/in_netns, after
dpkg -i; ends with status 0 when every check passed."""
import json
import os
import pwd
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Pki, free_port, MNGR_USER, MNGR_PASSWORD  # noqa: E402
from netns_support import check_network_isolated  # noqa: E402

ROOT = "/opt/calvorex"
STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")
API_PORT = 443  # below 1024: needs CAP_NET_BIND_SERVICE


def step(text):
    print("package-check: " + text, flush=True)


def fail(text):
    print("package-check: FAILED: " + text, flush=True)
    sys.exit(1)


def agent_config(pki_dir, work, mngr_port):
    with open(os.path.join(ROOT, "cfg", "calvorex.conf.example")) as f:
        example = "".join(line for line in f if not line.lstrip().startswith("//"))
    cfg = json.loads(example)  # the example, once its notes are taken out, is the configuration's shape
    cfg.update({
        "appl_listen_port": str(API_PORT),
        "mngr_listen_port": str(mngr_port),
        "cert": os.path.join(pki_dir, "server.pem"),
        "key": os.path.join(pki_dir, "server.key"),
        "client_ca": os.path.join(pki_dir, "ca.pem"),
        "mngr_user": MNGR_USER,
        "mngr_password": MNGR_PASSWORD,
        "ls_driver": "SQLite3",
        "path_powershell": os.path.join(work, "fake_pwsh"),
        "cx_bin_dir": work + "/",
        "path_curl": shutil.which("curl") or "/usr/bin/curl",
    })
    return cfg


def notify_socket(folder):
    path = os.path.join(folder, "notify")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(path)
    os.chmod(path, 0o666)  # the agent sends as calvorex
    s.settimeout(30)
    return s, path


def welcome(pki):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(pki.ca)
    ctx.load_cert_chain(*pki.clients["portal"])
    import http.client
    conn = http.client.HTTPSConnection("127.0.0.1", API_PORT, context=ctx, timeout=20)
    try:
        conn.request("GET", "/api/v1/")
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def as_unit(*args):
    """The installed agent with args, run as the unit runs it: its user, its
    ambient capabilities, no new privileges (the caller sets the folder)."""
    user = pwd.getpwnam("calvorex")
    return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--init-groups",
            "--inh-caps=+net_raw,+net_bind_service", "--ambient-caps=+net_raw,+net_bind_service",
            "--no-new-privs", "--", os.path.join(ROOT, "bin", "calvorex"), *args]


def run_agent(pki, work, mngr_port):
    notify, notify_path = notify_socket(work)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "NOTIFY_SOCKET": notify_path, "LANG": "C.UTF-8"}
    command = as_unit("-c", "../cfg/calvorex.conf")
    out = open(os.path.join(work, "agent.out"), "wb")
    err = open(os.path.join(work, "agent.err"), "wb")
    proc = subprocess.Popen(command, cwd=os.path.join(ROOT, "bin"), env=env, stdout=out, stderr=err)
    try:
        try:
            message = notify.recv(256).decode()
        except socket.timeout:
            message = ""
        if message != "READY=1":
            fail("no READY=1 on NOTIFY_SOCKET (got %r); stderr:\n%s" % (message, open(err.name).read()))
        step("the agent said READY=1 (PID %d)" % proc.pid)
        status, body = welcome(pki)
        if status != 200 or body != b"Welcome to api!\n":
            fail("welcome route answered %d %r" % (status, body))
        step("welcome route answered over mutual TLS on port %d, as user calvorex" % API_PORT)
        proc.send_signal(15)
        code = proc.wait(30)
        if code != 0:
            fail("the agent ended with %d after SIGTERM" % code)
        step("stopped by SIGTERM to its PID, status 0")
    finally:
        if proc.poll() is None:
            proc.kill()  # this PID only
            proc.wait(10)
        notify.close()
        out.close()
        err.close()


def main():
    check_network_isolated()
    work = tempfile.mkdtemp(prefix="calvorex-package-")
    os.chmod(work, 0o755)
    for name in ("fake_pwsh", "cpau.exe"):
        shutil.copy(os.path.join(STANDINS, name), os.path.join(work, name))
    pki_dir = os.path.join(ROOT, "cfg", "test-pki")
    made = []  # what this check put into the installed tree, removed before the purge
    try:
        pki = Pki(pki_dir)
        made.append(pki_dir)
        subprocess.run(["chown", "-R", "root:calvorex", pki_dir], check=True)
        subprocess.run(["chmod", "-R", "g+rX", pki_dir], check=True)
        conf = os.path.join(ROOT, "cfg", "calvorex.conf")
        with open(conf, "w") as f:
            json.dump(agent_config(pki_dir, work, free_port()), f, indent=1)
        made.append(conf)

        check = subprocess.run(as_unit("--check-config"), cwd=os.path.join(ROOT, "bin"), capture_output=True,
                               text=True, timeout=60)
        print(check.stdout, end="")
        if check.returncode != 0:
            fail("--check-config as the unit runs it ended with %d" % check.returncode)
        step("--check-config as the unit runs it passed")

        run_agent(pki, work, json.load(open(conf))["mngr_listen_port"])

        log = os.path.join(ROOT, "log", "calvorex.log")
        if not os.path.exists(log) or pwd.getpwuid(os.stat(log).st_uid).pw_name != "calvorex":
            fail("%s missing or not owned by calvorex" % log)
        step("log written to %s by calvorex" % log)
    finally:
        for path in made:
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.unlink(path)
        shutil.rmtree(work, ignore_errors=True)

    r = subprocess.run(["dpkg", "--purge", "calvorex"], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail("dpkg --purge: %s" % r.stderr)
    left = [p for p in (ROOT, "/var/lib/calvorex", "/lib/systemd/system/calvorex.service",
                        "/etc/logrotate.d/calvorex", "/usr/share/doc/calvorex",
                        "/etc/systemd/system/multi-user.target.wants/calvorex.service")
            if os.path.lexists(p)]
    if left:
        fail("left after the purge: %s" % left)
    for db in ("passwd", "group"):
        if subprocess.run(["getent", db, "calvorex"], capture_output=True).returncode == 0:
            fail("%s entry calvorex left after the purge" % db)
    step("purged: no file, user or group left")


if __name__ == "__main__":
    main()

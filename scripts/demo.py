"""Prepares a demo tree under demo/run and runs the agent in the foreground.

Ctrl+C stops the agent, the small licence-page server started here and the
VNC servers that the run-as stand-in started for remote-control sessions.
Ports: DEMO_API_PORT (default 9443), DEMO_MNGR_PORT (default 9080); the tree:
DEMO_RUN (default demo/run).

Remote control is real on this machine: the run-as stand-in
(tests/standins/cpau.exe) starts tigervnc's Xvnc for the PC the request
names, and the agent forwards its local port to it; the printed vncsnapshot
call takes a picture of that screen through the forwarding.

Run by scripts/demo inside a network namespace of its own (tests/in_netns
--veth): the agent answers at the namespace's end of the veth pair
(CALVOREX_NETNS_ADDRESS), which the printed calls use and the server
certificate names; the names it looks up fail at once, on this machine.
"""
import argparse
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))
import harness  # noqa: E402  (certificates are made the same way the tests make them)
from rc_agent import outbound_ip  # noqa: E402

RUN = os.path.abspath(os.environ.get("DEMO_RUN") or os.path.join(REPO, "demo", "run"))
VNC_PORT = 5900
FIRST_NAT_PORT = 15900
PC = "127.0.0.1"  # the PC of the remote-control calls: Xvnc on this loopback address
SETUP_REL = "share\\vnc\\setup.exe"
MNGR_USER = "monitor"
MNGR_PASSWORD = "demo-monitor-pw"


def serve_folder(folder):
    """Serves folder on a loopback port in a thread; returns the port."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    handler.log_message = lambda *a, **k: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def provide_vnc_setup():
    """The setup program the start request checks for. The agent turns
    cx_vnc_setup into a share path on its outbound address; outside Windows
    that path is one file name in its working folder. The stand-in run-as
    tool never copies it: it starts Xvnc for the PC instead."""
    path = os.path.join(RUN, "bin", "\\\\%s\\%s" % (outbound_ip(), SETUP_REL))
    with open(path, "w") as f:
        f.write("demo stand-in for the VNC server's setup program\n")


def stop_vnc_servers():
    """Ends the VNC servers the run-as stand-in started and has not ended:
    by the process ids it recorded, each checked to still be such a server."""
    folder = os.path.join(RUN, "state")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not (name.startswith("cpau-vnc-") and name.endswith(".pid")):
            continue
        path = os.path.join(folder, name)
        try:
            with open(path) as f:
                pid = int(f.read().strip())
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = f.read()
        except (OSError, ValueError):
            continue
        if b"Xvnc" not in cmdline and b"--greeter" not in cmdline:
            continue
        try:
            os.kill(pid, signal.SIGTERM)
            for _ in range(50):
                os.kill(pid, 0)
                time.sleep(0.1)
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass  # ended
        try:
            os.remove(path)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    harness.check_network_isolated()
    api_port = int(os.environ.get("DEMO_API_PORT", "9443"))
    mngr_port = int(os.environ.get("DEMO_MNGR_PORT", "9080"))

    shutil.rmtree(RUN, ignore_errors=True)
    for d in ("bin", "cfg", "log", "product", "pki", "state"):
        os.makedirs(os.path.join(RUN, d))
    address = os.environ.get("CALVOREX_NETNS_ADDRESS", "127.0.0.1")
    pki = harness.Pki(os.path.join(RUN, "pki"), server_addresses=[address])

    db = os.path.join(RUN, "inventory.db")
    subprocess.run([sys.executable, os.path.join(REPO, "demo", "make_inventory.py"), db, "--assets", "200"],
                   check=True)

    standins = os.path.join(REPO, "tests", "standins")
    shutil.copy(os.path.join(standins, "cpau.exe"), os.path.join(RUN, "product", "cpau.exe"))

    config = {
        "sw_version": "1.9",
        "apiversion": "v1",
        "appl_listen_port": str(api_port),
        "mngr_listen_port": str(mngr_port),
        "appl_svc_user": os.environ.get("USER", "root"),
        "cert": pki.server_cert,
        "key": pki.server_key,
        "client_ca": pki.ca,
        "mngr_user": MNGR_USER,
        "mngr_password": MNGR_PASSWORD,
        "query_file": os.path.join(REPO, "cfg", "queries.json"),
        "ls_server": "demo-inventory",
        "ls_connection_string": "Driver=SQLite3;Database=%s;StepAPI=1;NoCreat=1" % db,
        "first_nat_port": FIRST_NAT_PORT,
        "vnc_tavix_port": VNC_PORT,
        "cx_json_file": os.path.join(RUN, "state", "sessions.json"),
        "cx_vnc_setup": SETUP_REL,
        "cx_vnc_unins": "C:\\Program Files\\VNC\\unins000.exe",
        "cx_bin_dir": os.path.join(RUN, "product") + "/",
        "path_powershell": os.path.join(standins, "fake_pwsh"),
        "path_curl": shutil.which("curl") or "/usr/bin/curl",
    }
    notes = []
    licence = os.path.join(REPO, "demo", "licence.html")
    if os.path.exists(licence):
        port = serve_folder(os.path.join(REPO, "demo"))
        config.update({"ls_license_url": "http://127.0.0.1:%d/licence.html" % port,
                       "ls_web_user": "demo", "ls_web_pwd": "demo-web-pw"})
    else:
        notes.append("no demo licence page: /lsstats reports the licence as unreadable")
    version = os.path.join(REPO, "demo", "web.ver")
    if os.path.exists(version):
        config["ls_version_file"] = version
    provide_vnc_setup()

    # The user list's per-host country corrections and its OU filter.
    with open(os.path.join(REPO, "demo", "custom.json"), encoding="utf-8") as f:
        custom = f.read().replace("{this host}", socket.gethostname())
    with open(os.path.join(RUN, "cfg", "custom.json"), "w", encoding="utf-8") as f:
        f.write(custom)
    with open(os.path.join(RUN, "log", "userFilter.conf"), "w", encoding="utf-8") as f:
        f.write("OU=Disabled Users,DC=corp,DC=example,DC=com\r\nOU=Service Accounts,DC=corp,DC=example,DC=com\r\n")

    conf = os.path.join(RUN, "cfg", "calvorex.conf")
    with open(conf, "w") as f:
        json.dump(config, f, indent=2)

    tls = "--cacert %s --cert %s --key %s" % (pki.ca, *pki.clients["portal"])
    api = "https://%s:%d/api/v1" % (address, api_port)
    mngr = "http://%s:%s@%s:%d" % (MNGR_USER, MNGR_PASSWORD, address, mngr_port)
    body = "-H 'Content-Type: application/json' -d '{\"adserver\":\"dc01\",\"aduser\":\"CORP\\\\admin\",\"adpassword\":\"secret\"}'"
    snapshot = os.path.join(RUN, "pc.jpg")
    print("""
Calvorex demo: tree in %(run)s, log in %(run)s/log/calvorex.log. Ctrl+C stops the agent and its VNC servers.
The agent runs in network namespace %(ns)s, at %(address)s from this machine; what it looks up or probes stays here.

Inventory:
  curl %(tls)s %(api)s/
  curl %(tls)s '%(api)s/ls/asset?pretty' | head -40
  curl %(tls)s %(api)s/ls/asset/1
  curl %(tls)s '%(api)s/ls/user?pretty' | head -40
  curl %(tls)s %(api)s/ls/user/jdoe
  curl %(tls)s %(api)s/ls/assetdetail | head -c 2000
  curl %(tls)s %(api)s/ls/sameSerialNum
  curl %(tls)s %(api)s/ls/verifyAntivirus/1
  curl %(tls)s %(api)s/ls/SpeedTestAllInfo
Directory:
  curl %(tls)s -X POST %(body)s %(api)s/ad/user
  curl %(tls)s -X POST %(body)s %(api)s/ad/group
Remote control (a real VNC server with a blank screen for PC %(pc)s, forwarded to port %(nat)d), in this order:
  curl %(tls)s -X POST %(body)s %(api)s/rc/start/%(pc)s
  curl %(tls)s %(api)s/rc/state
  vncsnapshot -quiet -allowblank -encodings raw %(address)s::%(nat)d %(snapshot)s
  curl %(tls)s -X POST %(body)s %(api)s/rc/stop/%(pc)s
  (while the session runs, any VNC viewer shows the PC at %(address)s::%(nat)d)
Monitoring:
  curl %(mngr)s/lsstats
  curl %(mngr)s/lsversion
  curl %(mngr)s/agentstatus
  open %(plain_mngr)s/swagger/index.html (user %(user)s, password %(pw)s)
""" % {"run": RUN, "ns": os.environ.get("CALVOREX_NETNS", "?"), "address": address, "tls": tls, "api": api, "mngr": mngr,
       "body": body, "pc": PC, "nat": FIRST_NAT_PORT, "snapshot": snapshot,
       "plain_mngr": "http://%s:%d" % (address, mngr_port), "user": MNGR_USER, "pw": MNGR_PASSWORD})
    for n in notes:
        print("  note: " + n)
    sys.stdout.flush()

    env = dict(os.environ)
    env.update({"CPAU_STATE_DIR": os.path.join(RUN, "state"), "CPAU_XVNC": "1", "CPAU_VNC_PORT": str(VNC_PORT)})
    # SIGTERM (tests/in_netns passes it on) stops the agent as Ctrl+C does.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    agent = subprocess.Popen([binary, "-c", "../cfg/calvorex.conf"], cwd=os.path.join(RUN, "bin"), env=env)
    try:
        try:
            return agent.wait()
        except KeyboardInterrupt:
            agent.send_signal(signal.SIGINT)
            return agent.wait()
    finally:
        # The VNC servers run in sessions of their own: the terminal's
        # Ctrl+C does not reach them, and they would outlive the namespace.
        stop_vnc_servers()


if __name__ == "__main__":
    sys.exit(main())

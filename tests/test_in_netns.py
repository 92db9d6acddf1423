"""tests/in_netns, which every test runs under: what the namespace offers
(names only from its hosts file, failing at once otherwise; an outbound
address whose route leads nowhere), that its caller sees the command's
status and signal (or ctest would count a crash or a failure as a pass),
that the namespace goes on every path, and that it refuses to run anything
without root. Run inside ctest's own namespace, each case asks for a fresh
one (nested)."""
import os
import signal
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
IN_NETNS = os.path.join(HERE, "in_netns")
PROBE = r"""
import socket, sys, time
sys.path.insert(0, %r)
import netns_support
print(netns_support.network_problems())
print(socket.gethostbyname("LNX-ROM-0001"))
start = time.monotonic()
try:
    socket.getaddrinfo("LNX-ROM-0002", None)
    print("resolved")
except socket.gaierror:
    print("failed after %%.2f s" %% (time.monotonic() - start))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect(("8.8.8.8", 80))
print(s.getsockname()[0])
""" % HERE


def fresh_env():
    """This environment without the marks of the namespace it runs in, so
    that in_netns makes a new one."""
    return {k: v for k, v in os.environ.items() if not k.startswith("CALVOREX_NETNS")}


def in_netns(*args, **kw):
    return subprocess.run([IN_NETNS, *args], env=fresh_env(), capture_output=True, text=True, timeout=60, **kw)


def namespace_left(name):
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    return [what for what, there in (("ip netns", name in listed), ("/etc/netns", os.path.exists("/etc/netns/" + name)),
                                     ("record", os.path.exists("/run/calvorex-netns/%s.json" % name))) if there]


def test_names_come_from_the_hosts_file_and_nothing_routes_off_the_machine():
    r = in_netns("--host", "LNX-ROM-0001=127.0.0.7", "/usr/bin/python3", "-c", PROBE)
    assert r.returncode == 0, r.stderr
    problems, known, unknown, outbound = r.stdout.splitlines()
    assert problems == "[]"
    assert known == "127.0.0.7"
    assert unknown.startswith("failed after") and float(unknown.split()[2]) < 1.0, unknown
    assert outbound == "198.51.100.1"


@pytest.mark.parametrize("script, status", [
    ("exit 0", 0),
    ("exit 3", 3),
    ("kill -TERM $$", -signal.SIGTERM),
    ("kill -SEGV $$", -signal.SIGSEGV),
])
def test_status_and_signal_reach_the_caller_and_the_namespace_goes(script, status):
    r = in_netns("sh", "-c", 'echo "$CALVOREX_NETNS"; ' + script)
    assert r.returncode == status, r.stderr
    name = r.stdout.strip()
    assert name.startswith("cxt-")
    assert namespace_left(name) == []


def test_sigterm_is_passed_on_and_the_namespace_goes():
    p = subprocess.Popen([IN_NETNS, "sh", "-c", 'echo "$CALVOREX_NETNS"; exec sleep 60'], env=fresh_env(),
                         stdout=subprocess.PIPE, text=True)
    name = p.stdout.readline().strip()
    p.send_signal(signal.SIGTERM)
    assert p.wait(20) == -signal.SIGTERM
    assert namespace_left(name) == []


def test_leftovers_of_a_killed_run_are_removed_by_the_next():
    p = subprocess.Popen([IN_NETNS, "--veth", "sh", "-c", 'echo "$CALVOREX_NETNS"; exec sleep 60'],
                         env=fresh_env(), stdout=subprocess.PIPE, text=True)
    name = p.stdout.readline().strip()
    sleeper = int(subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True, text=True).stdout.split()[0])
    try:
        p.kill()
        p.wait(10)
        assert namespace_left(name) == ["ip netns", "/etc/netns", "record"]
        assert in_netns("true").returncode == 0
        assert namespace_left(name) == []
        veth = "cxv%d" % p.pid
        assert subprocess.run(["ip", "link", "show", veth], capture_output=True).returncode != 0
    finally:
        os.kill(sleeper, signal.SIGKILL)


def test_without_root_nothing_runs():
    r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", IN_NETNS, "echo", "ran"],
                       env=fresh_env(), capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout) == (125, "")
    assert "needs root" in r.stderr


def test_a_nested_call_runs_in_the_same_namespace_with_more_names():
    r = in_netns("sh", "-c", 'echo "$CALVOREX_NETNS"; exec "$0" --host MAC-ROM-0013=127.0.0.9 sh -c '
                 '\'echo "$CALVOREX_NETNS"; getent hosts MAC-ROM-0013\'', IN_NETNS)
    assert r.returncode == 0, r.stderr
    outer, inner, resolved = r.stdout.splitlines()
    assert outer == inner
    assert resolved.split() == ["127.0.0.9", "MAC-ROM-0013"]
    assert namespace_left(outer) == []

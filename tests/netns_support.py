"""Network namespaces of the tests, benchmarks and demo.

network_problems() and check_network_isolated(): whether a program started
from here could send packets off the machine (the harness checks it before
it starts the agent; tests/in_netns before it runs a command in the namespace
it is already in).

TargetHost: a host for the remote-control tests and benchmarks, a network
namespace of its own joined to the caller's by a veth pair, with an nft rule
on its input (a host that drops ICMP echo requests, or one that drops TCP).
The caller already runs in a namespace made by tests/in_netns, so the veth
pair's outer end lives there and nothing reaches the machine's own network.
Needs root, ip and nft (available() says whether they are there).
"""
import ipaddress
import os
import shutil
import subprocess
import uuid


class NetworkNotIsolated(RuntimeError):
    pass


def _gateway_routes():
    """Routes of this namespace that hand packets to another machine."""
    found = []
    try:
        with open("/proc/net/route") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if len(fields) > 3 and int(fields[3], 16) & 0x2:  # RTF_GATEWAY
                    found.append("IPv4 via %s" % fields[0])
        with open("/proc/net/ipv6_route") as f:
            for fields in (line.split() for line in f):
                if len(fields) > 9 and int(fields[8], 16) & 0x2:
                    found.append("IPv6 via %s" % fields[9])
    except OSError as e:
        found.append("routes unreadable (%s)" % e)
    return found


INIT_NET_INODE = 0xEFFFFFF9  # the kernel's fixed number for its first network namespace (Linux 6.x)


def _machine_namespaces():
    """Inode numbers of the machine's own network namespace: the kernel's
    first one, and those of process 1 and of process 2 (the kernel's thread
    starter, or a container's second process) where they can be read."""
    found = {INIT_NET_INODE}
    for pid in (1, 2):
        try:
            found.add(os.stat("/proc/%d/ns/net" % pid).st_ino)
        except OSError:
            pass
    return found


def network_problems():
    """Why a program started from here could send packets off the machine
    (an empty list when it cannot): it shares the machine's own network
    namespace, the resolver it would ask is not on loopback, or a route
    leads through a gateway."""
    problems = []
    if os.stat("/proc/self/ns/net").st_ino in _machine_namespaces():
        problems.append("this is the machine's own network namespace")
    try:
        with open("/etc/resolv.conf") as f:
            for line in f:
                words = line.split()
                if len(words) > 1 and words[0] == "nameserver":
                    try:
                        loopback = ipaddress.ip_address(words[1].split("%")[0]).is_loopback
                    except ValueError:
                        loopback = False
                    if not loopback:
                        problems.append("/etc/resolv.conf names the resolver %s" % words[1])
    except FileNotFoundError:
        pass  # no file: the C library asks 127.0.0.1
    problems += ["a route leads off the machine (%s)" % r for r in _gateway_routes()]
    return problems


def check_network_isolated():
    """Raises NetworkNotIsolated unless nothing started from here can send a
    packet off the machine (name lookups included)."""
    problems = network_problems()
    if problems:
        raise NetworkNotIsolated(
            "the agent under test could reach the network outside this machine: %s. Run the tests through "
            "tests/in_netns (ctest does), e.g. tests/in_netns python3 -m pytest tests/test_http_api.py"
            % "; ".join(problems))


def available():
    return os.geteuid() == 0 and bool(shutil.which("ip")) and bool(shutil.which("nft"))


def _sh(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


class TargetHost:
    """ns: the namespace's name; address: its end of the pair (the caller's
    end is the .1 of the same /30). input_rule: an nft rule for its input
    chain, e.g. "icmp type echo-request drop". close() removes both."""

    def __init__(self, input_rule):
        tag = uuid.uuid4().hex[:6]
        self.ns, self.host_if, ns_if = "cxtg" + tag, "cxh" + tag, "cxn" + tag
        net = "10.%d.%d" % (200 + int(tag[:2], 16) % 50, int(tag[2:4], 16))
        self.address = net + ".2"
        _sh("ip", "netns", "add", self.ns)
        try:
            _sh("ip", "link", "add", self.host_if, "type", "veth", "peer", "name", ns_if)
            _sh("ip", "link", "set", ns_if, "netns", self.ns)
            _sh("ip", "addr", "add", net + ".1/30", "dev", self.host_if)
            _sh("ip", "link", "set", self.host_if, "up")
            _sh("ip", "-n", self.ns, "addr", "add", net + ".2/30", "dev", ns_if)
            _sh("ip", "-n", self.ns, "link", "set", ns_if, "up")
            _sh("ip", "-n", self.ns, "link", "set", "lo", "up")
            _sh("ip", "netns", "exec", self.ns, "nft", "add table inet f; add chain inet f in "
                "{ type filter hook input priority 0; }; add rule inet f in " + input_rule)
        except Exception:
            self.close()
            raise

    def close(self):
        subprocess.run(["ip", "link", "del", self.host_if], capture_output=True)
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

"""Target hosts for the remote-control tests and benchmarks: a network
namespace of its own joined to the caller's by a veth pair, with an nft rule
on its input (a host that drops ICMP echo requests, or one that drops TCP).

The caller already runs in a namespace made by tests/in_netns, so the veth
pair's outer end lives there and nothing reaches the machine's own network.
Needs root, ip and nft (available() says whether they are there).
"""
import os
import shutil
import subprocess
import uuid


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

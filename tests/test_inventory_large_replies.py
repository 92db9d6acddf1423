"""Large inventory list replies and a client that stops reading: the reply
is written only as fast as the client takes it, so the service holds the
list it answers and no more, and other clients are served meanwhile.

The service's resident memory (/proc/<pid>/status) is sampled while the
client sits on a reply it stopped reading; the growth over the fresh
service is compared with the size of the whole reply."""
import socket
import time

import pytest

from inventory_support import config, get, make_inventory

ASSETS = 3000
MB = 1 << 20


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    return make_inventory(tmp_path_factory.mktemp("inventory"), ASSETS)


def resident(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise KeyError("VmRSS")


def settled_resident(pid, limit=180):
    """The resident size once it stops moving (five samples within 1 MiB):
    the request has done its work and its writing waits for the client."""
    samples = []
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        samples.append(resident(pid))
        last = samples[-5:]
        if len(last) == 5 and max(last) - min(last) <= MB:
            return max(samples)
        time.sleep(0.25)
    raise AssertionError("resident size still moving after %ds: %s" % (limit, samples[-10:]))


class StalledClient:
    """Sends one GET over mutual TLS with a small receive window, reads the
    first bytes of the reply, then reads nothing more until closed."""

    def __init__(self, agent, path):
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
        raw.settimeout(300)
        raw.connect(("127.0.0.1", agent.api_port))
        self.sock = agent.tls_context().wrap_socket(raw, server_hostname="127.0.0.1")
        self.sock.sendall(("GET /api/v1/ls%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
        self.head = self.sock.recv(4096)

    def close(self):
        self.sock.close()


def stall(agent, path):
    """The resident size while a client sits on the start of the reply to
    path; the client then goes away."""
    stalled = StalledClient(agent, path)
    try:
        assert stalled.head.startswith(b"HTTP/1.1 200"), stalled.head[:200]
        assert b"transfer-encoding: chunked" in stalled.head.lower()
        held = settled_resident(agent.proc.pid)
        # Another client is answered while the first one sits on its reply.
        other = get(agent, "/sameSerialNum")
        assert other.status == 200, other
        return held
    finally:
        stalled.close()


@pytest.mark.parametrize("path", ["/asset", "/user"])
def test_client_that_stops_reading_holds_no_more_than_the_list(make_agent, demo, path):
    # One malloc arena (glibc's setting, then jemalloc's): memory a finished
    # request gave back is reused by the next one whatever thread runs it, so
    # that what stays is what is held.
    agent = make_agent(config=config(demo), env={"MALLOC_ARENA_MAX": "1", "MALLOC_CONF": "narenas:1"})
    # A small report first, so that the database driver is loaded.
    assert get(agent, "/verifyAntivirus/1").status == 200
    fresh = resident(agent.proc.pid)
    first = stall(agent, path) - fresh
    second = stall(agent, path) - fresh
    whole = get(agent, path, timeout=300)
    assert whole.status == 200
    size = len(whole.body)
    print("%s: held %.1f MB, then %.1f MB, reply %.1f MB" % (path, first / MB, second / MB, size / MB))
    assert size > 8 * MB, "the demo inventory is too small to show anything (%d bytes)" % size
    assert first <= 1.5 * size, "held %.1f MB for a reply of %.1f MB" % (first / MB, size / MB)
    assert second <= first + size / 4, "a client that went away left %.1f MB behind" % ((second - first) / MB)

"""Log rotation by moving the file: after SIGHUP the agent writes every kind
of line (the HTTP servers', the application's, the process log's) to a new
file at the configured path, and nothing more to the moved one."""
import os
import signal
import time

SERVER_LINE = "client sent an HTTP request to an HTTPS server"
APPL_LINE = "INFO: LS Version 10.1.2.3"


def wait_for(predicate, timeout=5):
    deadline = time.time() + timeout
    while not predicate() and time.time() < deadline:
        time.sleep(0.05)
    return predicate()


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def test_hangup_moves_every_writer_to_the_new_file(make_agent):
    a = make_agent(start=False)
    a.config["ls_version_file"] = a.write("cfg/web.ver", "Version=10.1.2.3\r\n")
    a.start()
    log = a.path("log/calvorex.log")
    moved = log + ".1"

    def server_line():
        a.raw(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", port=a.api_port, timeout=3)

    server_line()
    assert a.http("GET", "/lsversion").status == 200
    assert wait_for(lambda: SERVER_LINE in read(log) and APPL_LINE in read(log)), read(log)

    os.rename(log, moved)
    a.proc.send_signal(signal.SIGHUP)
    assert wait_for(lambda: os.path.exists(log)), "no new log file after SIGHUP"
    old = read(moved)
    # A server line first: no application line has touched the file yet.
    server_line()
    assert wait_for(lambda: SERVER_LINE in read(log)), read(log)
    assert a.http("GET", "/lsversion").status == 200
    assert wait_for(lambda: APPL_LINE in read(log)), read(log)

    assert a.proc.poll() is None, "SIGHUP must not end the agent"
    assert a.stop() == 0
    new = read(log)
    assert "Stopping..." in new and "Stopped." in new
    assert read(moved) == old, "lines still went to the moved file"
    assert all(line[:4].isdigit() for line in new.splitlines()), new  # the usual stamped lines

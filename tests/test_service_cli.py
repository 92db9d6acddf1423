"""The real binary's command line and configuration failures (exit statuses 2 and 1)."""
import os
import shutil
import subprocess
import tempfile

import pytest

BIN = os.path.abspath(os.environ.get("CALVOREX_BIN", os.path.join(os.path.dirname(__file__), "..", "build", "calvorex")))
CONFIG_ERROR = "ERROR: ERR: Unable to read configuration file, please check your params ["


@pytest.fixture
def tree():
    """A product-like tree: the binary runs in <tmp>/bin, logs go to <tmp>/log."""
    root = tempfile.mkdtemp(prefix="calvorex-cli-")
    for d in ("bin", "log", "cfg"):
        os.makedirs(os.path.join(root, d))
    yield root
    shutil.rmtree(root, ignore_errors=True)


def run(tree, *args, timeout=20):
    return subprocess.run([BIN, *args], cwd=os.path.join(tree, "bin"), capture_output=True, text=True,
                          timeout=timeout)


def log_lines(tree):
    path = os.path.join(tree, "log", "calvorex.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def test_missing_configuration_exits_2_after_logging_twice(tree):
    r = run(tree, "-c", "missing.conf")
    assert r.returncode == 2
    errors = [l for l in log_lines(tree) if CONFIG_ERROR in l]
    assert len(errors) == 2, log_lines(tree)
    assert all(l.endswith("[cannot open missing.conf: no such file or directory]") for l in errors)


def test_default_configuration_file_is_read_relative_to_the_working_directory(tree):
    r = run(tree)
    assert r.returncode == 2
    assert any("cannot open ../cfg/calvorex.conf: no such file or directory" in l for l in log_lines(tree))


@pytest.mark.parametrize("content, fragment", [
    ('{"ls_port":"1433"}', "[expected integer for ls_port in ConfigStruct, found string at offset 17]"),
    ('{"ls_port":1433.5}', "[expected integer for ls_port in ConfigStruct, found number 1433.5 at offset 17]"),
    ('{"ls_server":', "[the JSON text ends before its value is complete at offset 13]"),
])
def test_undecodable_configuration_exits_2_logging_once(tree, content, fragment):
    with open(os.path.join(tree, "cfg", "calvorex.conf"), "w") as f:
        f.write(content)
    r = run(tree, "-c=../cfg/calvorex.conf")
    assert r.returncode == 2
    errors = [l for l in log_lines(tree) if CONFIG_ERROR in l]
    assert len(errors) == 1 and fragment in errors[0], errors


@pytest.mark.parametrize("args, first_line", [
    (["-h"], "usage: calvorex [options]\n"),
    (["-help"], "usage: calvorex [options]\n"),
    (["-nope"], "calvorex: unknown option -nope\nusage: calvorex [options]\n"),
    (["-c"], "calvorex: option -c needs a file name after it\nusage: calvorex [options]\n"),
])
def test_usage_names_the_option_and_exits_2(tree, args, first_line):
    r = run(tree, *args)
    assert r.returncode == 2
    assert first_line in r.stderr
    assert '-c FILE          the configuration file (default "../cfg/calvorex.conf")' in r.stderr


def test_process_log_starts_on_standard_error(tree):
    r = run(tree, "-c", "missing.conf")
    lines = r.stderr.splitlines()
    assert lines[0].endswith(" is win service? false")
    assert lines[1].endswith(" Starting...")


def test_no_outbound_route_exits_1(tree):
    """In an empty network namespace there is no route towards the Internet."""
    if shutil.which("unshare") is None:
        pytest.skip("unshare missing")
    with open(os.path.join(tree, "cfg", "calvorex.conf"), "w") as f:
        f.write("{}")
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("network namespaces not available here")
    r = subprocess.run(["unshare", "-rn", BIN, "-c", "../cfg/calvorex.conf"], cwd=os.path.join(tree, "bin"),
                       capture_output=True, text=True, timeout=20)
    assert r.returncode == 1
    assert "unreachable" in (r.stderr + "\n".join(log_lines(tree))).lower()

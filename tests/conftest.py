"""Fixtures for the black-box tests of the real binary.

pki          certificates made once per test session (harness.Pki)
agent        the binary running with the default test configuration, one per
             test module; tests must not change its state in ways others see
isolated_network  (automatic) fails every test that runs where a program it
             starts could reach anything off the machine (harness.check_network_isolated):
             run the tests through tests/in_netns, as ctest does
make_agent   factory: make_agent(config={...}, files={...}, env={...},
             start=True) -> a fresh harness.Agent, stopped and removed after
             the test
"""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import harness  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def isolated_network():
    harness.check_network_isolated()


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    return harness.Pki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(scope="module")
def agent(pki):
    a = harness.Agent(pki)
    a.start()
    yield a
    a.cleanup()


@pytest.fixture
def make_agent(pki):
    made = []

    def make(config=None, files=None, env=None, start=True):
        a = harness.Agent(pki, config=config, files=files, env=env)
        made.append(a)
        if start:
            a.start()
        return a

    yield make
    for a in made:
        a.cleanup()

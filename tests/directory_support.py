"""Shared set-up of the directory black-box tests: the agent started with
the stand-in PowerShell host (tests/standins/fake_pwsh) as path_powershell,
a private copy of the demo directory, a rules file the tests can rewrite
between requests, and the record of every command the host received."""
import json
import os

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_PWSH = os.path.join(HERE, "standins", "fake_pwsh")
DEMO_DIRECTORY = os.path.join(HERE, "..", "demo", "ad_directory.json")

ADMIN = "CORP\\admin"
ADMIN_PASSWORD = "Demo-Pa55word"
CREDS = {"adserver": "dc01.corp.example", "aduser": ADMIN, "adpassword": ADMIN_PASSWORD}


class DirectoryAgent:
    def __init__(self, pki, config=None):
        """config: further configuration keys."""
        self.agent = harness.Agent(pki, config=dict({"path_powershell": FAKE_PWSH}, **(config or {})))
        self.directory = self.agent.path("cfg/ad_directory.json")
        with open(DEMO_DIRECTORY, encoding="utf-8") as f:
            directory = json.load(f)
        directory["accounts"] = {ADMIN: ADMIN_PASSWORD}
        with open(self.directory, "w", encoding="utf-8") as f:
            json.dump(directory, f, ensure_ascii=False)
        self.rules = self.agent.write("cfg/pwsh_rules.json", "[]")
        self.record = self.agent.path("log/pwsh_record.jsonl")
        self.agent.env.update({"FAKE_PWSH_DIRECTORY": self.directory, "FAKE_PWSH_RULES": self.rules,
                               "FAKE_PWSH_RECORD": self.record, "FAKE_PWSH_PERSIST": "1"})
        self.agent.start()

    def set_rules(self, rules):
        with open(self.rules, "w") as f:
            json.dump(rules, f)

    def commands(self):
        """Command texts received so far, exactly as written to the host's input."""
        if not os.path.exists(self.record):
            return []
        out = []
        with open(self.record) as f:
            for line in f:
                raw = bytes.fromhex(json.loads(line)["stdin_hex"])
                assert raw.endswith(b"\nexit\n"), raw
                out.append(raw[: -len(b"\nexit\n")])
        return out

    def forget_commands(self):
        if os.path.exists(self.record):
            os.remove(self.record)

    def post(self, path, body=None, **kw):
        return self.agent.https("POST", "/api/v1/ad" + path, body=body, **kw)

    def everything_logged(self):
        return self.agent.log_text() + self.agent.stdout_text() + self.agent.stderr_text()

    def cleanup(self):
        self.agent.cleanup()


def literal(value):
    """The PowerShell literal of value, as the agent writes it."""
    for q in ("'", "\u2018", "\u2019", "\u201a", "\u201b"):
        value = value.replace(q, q + q)
    return "'" + value + "'"


def credential_clause(server, user, password):
    clause = ""
    if server:
        clause += " -Server " + literal(server)
    if user and password:
        clause += (" -Credential $(New-Object -TypeName System.Management.Automation.PSCredential -ArgumentList "
                   + literal(user) + ",(ConvertTo-SecureString -String " + literal(password)
                   + " -AsPlainText -Force))")
    return clause

"""Shared set-up of the inventory list black-box tests: the demo inventory
made by demo/make_inventory.py (or an empty one with the demo schema), the
agent configured to read it through the SQLite ODBC driver with the
repository's query catalogue, and the stand-in PowerShell host."""
import json
import os
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
FAKE_PWSH = os.path.join(HERE, "standins", "fake_pwsh")
CATALOGUE = os.path.join(REPO, "cfg", "queries.json")


def make_inventory(folder, assets):
    """The demo inventory with that many assets; returns its path."""
    db = os.path.join(str(folder), "inventory-%d.db" % assets)
    subprocess.run([sys.executable, os.path.join(REPO, "demo", "make_inventory.py"), db, "--assets", str(assets)],
                   check=True)
    return db


def make_empty_inventory(folder):
    db = os.path.join(str(folder), "empty.db")
    con = sqlite3.connect(db)
    with open(os.path.join(REPO, "demo", "schema.sql"), encoding="utf-8") as f:
        con.executescript(f.read())
    con.close()
    return db


def config(db, **extra):
    cfg = {"ls_server": "demo-inventory",
           "ls_connection_string": "Driver=SQLite3;Database=%s;StepAPI=1;NoCreat=1" % db,
           "query_file": CATALOGUE,
           "path_powershell": FAKE_PWSH}
    cfg.update(extra)
    return cfg


def catalogue_with(**texts):
    """The repository's catalogue (JSON text) with some keys' texts replaced."""
    with open(CATALOGUE, encoding="utf-8") as f:
        entries = json.load(f)
    for e in entries:
        if e["key"] in texts:
            e["value"] = [texts[e["key"]]]
    return json.dumps(entries)


def catalogue_text(key):
    with open(CATALOGUE, encoding="utf-8") as f:
        for e in json.load(f):
            if e["key"] == key:
                return " ".join(e["value"])
    raise KeyError(key)


def query(db, sql, *args):
    con = sqlite3.connect(db)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def get(agent, path, **kw):
    return agent.https("GET", "/api/v1/ls" + path, **kw)

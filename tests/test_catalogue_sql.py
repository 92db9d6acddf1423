"""The query catalogue as data: every text parses as T-SQL (the production
inventory server's dialect), and the per-asset texts, which look the asset id
up through the index before comparing it as a pattern, select exactly the
rows that the pattern comparison alone selects, for one asset and for "%"."""
import json
import os
import re
import shutil
import sqlite3
import subprocess

import pytest

from inventory_support import CATALOGUE, REPO, make_inventory

# The index lookup put before a pattern comparison of the asset id.
RANGE = re.compile(r"(\w+)\.AssetID BETWEEN \(CASE WHEN \$ARG1\$ = '%' THEN -2147483648 ELSE CAST\(\$ARG1\$ AS INT\) END\)"
                   r" AND \(CASE WHEN \$ARG1\$ = '%' THEN 2147483647 ELSE CAST\(\$ARG1\$ AS INT\) END\) AND ")


def catalogue():
    with open(CATALOGUE, encoding="utf-8") as f:
        return {e["key"]: " ".join(e["value"]) for e in json.load(f)}


def test_every_text_parses_as_tsql():
    node = shutil.which("node")
    parser = os.path.join(REPO, "node_modules", "node-sql-parser")
    if not node or not os.path.isdir(parser):
        pytest.skip("node or node-sql-parser missing (scripts/bootstrap installs them)")
    run = subprocess.run([node, os.path.join(REPO, "tests", "catalogue_tsql.js"), CATALOGUE],
                         capture_output=True, text=True, cwd=REPO)
    assert run.returncode == 0, run.stdout + run.stderr
    # The checker itself must refuse a broken text.
    broken = os.path.join(REPO, "build-tsql-check.json")
    try:
        with open(broken, "w") as f:
            json.dump([{"key": "Broken", "value": ["SELECT a FROM WHERE b = $ARG1$"]}], f)
        run = subprocess.run([node, os.path.join(REPO, "tests", "catalogue_tsql.js"), broken],
                             capture_output=True, text=True, cwd=REPO)
        assert run.returncode == 1 and "Broken:" in run.stdout
    finally:
        os.remove(broken)


def test_index_lookup_selects_what_the_pattern_selects(tmp_path):
    texts = {k: v for k, v in catalogue().items() if RANGE.search(v)}
    # Every per-asset reader of sub-records looks its asset up through the index.
    assert {"LSAssetHardDisk", "LSAssetSoftware", "LSAssetRegistryData", "ScanBySccm", "LsLocalAdmin"} <= set(texts)
    db = make_inventory(tmp_path, 40)
    con = sqlite3.connect(db)
    # Ids at the edges of the column's range, and ids that share prefixes.
    con.executescript("""
        INSERT INTO tblAssets (AssetID, AssetName) VALUES (2147483647, 'EDGE-MAX'), (400, 'P-400'), (4000, 'P-4000');
        INSERT INTO tblDiskdrives (DiskID, AssetID, Caption) VALUES (900001, 2147483647, 'C:'), (900002, 400, 'C:'),
          (900003, 4000, 'D:');
    """)
    ids = [str(r[0]) for r in con.execute("SELECT AssetID FROM tblAssets ORDER BY AssetID")]
    for key, text in sorted(texts.items()):
        pattern_only = RANGE.sub("", text)
        assert "BETWEEN" not in pattern_only and "LIKE $ARG1$" in pattern_only, key

        def rows(sql, value):
            sql = sql.replace("$ARG1$", "?1").replace("$ARG2$", "?2")
            args = (value, "%") if "?2" in sql else (value,)
            return con.execute(sql, args).fetchall()

        assert rows(text, "%") == rows(pattern_only, "%"), key
        for i in ids:
            assert rows(text, i) == rows(pattern_only, i), (key, i)
    # The fixture reaches the edge id through the index form.
    disks = con.execute(texts["LSAssetHardDisk"].replace("$ARG1$", "?1"), ("2147483647",)).fetchall()
    assert [d[0] for d in disks] == [2147483647]

"""GET /ls/asset/:item and /ls/assetname/:item through the real binary over
mutual TLS: on a small inventory made here and on the demo inventory (a
Windows PC completed from SCCM, an SCCM-only machine, Linux and Mac
enclosures), path parameters that reach SQL only as bound values, the 404
and 500 answers, and a database that is down, refuses the login or never
answers while the other routes keep serving."""
import json
import socket
import sqlite3
import threading
import time
from urllib.parse import quote

import pytest

from inventory_support import REPO, catalogue_with, config, get, make_inventory, query

SCCM_OFFSET = 50000000
HOSTILE_NAME = "it's; --%"

# 1 Windows PC named localhost (probe answered on this machine) with a blank
#   custom serial that SCCM fills; 2 Linux machine with two enclosure rows;
#   3 Mac; 4 an asset whose name holds quotes, ";", "--" and "%";
#   SCCM asset 77 is known to SCCM only.
FIXTURE = """
INSERT INTO tsysOS (OScode, OSname, Image, Sortorder) VALUES ('10.0.19045', 'Win 10', 'win10.png', 80);
INSERT INTO tsysAssetTypes (AssetType, AssetTypename) VALUES (-1, 'Windows'), (11, 'Linux'), (13, 'Apple Mac');
INSERT INTO tblAssets (AssetID, AssetName, Domain, Assettype, OScode, IPAddress) VALUES
  (1, 'localhost', 'CORP', -1, '10.0.19045', '127.0.0.1'),
  (2, 'LNX-01', 'CORP', 11, NULL, NULL),
  (3, 'MAC-01', NULL, 13, NULL, NULL),
  (4, 'it''s; --%', 'CORP', -1, NULL, NULL);
INSERT INTO tblAssetCustom (AssetID, Serialnumber, Manufacturer, Model) VALUES (1, '', 'LsMaker', 'LsModel');
INSERT INTO tblDiskdrives (DiskID, AssetID, Caption, Size, Freespace) VALUES (10, 1, 'C:', 256000000000, 1000);
INSERT INTO tblLinuxSystem (AssetID, KernelVersion, OSRelease) VALUES (2, '#1 SMP Debian', 'Debian 12');
INSERT INTO tblLinuxSystemEnclosure (LinuxSystemEnclosureID, AssetID, ChassisTypes, Manufacturer, SerialNumber) VALUES
  (1, 2, 17, 'QEMU', 'LX-1'), (2, 2, 23, 'Supermicro', 'LX-2');
INSERT INTO tblMacOsInfo (AssetID, KernelVersion, SystemVersion) VALUES (3, 'Darwin 23.4.0', 'macOS 14.4.1');
INSERT INTO tblMacHwOverview (AssetID, ModelIdentifier, SerialNumber) VALUES (3, 'Mac14,7', 'C02MAC');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (1, 1, 'HKLM\\SOFTWARE\\WOW6432Node\\TeamViewer', 'ClientID', '111'),
  (2, 1, 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI',
   'LastLoggedOnDisplayName', 'Anna Rossi');
INSERT INTO tblSccmServer (SccmServerID, ServerName, LastScanDate) VALUES (1, 'SCCM01', '2024-04-04 04:04:04');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, PcManufacturer, PcModel, BiosSerialNumber)
  VALUES (5, 1, 1, 'localhost', 'Dell Inc.', 'OptiPlex 7090', 'SCCMSER1');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, Domain, DomainSuffix, OScode, LastScan)
  VALUES (77, 1, NULL, 'SCCMONLY', 'CORP', 'corp.example.com', '10.0.19045', '2024-04-05 05:05:05');
"""

LISTS = ["ItemHardDisks", "ItemNetworkAdapters", "ItemMsServices", "ItemSoftware", "ItemLocalAdmin", "ItemPatch",
         "ItemWinAttributes"]


def asset(agent, route, item, **kw):
    return get(agent, "/%s/%s" % (route, quote(item, safe="")), **kw)


def make_fixture(folder):
    db = str(folder / "fixture.db")
    con = sqlite3.connect(db)
    with open(REPO + "/demo/schema.sql", encoding="utf-8") as f:
        con.executescript(f.read())
    con.executescript(FIXTURE)
    con.close()
    return db


@pytest.fixture(scope="module")
def fixture_db(tmp_path_factory):
    return make_fixture(tmp_path_factory.mktemp("fixture"))


@pytest.fixture(scope="module")
def fixture_agent(pki, fixture_db):
    import harness
    a = harness.Agent(pki, config=config(fixture_db))
    a.start()
    yield a
    a.cleanup()


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    return make_inventory(tmp_path_factory.mktemp("inventory"), 150)


@pytest.fixture(scope="module")
def demo_agent(pki, demo):
    import harness
    a = harness.Agent(pki, config=config(demo))
    a.start()
    yield a
    a.cleanup()


def test_fixture_assets_by_id_and_by_name(fixture_agent):
    cases = [
        # route, item, id replied, checks on the reply
        ("asset", "1", 1, {"ItemReachability": True, "ScanSccm": True, "tblSccmServerServerName": "SCCM01",
                           "TblAssetCustomSerialnumber": "SCCMSER1", "TblAssetCustomModel": "OptiPlex 7090",
                           "TblRegistryValue": "111", "LastLoggedOnDisplayName": "Anna Rossi",
                           "TblCPlogoninfoCount": None, "ItemPatch": None}),
        ("assetname", "localhost", 1, {"ScanSccm": True}),
        ("asset", "2", 2, {"ItemReachability": False, "ScanSccm": False, "TblSystemEnclosureChassisTypes": 23,
                           "TblSystemEnclosureManufacturer": "Supermicro", "TblSystemEnclosureSerialNumber": "LX-2",
                           "ItemHardDisks": None}),
        ("asset", "3", 3, {"TblSystemEnclosureManufacturer": "Apple Inc.", "TblSystemEnclosureSerialNumber": "C02MAC",
                           "TblSystemEnclosureSMBIOSAssetTag": "Mac14,7", "TblSystemEnclosureChassisTypes": None}),
        ("assetname", HOSTILE_NAME, 4, {"TblAssetsAssetName": HOSTILE_NAME}),
        ("asset", "77", SCCM_OFFSET + 77, {"TblAssetsFQDN": "SCCMONLY.corp.example.com", "ScanSccm": True,
                                           "ItemReachability": False, "TsysOSOSname": "Win 10",
                                           "TblAssetsLastseen": "2024-04-05T05:05:05Z"}),
        ("asset", str(SCCM_OFFSET + 77), SCCM_OFFSET + 77, {"TblAssetsAssetName": "SCCMONLY"}),
        ("assetname", "SCCMONLY", SCCM_OFFSET + 77, {"TblAssetsLastActiveScan": "2024-04-05T05:05:05Z"}),
    ]
    for route, item, want_id, checks in cases:
        r = asset(fixture_agent, route, item)
        assert r.status == 200, (route, item, r)
        assert r.header("Content-Type") == "application/json; charset=UTF-8"
        a = r.json()
        assert a["TblAssetsAssetID"] == want_id, (route, item)
        for key, want in checks.items():
            assert a[key] == want, (route, item, key)
        assert list(a)[:2] == ["ItemReachability", "TblAssetsAssetID"]
        assert list(a)[-4:] == ["LastLoggedOnDisplayName", "tblSccmServerServerName", "tblSccmServerLastScanDate",
                                "ScanSccm"]
        assert len(a) == 242
        if want_id > SCCM_OFFSET:
            assert all(a[k] is None for k in LISTS), (route, item)
    one = asset(fixture_agent, "asset", "1").json()
    assert [d["TblDiskdrivesCaption"] for d in one["ItemHardDisks"]] == ["C:"]
    assert one["ItemSoftware"] is None
    assert "Read asset %s" % HOSTILE_NAME in fixture_agent.log_text()


def test_routes_beside_the_lists(fixture_agent):
    assert isinstance(get(fixture_agent, "/asset").json(), list)
    assert isinstance(get(fixture_agent, "/assetdetail").json(), list)
    assert asset(fixture_agent, "asset", "1").json()["TblAssetsAssetID"] == 1
    assert asset(fixture_agent, "assetname", "MAC-01").json()["TblAssetsAssetID"] == 3
    # Below /asset/ the segment is an item, even when it names another route.
    r = get(fixture_agent, "/asset/assetdetail")
    assert (r.status, r.json()) == (404, {"message": "WARNING: Item not found"})
    assert fixture_agent.https("POST", "/api/v1/ls/asset/1").status == 405


def test_items_reach_sql_only_as_bound_values(fixture_agent, fixture_db):
    before = query(fixture_db, "SELECT COUNT(*) FROM tblAssets")
    for route, item in [("asset", "1' OR '1'='1"), ("asset", "1 OR 1=1"), ("asset", "1; DROP TABLE tblAssets; --"),
                        ("asset", "1--"), ("asset", "%"), ("asset", "1%"), ("asset", "'"),
                        ("assetname", "%"), ("assetname", "it's; --"), ("assetname", "' OR ''='"),
                        ("assetname", "x'; DELETE FROM tblAssets; --"), ("assetname", "LNX%")]:
        r = asset(fixture_agent, route, item)
        assert r.status == 404, (route, item, r)
        assert r.json() == {"message": "WARNING: Item not found"}
    assert query(fixture_db, "SELECT COUNT(*) FROM tblAssets") == before
    assert asset(fixture_agent, "assetname", HOSTILE_NAME).json()["TblAssetsAssetID"] == 4


def test_demo_inventory_assets(demo_agent, demo):
    def one(sql):
        rows = query(demo, sql)
        assert rows, sql
        return rows[0]

    windows = one("SELECT a.AssetID, a.AssetName, srv.ServerName, sa.BiosSerialNumber FROM tblAssets a "
                  "JOIN tblSccmAsset sa ON sa.AssetID = a.AssetID JOIN tblSccmServer srv "
                  "ON srv.SccmServerID = sa.SccmServerID JOIN tblAssetCustom c ON c.AssetID = a.AssetID "
                  "WHERE a.AssetName IS NOT NULL AND (c.Serialnumber IS NULL OR c.Serialnumber = '') "
                  "AND EXISTS (SELECT 1 FROM tblDiskdrives d WHERE d.AssetID = a.AssetID) "
                  "ORDER BY a.AssetID LIMIT 1")
    linux = one("SELECT a.AssetID, e.ChassisTypes, e.SerialNumber FROM tblAssets a JOIN tblLinuxSystem l "
                "ON l.AssetID = a.AssetID JOIN tblLinuxSystemEnclosure e ON e.AssetID = a.AssetID "
                "WHERE l.KernelVersion <> '' ORDER BY a.AssetID, e.LinuxSystemEnclosureID DESC LIMIT 1")
    mac = one("SELECT a.AssetID, h.SerialNumber FROM tblAssets a JOIN tblMacOsInfo m ON m.AssetID = a.AssetID "
              "JOIN tblMacHwOverview h ON h.AssetID = a.AssetID WHERE m.KernelVersion <> '' "
              "ORDER BY a.AssetID, h.Id DESC LIMIT 1")
    sccm_only = one("SELECT SccmAssetID, AssetName, DomainSuffix FROM tblSccmAsset WHERE AssetID IS NULL "
                    "AND AssetName IS NOT NULL AND DomainSuffix IS NOT NULL ORDER BY SccmAssetID LIMIT 1")

    def count(table, asset_id):
        return query(demo, "SELECT COUNT(*) FROM %s WHERE AssetID = ?" % table, asset_id)[0][0]

    def size(rows):  # lists without elements are written as null
        assert rows != []
        return len(rows or [])

    w = asset(demo_agent, "asset", str(windows[0])).json()
    assert (w["TblAssetsAssetName"], w["ScanSccm"], w["tblSccmServerServerName"]) == (windows[1], True, windows[2])
    assert w["TblAssetCustomSerialnumber"] == (windows[3] or "")
    assert size(w["ItemHardDisks"]) == count("tblDiskdrives", windows[0])
    assert size(w["ItemSoftware"]) == count("tblSoftware", windows[0])
    assert asset(demo_agent, "assetname", windows[1]).json() == w

    lx = asset(demo_agent, "asset", str(linux[0])).json()
    assert (lx["TblSystemEnclosureChassisTypes"], lx["TblSystemEnclosureSerialNumber"]) == (linux[1], linux[2])
    assert size(lx["ItemHardDisks"]) == count("tblLinuxHardDisks", linux[0])

    m = asset(demo_agent, "asset", str(mac[0])).json()
    assert (m["TblSystemEnclosureManufacturer"], m["TblSystemEnclosureSerialNumber"]) == ("Apple Inc.", mac[1])

    # Lansweeper is asked first: the SCCM-only machine is found by its moved-up id.
    s = asset(demo_agent, "asset", str(sccm_only[0] + SCCM_OFFSET)).json()
    assert s["TblAssetsAssetID"] == sccm_only[0] + SCCM_OFFSET
    assert s["TblAssetsFQDN"] == "%s.%s" % (sccm_only[1], sccm_only[2])
    assert s["ScanSccm"] and not s["ItemReachability"]
    assert all(s[k] is None for k in LISTS)
    assert asset(demo_agent, "assetname", sccm_only[1]).json() == s

    top = query(demo, "SELECT MAX(AssetID) FROM tblAssets")[0][0]
    for route, item in [("asset", str(top + 1)), ("assetname", "NO-SUCH-PC")]:
        r = asset(demo_agent, route, item)
        assert (r.status, r.json()) == (404, {"message": "WARNING: Item not found"}), (route, item)


def test_failing_queries_answer_500_with_their_line(make_agent, fixture_db):
    cfg = config(fixture_db)
    del cfg["query_file"]  # the agent's own cfg/query.json
    a = make_agent(config=cfg, files={"cfg/query.json": catalogue_with(
        LSAssetFullId="SELECT * FROM nowhere", LSAssetFullNameSccm="SELECT nothing FROM tblSccmAsset")})
    for route, item, line in [("asset", "1", "ERROR: Sql query [SQLSTATE "),
                              ("assetname", "nobody", "ERROR: Sql query1 [SQLSTATE ")]:
        r = asset(a, route, item)
        assert r.status == 500, (route, r)
        message = r.json()["message"]
        assert message.startswith(line), message
        assert any(l.endswith(" " + message) for l in a.log_lines()), message
    assert asset(a, "assetname", "localhost").status == 200  # the other keys still work


class FakeServer:
    """A loopback TCP listener standing in for a database server that
    refuses the login (closes every connection at once) or never answers
    (accepts and stays silent)."""

    def __init__(self, mode):
        self.mode = mode
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.mode == "refuse":
                conn.close()
            else:
                self.held.append(conn)

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.mark.parametrize("server", ["down", "refuse", "silent"])
def test_unusable_database_answers_500_and_other_routes_keep_serving(make_agent, server):
    fake = FakeServer(server) if server != "down" else None
    port = fake.port if fake else closed_port()
    password = "Db;Secret{pw"
    try:
        a = make_agent(config={"ls_driver": "FreeTDS", "ls_server": "127.0.0.1", "ls_port": port,
                               "ls_user": "lsread", "ls_password": password, "ls_dbname": "lansweeperdb",
                               "query_file": REPO + "/cfg/queries.json"})
        replies = {}

        def ask(route, item):
            # Bounded well above the 10 s login time-out: a hang fails here.
            replies[route] = asset(a, route, item, timeout=45)

        threads = [threading.Thread(target=ask, args=(route, item))
                   for route, item in (("asset", "1"), ("assetname", "PC01"))]
        for t in threads:
            t.start()
        if server == "silent":
            time.sleep(1)  # both requests are waiting for the login now
            assert all(t.is_alive() for t in threads)
            assert a.https("GET", "/api/v1/", timeout=5).status == 200
            assert a.https("GET", "/api/v1/rc/state", timeout=5).status in (200, 404)
        for t in threads:
            t.join(60)
        for route, r in replies.items():
            assert r.status == 500, (route, r)
            message = r.json()["message"]
            assert message.startswith("ERROR: Sql query [SQLSTATE "), message
            assert password not in message
        assert set(replies) == {"asset", "assetname"}
        log = a.log_text()
        assert "DEBUG: Connected with 127.0.0.1 compleated" in log
        assert "Secret" not in log
    finally:
        if fake:
            fake.close()

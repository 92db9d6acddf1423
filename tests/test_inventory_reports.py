"""The five inventory reports through the real binary on the demo
inventory: what each lists, the antivirus item check, speed-test assets
without values, and 404 on an empty inventory."""
import pytest

from inventory_support import config, get, make_empty_inventory, make_inventory, query

SPEEDTEST = "%\\SpeedTest"


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    return make_inventory(tmp_path_factory.mktemp("inventory"), 300)


@pytest.fixture(scope="module")
def agent(pki, demo):
    import harness
    a = harness.Agent(pki, config=config(demo))
    a.start()
    yield a
    a.cleanup()


def test_same_serial_number(agent, demo):
    r = get(agent, "/sameSerialNum")
    assert r.status == 200, r
    pairs = r.json()
    assert pairs, "the demo has machines sharing a serial number"
    assert all(p["TblAssetCustomSerialnumber"] == p["Tbl1Serialnumber"] for p in pairs)
    assert all(p["TblAssetsAssetID"] < p["Tbl1AssetID"] for p in pairs)
    expected = query(demo, "SELECT COUNT(*) FROM tblAssetCustom a JOIN tblAssetCustom b ON a.Serialnumber = "
                           "b.Serialnumber AND a.AssetID < b.AssetID WHERE a.Serialnumber <> ''")[0][0]
    assert len(pairs) == expected


@pytest.mark.parametrize("item", ["0", "1"])
def test_antivirus(agent, demo, item):
    r = get(agent, "/verifyAntivirus/" + item)
    assert r.status == 200, r
    entries = r.json()
    expected = query(demo, "SELECT a.Username, COUNT(*) FROM tblAssets a JOIN tblAntivirus v ON v.AssetID = "
                           "a.AssetID WHERE v.onAccessScanningEnabled = ? GROUP BY a.AssetID ORDER BY a.AssetID",
                     int(item))
    assert [(e["TblAssetsUsername"], e["NumberEnabled"]) for e in entries] == expected


@pytest.mark.parametrize("item", ["2", "01", "%20" + "1", "yes", "%25"])
def test_antivirus_item_must_be_zero_or_one(agent, item):
    r = get(agent, "/verifyAntivirus/" + item)
    assert r.status == 400
    assert r.json() == {"message": "WARNING: Invalid Item"}


def test_speed_tests(agent, demo):
    values = get(agent, "/InfoSpeedTest").json()
    rows = query(demo, "SELECT AssetID, Valuename, Value FROM tblRegistry WHERE Regkey LIKE ? "
                       "ORDER BY AssetID, RegistryID", SPEEDTEST)
    assert [(v["TblRegistryAssetID"], v["TblRegistryValuename"], v["TblRegistryValue"]) for v in values] == rows
    assert any(v["TblRegistryValue"] is None for v in values)
    assert all(v["TblRegistryLastchanged"] for v in values)

    summary = get(agent, "/SpeedTestAllInfo").json()
    installed = [r[0] for r in query(demo, "SELECT DISTINCT s.AssetID FROM tblSoftware s JOIN tblSoftwareUni u "
                                           "ON u.SoftID = s.softID WHERE u.softwareName LIKE 'Speedtest%' "
                                           "ORDER BY s.AssetID")]
    assert [s["TblRegistryAssetID"] for s in summary] == installed
    by_asset = {}
    for asset, name, value in rows:
        by_asset.setdefault(asset, []).append((name, value))
    for s in summary:
        got = s["TblRegistryValues"]
        if s["TblRegistryAssetID"] not in by_asset:
            assert got is None
        else:
            assert [(v["TblRegistryValuename"], v["TblRegistryValue"]) for v in got] == by_asset[s["TblRegistryAssetID"]]
    assert any(s["TblRegistryValues"] is None for s in summary)


def test_software(agent, demo):
    r = get(agent, "/SoftwareAllInfo")
    assert r.status == 200
    software = r.json()
    assert len(software) == query(demo, "SELECT COUNT(*) FROM tblSoftware")[0][0]
    assert list(software[0]) == ["TblAssetsAssetID", "TblSoftwareUniSoftwarePublisher", "TblSoftwareUnisoftwareName",
                                 "TblAssetsAssetName", "TblAssetCustomSerialnumber", "TblAssetsUsername"]


def test_empty_inventory_is_not_found(make_agent, tmp_path):
    a = make_agent(config=config(make_empty_inventory(tmp_path)))
    for path in ("/sameSerialNum", "/verifyAntivirus/1", "/InfoSpeedTest", "/SpeedTestAllInfo", "/SoftwareAllInfo"):
        r = get(a, path)
        assert r.status == 404, path
        assert r.json() == {"message": "WARNING: Items not found"}
    assert a.log_text().count("WARNING: Items not found") == 5

"""GET /ls/asset and /ls/assetdetail through the real binary on the demo
inventory: the lists' shapes, the SCCM assets after the Lansweeper ones,
the replies written piece by piece, and the 404 and 500 answers."""
import json

import pytest

from inventory_support import catalogue_text, catalogue_with, config, get, make_empty_inventory, make_inventory, query

SCCM_OFFSET = 50000000


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    return make_inventory(tmp_path_factory.mktemp("inventory"), 150)


@pytest.fixture(scope="module")
def agent(pki, demo):
    import harness
    a = harness.Agent(pki, config=config(demo))
    a.start()
    yield a
    a.cleanup()


def ids_in_list_order(db):
    lansweeper = [r[0] for r in query(db, "SELECT AssetID FROM tblAssets ORDER BY AssetID")]
    sccm = [r[0] + SCCM_OFFSET for r in query(db, "SELECT SccmAssetID FROM tblSccmAsset WHERE AssetID IS NULL "
                                                  "ORDER BY SccmAssetID")]
    return lansweeper, sccm


def test_asset_list(agent, demo):
    r = get(agent, "/asset")
    assert r.status == 200, r
    assert r.header("Content-Type") == "application/json; charset=UTF-8"
    assert r.header("Transfer-Encoding") == "chunked"
    assert r.body.endswith(b"]\n")
    assets = r.json()
    lansweeper, sccm = ids_in_list_order(demo)
    assert [a["TblAssetsAssetID"] for a in assets] == lansweeper + sccm
    first = assets[0]
    assert len(first) == 188
    assert list(first)[:3] == ["TblAssetsAssetID", "TblAssetsAssetUnique", "TblAssetsDomain"]
    assert list(first)[-4:] == ["ItemWinAttributes", "tblSccmServerServerName", "tblSccmServerLastScanDate",
                                "ScanSccm"]
    assert all(a["TblAssetsLastLsPush"] is None and a["TblCPlogoninfoCount"] is None for a in assets)
    assert all(a["ScanSccm"] for a in assets[len(lansweeper):])
    # Lansweeper assets SCCM knows carry its server; the others none.
    known = {r[0] for r in query(demo, "SELECT AssetID FROM tblSccmAsset WHERE AssetID IS NOT NULL")}
    for a in assets[: len(lansweeper)]:
        assert a["ScanSccm"] == (a["TblAssetsAssetID"] in known)
        assert (a["tblSccmServerServerName"] is not None) <= a["ScanSccm"]
    # Real-looking data from every source.
    assert any(a["LastLoggedOnDisplayName"] for a in assets)
    assert any(a["ItemWinAttributes"]["TblRegWinCurrentBuildNumber"] for a in assets)
    assert any(a["TblSystemEnclosureChassisTypes"] for a in assets if a["TblLinuxSystemKernelVersion"])
    assert any(a["FuncMostCommonUserName"] for a in assets)
    expected = {i + SCCM_OFFSET: None if suffix is None else (name or "") + "." + suffix
                for i, name, suffix in query(demo, "SELECT SccmAssetID, AssetName, DomainSuffix FROM tblSccmAsset "
                                                   "WHERE AssetID IS NULL")}
    assert {a["TblAssetsAssetID"]: a["TblAssetsFQDN"] for a in assets[len(lansweeper):]} == expected


def test_pretty_list_is_the_same_data(agent):
    compact = get(agent, "/asset").json()
    pretty = get(agent, "/asset?pretty")
    assert pretty.status == 200
    assert pretty.text.startswith('[\n  {\n    "TblAssetsAssetID": ')
    assert json.loads(pretty.body) == compact


def test_asset_detail_list(agent, demo):
    r = get(agent, "/assetdetail")
    assert r.status == 200, r
    entries = r.json()
    lansweeper, sccm = ids_in_list_order(demo)
    assert [e["TblAssetsAssetID"] for e in entries] == lansweeper + sccm
    assert list(entries[0]) == ["TblAssetsAssetID", "TblAssetsFQDN", "TblAssetsAssetName",
                                "TblAssetCustomSerialnumber", "ItemHardDisks", "ItemNetworkAdapters", "ItemPatch",
                                "ItemLocalAdmin", "ItemWinAttributes", "tblSccmServerServerName",
                                "tblSccmServerLastScanDate", "ScanSccm"]
    for e in entries:
        for key in ("ItemHardDisks", "ItemNetworkAdapters", "ItemPatch", "ItemLocalAdmin"):
            assert isinstance(e[key], list)
            assert all(d.get("TblAssetsAssetID", d.get("TblQfixAssetID")) == e["TblAssetsAssetID"] for d in e[key])
        assert all(p["TblQfixHistAssetID"] == p["TblQfixAssetID"] for p in e["ItemPatch"])
    # Every disk and every patch with its history row lands on its asset.
    disks = query(demo, "SELECT COUNT(*) FROM tblDiskdrives")[0][0] + \
        query(demo, "SELECT COUNT(*) FROM tblLinuxHardDisks")[0][0]
    assert sum(len(e["ItemHardDisks"]) for e in entries) == disks
    patched = query(demo, "SELECT COUNT(*) FROM tblQuickFixEngineering q JOIN tblQuickFixEngineeringHist h "
                          "ON h.AssetID = q.AssetID AND h.QFEID = q.QFEID")[0][0]
    assert sum(len(e["ItemPatch"]) for e in entries) == patched
    assert all(e["ItemHardDisks"] == [] and e["ScanSccm"] for e in entries[len(lansweeper):])


def test_empty_inventory_is_not_found(make_agent, tmp_path):
    a = make_agent(config=config(make_empty_inventory(tmp_path)))
    for path in ("/asset", "/assetdetail"):
        r = get(a, path)
        assert r.status == 404, r
        assert r.json() == {"message": "WARNING: Items not found"}
        assert "Transfer-Encoding" not in dict(r.headers)


def test_failures_answer_500_with_their_line(make_agent, demo):
    cfg = config(demo)
    del cfg["query_file"]  # the agent's own cfg/query.json
    a = make_agent(config=cfg, files={
        "cfg/query.json": catalogue_with(Sccm="SELECT nothing FROM nowhere",
                                         LSAllAssetID=catalogue_text("LSAllAssetID").replace(
                                             "a.AssetID,", "'not a number',", 1))})
    r = get(a, "/asset")
    assert r.status == 500
    assert r.json()["message"].startswith("ERROR: Sql query2 [")
    r = get(a, "/assetdetail")
    assert r.status == 500
    assert r.json()["message"].startswith("ERROR: Sql query1 [")
    assert "ERROR: Sql query1 [" in a.log_text()

"""GET /ls/user and /ls/user/:item through the real binary on the demo
inventory, with the stand-in PowerShell host answering from the demo
directory: machines attached with their logon counts, the user filter
file, the customisation file, and the directory merge."""
import base64
import json
import socket
import sqlite3

import pytest

from inventory_support import config, get, make_empty_inventory, make_inventory, query

FILTER = "OU=Service Accounts,DC=corp,DC=example,DC=com\r\nOU=Disabled Users,DC=corp,DC=example,DC=com\r\n"
JDOE_SID = "S-1-5-21-3623811015-3361044348-30300820-1201"


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    return make_inventory(tmp_path_factory.mktemp("inventory"), 120)


def custom_file():
    return json.dumps([
        {"hostname": socket.gethostname().upper(), "custom": [{"c": "IT", "Co": "Italy", "CountryCode": "380"}]},
        {"hostname": "another-host", "custom": [{"c": "FR", "Co": "Frankreich", "CountryCode": "250"}]},
    ])


def logon_counts(db):
    counts = {}
    for user, asset, n in query(db, "SELECT Username, AssetID, COUNT(*) FROM tblCPlogoninfo "
                                    "GROUP BY Username, AssetID ORDER BY Username, AssetID"):
        counts.setdefault(user, []).append((asset, n))
    return counts


def test_user_list(make_agent, demo):
    a = make_agent(config=config(demo), files={"log/userFilter.conf": FILTER, "cfg/custom.json": custom_file()})
    r = get(a, "/user")
    assert r.status == 200, r
    assert r.header("Transfer-Encoding") == "chunked"
    users = r.json()
    rows = query(demo, "SELECT Username, OU, C, Country FROM tblADusers ORDER BY ADuserID")
    kept = [row for row in rows if row[1] not in FILTER.split("\r\n")]
    assert len(kept) < len(rows)  # the demo has users to filter
    assert [u["Username"] for u in users] == [row[0] for row in kept]
    assert "svc-backup" not in {u["Username"] for u in users}

    # Machines with the logon counts of the inventory; null without any.
    counts = logon_counts(demo)
    for u in users:
        machines = u["TblCPlogoninfo"]
        expected = counts.get(u["Username"], [])
        if not expected:
            assert machines is None
            continue
        assert [(m["TblAssetsAssetID"], m["TblCPlogoninfoCount"]) for m in machines] == expected
        assert all(len(m) == 188 for m in machines)
    assert max(len(u["TblCPlogoninfo"] or []) for u in users) >= 3

    # Country texts corrected for this host, whatever the code's case.
    for u, row in zip(users, kept):
        if (row[2] or "").upper() == "IT":
            assert (u["TblADusersCountry"], u["TblADusersCountrycode"]) == ("Italy", "380")
        else:
            assert u["TblADusersCountry"] == row[3]

    # The directory's state (demo directory: jdoe, asmith, sobrien, svc-backup).
    jdoe = next(u for u in users if u["Username"] == "jdoe")
    assert (jdoe["Enabled"], jdoe["SIDValue"], jdoe["ObjectClass"]) == (True, JDOE_SID, "user")
    assert "badPwdCount" in jdoe and "BadPwdCount" not in jdoe
    others = [u for u in users if u["Username"] not in ("jdoe", "asmith", "sobrien")]
    assert all(u["SIDValue"] == "" and u["Enabled"] is False for u in others)

    pictures = [u["TblADusersPictureByte"] for u in users if u["TblADusersPictureByte"]]
    assert pictures and all(base64.b64decode(p).startswith(b"\xff\xd8") for p in pictures)


def test_a_directory_of_one_account(make_agent, demo):
    one = {"SamAccountName": "asmith", "Enabled": False, "SID": {"Value": "S-1-5-21-9"}, "badPwdCount": 4}
    a = make_agent(config=config(demo), files={"cfg/rules.json": json.dumps(
        [{"match": "Get-ADUser -Filter *", "stdout": json.dumps(one, indent=4) + "\r\n"}])}, start=False)
    a.env["FAKE_PWSH_RULES"] = a.path("cfg/rules.json")
    a.start()
    users = get(a, "/user").json()
    asmith = next(u for u in users if u["Username"] == "asmith")
    assert (asmith["SIDValue"], asmith["badPwdCount"]) == ("S-1-5-21-9", 4)
    assert "Unable to parse json" not in a.log_text()


def test_one_user(make_agent, demo):
    one = {"SamAccountName": "jdoe", "Enabled": True, "SID": {"Value": JDOE_SID}, "BadLogonCount": 1,
           "badPwdCount": 2, "CannotChangePassword": False, "ObjectClass": "user"}
    a = make_agent(config=config(demo), files={"cfg/rules.json": json.dumps(
        [{"match": "Get-ADUser -Filter 'SamAccountName -eq \"jdoe\"'", "stdout": json.dumps(one) + "\r\n"}])},
        start=False)
    a.env["FAKE_PWSH_RULES"] = a.path("cfg/rules.json")
    a.start()
    r = get(a, "/user/jdoe")
    assert r.status == 200, r
    user = r.json()
    assert user["TblADusersUsername"] == "jdoe"
    assert (user["SIDValue"], user["BadLogonCount"], user["badPwdCount"]) == (JDOE_SID, 1, 2)
    machines = user["TblCPlogoninfo"]
    assert [(m["TblAssetsAssetID"], m["TblCPlogoninfoCount"]) for m in machines] == logon_counts(demo)["jdoe"]
    assert all(m["ItemReachability"] is False for m in machines)
    assert all(m["ItemSoftware"] is None or isinstance(m["ItemSoftware"], list) for m in machines)

    r = get(a, "/user/nobody")
    assert r.status == 404
    assert r.json() == {"message": "WARNING: Item not found"}


def test_users_without_assets_are_not_found(make_agent, tmp_path):
    db = make_empty_inventory(tmp_path)
    con = sqlite3.connect(db)
    con.execute("INSERT INTO tblADusers (ADuserID, Username) VALUES (1, 'jdoe')")
    con.commit()
    con.close()
    a = make_agent(config=config(db))
    r = get(a, "/user")
    assert r.status == 404
    assert r.json() == {"message": "WARNING: Items not found"}

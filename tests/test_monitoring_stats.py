"""Black-box tests of GET /lsstats through the real binary: the four counts
from the demo inventory (SQLite through ODBC, the repository's query
catalogue), the licence page fetched by the real curl from a loopback web
server that speaks NTLM, and a failing curl stand-in.

The licence server checks curl's NTLMv2 answer against the password it
knows, so a 200 proves the password reached curl intact; the stand-in
records its argument list and standard input, which shows where it
travelled."""
import base64
import datetime
import hmac
import http.server
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
STANDINS = os.path.join(HERE, "standins")
CURL = shutil.which("curl") or "/usr/bin/curl"

WEB_USER = "CORP\\monitor"
WEB_PASSWORD = 'Web Pa"ss\\word:x y'


# ---- NTLM (MS-NLMP), enough to check an NTLMv2 answer ----

def md4(data):
    """RFC 1320 (OpenSSL 3 no longer offers MD4 to Python)."""
    def rol(v, s):
        v &= 0xffffffff
        return ((v << s) | (v >> (32 - s))) & 0xffffffff
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", len(data) * 8)
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
    rounds = [
        (lambda x, y, z: (x & y) | (~x & z), 0, list(range(16)), [3, 7, 11, 19]),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5a827999,
         [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], [3, 5, 9, 13]),
        (lambda x, y, z: x ^ y ^ z, 0x6ed9eba1, [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15],
         [3, 9, 11, 15]),
    ]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        v = list(h)
        for f, k, order, shifts in rounds:
            for j, i in enumerate(order):
                a, b, c, d = v[(-j) % 4], v[(1 - j) % 4], v[(2 - j) % 4], v[(3 - j) % 4]
                v[(-j) % 4] = rol(a + f(b, c, d) + x[i] + k, shifts[j % 4])
        h = [(p + q) & 0xffffffff for p, q in zip(h, v)]
    return struct.pack("<4I", *h)


def utf16(s):
    return s.encode("utf-16-le")


CHALLENGE = bytes.fromhex("0123456789abcdef")


def challenge_message():
    target = utf16("CORP")
    info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
    flags = 0x1 | 0x4 | 0x200 | 0x10000 | 0x80000 | 0x800000  # unicode, NTLM, target info
    head = 48
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), head)
            + struct.pack("<I", flags) + CHALLENGE + b"\0" * 8
            + struct.pack("<HHI", len(info), len(info), head + len(target)) + target + info)


def field(msg, offset):
    length, _, at = struct.unpack_from("<HHI", msg, offset)
    return msg[at:at + length]


def ntlmv2_ok(msg, accounts):
    nt = field(msg, 20)
    domain, user = field(msg, 28).decode("utf-16-le"), field(msg, 36).decode("utf-16-le")
    password = accounts.get((domain.upper(), user.lower()))
    if password is None or len(nt) <= 24:
        return False
    key = hmac.new(md4(utf16(password)), utf16(user.upper() + domain), "md5").digest()
    return hmac.compare_digest(hmac.new(key, CHALLENGE + nt[16:], "md5").digest(), nt[:16])


def test_md4_known_answers():
    assert md4(b"").hex() == "31d6cfe0d16ae931b73c59d7e0c089c0"
    assert md4(b"abc").hex() == "a448017aaf21d8525fc10ae87aa6729d"
    assert md4(b"12345678901234567890123456789012345678901234567890123456789012345678901234567890").hex() \
        == "e33b4ddc9c38f2199c3e7b164fcc0536"


class LicenceServer:
    """The console's licence page on a loopback port, behind NTLM."""

    DENIED = b"<html><body><h1>401 - Unauthorized: Access is denied due to invalid credentials.</h1></body></html>"

    def __init__(self, page):
        self.page = page
        self.accounts = {("CORP", "monitor"): WEB_PASSWORD}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                auth = self.headers.get("Authorization", "")
                if not auth.startswith("NTLM "):
                    return self.reply(401, server.DENIED, [("WWW-Authenticate", "NTLM")])
                msg = base64.b64decode(auth[5:])
                if struct.unpack_from("<I", msg, 8)[0] == 1:
                    return self.reply(401, b"", [("WWW-Authenticate",
                                                  "NTLM " + base64.b64encode(challenge_message()).decode())])
                if ntlmv2_ok(msg, server.accounts):
                    return self.reply(200, server.page.encode())
                # The console answers a wrong password with its error page,
                # which curl fetches with success.
                self.reply(401, server.DENIED)

            def reply(self, code, body, headers=()):
                self.send_response(code)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/configuration/license/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def licence_page(valid_until, limit=1000):
    return ("<html><body>\r\n<table class=\"configtable\"><tr><td>License valid until:</td><td>%s </td></tr></table>\r\n"
            "<p>Your installation is limited to %d assets.</p>\r\n"
            "<table  class=\"configtable\" id=\"tblagentlicenses\">\r\n<tr><th>Order</th><th>Ordered by</th></tr>\r\n"
            "<tr><td><span >LS-2024-0042</span></td><td class=\"lock\">Acme Srl</td></tr>\r\n"
            "</table></body></html>\r\n" % (valid_until, limit))


def days_ahead(n):
    return (datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=n)).strftime("%d/%m/%Y")


# ---- the demo inventory and what its counts must be ----

@pytest.fixture(scope="module")
def inventory(tmp_path_factory):
    db = str(tmp_path_factory.mktemp("inventory") / "inventory.db")
    subprocess.run([sys.executable, os.path.join(REPO, "demo", "make_inventory.py"), db, "--assets", "120"],
                   check=True)
    con = sqlite3.connect(db)
    state = dict(con.execute("SELECT AssetID, State FROM tblAssetCustom"))
    assets = [r[0] for r in con.execute("SELECT AssetID FROM tblAssets")]
    active = {a for a in assets if state.get(a) == 1}
    with_errors = {r[0] for r in con.execute("SELECT AssetID FROM tblErrors")} & active
    sccm_only = sum(1 for (a,) in con.execute("SELECT AssetID FROM tblSccmAsset") if a is None)
    con.close()
    counts = {"active": len(active), "errors": len(with_errors), "sccm_only": sccm_only, "scan": len(assets)}
    assert counts["errors"] > 0 and counts["sccm_only"] > 0  # the demo has something to count
    return db, counts


def stats_config(db, **extra):
    cfg = {"ls_server": "demo-inventory",
           "ls_connection_string": "Driver=SQLite3;Database=%s;StepAPI=1;NoCreat=1" % db,
           "query_file": os.path.join(REPO, "cfg", "queries.json"),
           "ls_web_user": WEB_USER, "ls_web_pwd": WEB_PASSWORD}
    cfg.update(extra)
    return cfg


def report(counts, maximum=10, licence=None, use=""):
    err = "%d%%" % (counts["errors"] * 100 // counts["active"])
    head = "[License Nr.  by  valid until  - Asset limit 0]"
    if licence:
        head = "[License Nr. LS-2024-0042 by Acme Srl valid until %s - Asset limit %d]" % licence
    return "%s #assets %d (%s) with %d errors (%s - max %d%%)" % (
        head, counts["scan"], use, counts["errors"], err, maximum)


def test_statistics_with_the_real_curl_and_an_ntlm_console(make_agent, inventory):
    db, counts = inventory
    until = days_ahead(400)
    server = LicenceServer(licence_page(until))
    try:
        a = make_agent(config=stats_config(db, path_curl=CURL, ls_license_url=server.url))
        r = a.http("GET", "/lsstats?item=50")
        assert r.status == 200, r
        use = "%d%%" % (counts["scan"] * 100 // 1000)
        assert r.json() == {
            "TotAssetScanActive": counts["active"], "TotAssetError": counts["errors"],
            "PercentAssetError": "%d%%" % (counts["errors"] * 100 // counts["active"]),
            "AssetTotalScanOnlyBySccm": counts["sccm_only"], "TotAssetScan": counts["scan"],
            "TotAssetLicense": 1000, "PercentAssetScan": use, "LicenseValidUntil": until,
            "OrderReference": "LS-2024-0042", "OrderedBy": "Acme Srl",
            "message": report(counts, 50, (until, 1000), use),
        }
        # The licence figures move the issues: 20 days left, and a maximum
        # below the demo's error share.
        server.page = licence_page(days_ahead(20))
        r = a.http("GET", "/lsstats?item=0")
        assert r.status == 500
        assert r.json()["message"] == "ERROR: ERROR: Scan issue - License near expiration - " + report(
            counts, 0, (days_ahead(20), 1000), use)

        # A wrong password: the console's error page has no licence figures.
        server.accounts[("CORP", "monitor")] = "another password"
        r = a.http("GET", "/lsstats")
        assert (r.status, r.json()) == (500, {"message": "ERROR: ERROR: License near expiration - " + report(counts)})
        log = a.log_text()
        assert "INFO: INFO: command '' compleated" in log
        assert WEB_PASSWORD not in log and WEB_PASSWORD not in a.stdout_text()
    finally:
        server.close()


def test_statistics_when_curl_fails_or_is_missing(make_agent, inventory, tmp_path):
    db, counts = inventory
    record = tmp_path / "curl.jsonl"
    curl = tmp_path / "curl"
    url = "https://lansweeper.corp.example.com/configuration/license/"
    shutil.copy(os.path.join(STANDINS, "fake_curl"), curl)
    a = make_agent(config=stats_config(db, path_curl=str(curl), ls_license_url=url),
                   env={"FAKE_CURL_RECORD": str(record)})

    r = a.http("GET", "/lsstats")
    assert (r.status, r.json()) == (500, {"message": "ERROR: ERROR: License near expiration - " + report(counts)})
    assert "ERROR: ERR: Unable to execute cmd:  [curl ended with status 7]" in a.log_text()
    # The credentials went to curl's standard input as a config line, never
    # into its arguments (which every local user can read).
    run = json.loads(record.read_text())
    assert run["argv"] == ["--ntlm", "--config", "-", url]
    assert run["stdin"] == 'user = "CORP\\\\monitor:Web Pa\\"ss\\\\word:x y"\n'
    assert not any("Pa\"ss" in arg or "monitor" in arg for arg in run["argv"])

    curl.unlink()
    r = a.http("GET", "/lsstats")
    assert (r.status, r.json()) == (500, {"message": "ERROR: ERROR: Curl file does not exist - "
                                                    "License near expiration - " + report(counts)})


def test_statistics_catalogue_failures(make_agent, inventory, tmp_path):
    db, counts = inventory
    catalogue = tmp_path / "queries.json"
    entries = json.load(open(os.path.join(REPO, "cfg", "queries.json")))
    a = make_agent(config=stats_config(db, query_file=str(catalogue), path_curl=str(tmp_path / "no-curl")))

    def ask(replace):
        changed = [dict(e, value=replace[e["key"]]) if e["key"] in replace else e for e in entries
                   if replace.get(e["key"], True) is not None]
        catalogue.write_text(json.dumps(changed))
        return a.http("GET", "/lsstats")

    # A query the database rejects: 500 with the client's error.
    r = ask({"TotAssetError": ["SELECT COUNT(*) FROM tblScanErrors"]})
    assert r.status == 500
    msg = r.json()["message"]
    assert msg.startswith("ERROR: Sql query [") and "tblScanErrors" in msg, msg

    # NULL counts are 0: no active asset.
    r = ask({"TotAssetActive": ["SELECT NULL"], "TotAssetError": ["SELECT NULL"]})
    assert r.status == 500
    assert r.json()["message"] == ("ERROR: ERROR: No asset found - Curl file does not exist - License near "
                                   "expiration - [License Nr.  by  valid until  - Asset limit 0] #assets %d () "
                                   "with 0 errors ( - max 10%%)" % counts["scan"])

    # A key missing from the catalogue runs the empty text.
    r = ask({"TotOnlySCCMAsset": None})
    assert r.status == 500
    assert r.json()["message"].startswith("ERROR: Sql query ["), r.json()

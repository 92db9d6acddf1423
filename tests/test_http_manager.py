"""The manager server: basic authentication in front of everything, static
files, and the API description with its viewer under /swagger/."""
import base64
import http.client
import json
import os
import re
import shutil
import subprocess

import pytest

import harness

USER, PASSWORD = harness.MNGR_USER, harness.MNGR_PASSWORD
FILES = {"bin/static/index.html": "<p>home</p>", "bin/secret.txt": "outside"}


@pytest.fixture(scope="module")
def mngr(pki):
    a = harness.Agent(pki, files=FILES)
    a.start()
    yield a
    a.cleanup()


def get(agent, path, authorization=None, method="GET"):
    conn = http.client.HTTPConnection("127.0.0.1", agent.mngr_port, timeout=30)
    try:
        conn.request(method, path, headers={"Authorization": authorization} if authorization else {})
        r = conn.getresponse()
        return harness.Reply(r.status, r.getheaders(), r.read())
    finally:
        conn.close()


def b64(text):
    return base64.b64encode(text.encode()).decode()


UNAUTHORIZED = b'{"message":"Unauthorized"}\n'


@pytest.mark.parametrize("label, authorization, status", [
    ("right", "Basic " + b64(USER + ":" + PASSWORD), 200),
    ("scheme in capitals", "BASIC " + b64(USER + ":" + PASSWORD), 200),
    ("scheme in lower case", "basic " + b64(USER + ":" + PASSWORD), 200),
    ("password in other case", "Basic " + b64(USER + ":" + PASSWORD.upper()), 401),
    ("user in other case", "Basic " + b64(USER.upper() + ":" + PASSWORD), 401),
    ("split at the first colon", "Basic " + b64(USER + ":" + PASSWORD.split(":")[0]), 401),
    ("no colon", "Basic " + b64(USER), 401),
    ("no header", None, 401),
    ("other scheme", "Bearer " + b64(USER + ":" + PASSWORD), 401),
    ("scheme only", "Basic ", 401),
    ("undecodable", "Basic ###", 500),
])
def test_authorization_header_forms(mngr, label, authorization, status):
    r = get(mngr, "/index.html", authorization)
    assert r.status == status, label
    if status == 401:
        assert r.header("WWW-Authenticate") == "basic realm=Restricted"
        assert r.body == UNAUTHORIZED
    if status == 500:
        assert r.body == b'{"message":"Internal Server Error"}\n'


@pytest.mark.parametrize("method, path", [("GET", "/nothing"), ("GET", "/swagger/doc.json"), ("POST", "/x"),
                                          ("GET", "/../secret.txt")])
def test_every_request_needs_credentials(mngr, method, path):
    r = get(mngr, path, method=method)
    assert (r.status, r.body) == (401, UNAUTHORIZED)


def test_head_error_is_status_alone(mngr):
    r = get(mngr, "/index.html", method="HEAD")
    assert (r.status, r.body, r.header("WWW-Authenticate")) == (401, b"", "basic realm=Restricted")


@pytest.mark.parametrize("path, status, body", [
    ("/", 200, b"<p>home</p>"),
    ("/nothing", 404, b'{"message":"Not Found"}\n'),
    ("/..%2fsecret.txt", 404, b'{"message":"Not Found"}\n'),
    ("/%2e%2e/%2e%2e/cfg/calvorex.conf", 404, b'{"message":"Not Found"}\n'),
    ("/nothing?pretty", 404, b'{\n  "message": "Not Found"\n}\n'),
    ("/swagger/other.txt", 404, b"404 page not found\n"),
    ("/swagger/", 404, b"404 page not found\n"),
    ("/swagger/../index.html", 404, b"404 page not found\n"),  # routed as sent, not cleaned
])
def test_paths_behind_authentication(mngr, path, status, body):
    r = mngr.http("GET", path)
    assert (r.status, r.body) == (status, body), path


def test_post_to_a_get_route_is_405(mngr):
    r = mngr.http("POST", "/swagger/doc.json")
    assert (r.status, r.body) == (405, b'{"message":"Method Not Allowed"}\n')


DEFINITIONS = [
    "GetADComputerFullStruct", "GetADComputerSmallStruct", "GetADGroupStruct", "GetADUserFullStruct",
    "GetADUserSmallStruct", "GetInput", "InfoNatStruct", "LSVerifyAntivirusStruct", "LsAllAssetDetailStruct",
    "LsAllAssetStruct", "LsAssetFullStruct", "LsAssetHardDiskStruct", "LsAssetLocalAdminStruct",
    "LsAssetMsServicesStruct", "LsAssetNetworkAdapterStruct", "LsAssetQuickFixEngineeringStruct",
    "LsAssetSoftwareStruct", "LsRegistryWindowsAttributesStruct", "LsSameSerialNumberScruct", "LsUserFullStruct",
    "LsUserSmallStruct", "OutputMessage", "SoftwareAllInfoStruct", "SpeedTestStruct", "SpeedTestValueStruct",
    "ValueRegistryStruct", "monitoraggioStruct"]


def assert_typed(prop, where):
    """A property is a primitive, a list of typed items, a reference or an
    object (any value, or typed properties)."""
    if "$ref" in prop:
        assert prop["$ref"][len("#/definitions/Calvorex."):] in DEFINITIONS, where
    elif prop["type"] == "array":
        assert_typed(prop["items"], where + "[]")
    elif prop["type"] == "object":  # without properties: any JSON value
        for key, sub in prop.get("properties", {}).items():
            assert_typed(sub, where + "." + key)
    else:
        assert prop["type"] in ("string", "integer", "boolean", "number"), where


TAGS = ["directory", "inventory", "remote control", "monitoring"]
MANAGER_PATHS = {"/agentstatus", "/lsversion", "/lsstats"}


def test_doc_json_is_the_swagger_document(mngr):
    r = mngr.http("GET", "/swagger/doc.json")
    assert r.status == 200
    assert r.header("Content-Type").startswith("application/json")
    assert r.text.startswith('{\n    "schemes": ["https"],\n    "swagger": "2.0",')
    doc = json.loads(r.body, object_pairs_hook=lambda pairs: pairs)
    keys = [k for k, _ in doc]
    assert keys == ["schemes", "swagger", "info", "host", "basePath", "paths", "definitions",
                    "securityDefinitions", "tags"]
    doc = json.loads(r.body)
    assert doc["info"]["title"] == "Swagger Calvorex"
    assert doc["info"]["license"] == {"name": "No License"}
    assert (doc["info"]["version"], doc["host"], doc["basePath"]) == ("1.9", "127.0.0.1", "/api/v1")
    assert doc["securityDefinitions"] == {"Bearer": {"type": "apiKey", "name": "Authorization", "in": "header"}}
    assert [t["name"] for t in doc["tags"]] == TAGS
    assert len(doc["paths"]) == 30
    for path, ops in doc["paths"].items():
        for method, op in ops.items():
            assert list(op)[:8] == ["security", "description", "consumes", "produces", "tags", "summary",
                                    "parameters", "responses"], path
            assert op["security"] == [{"Bearer": []}]
            assert len(op["tags"]) == 1 and op["tags"][0] in TAGS, path
            assert (op["tags"] == ["monitoring"]) == (path in MANAGER_PATHS), path
            in_path = [p["name"] for p in op["parameters"] if p["in"] == "path"]
            assert in_path == re.findall(r"\{(\w+)\}", path), path
            body = [p for p in op["parameters"] if p["in"] == "body"]
            assert (len(body) == 1) == (method == "post"), path
            for p in body:
                assert (p["name"], p["required"], p["schema"]) == \
                    ("conn", True, {"$ref": "#/definitions/Calvorex.GetInput"})
            for status, resp in op["responses"].items():
                ref = resp["schema"].get("$ref") or resp["schema"]["items"]["$ref"]
                assert ref.startswith("#/definitions/Calvorex.")
    # The routes as they are served: the antivirus state takes {item} in its
    # path, the statistics their maximum error share as the query item, and
    # the directory's user list nothing but the body.
    assert doc["paths"]["/ad/user"]["post"]["parameters"] == [doc["paths"]["/ad/user"]["post"]["parameters"][0]]
    assert "/ls/verifyAntivirus/{item}" in doc["paths"]
    stats = doc["paths"]["/lsstats"]["get"]
    assert [(p["name"], p["in"], p["required"]) for p in stats["parameters"]] == [("item", "query", False)]
    assert stats["responses"]["200"]["schema"] == {"$ref": "#/definitions/Calvorex.monitoraggioStruct"}
    defs = doc["definitions"]
    assert list(defs) == ["Calvorex." + name for name in DEFINITIONS]
    for name, schema in defs.items():
        assert schema["type"] == "object" and schema["properties"], name
        for key, prop in schema["properties"].items():
            assert_typed(prop, name + "." + key)
    # values with writers of their own are written as JSON text
    assert defs["Calvorex.InfoNatStruct"]["properties"]["startrc"] == {"type": "string"}
    assert defs["Calvorex.LsUserFullStruct"]["properties"]["TblADusersPictureByte"] == {"type": "string"}
    get_input = defs["Calvorex.GetInput"]["properties"]
    assert list(get_input) == ["adserver", "aduser", "adpassword", "new_password", "remote_port", "ip_bind"]
    assert get_input["remote_port"]["type"] == "integer"
    assert all("description" in p and "example" in p for p in get_input.values())
    assert defs["Calvorex.OutputMessage"] == {"type": "object", "properties": {"message": {"type": "string"}}}


VALIDATOR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                         "node_modules", "@apidevtools", "swagger-cli", "bin", "swagger-cli.js")


def test_doc_json_passes_a_swagger_validator(mngr, tmp_path):
    if not (shutil.which("node") and os.path.exists(VALIDATOR)):
        pytest.skip("node or the npm package @apidevtools/swagger-cli is missing (scripts/bootstrap installs them)")
    r = mngr.http("GET", "/swagger/doc.json")
    assert r.status == 200
    doc = tmp_path / "doc.json"
    doc.write_bytes(r.body)
    check = subprocess.run(["node", VALIDATOR, "validate", str(doc)], capture_output=True, text=True, timeout=120)
    assert check.returncode == 0, check.stdout + check.stderr
    # The validator answers a broken document with a failure: it does look.
    broken = json.loads(r.body)
    broken["paths"]["/ad/user"]["post"]["parameters"].insert(0, {
        "type": "string", "description": "computer name", "name": "cmpname", "in": "path", "required": True})
    doc.write_text(json.dumps(broken))
    check = subprocess.run(["node", VALIDATOR, "validate", str(doc)], capture_output=True, text=True, timeout=120)
    assert check.returncode != 0 and "cmpname" in check.stdout + check.stderr


def test_every_documented_operation_is_a_served_route(mngr):
    """Each documented path answers the other method with 405 (a route's
    path with a method it does not serve), not 404 (no such path): on the
    API server over mutual TLS, or on the manager server for its routes."""
    doc = json.loads(mngr.http("GET", "/swagger/doc.json").body)
    for path, ops in doc["paths"].items():
        concrete = re.sub(r"\{\w+\}", "x", path)
        for method in ops:
            other = "POST" if method == "get" else "GET"
            if path in MANAGER_PATHS:
                r = mngr.http(other, concrete)
            else:
                r = mngr.https(other, doc["basePath"] + concrete)
            assert r.status == 405, (method, path, r)


def test_viewer_page_and_files(mngr):
    page = mngr.http("GET", "/swagger/index.html")
    assert page.status == 200 and page.header("Content-Type").startswith("text/html")
    assert b'url: "doc.json"' in page.body
    for name, ctype in [("swagger-ui.css", "text/css"), ("swagger-ui-bundle.js", "text/javascript"),
                        ("swagger-ui-standalone-preset.js", "text/javascript"), ("favicon-16x16.png", "image/png"),
                        ("oauth2-redirect.html", "text/html"), ("swagger-ui.js.map", "application/json")]:
        r = mngr.http("GET", "/swagger/" + name)
        assert r.status == 200 and r.header("Content-Type").startswith(ctype), name
        assert len(r.body) > 100, name
    assert mngr.http("GET", "/swagger/index.css").status == 404


@pytest.mark.parametrize("data, status", [
    (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 tls on the plain port", 400),
    (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400),
    # The credentials are checked before the body is read: a bad body is seen only after them.
    (b"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + base64.b64encode((USER + ":" + PASSWORD).encode()) +
     b"\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400),
    (b"GET /a b c HTTP/1.1\r\n\r\n", 400),
])
def test_garbage_on_the_plain_port_is_answered_and_logged(mngr, data, status):
    before = mngr.log_text().count("http: request error from")
    reply = mngr.raw(data)
    assert reply.startswith(b"HTTP/1.1 %d " % status), reply[:200]
    assert mngr.log_text().count("http: request error from") > before
    assert mngr.http("GET", "/").status == 200

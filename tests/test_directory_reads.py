"""Directory read routes through the real binary over mutual TLS, answered by
the stand-in PowerShell host from a copy of the demo directory."""
import urllib.parse

import pytest

from directory_support import (ADMIN, ADMIN_PASSWORD, CREDS, DirectoryAgent, credential_clause, literal)

BAD_PASSWORD = "Wr0ng'pa$$\u2019word"


@pytest.fixture(scope="module")
def ad(pki):
    a = DirectoryAgent(pki)
    yield a
    a.cleanup()


def test_every_read_route_answers_from_the_directory(ad):
    cases = [
        # path, body, expected reply
        ("/group", CREDS, lambda j: [g["name"] for g in j] ==
         ["Domain Users", "IT Staff", "Helpdesk", "VPN Users", "Finance$Share"]
         and list(j[0]) == ["name", "SamAccountName", "objectGUID"]),
        ("/computer", None, lambda j: [c["Name"] for c in j] == ["PC01", "PC02", "SRV-FILE01"]
         and j[1]["ManagedBy"] is None
         and j[0]["ManagedBy"] == "CN=John Doe,OU=Staff,DC=corp,DC=example"
         and list(j[0]) == ["DistinguishedName", "DNSHostName", "Enabled", "Name", "SamAccountName",
                            "UserPrincipalName", "ManagedBy"]),
        ("/user", CREDS, lambda j: len(j) == 4 and j[3] == {
            "SamAccountName": "svc-backup", "GivenName": "", "Surname": "", "UserPrincipalName": "svc-backup@corp.example",
            "Enabled": True, "DistinguishedName": "CN=svc-backup,OU=Staff,DC=corp,DC=example"}),
        ("/user/sobrien", CREDS, lambda j: len(j) == 162 and j["Surname"] == "O'Brien"
         and j["SID"]["AccountDomainSid"]["BinaryLength"] == 24 and j["Country"] == "FR"
         and j["logonHours"] == [255] * 21 and j["thumbnailPhoto"] is None and j["extensionAttribute1"] == ""),
        ("/computer/pc01", CREDS, lambda j: len(j) == 95 and j["Name"] == "PC01"
         and j["nTSecurityDescriptor"]["AccessRuleType"]["Name"] == "ActiveDirectoryAccessRule"
         and len(j["nTSecurityDescriptor"]["AccessRuleType"]) == 72
         and j["accountExpires"] == 9223372036854775807 and j["ms-Mcs-AdmPwdExpirationTime"] == 0),
        ("/user/jdoe/groupmember", CREDS, lambda j: [g["name"] for g in j] == ["Domain Users", "IT Staff", "VPN Users"]),
        # one group: the host prints a bare object; none: nothing
        ("/user/asmith/groupmember", None, lambda j: [g["name"] for g in j] == ["Domain Users"]),
        ("/user/svc-backup/groupmember", None, lambda j: j == []),
    ]
    for path, body, check in cases:
        r = ad.post(path, body)
        assert r.status == 200, (path, r)
        assert r.header("Content-Type") == "application/json; charset=UTF-8"
        assert check(r.json()), (path, r.text[:500])


def test_pretty_reply_and_html_safe_escaping(ad):
    r = ad.post("/user/sobrien/groupmember?pretty", CREDS)
    assert r.status == 200
    assert r.text.startswith('[\n  {\n    "name": "Domain Users",\n')
    r = ad.post("/user/sobrien", CREDS)
    assert b'"DistinguishedName":"CN=Se\xc3\xa1n O\'Brien,OU=Staff,DC=corp,DC=example"' in r.body


def test_not_found_and_failures(ad):
    wrong = {"aduser": ADMIN, "adpassword": BAD_PASSWORD}
    r = ad.post("/user/nobody", CREDS)
    assert (r.status, r.json()) == (404, {"message": "ERROR: User nobody not found ()"})

    ad.forget_commands()
    r = ad.post("/computer/PC99", None)
    command = "Get-ADComputer -Identity 'PC99' -Properties * | ConvertTo-Json"
    assert r.status == 500
    assert r.json()["message"] == (
        "ERROR: Get-ADComputer command [Unable to execute powershell cmd [Get-ADComputer : Cannot find an object "
        "with identity: 'PC99' under: 'DC=corp,DC=example'.\r\nAt line:1 char:1\r\n+ " + command + "\r\n+ "
        + "~" * len(command) + "\r\n    + CategoryInfo          : ObjectNotFound: (PC99:ADComputer) "
        "[Get-ADComputer], Exception\r\n    + FullyQualifiedErrorId : ActiveDirectoryCmdlet:Microsoft."
        "ActiveDirectory.Management.ADIdentityNotFoundException,Microsoft.ActiveDirectory.Management.Commands."
        "GetADComputer\r\n \r\n: " + command + "]]")
    assert ad.commands() == [command.encode()]

    r = ad.post("/group", wrong)
    assert r.status == 500
    message = r.json()["message"]
    assert message.startswith("ERROR: Get-ADGroup command [Unable to execute powershell cmd [Get-ADGroup : The "
                              "server has rejected the client credentials.")
    assert "-String '*****' -AsPlainText" in message
    assert "Wr0ng" not in message

    r = ad.post("/user", {"adserver": "dc99.elsewhere"})
    assert r.status == 500 and r.json()["message"].startswith(
        "ERROR: Get-ADUser command [Unable to execute powershell cmd [Get-ADUser : Unable to contact the server.")


def test_undecodable_output(ad):
    ad.set_rules([{"match": "Get-ADUser", "stdout": "[{\"Enabled\": \"yes\"}]\r\n"}])
    try:
        r = ad.post("/user", None)
    finally:
        ad.set_rules([])
    assert r.status == 500
    assert r.json()["message"] == (
        "ERROR: Unable to parse json - ([{\"Enabled\": \"yes\"}]\r\n) [expected boolean for Enabled in "
        "GetADUserSmallStruct, found string at offset 18]")


def test_not_acceptable(ad):
    ad.forget_commands()
    r = ad.post("/user", "x", headers={"Content-Type": "text/plain"})
    assert (r.status, r.json()) == (406, {"message": "ERROR: Message not acceptable [code=415, message=Unsupported "
                                                     "Media Type, internal=<nil>]"})
    r = ad.post("/computer", '{"adserver": 5}', headers={"Content-Type": "application/json"})
    assert r.status == 406 and r.json()["message"].startswith(
        "ERROR: Message not acceptable [code=400, message=Unmarshal type error: expected=string, got=number, "
        "field=adserver,")
    # a path that stops after the slash before the parameter matches no route
    assert ad.post("/user/", CREDS).status == 404
    assert ad.commands() == []


def test_commands_with_and_without_credentials(ad):
    cases = [
        (None, ""),
        ({"adserver": "dc01.corp.example"}, " -Server 'dc01.corp.example'"),
        ({"adserver": "dc01", "aduser": ADMIN}, " -Server 'dc01'"),
        ({"adpassword": ADMIN_PASSWORD}, ""),
        (CREDS, credential_clause("dc01.corp.example", ADMIN, ADMIN_PASSWORD)),
    ]
    for body, clause in cases:
        ad.forget_commands()
        r = ad.post("/group", body)
        assert r.status == 200, (body, r)
        assert ad.commands() == [
            ("Get-ADGroup" + clause + " -Filter * | Select-Object Name,SamAccountName,objectGUID | ConvertTo-Json")
            .encode()], body


def test_request_values_stay_inside_one_literal(ad):
    values = ["O'Brien", "a\u2018b\u2019c\u201ad\u201be", "$(Remove-Item C:\\ -Recurse)", "x; exit", "`whoami`",
              'q"uote', "}|{", "é€"]  # line breaks: test_hardening_children.py
    for sam in values:
        ad.forget_commands()
        r = ad.post("/user/" + urllib.parse.quote(sam, safe=""), CREDS)
        assert r.status == 404, (sam, r)
        assert r.json() == {"message": "ERROR: User " + sam + " not found ()"}
        assert ad.commands() == [
            ("Get-ADUser" + credential_clause(*CREDS.values()) + " -Filter {SamAccountName -eq " + literal(sam)
             + "} -Properties * | ConvertTo-Json").encode()], sam
    body = dict(CREDS, aduser="x'); Remove-ADUser jdoe; ('", adpassword="p'w\u2019")
    ad.forget_commands()
    r = ad.post("/user/jdoe/groupmember", body)
    assert r.status == 500  # the directory refuses the account, nothing else ran
    assert ad.commands() == [
        ("Get-ADPrincipalGroupMembership" + credential_clause(body["adserver"], body["aduser"], body["adpassword"])
         + " -Identity 'jdoe' | Select-Object Name,SamAccountName,objectGUID | ConvertTo-Json").encode()]


def test_no_password_reaches_the_log_or_standard_output(ad):
    text = ad.everything_logged()
    assert "Get-ADComputer command" in text  # the log was written
    for secret in (ADMIN_PASSWORD, BAD_PASSWORD, literal(BAD_PASSWORD)[1:-1], "p'w\u2019", "p''w\u2019\u2019"):
        assert secret not in text, secret

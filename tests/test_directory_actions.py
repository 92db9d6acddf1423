"""Directory account actions through the real binary over mutual TLS,
against the stand-in PowerShell host with a private copy of the demo
directory (membership changes are written back to it)."""
import pytest

from directory_support import ADMIN, ADMIN_PASSWORD, CREDS, DirectoryAgent, credential_clause, literal

NEW_PASSWORD = "N3w'Secret\u2019$x"
SHORT_PASSWORD = "sh'rt"
BAD_ADMIN_PASSWORD = "not-the-Pa55"


@pytest.fixture(scope="module")
def ad(pki):
    a = DirectoryAgent(pki)
    yield a
    a.cleanup()


def member_names(ad, sam):
    r = ad.post("/user/%s/groupmember" % sam, CREDS)
    assert r.status == 200, r
    return [g["name"] for g in r.json()]


def test_membership_changes(ad):
    assert member_names(ad, "asmith") == ["Domain Users"]
    r = ad.post("/group/VPN%20Users/addmember/asmith", CREDS)
    assert (r.status, r.json()) == (200, {"message": "INFO: Add Group Member compleated. asmith is added on "
                                                     "VPN Users. "})
    assert member_names(ad, "asmith") == ["Domain Users", "VPN Users"]

    # the group name with a dollar sign reaches the cmdlet unchanged
    ad.forget_commands()
    r = ad.post("/group/Finance$Share/addmember/asmith", CREDS)
    assert r.status == 200, r
    assert ad.commands() == [("Add-ADGroupMember" + credential_clause(*CREDS.values())
                              + " -Identity 'Finance$Share' -Members 'asmith'").encode()]

    ad.forget_commands()
    r = ad.post("/group/VPN%20Users/delmember/asmith", CREDS)
    assert (r.status, r.json()) == (200, {"message": "INFO: Remove Group Member compleated. asmith is removed from "
                                                     "VPN Users. "})
    assert ad.commands() == [("Remove-ADGroupMember -Confirm:$false" + credential_clause(*CREDS.values())
                              + " -Identity 'VPN Users' -Members 'asmith'").encode()]
    assert member_names(ad, "asmith") == ["Domain Users", "Finance$Share"]

    r = ad.post("/group/VPN%20Users/delmember/asmith", CREDS)
    assert r.status == 500
    assert r.json()["message"].startswith("ERROR: Remove-ADGroupMember command [Unable to execute powershell cmd "
                                          "[Remove-ADGroupMember : The specified account name is not a member")
    r = ad.post("/group/No%20Such/addmember/asmith", CREDS)
    assert r.status == 500
    assert r.json()["message"].startswith("ERROR: Add-ADGroupMember command [Unable to execute powershell cmd "
                                          "[Add-ADGroupMember : Cannot find an object with identity: 'No Such'")


def test_password_routes(ad):
    body = dict(CREDS, new_password=NEW_PASSWORD)
    clause = credential_clause(*CREDS.values())
    set_cmd = ("Set-ADAccountPassword" + clause + " -Identity 'asmith' -Reset -NewPassword (ConvertTo-SecureString "
               "-AsPlainText " + literal(NEW_PASSWORD) + " -Force)")
    unlock = "Unlock-ADAccount" + clause + " -Identity 'asmith'"
    flag_on = "Set-ADUser" + clause + " -Identity 'asmith' -ChangePasswordAtLogon $true"
    flag_off = "Set-ADUser" + clause + " -Identity 'asmith' -ChangePasswordAtLogon $false"
    cases = [
        ("/user/asmith/resetpassword", "INFO: Password reset completed. ", [set_cmd, unlock, flag_on]),
        ("/user/asmith/forcepassword", "INFO: Password reset completed. ", [set_cmd, unlock]),
        ("/user/asmith/unlock", "INFO: Unlock Account completed. ", [unlock, flag_on, flag_off]),
    ]
    for path, message, commands in cases:
        ad.forget_commands()
        r = ad.post(path, body)
        assert (r.status, r.json()) == (200, {"message": message}), path
        assert ad.commands() == [c.encode() for c in commands], path
    r = ad.post("/user/asmith", CREDS)
    assert r.json()["LockedOut"] is False


def test_password_route_failures(ad):
    # the directory refuses a short password; both passwords are masked, as
    # received and in their literal form
    ad.forget_commands()
    r = ad.post("/user/jdoe/resetpassword", dict(CREDS, new_password=SHORT_PASSWORD))
    assert r.status == 500
    message = r.json()["message"]
    masked = ("Set-ADAccountPassword" + credential_clause("dc01.corp.example", ADMIN, "*****")
              + " -Identity 'jdoe' -Reset -NewPassword (ConvertTo-SecureString -AsPlainText '*****' -Force)")
    assert message.startswith("ERROR: Set-ADAccountPassword command [Unable to execute powershell cmd "
                              "[Set-ADAccountPassword : The password does not meet the length"), message
    assert message.endswith(": " + masked + "]]"), message
    assert "+ " + masked + "\r\n" in message
    assert len(ad.commands()) == 1

    # the unlock step fails after the password was set: a warning
    ad.set_rules([{"match": "Unlock-ADAccount", "stderr": "Unlock-ADAccount : Insufficient access rights\r\n"}])
    try:
        ad.forget_commands()
        r = ad.post("/user/jdoe/resetpassword", dict(CREDS, new_password=NEW_PASSWORD))
        assert r.status == 500
        assert r.json()["message"] == (
            "WARNING: Unlock-ADAccount command [Unable to execute powershell cmd [Unlock-ADAccount : Insufficient "
            "access rights\r\n: Unlock-ADAccount" + credential_clause("dc01.corp.example", ADMIN, "*****")
            + " -Identity 'jdoe']]")
        assert [c.split(b" ")[0] for c in ad.commands()] == [b"Set-ADAccountPassword", b"Unlock-ADAccount"]
    finally:
        ad.set_rules([])

    # the final flag fails: still a success, the failure only in the log
    ad.set_rules([{"match": "-ChangePasswordAtLogon $true", "stderr": "Set-ADUser : Access is denied\r\n"}])
    try:
        r = ad.post("/user/jdoe/resetpassword", dict(CREDS, new_password=NEW_PASSWORD))
    finally:
        ad.set_rules([])
    assert (r.status, r.json()) == (200, {"message": "INFO: Password reset completed. "})
    assert "WARNING: Set-ADUser command [Unable to execute powershell cmd [Set-ADUser : Access is denied" in \
        ad.agent.log_text()

    r = ad.post("/user/jdoe/forcepassword", dict(CREDS, adpassword=BAD_ADMIN_PASSWORD, new_password=NEW_PASSWORD))
    assert r.status == 500
    assert "The server has rejected the client credentials." in r.json()["message"]


def test_not_acceptable_runs_nothing(ad):
    ad.forget_commands()
    cases = [
        ("/user/jdoe/resetpassword", dict(CREDS, new_password=""), "ERROR: Message not acceptable"),
        ("/user/jdoe/unlock", CREDS, "ERROR: Message not acceptable"),
        ("/user/jdoe/forcepassword", None, "ERROR: Message not acceptable"),
        ("/group//addmember/jdoe", CREDS, "ERROR: Message not acceptable"),
        ("/group/IT%20Staff/delmember/", CREDS, None),  # nothing after the last slash: no route
        ("/user/jdoe/unlock", '{"new_password": ',
         "ERROR: Message not acceptable [code=400, message=the JSON text ends before its value is complete at "
         "offset 17, internal=the JSON text ends before its value is complete at offset 17]"),
    ]
    for path, body, message in cases:
        headers = {"Content-Type": "application/json"} if isinstance(body, str) else None
        r = ad.post(path, body, headers=headers)
        if message is None:
            assert r.status == 404, path
        else:
            assert (r.status, r.json()) == (406, {"message": message}), path
    assert ad.commands() == []


def test_no_password_reaches_the_log_or_standard_output(ad):
    text = ad.everything_logged()
    assert "Set-ADAccountPassword command" in text
    for secret in (ADMIN_PASSWORD, NEW_PASSWORD, literal(NEW_PASSWORD)[1:-1], SHORT_PASSWORD,
                   literal(SHORT_PASSWORD)[1:-1], BAD_ADMIN_PASSWORD):
        assert secret not in text, secret

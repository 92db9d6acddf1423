#include "calvorexAD/ps_exec.hpp"

#include <gtest/gtest.h>

#include "calvorexAD/ad_commands.hpp"
#include "calvorexAD/user_integration.hpp"
#include "tests/support/standin_host_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::LogCapture;
using Testing::StandInHost;
using namespace std::string_literals;

// U+2018..U+201B
const std::string kLeft = "\xE2\x80\x98", kRight = "\xE2\x80\x99", kLow = "\xE2\x80\x9A", kRev = "\xE2\x80\x9B";

// Two quotes in become six out: each is doubled and the outer pair is added. Line breaks and NUL
// pass through unchanged, since refusing them is the work of ControlCharacterIn. The cut-off case
// ends after two bytes of a three-byte sequence, so a scan that took the third byte unchecked
// would read past the value.
TEST(PsLiteral, EveryValueStaysInsideOneLiteral) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "jdoe", "'jdoe'"},
      {"empty", "", "''"},
      {"single quote", "O'Brien", "'O''Brien'"},
      {"only quotes", "''", "''''''"},
      {"typographic quotes", "a" + kLeft + kRight + kLow + kRev + "b",
       "'a" + kLeft + kLeft + kRight + kRight + kLow + kLow + kRev + kRev + "b'"},
      {"other typographic quotes untouched", "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9F",
       "'\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9F'"},
      {"syntax characters", "$(calc); `n | & \" {}", "'$(calc); `n | & \" {}'"},
      {"line breaks and NUL", "a\nb\r\0c"s, "'a\nb\r\0c'"s},
      {"cut-off UTF-8 lead bytes", "x\xE2\x80", "'x\xE2\x80'"},
  };
  for (const auto& c : cases) EXPECT_EQ(PsLiteral(c.in), c.out) << c.label;
}

// The GetInput values are filled by position: server, user, password, then three fields the clause
// does not read. Reordering the record's fields would change what these cases mean. Half a
// credential, a user or a password alone, must add nothing.
TEST(CredentialClause, ServerAndCredentialParts) {
  const std::string cred =
      " -Credential $(New-Object -TypeName System.Management.Automation.PSCredential -ArgumentList ";
  struct Case {
    const char* label;
    GetInput in;
    std::string clause;
  } cases[] = {
      {"nothing", {}, ""},
      {"server only", {"dc01", "", "", "", 0, ""}, " -Server 'dc01'"},
      {"user without password", {"dc01", "CORP\\admin", "", "", 0, ""}, " -Server 'dc01'"},
      {"password without user", {"", "", "pw", "", 0, ""}, ""},
      {"user and password",
       {"", "CORP\\admin", "pw", "", 0, ""},
       cred + "'CORP\\admin',(ConvertTo-SecureString -String 'pw' -AsPlainText -Force))"},
      {"all, with quotes",
       {"dc'01", "O'Brien", "p'w$x", "", 0, ""},
       " -Server 'dc''01'" + cred + "'O''Brien',(ConvertTo-SecureString -String 'p''w$x' -AsPlainText -Force))"},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialClause(c.in), c.clause) << c.label;
}

// Secrets are expected to be found both as given and with their quotes doubled, the form PsLiteral
// puts into a command. In the last case Pa55 is listed first, yet Pa55word must vanish whole:
// replacing the shorter one first would leave *****word. The mask is five asterisks whatever the
// secret's length.
TEST(MaskSecrets, Cases) {
  struct Case {
    const char* label;
    std::string message;
    std::vector<std::string> secrets;
    std::string masked;
  } cases[] = {
      {"twice", "a pw b pw", {"pw"}, "a ***** b *****"},
      {"empty secret masks nothing", "a  b", {""}, "a  b"},
      {"no secrets", "x", {}, "x"},
      {"as received and quote doubled", "bad: it's -String 'it''s'", {"it's"}, "bad: ***** -String '*****'"},
      {"typographic quote doubled",
       "'a" + kRight + kRight + "b' a" + kRight + "b",
       {"a" + kRight + "b"},
       "'*****' *****"},
      {"several secrets", "'old' 'new'", {"old", "new"}, "'*****' '*****'"},
      {"one secret inside another",
       "-String 'Pa55' -AsPlainText 'Pa55word'",
       {"Pa55", "Pa55word"},
       "-String '*****' -AsPlainText '*****'"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.message, c.secrets), c.masked) << c.label;
}

// The raw strings hold the backslashes just as JSON prints them, while the secrets are the decoded
// values. In the first case only field a holds the secret, so field b must come through with its
// escapes untouched.
TEST(MaskSecrets, EncodedFormsAHostMayPrint) {
  struct Case {
    const char* label;
    std::string text;
    std::string secret;
    std::string masked;
  } cases[] = {
      {"ConvertTo-Json escapes", R"({"a":"q\"b\\c\n", "b":"x\u0027y\u003cz\u0026"})", "q\"b\\c\n",
       R"({"a":"*****", "b":"x\u0027y\u003cz\u0026"})"},
      {"Windows PowerShell's HTML-safe escapes", R"({"b":"x\u0027y\u003cz\u0026"})", "x'y<z&", R"({"b":"*****"})"},
      {"the same escapes unescaped", R"({"b":"x'y<z&"})", "x'y<z&", R"({"b":"*****"})"},
      {"many occurrences, linear", std::string(100000, 'k'), "k",
       [] {
         // Each of the 100000 one-character hits grows to five bytes, 500000 in all. Only the
         // result is compared, no time is measured, but a masker that shifted the rest of the text
         // at each hit would be noticeably slow here.
         std::string out;
         for (int i = 0; i < 100000; ++i) out += "*****";
         return out;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.text, {c.secret}), c.masked) << c.label;
}

// The last case shows the order of the scan: E2 announces three bytes but the third is a line
// feed, so E2 is passed alone, and the stray 80 after it is returned before the line feed is
// reached. The stray A0 and the no-break space lie just above the C1 range and are accepted. Some
// literals are split before b because a hex escape would take that letter as another digit.
TEST(ControlCharacterIn, EveryCharacterThatCouldEndAStatement) {
  struct Case {
    const char* label;
    std::string value;
    std::optional<char32_t> found;
  } cases[] = {
      {"plain", "jdoe", std::nullopt},
      {"empty", "", std::nullopt},
      {"quotes, dollar, blanks, non-ASCII", "O'Brien $x " + kRight + " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       std::nullopt},
      {"no-break space and Latin-1 letters", "\xC2\xA0\xC3\x80", std::nullopt},
      {"line feed", "x\n\nStop-Computer #", U'\n'},
      {"carriage return", "x\rStop-Computer", U'\r'},
      {"NUL", "x\0y"s, U'\0'},
      {"tab", "a\tb", U'\t'},
      {"escape", "a\x1b[2J", U'\x1b'},
      {"DEL", "a\x7f", U'\x7f'},
      {"next line U+0085",
       "a\xC2\x85"
       "b",
       U'\u0085'},
      {"other C1 control", "a\xC2\x9B", U'\u009b'},
      {"line separator U+2028",
       "a\xE2\x80\xA8"
       "b",
       U'\u2028'},
      {"paragraph separator U+2029",
       "a\xE2\x80\xA9"
       "b",
       U'\u2029'},
      {"stray 0x85 byte",
       "a\x85"
       "b",
       U'\u0085'},
      {"stray 0xA0 byte",
       "a\xA0"
       "b",
       std::nullopt},
      {"cut-off UTF-8 sequence then a line feed", "x\xE2\x80\n", U'\u0080'},
  };
  for (const auto& c : cases) EXPECT_EQ(ControlCharacterIn(c.value), c.found) << c.label;
}

// Most cases use the real command builders, so a builder that changed how it writes its filter
// would show up here. The inventory's query for one user also has a -Filter, but a literal follows
// it instead of the asterisk. A computer name that holds the listing text must not raise the cap.
TEST(PowerShellOutputCap, ListingsOfTheWholeDirectoryGetTheLargerCap) {
  GetInput in{"dc01", "CORP\\admin", "pw", "", 0, ""};
  struct Case {
    const char* label;
    std::string command;
    size_t cap;
  } cases[] = {
      {"computers", AdCommand::ListComputers(in), kPsListingOutputCap},
      {"users", AdCommand::ListUsers(in), kPsListingOutputCap},
      {"groups", AdCommand::ListGroups(in), kPsListingOutputCap},
      {"users of the inventory", UserIntegrationListCommand(), kPsListingOutputCap},
      {"one user", AdCommand::UserInfo(in, "jdoe"), kPsOutputCap},
      {"one computer", AdCommand::ComputerInfo(in, "PC01"), kPsOutputCap},
      {"memberships", AdCommand::GroupMembership(in, "jdoe"), kPsOutputCap},
      {"one user of the inventory", UserIntegrationOneCommand("jdoe"), kPsOutputCap},
      {"-Filter * inside a literal", AdCommand::ComputerInfo(in, "x -Filter *"), kPsOutputCap},
      {"-Filter * after a literal with doubled quotes", "Get-ADUser -Server 'a''b" + kRight + kRight + "' -Filter *",
       kPsListingOutputCap},
      {"whoami", "whoami", kPsOutputCap},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerShellOutputCap(c.command), c.cap) << c.label;
}

// In the case across the limit the secret fills bytes 4090 to 4099. Masked first, it shrinks to
// five asterisks, which makes 4095 bytes, and one b fills the 4096; the size reported is still
// that of the unmasked text, 4090 + 10 + 5000 = 9100. In the half-character case the cut at 4096
// would fall on the second byte of a two-byte character, so it moves back to 4095.
TEST(QuoteOutput, LongOutputIsCutWithItsSizeAndSecretsMasked) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> secrets;
    bool capped;
    std::string quoted;
  } cases[] = {
      {"short", "fine\r\n", {}, false, "fine\r\n"},
      {"exactly the limit", std::string(4096, 'a'), {}, false, std::string(4096, 'a')},
      {"one byte over",
       std::string(4097, 'a'),
       {},
       false,
       std::string(4096, 'a') + ellipsis + " (cut; 4097 bytes in all)"},
      {"stopped at a cap", "abc", {}, true, "abc" + ellipsis + " (cut; more than 3 bytes in all)"},
      {"never half a character",
       std::string(4095, 'a') + "\xC3\xA9" + "zz",
       {},
       false,
       std::string(4095, 'a') + ellipsis + " (cut; 4099 bytes in all)"},
      {"secret across the limit",
       std::string(4090, 'a') + "Secret-123" + std::string(5000, 'b'),
       {"Secret-123"},
       false,
       std::string(4090, 'a') + "*****b" + ellipsis + " (cut; 9100 bytes in all)"},
      {"secret in a short text", "x Secret-123", {"Secret-123"}, false, "x *****"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteOutput(c.text, c.secrets, c.capped), c.quoted) << c.label;
}

TEST(RunPowerShell, HostProtocolAndOutput) {
  StandInHost host(R"([{"match": "Get-Date", "stdout": "line 1\r\nline 2\r\n"}])");
  LogCapture log;
  PsResult r = RunPowerShell(StandInHost::Program(), "Get-Date", {});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "line 1\r\nline 2\r\n");
  // No rule matches this command, and the host prints nothing: empty output is a success.
  r = RunPowerShell(StandInHost::Program(), "Unlock-ADAccount -Identity 'x'", {});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "");
  auto runs = host.Runs();
  // Fatal on a mismatch, because runs[0] is read next.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"-NoExit", "-Command", "-"}));
  EXPECT_EQ(Testing::FromHex(runs[0].stdin_hex), "Get-Date\nexit\n");
  EXPECT_NE(log.Text().find("INFO: OK: Command executed"), std::string::npos);
}

TEST(RunPowerShell, FailuresAreMaskedAndTheBannerIsNotAFailure) {
  StandInHost host(R"([
    {"match": "Fail", "stdout": "ignored", "stderr": "Boom : denied\r\n+ {command}\r\n"},
    {"match": "RunAs", "stdout": "done", "stderr": "CPAU V01.11.00 - run as (c) someone\r\n"}
  ])");
  LogCapture log;
  const std::string cmd = "Fail -Credential 'it''s' -AsPlainText 'n3w' 'it''s'";
  // The empty secret in the list must not disturb the masking of the others.
  PsResult r = RunPowerShell(StandInHost::Program(), cmd, {"it's", "", "n3w"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.output, "");
  const std::string masked = "Fail -Credential '*****' -AsPlainText '*****' '*****'";
  // The command appears twice, once echoed by the host in place of {command} and once appended by
  // RunPowerShell, and must be masked in both.
  EXPECT_EQ(r.error.Text(), "Unable to execute powershell cmd [Boom : denied\r\n+ " + masked + "\r\n: " + masked + "]");

  r = RunPowerShell(StandInHost::Program(), "RunAs", {});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "done");

  std::string text = log.Text();
  EXPECT_EQ(text.find("it's"), std::string::npos);
  EXPECT_EQ(text.find("it''s"), std::string::npos);
  EXPECT_EQ(text.find("n3w"), std::string::npos);
  EXPECT_NE(text.find("WARNING: Unable to execute powershell cmd [Boom"), std::string::npos);
  // The search for the success line starts at the banner's warning, which proves that the same run
  // was logged as a warning and then still counted as executed.
  size_t banner = text.find("WARNING: Unable to execute powershell cmd [CPAU V01.11.00");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_NE(text.find("INFO: OK: Command executed", banner), std::string::npos);
}

// A host that echoes its command (as a real one does on its output) or
// prints a secret in JSON: the output returned, the error and the log have
// every secret masked, those given and those of the thread's scope.
TEST(RunPowerShell, SecretsAreMaskedInTheOutputToo) {
  StandInHost host(R"([
    {"match": "Fail", "stderr": "denied for {command}\r\n"},
    {"match": "Echo", "stdout": "PS C:\\> {command}\r\n"},
    {"match": "Json", "stdout": "{\"Description\":  \"it\\u0027s \\\"n3w\\\"\"}\r\n"}
  ])");
  LogCapture log;
  const std::string cmd = "Echo -String 'it''s' -AsPlainText '\"n3w\"'";
  // Run before the scope opens and checked after it has closed: only the given secret is masked in
  // this output.
  PsResult r = RunPowerShell(StandInHost::Program(), cmd, {"it's"});
  {
    SecretScope scope({"\"n3w\""});
    PsResult echoed = RunPowerShell(StandInHost::Program(), cmd, {"it's"});
    EXPECT_FALSE(echoed.error);
    EXPECT_EQ(echoed.output, "PS C:\\> Echo -String '*****' -AsPlainText '*****'\r\n");
    PsResult json = RunPowerShell(StandInHost::Program(), "Json", {"it's"});
    EXPECT_EQ(json.output, "{\"Description\":  \"***** *****\"}\r\n");
    // The given secret now spans the whole field and contains the scoped one, so a single mask is
    // expected where the call before gave two.
    json = RunPowerShell(StandInHost::Program(), "Json", {"it's \"n3w\""});
    EXPECT_EQ(json.output, "{\"Description\":  \"*****\"}\r\n");
    // No secret is given here, so the scope's alone is masked and it''s stays readable.
    PsResult failed = RunPowerShell(StandInHost::Program(), "Fail " + cmd, {});
    EXPECT_EQ(failed.error.Text(),
              "Unable to execute powershell cmd [denied for Fail Echo -String 'it''s' -AsPlainText "
              "'*****'\r\n: Fail Echo -String 'it''s' -AsPlainText '*****']");
  }
  EXPECT_EQ(r.output, "PS C:\\> Echo -String '*****' -AsPlainText '\"n3w\"'\r\n") << "outside the scope";
  // This holds although the first run returned the value unmasked, as a successful run logs a
  // fixed line without its output.
  EXPECT_EQ(log.Text().find("n3w"), std::string::npos);
}

// Floods on either stream end the run at the cap: the command fails with a
// message of bounded size that says what happened; nothing of the flood is
// returned as output.
TEST(RunPowerShell, OutputPastTheCapFailsTheCommand) {
  // The floods of 20000000 bytes pass the ordinary cap of 16 MiB, 16777216 bytes, which applies
  // because neither command lists the directory.
  StandInHost host(R"([
    {"match": "Out", "stdout": "pw ", "stdout_flood": 20000000},
    {"match": "Err", "stderr": "pw ", "stderr_flood": 20000000}
  ])");
  LogCapture log;
  PsResult r = RunPowerShell(StandInHost::Program(), "Out 'pw'", {"pw"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error.Text(),
            "Unable to execute powershell cmd [the host printed more than 16777216 bytes on its "
            "standard output and was stopped: Out '*****']");
  r = RunPowerShell(StandInHost::Program(), "Err 'pw'", {"pw"});
  ASSERT_TRUE(r.error);
  const std::string& text = r.error.Text();
  // At most 4096 bytes of the flood are quoted, which leaves some 900 for the message around them.
  EXPECT_LT(text.size(), 5000u);
  EXPECT_TRUE(text.starts_with("Unable to execute powershell cmd [***** flood flood")) << text.substr(0, 100);
  EXPECT_TRUE(text.ends_with("\xE2\x80\xA6 (cut; more than 16777216 bytes in all): Err '*****']")) << text;
  EXPECT_LT(log.Text().size(), 12000u);
}

// A command that a line break (or another control character) would split
// into statements never reaches a host.
TEST(RunPowerShell, CommandWithAControlCharacterStartsNoHost) {
  // No rules are needed: the host is there to show that it recorded no run.
  StandInHost host;
  LogCapture log;
  for (std::string cmd : {"Get-ADUser -Identity 'x\n\nStop-Computer #'", "Get-ADUser -Identity 'x\xE2\x80\xA8'"}) {
    PsResult r = RunPowerShell(StandInHost::Program(), cmd, {});
    ASSERT_TRUE(r.error) << cmd;
    EXPECT_TRUE(
        r.error.Text().starts_with("Unable to execute powershell cmd [the command holds the control "
                                   "character U+"))
        << r.error.Text();
  }
  EXPECT_TRUE(host.Runs().empty());
  // The log is expected to show each line feed as a backslash and an n, so the refused command
  // does not break up its log line.
  EXPECT_NE(log.Text().find("U+000A, so no host was started: Get-ADUser -Identity 'x\\n\\nStop-Computer #']"),
            std::string::npos)
      << log.Text();
}

TEST(RunPowerShell, StartFailureAndDeadline) {
  // The sleep must outlast the 500 ms deadline given below, or the run would end as a success.
  StandInHost host(R"([{"match": "Slow", "sleep": 30}])");
  LogCapture log;
  PsResult r = RunPowerShell("/nonexistent/pwsh", "Get-Date", {});
  ASSERT_TRUE(r.error);
  // The path that could not be started stands in the log only, not in the error the caller gets.
  EXPECT_EQ(r.error.Text(), "ERR: Unable to start powershell");
  EXPECT_NE(log.Text().find("ERROR: ERR: Unable to start powershell [cannot start \"/nonexistent/pwsh\": no such "
                            "file or directory]"),
            std::string::npos);

  r = RunPowerShell(StandInHost::Program(), "Slow 'pw'", {"pw"}, std::chrono::milliseconds(500));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Text(),
            "Unable to execute powershell cmd [killed at the deadline of 500 milliseconds: Slow '*****']");
}

}  // namespace
}  // namespace Calvorex

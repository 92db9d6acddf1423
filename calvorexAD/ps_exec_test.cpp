#include "calvorexAD/ps_exec.hpp"

#include <gtest/gtest.h>

#include "calvorexAD/standin_host_testing.hpp"

namespace Calvorex {
namespace {

using Testing::LogCapture;
using Testing::StandInHost;
using namespace std::string_literals;

// U+2018..U+201B
const std::string kLeft = "\xE2\x80\x98", kRight = "\xE2\x80\x99", kLow = "\xE2\x80\x9A", kRev = "\xE2\x80\x9B";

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
      {"other typographic quotes untouched", "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9F", "'\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9F'"},
      {"syntax characters", "$(calc); `n | & \" {}", "'$(calc); `n | & \" {}'"},
      {"line breaks and NUL", "a\nb\r\0c"s, "'a\nb\r\0c'"s},
      {"cut-off UTF-8 lead bytes", "x\xE2\x80", "'x\xE2\x80'"},
  };
  for (const auto& c : cases) EXPECT_EQ(PsLiteral(c.in), c.out) << c.label;
}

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
      {"user and password", {"", "CORP\\admin", "pw", "", 0, ""},
       cred + "'CORP\\admin',(ConvertTo-SecureString -String 'pw' -AsPlainText -Force))"},
      {"all, with quotes", {"dc'01", "O'Brien", "p'w$x", "", 0, ""},
       " -Server 'dc''01'" + cred + "'O''Brien',(ConvertTo-SecureString -String 'p''w$x' -AsPlainText -Force))"},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialClause(c.in), c.clause) << c.label;
}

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
      {"typographic quote doubled", "'a" + kRight + kRight + "b' a" + kRight + "b", {"a" + kRight + "b"},
       "'*****' *****"},
      {"several secrets", "'old' 'new'", {"old", "new"}, "'*****' '*****'"},
      {"one secret inside another", "-String 'Pa55' -AsPlainText 'Pa55word'", {"Pa55", "Pa55word"},
       "-String '*****' -AsPlainText '*****'"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.message, c.secrets), c.masked) << c.label;
}

TEST(RunPowerShell, HostProtocolAndOutput) {
  StandInHost host(R"([{"match": "Get-Date", "stdout": "line 1\r\nline 2\r\n"}])");
  LogCapture log;
  PsResult r = RunPowerShell(StandInHost::Program(), "Get-Date", {});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "line 1\r\nline 2\r\n");
  r = RunPowerShell(StandInHost::Program(), "Unlock-ADAccount -Identity 'x'", {});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "");
  auto runs = host.Runs();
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
  PsResult r = RunPowerShell(StandInHost::Program(), cmd, {"it's", "", "n3w"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.output, "");
  const std::string masked = "Fail -Credential '*****' -AsPlainText '*****' '*****'";
  EXPECT_EQ(r.error.Text(),
            "Unable to execute powershell cmd [Boom : denied\r\n+ " + masked + "\r\n: " + masked + "]");

  r = RunPowerShell(StandInHost::Program(), "RunAs", {});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "done");

  std::string text = log.Text();
  EXPECT_EQ(text.find("it's"), std::string::npos);
  EXPECT_EQ(text.find("it''s"), std::string::npos);
  EXPECT_EQ(text.find("n3w"), std::string::npos);
  EXPECT_NE(text.find("WARNING: Unable to execute powershell cmd [Boom"), std::string::npos);
  size_t banner = text.find("WARNING: Unable to execute powershell cmd [CPAU V01.11.00");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_NE(text.find("INFO: OK: Command executed", banner), std::string::npos);
}

TEST(RunPowerShell, StartFailureAndDeadline) {
  StandInHost host(R"([{"match": "Slow", "sleep": 30}])");
  LogCapture log;
  PsResult r = RunPowerShell("/nonexistent/pwsh", "Get-Date", {});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Text(), "ERR: Unable to start powershell");
  EXPECT_NE(log.Text().find("ERROR: ERR: Unable to start powershell [fork/exec /nonexistent/pwsh: no such file or "
                            "directory]"),
            std::string::npos);

  r = RunPowerShell(StandInHost::Program(), "Slow 'pw'", {"pw"}, std::chrono::milliseconds(500));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Text(), "Unable to execute powershell cmd [killed at the deadline of 500 milliseconds: Slow '*****']");
}

}  // namespace
}  // namespace Calvorex

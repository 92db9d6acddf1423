/*
 * Checks the version extraction, the answers for a version file and the order of the self-test's
 * checks, with tables of cases whose label is printed when one fails. Handlers are called directly
 * with an empty request, with no web server between, and the message is read back from the JSON
 * body. The self-test connects to real loopback ports, one listening and one already closed, while
 * lambdas take the place of the PowerShell runner.
 */
#include "calvorexLS/monitoring_handlers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::InventoryTest;
namespace fs = std::filesystem;
using boost::asio::ip::tcp;

// A body that doesn't parse marks the test as failed but still returns, so the caller's own
// comparison runs too. The fatal ASSERT macros can't be used in a function that returns a value.
std::string MessageOf(const Web::Response& r) {
  OutputMessage m;
  auto err = Json::FromJson(r.body, m);
  EXPECT_FALSE(err) << r.body;
  return m.Message;
}

// An empty version and no version are different results, so the cases compare optionals:
// "Version=" gives "", a text without "=" gives nullopt. In the case with Build, the piece runs
// over the line break to the second "=", and with CR LF removed the next key's name joins the
// number. An accented letter goes as a whole, since neither of its two UTF-8 bytes is kept.
TEST(ExtractLsVersion, ThePieceAfterTheFirstEqualsSignBeforeSchema) {
  struct Case {
    const char* label;
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"CR LF before Schema", "Version=10.5.2.1\r\nSchema=10.5.2.0\r\n", "10.5.2.1"},
      {"no Schema: the whole text", "Version=11.2.0.10\r\n", "11.2.0.10"},
      {"up to the next equals sign", "Version=11.2.0.10\r\nBuild=7\r\nSchema=1", "11.2.0.10Build"},
      {"blanks and punctuation go", "Version = 10.5 (build 7)\r\n", "10.5build7"},
      {"non-ASCII letters go", "Version=10.5\xc3\xa9\r\n", "10.5"},
      {"an empty piece", "Version=\r\nSchema=1", ""},
      {"no equals sign", "10.5.2.1\r\n", std::nullopt},
      {"the only equals sign after Schema", "Version 10\r\nSchema=10.5", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractLsVersion(c.text), c.want) << c.label;
}

class MonitoringTest : public InventoryTest {};

TEST_F(MonitoringTest, VersionFileAnswers) {
  struct Case {
    const char* label;
    std::optional<std::string> content;  // nullopt: no file
    int status;
    const char* message;
  } cases[] = {
      {"CR LF", std::string("Version=10.5.2.1\r\nSchema=10.5.2.0\r\n"), 200, "INFO: LS Version 10.5.2.1"},
      {"without Schema", std::string("Version=11.2.0.10"), 200, "INFO: LS Version 11.2.0.10"},
      {"without any equals sign", std::string("11.2.0.10\r\n"), 500, "ERROR: Unable to read lansweeperfile file"},
      {"no file", std::nullopt, 500, "ERROR: Unable to read lansweeperfile file"},
  };
  for (const auto& c : cases) {
    // The cases share one path, so the file of the case before is removed first; otherwise the "no
    // file" case would read it. Removing a file that isn't there is no error.
    fs::path p = root_ / "cfg" / "web.ver";
    fs::remove(p);
    if (c.content) Testing::WriteText(p, *c.content);
    Web::Response r = GetLsVersion(p.string())(Web::Request{});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(MessageOf(r), c.message) << c.label;
  }
}

// The self-test: each check fails with every later check failing too, so
// the answer shows which one ran first.
TEST_F(MonitoringTest, AgentSelfTestStopsAtTheFirstFailureInOrder) {
  // Port 0 lets the system choose a free port. The acceptor lives until the end of the test, and
  // no accept call is needed: the system completes connections to a listening socket by itself.
  boost::asio::io_context io;
  tcp::acceptor listening(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const std::string open_port = std::to_string(listening.local_endpoint().port());
  // A port that was free a moment ago and is closed again at the end of the block. It is taken
  // while the first acceptor still holds its own, so the two numbers differ.
  std::string closed_port;
  {
    tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    closed_port = std::to_string(a.local_endpoint().port());
  }
  const fs::path setup = root_ / "bin" / "setup.exe";
  Testing::WriteText(setup, "MZ");
  const fs::path no_setup = root_ / "bin" / "missing-setup.exe";

  // A run that fails gives no output and an error, which the handler must report before it looks
  // at any account name.
  auto failing = [](const std::string&, const std::vector<std::string>&) {
    return PsResult{"", Error("exit status 1: The term 'whoami' is not recognized")};
  };
  // The inner lambda keeps its own copy of out, because the parameter is gone by the time the
  // handler calls it. It also checks that the handler asks for exactly "whoami" and passes no
  // secrets.
  auto answering = [](std::string out) {
    return [out](const std::string& cmd, const std::vector<std::string>& secrets) {
      EXPECT_EQ(cmd, "whoami");
      EXPECT_TRUE(secrets.empty());
      return PsResult{out, Error()};
    };
  };
  // The first rows each put right one more cause: the setup program, then the port, then the
  // runner. A port that isn't a number gets the same answer as a closed one. The rows after that
  // all reach the account comparison; in the accented one C3 80 in the output has to become C3 A0
  // to match.
  struct Case {
    const char* label;
    fs::path setup;
    std::string port;
    PsExec exec;
    std::string user;
    int status;
    std::string message;
  } cases[] = {
      {"setup program missing", no_setup, closed_port, failing, "corp\\svc", 424,
       "ERROR: [v1.9] File " + no_setup.string() + " not found [checking " + no_setup.string() +
           ": no such file or directory]"},
      {"API server down", setup, closed_port, failing, "corp\\svc", 500,
       "ERROR: [v1.9] Calvorex Service Stopped [CX Server Down]"},
      {"API port not a number", setup, "api", failing, "corp\\svc", 500,
       "ERROR: [v1.9] Calvorex Service Stopped [CX Server Down]"},
      {"PowerShell fails", setup, open_port, failing, "corp\\svc", 500,
       "ERROR: [v1.9] Run powershell [exit status 1: The term 'whoami' is not recognized]"},
      {"another account", setup, open_port, answering("corp\\other\r\n"), "corp\\svc", 500,
       "ERROR: [v1.9] Service start with wrong user (corp\\other\r\n) expected corp\\svc"},
      {"a configured name with capitals never matches", setup, open_port, answering("CORP\\Svc\r\n"), "CORP\\Svc", 500,
       "ERROR: [v1.9] Service start with wrong user (CORP\\Svc\r\n) expected CORP\\Svc"},
      {"the output is lowered", setup, open_port, answering("CORP\\Svc\r\n"), "corp\\svc", 200,
       "INFO: [v1.9] All test compleated correctly"},
      {"accented capitals are lowered too", setup, open_port, answering("CORP\\\xc3\x80LVARO\r\n"),
       "corp\\\xc3\xa0lvaro", 200, "INFO: [v1.9] All test compleated correctly"},
      {"an empty name is found in any output", setup, open_port, answering("nt authority\\system\r\n"), "", 200,
       "INFO: [v1.9] All test compleated correctly"},
  };
  for (const auto& c : cases) {
    // A fresh copy of the fixture's configuration for each case, so no setting carries over to the
    // next. The version set here is what appears as "[v1.9]" in the messages.
    ConfigStruct cfg = cfg_;
    cfg.SwVersion = "1.9";
    cfg.CxVNCSetup = c.setup.string();
    cfg.ApplListenPort = c.port;
    cfg.ApplSvcUser = c.user;
    Web::Response r = GetAgentStatus(cfg, c.exec)(Web::Request{});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(MessageOf(r), c.message) << c.label;
  }
  // Each answer is the line that was logged.
  auto lines = LogLines();
  // Two of the cases log this line; finding it once is enough.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: [v1.9] Calvorex Service Stopped [CX Server Down]"),
            lines.end());
}

}  // namespace
}  // namespace Calvorex

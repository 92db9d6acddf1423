/*
 * Checks how connection strings are quoted and put together, then what a refused login reports.
 * The quoting functions get fixed values, and the builder gets the settings from one helper,
 * changed per case where needed. Refusals must name the setting without revealing its value. The
 * last test goes through Connect and a query with the FreeTDS driver, so it needs that driver
 * installed but no SQL Server.
 */
#include "calvorexLS/connection_string.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

// The braces depend on a semicolon or a leading '{', not on '}' or '='. In p}a;ss the inner brace
// is not followed by a semicolon, so it does not end the value and needs no doubling.
TEST(ConnectionString, FreeTdsQuoting) {
  struct Case {
    const char* label;
    const char* value;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"plain", "s3cret", "s3cret"},
      {"closing brace alone stays raw", "pa}ss", "pa}ss"},
      {"equals sign stays raw", "a=b", "a=b"},
      {"semicolon: braces, nothing doubled", "pa;ss", "{pa;ss}"},
      {"a brace with a semicolon elsewhere", "p}a;ss", "{p}a;ss}"},
      {"leading brace", "{secret", "{{secret}"},
      {"empty", "", ""},
      {"the only text FreeTDS cannot read", "a};b", nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    Error e = QuoteFreeTdsValue("ls_password", c.value, out);
    if (c.want == nullptr) {
      ASSERT_TRUE(e) << c.label;
      // The message itself quotes the pair "};", so the search is for the whole value.
      EXPECT_EQ(e.Text().find(c.value), std::string::npos) << "the value must not be shown: " << e.Text();
      EXPECT_NE(e.Text().find("ls_password"), std::string::npos);
    } else {
      ASSERT_FALSE(e) << c.label;
      EXPECT_EQ(out, c.want) << c.label;
    }
  }
}

TEST(ConnectionString, OdbcStandardQuotingDoublesClosingBraces) {
  EXPECT_EQ(QuoteOdbcValue("plain"), "plain");
  EXPECT_EQ(QuoteOdbcValue("pa;ss"), "{pa;ss}");
  EXPECT_EQ(QuoteOdbcValue("a}b"), "{a}}b}");
  // Both closing braces are doubled, making four, the semicolon stays single, and one more brace
  // closes the value.
  EXPECT_EQ(QuoteOdbcValue("}};"), "{}}}};}");
  EXPECT_EQ(QuoteOdbcValue(" padded "), "{ padded }");
}

ConfigStruct Settings(const std::string& driver) {
  ConfigStruct c;
  c.LsDriver = driver;
  c.LsServer = "sql01.corp";
  c.LsPort = 1433;
  c.LsUser = "lsread";
  // The semicolon forces braces in every string built from these settings. The value has no '}',
  // so both quoting forms give {x;y}.
  c.LsPassword = "x;y";
  c.LsDBName = "lansweeperdb";
  return c;
}

// Whole strings are compared, so the order of the keywords counts too. The library path does not
// contain "freetds" and is recognised by libtdsodbc alone. The Microsoft case has the port behind
// a comma and neither TDS_Version nor ClientCharset.
TEST(ConnectionString, BuiltForEachDriver) {
  struct Case {
    const char* label;
    std::string driver;
    std::string want;
  } cases[] = {
      {"FreeTDS: protocol version and charset set, password in braces", "FreeTDS",
       "Driver=FreeTDS;Server=sql01.corp;Port=1433;Database=lansweeperdb;UID=lsread;PWD={x;y};"
       "TDS_Version=7.4;ClientCharset=UTF-8;"},
      {"FreeTDS named by its library", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
       "Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so;Server=sql01.corp;Port=1433;Database=lansweeperdb;"
       "UID=lsread;PWD={x;y};TDS_Version=7.4;ClientCharset=UTF-8;"},
      {"Microsoft driver: host,port and standard quoting", "ODBC Driver 18 for SQL Server",
       "Driver=ODBC Driver 18 for SQL Server;Server=sql01.corp,1433;Database=lansweeperdb;UID=lsread;PWD={x;y};"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_FALSE(BuildConnectionString(Settings(c.driver), out)) << c.label;
    EXPECT_EQ(out, c.want) << c.label;
  }
}

TEST(ConnectionString, ExplicitStringWinsAndBadSettingsAreRefusedWithoutTheirValues) {
  ConfigStruct c = Settings("FreeTDS");
  // The other settings stay complete, so a string could have been built from them; getting this
  // one back shows that it takes precedence.
  c.LsConnectionString = "Driver=SQLite3;Database=/x.db";
  std::string out;
  ASSERT_FALSE(BuildConnectionString(c, out));
  EXPECT_EQ(out, "Driver=SQLite3;Database=/x.db");

  struct Case {
    const char* label;
    // Each function spoils one setting of a complete set, so the error can only come from that
    // one. The lambdas capture nothing, which lets them convert to plain function pointers. The
    // user with a NUL is made with an explicit length of 3, as the literal would otherwise stop at
    // "a".
    void (*mutate)(ConfigStruct&);
    const char* names;
  } cases[] = {
      {"no server", [](ConfigStruct& s) { s.LsServer.clear(); }, "ls_server"},
      {"no driver", [](ConfigStruct& s) { s.LsDriver.clear(); }, "ls_driver"},
      {"port out of range", [](ConfigStruct& s) { s.LsPort = 70000; }, "ls_port"},
      {"password FreeTDS cannot carry", [](ConfigStruct& s) { s.LsPassword = "ab};cd"; }, "ls_password"},
      {"NUL inside the user", [](ConfigStruct& s) { s.LsUser = std::string("a\0b", 3); }, "ls_user"},
  };
  for (const auto& k : cases) {
    ConfigStruct s = Settings("FreeTDS");
    k.mutate(s);
    Error e = BuildConnectionString(s, out);
    ASSERT_TRUE(e) << k.label;
    EXPECT_NE(e.Text().find(k.names), std::string::npos) << k.label << ": " << e.Text();
    EXPECT_EQ(e.Text().find("ab};cd"), std::string::npos) << k.label;
  }
}

class FreeTdsLoginTest : public Testing::InventoryTest {};

// No SQL Server here: a FreeTDS login to a closed loopback port must fail
// (within the login time-out) with the driver's diagnostics, and the error
// must not carry the password.
TEST_F(FreeTdsLoginTest, RefusedLoginFailsTheQueryWithDiagnosticsAndNoSecret) {
  unsigned short port;
  {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. Leaving the block closes the acceptor, so the
    // login is refused rather than left waiting for an answer.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }  // closed again: nothing listens there
  ConfigStruct c = Settings("FreeTDS");
  c.LsServer = "127.0.0.1";
  c.LsPort = port;
  // The semicolon makes the builder wrap this as {Very;Secret{pw}, so the test also covers a
  // braced password on its way through the real driver.
  c.LsPassword = "Very;Secret{pw";
  Session s;
  ASSERT_FALSE(Connect(c, s));  // no server contacted yet
  Rows rows;
  Error e = s.Query("SELECT 1", {}, rows);
  ASSERT_TRUE(e);
  // SQLSTATE 08001 is the ODBC code for a client that could not establish the connection.
  EXPECT_NE(e.Text().find("SQLSTATE 08001"), std::string::npos) << e.Text();
  EXPECT_EQ(e.Text().find("Very;Secret"), std::string::npos) << e.Text();
  std::string log = Log();
  // The line is expected although the login fails, because Connect succeeds before any server is
  // contacted. The spelling has to match the logged text exactly.
  EXPECT_NE(log.find("DEBUG: Connected with 127.0.0.1 compleated"), std::string::npos) << log;
  // Searching for this part alone also catches a password that was cut at its semicolon.
  EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace Calvorex

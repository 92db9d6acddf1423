/*
 * Checks the statistics functions from the smallest up: table-driven tests of the number, date,
 * curl config and licence page helpers come first and need neither a database nor a process.
 * GetTot and then GetStatistics run against a SQLite inventory set up through InventoryTest, where
 * a test swaps the query catalogue, fills a table and calls the function with cfg_. For the full
 * report the licence page is a file written by the test and fetched by a real curl process, so a
 * machine without curl fails those tests at their first assertion. Expected replies and log lines
 * are compared as exact text, so a change of wording in the report has to be made here too.
 */
#include "calvorexLS/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::InventoryTest;
namespace fs = std::filesystem;

// A licence page the way the console writes it, with the parts tests vary.
std::string LicencePage(const std::string& valid_until, const std::string& limit = "1000") {
  // The markers ReadLicencePage looks for are spelled exactly here, including the two blanks in
  // "<table  class" and the blank in "<span >". The date is followed by a blank before "</td>",
  // which the reader has to strip: the tests expect "31/12/2099" without it.
  return "<html><body><div class=\"box\">\r\n"
         "<table class=\"configtable\"><tr><td>License valid until:</td><td>" +
         valid_until +
         " </td></tr></table>\r\n"
         "<p>This installation is limited to " +
         limit +
         " assets.</p>\r\n"
         "<table  class=\"configtable\" id=\"tblagentlicenses\">\r\n"
         "<tr><th>Order</th><th>By</th></tr>\r\n"
         "<tr><td><span >LS-2024-0042</span></td><td class=\"lock\">Mario Rossi &amp; C.</td></tr>\r\n"
         "</table></body></html>\r\n";
}

// Gives the date that many days from today in UTC as dd/mm/yyyy, the form ParseLicenceDate
// accepts. A relative date keeps the expiry tests valid whenever they run.
std::string DateInDays(int days) {
  using namespace std::chrono;
  // The parameter hides the chrono type of the same name, hence the qualified std::chrono::days.
  // Flooring drops the time of day, which year_month_day cannot hold.
  year_month_day d{floor<std::chrono::days>(system_clock::now()) + std::chrono::days(days)};
  char buf[16];
  // The zero padding matters: 1 February must come out as "01/02/...", since "1/2/2024" is refused
  // as a date.
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

// Returns the first existing "curl" along PATH, as a full path because PathCurl is also tested
// with fs::exists. The fallback result is not checked here; the tests that need curl assert that
// it exists.
std::string FindCurl() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  size_t start = 0;
  // With <= a trailing colon is handled as one more, empty entry: for "/bin:" start becomes 5,
  // equal to the size, substr gives "" and the loop breaks. Empty entries are skipped, so the
  // current directory is not searched.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    fs::path p = fs::path(dir) / "curl";
    if (!dir.empty() && fs::exists(p)) return p.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "/usr/bin/curl";
}

// Covers both ways of computing. 2 * 100 / 3 is 66.67 and must give 66, not 67, and -2 of 3 gives
// -66, not -67. kMax * 100 does not fit in 64 bits: over a whole of 1 the result stops at kMax,
// while over kMax / 2 the quotient is just above 200 and must still come out as 200.
TEST(IntegerPercent, TruncatesTowardZeroAndStaysInRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* label;
    int64_t part, whole, want;
  } cases[] = {
      {"2 of 3 is truncated to 66", 2, 3, 66},
      {"30 of 200", 30, 200, 15},
      {"960 of 1000", 960, 1000, 96},
      {"950 of 1000", 950, 1000, 95},
      {"more than the whole", 1200, 1000, 120},
      {"negative quotients truncate toward zero", -2, 3, -66},
      {"a product beyond 64 bits is clamped", kMax, 1, kMax},
      {"a huge part of a huge whole", kMax, kMax / 2, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(IntegerPercent(c.part, c.whole), c.want) << c.label;
}

// Pins down what counts as a number for the maximum and the asset limit. "0020" is 20, so a
// leading zero does not mean octal, and 9223372036854775808, one above the largest value, is
// refused instead of wrapping. Blanks on either side are refused as well, so callers must trim
// first.
TEST(ParseInt64, Base10WithOptionalSignOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"10", 10},
      {"+7", 7},
      {"-3", -3},
      {"0020", 20},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    // A starting value that none of the cases expects, so a success that leaves v unwritten shows
    // up as a wrong number.
    int64_t v = 12345;
    bool ok = ParseInt64(c.text, v);
    EXPECT_EQ(ok, c.want.has_value()) << "'" << c.text << "'";
    if (ok && c.want) {
      EXPECT_EQ(v, *c.want) << "'" << c.text << "'";
    }
  }
}

// The strings carry C++ escaping on top of curl's. "CORP\\monitor" holds one backslash and the
// expected text holds two; the newline in the password becomes the two characters backslash and n.
// The real newline at the end of each expected text closes the config line.
TEST(CurlUserConfig, QuotesWhatCurlsConfigSyntaxWouldReadOtherwise) {
  struct Case {
    const char* label;
    const char* user;
    const char* password;
    const char* want;
  } cases[] = {
      {"plain", "monitor", "secret", "user = \"monitor:secret\"\n"},
      {"a domain account keeps its backslash", "CORP\\monitor", "pw", "user = \"CORP\\\\monitor:pw\"\n"},
      {"quotes, blanks, colons and equals signs", "u", "a\"b c:d=e", "user = \"u:a\\\"b c:d=e\"\n"},
      {"control characters cannot start a new config line", "u", "x\ny\rz\tw\vv", "user = \"u:x\\ny\\rz\\tw\\vv\"\n"},
      {"a trailing backslash cannot escape the closing quote", "u", "pw\\", "user = \"u:pw\\\\\"\n"},
      {"empty credentials", "", "", "user = \":\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CurlUserConfig(c.user, c.password), c.want) << c.label;
}

TEST(ReadLicencePage, TakesEachFieldBetweenItsMarkers) {
  auto f = ReadLicencePage(LicencePage("31/12/2099"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ValidUntil, "31/12/2099");
  EXPECT_EQ(f->OrderReference, "LS-2024-0042");
  // The HTML entity stays as the page has it; the report line and the JSON record then carry
  // "&amp;" too.
  EXPECT_EQ(f->OrderedBy, "Mario Rossi &amp; C.");
  EXPECT_EQ(f->AssetLimit, 1000);

  struct Case {
    const char* label;
    std::string limit;
    int64_t want;
  } limits[] = {
      {"a number", "250", 250},
      {"a grouped number is not a number", "1,000", 0},
      {"words", "unlimited", 0},
      {"empty", "", 0},
  };
  // A limit that is not a number must not make the page unreadable: the facts still come back,
  // with the limit at 0.
  for (const auto& c : limits) {
    auto g = ReadLicencePage(LicencePage("31/12/2099", c.limit));
    ASSERT_TRUE(g) << c.label;
    EXPECT_EQ(g->AssetLimit, c.want) << c.label;
  }
}

TEST(ReadLicencePage, ASecondOccurrenceOfAMarkerEndsItsText) {
  // The text after a marker runs up to the marker's next occurrence: a
  // second "<td>" inside the date cell cuts it there.
  std::string page = LicencePage("31/12/2099");
  std::string twice = page;
  // The 10 characters replaced are "2099 </td>", which leaves "31/12/2099<td>x </td>" in the date
  // cell. A reader that ran on to "</td>" would return the "<td>x" as part of the date.
  twice.replace(twice.find("2099 </td>"), 10, "2099<td>x </td>");
  auto f = ReadLicencePage(twice);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ValidUntil, "31/12/2099");

  // The limit is read from the first "imited to " only.
  auto g = ReadLicencePage(page + "<p>Agents limited to 5 assets.</p>");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->AssetLimit, 1000);
}

TEST(ReadLicencePage, APageWithoutOneOfTheMarkersIsNotRead) {
  const std::string page = LicencePage("31/12/2099");
  const char* markers[] = {
      "License valid until:", "<table  class=\"configtable\" id=\"tblagentlicenses\"", "<span >", "<td class=\"lock\">",
      "imited to ",
  };
  for (const char* m : markers) {
    // A fresh copy for each marker, so that exactly one is damaged at a time and the failure can
    // be traced to it.
    std::string broken = page;
    size_t at = broken.find(m);
    // Stops the test if the sample page has lost the marker; replace at npos would otherwise throw
    // and hide which one it was.
    ASSERT_NE(at, std::string::npos) << m;
    broken.replace(at, 1, "#");  // the marker's first character changed
    EXPECT_FALSE(ReadLicencePage(broken)) << m;
  }
  EXPECT_FALSE(ReadLicencePage("<html><body><h1>401 - Unauthorized: Access is denied.</h1></body></html>"));
  EXPECT_FALSE(ReadLicencePage(""));
  // One blank less in the table opening is another table.
  std::string one_blank = page;
  // The first table has a single blank, so the search lands on the order table. Its 13 characters
  // "<table  class" become 12, with the rest of the page unchanged.
  one_blank.replace(one_blank.find("<table  class"), 13, "<table class");
  EXPECT_FALSE(ReadLicencePage(one_blank));
}

// The refused dates fall into two groups: impossible days such as 29/02/2023, a year that is not a
// leap year, and wrong shapes such as single digits, a two-digit year, other separators or a
// trailing blank. 12/13/2024 is refused because the month comes second; it is not read the
// American way round.
TEST(ParseLicenceDate, DayMonthYearWithTwoTwoFourDigits) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    std::optional<sys_days> want;
  } cases[] = {
      {"31/12/2099", sys_days(year(2099) / 12 / 31)},
      {"29/02/2024", sys_days(year(2024) / 2 / 29)},
      {"01/01/1970", sys_days(year(1970) / 1 / 1)},
      {"29/02/2023", std::nullopt},
      {"31/04/2024", std::nullopt},
      {"00/01/2024", std::nullopt},
      {"12/13/2024", std::nullopt},
      {"1/2/2024", std::nullopt},
      {"01/02/24", std::nullopt},
      {"2024-02-01", std::nullopt},
      {"01/02/2024 ", std::nullopt},
      {"01-02-2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    sys_seconds got{};
    Error e = ParseLicenceDate(c.text, got);
    // An Error is true when something failed, so !e means the date was accepted.
    EXPECT_EQ(!e, c.want.has_value()) << "'" << c.text << "' " << e.Text();
    if (!e && c.want) {
      EXPECT_EQ(got, sys_seconds(*c.want)) << c.text;
    }
  }
}

class GetTotTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    // k fixes the row order for the queries, which makes "the last row" definite; txt is there for
    // values that do not convert to an integer.
    Exec("CREATE TABLE t (k VARCHAR(20), n INTEGER, txt VARCHAR(20));");
    UseCatalogue(R"([
      {"key": "Rows", "value": ["SELECT n FROM t ORDER BY k"]},
      {"key": "Text", "value": ["SELECT txt FROM t ORDER BY k"]},
      {"key": "Two", "value": ["SELECT n, n FROM t"]},
      {"key": "Broken", "value": ["SELECT n FROM nowhere"]}
    ])");
  }
};

// The case of 5 followed by NULL shows that a NULL overwrites the earlier value with 0 instead of
// leaving the 5 in place.
TEST_F(GetTotTest, TheLastRowCountsNullAndNoRowGiveZero) {
  struct Case {
    const char* label;
    const char* rows;  // inserted into t before the query
    int64_t want;
  } cases[] = {
      {"no row", "", 0},
      {"one row", "INSERT INTO t VALUES ('a', 42, NULL);", 42},
      {"a NULL count", "INSERT INTO t VALUES ('a', NULL, NULL);", 0},
      {"the last of several rows", "INSERT INTO t VALUES ('a', 1, NULL);\nINSERT INTO t VALUES ('b', 7, NULL);", 7},
      {"a NULL last row after a number",
       "INSERT INTO t VALUES ('a', 5, NULL);\nINSERT INTO t VALUES ('b', NULL, NULL);", 0},
  };
  for (const auto& c : cases) {
    // The cases share one table, so rows of the previous case have to go first.
    Exec("DELETE FROM t;");
    if (*c.rows) Exec(c.rows);
    TotResult r = GetTot(cfg_, "Rows");
    EXPECT_FALSE(r.Err) << c.label << ": " << r.Err.Text();
    EXPECT_EQ(r.Value, c.want) << c.label;
  }
}

TEST_F(GetTotTest, FailuresOfQueryAndRowsComeBackAsErrors) {
  Exec("INSERT INTO t VALUES ('a', 3, '12');\nINSERT INTO t VALUES ('b', 4, 'many');");
  TotResult text = GetTot(cfg_, "Text");
  EXPECT_TRUE(text.Err) << "a text that is no integer is a read error";
  // Row 'a' gives 12, then 'many' in row 'b' fails. Value therefore can hold a plausible number
  // beside an error, and callers must look at Err first.
  EXPECT_EQ(text.Value, 12) << "the value read before the failing row";

  EXPECT_TRUE(GetTot(cfg_, "Two").Err) << "two columns";
  TotResult broken = GetTot(cfg_, "Broken");
  EXPECT_TRUE(broken.Err);
  EXPECT_NE(broken.Err.Text().find("nowhere"), std::string::npos) << broken.Err.Text();
  EXPECT_EQ(broken.Value, 0);

  // Comes last because it changes cfg_, which the queries above still need in its working state.
  cfg_.LsConnectionString = Testing::SqliteConnectionString(root_ / "cfg" / "absent.db");
  EXPECT_TRUE(GetTot(cfg_, "Rows").Err) << "a database that cannot be opened";
}

// GetStatistics over a SQLite inventory whose four counts come from a table,
// with the licence page fetched by the real curl from a file: URL.
class StatisticsTest : public InventoryTest {
 protected:
  // Each catalogue query picks one row of counts by its k, so a test can set the four figures
  // independently. page_ and the URL name the same file, which is how text given to Page reaches
  // curl.
  void SetUp() override {
    InventoryTest::SetUp();
    Exec("CREATE TABLE counts (k VARCHAR(30), n INTEGER);");
    UseCatalogue(R"([
      {"key": "TotAssetActive", "value": ["SELECT n FROM counts WHERE k = 'active'"]},
      {"key": "TotAssetError", "value": ["SELECT n FROM counts WHERE k = 'error'"]},
      {"key": "TotOnlySCCMAsset", "value": ["SELECT n FROM counts WHERE k = 'sccm'"]},
      {"key": "TotAssetScan", "value": ["SELECT n FROM counts WHERE k = 'scan'"]}
    ])");
    page_ = root_ / "cfg" / "licence.html";
    cfg_.PathCurl = FindCurl();
    cfg_.LsLicenseUrl = "file://" + page_.string();
    // The backslash takes the credentials through the escaping of CurlUserConfig. Reading a file:
    // URL needs no login; the password is there so that the log can be searched for it.
    cfg_.LsWebUser = "CORP\\monitor";
    cfg_.LsWebPwd = "web-secret";
  }

  // The figures are SQL text, not numbers, so that "NULL" can be passed as well. Old rows are
  // deleted first, which leaves one row per key.
  void Counts(const std::string& active, const std::string& error, const std::string& sccm, const std::string& scan) {
    Exec("DELETE FROM counts;");
    Exec("INSERT INTO counts VALUES ('active', " + active + ");\nINSERT INTO counts VALUES ('error', " + error +
         ");\nINSERT INTO counts VALUES ('sccm', " + sccm + ");\nINSERT INTO counts VALUES ('scan', " + scan + ");");
  }

  void Page(const std::string& text) { Testing::WriteText(page_, text); }

  // Compares complete log lines, level prefix included; a line that merely contains the text does
  // not count.
  bool Logged(const std::string& line) const {
    auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  fs::path page_;
};

// The figures stay within the limits: 30 of 200 is 15%, below the 20 asked for, 950 of 1000 is 95%
// licence use, and the expiry lies 40 days ahead.
TEST_F(StatisticsTest, AllWellAnswersTheFigures) {
  ASSERT_TRUE(fs::exists(cfg_.PathCurl)) << "curl is installed by scripts/bootstrap";
  Counts("200", "30", "12", "950");
  // Computed once and used for both the page and the expected line, so passing midnight during the
  // test cannot make them differ.
  const std::string until = DateInDays(40);
  Page(LicencePage(until));
  StatisticsResult r = GetStatistics(cfg_, "20");
  ASSERT_EQ(r.Status, 200) << r.Message;
  const monitoraggioStruct& m = r.Record;
  EXPECT_EQ(m.TotAssetScanActive, 200);
  EXPECT_EQ(m.TotAssetError, 30);
  EXPECT_EQ(m.PercentAssetError, "15%");
  EXPECT_EQ(m.AssetTotalScanOnlyBySccm, 12);
  EXPECT_EQ(m.TotAssetScan, 950);
  EXPECT_EQ(m.TotAssetLicense, 1000);
  EXPECT_EQ(m.PercentAssetScan, "95%");
  EXPECT_EQ(m.LicenseValidUntil, until);
  EXPECT_EQ(m.OrderReference, "LS-2024-0042");
  EXPECT_EQ(m.OrderedBy, "Mario Rossi &amp; C.");
  const std::string line = "[License Nr. LS-2024-0042 by Mario Rossi &amp; C. valid until " + until +
                           " - Asset limit 1000] #assets 950 (95%) with 30 errors (15% - max 20%)";
  EXPECT_EQ(m.Message, line);

  std::string json = Json::ToJson(m);
  // rfind from position 0 tests that the text starts this way, which also fixes the order of the
  // first fields as Describe lists them.
  EXPECT_EQ(json.rfind("{\"TotAssetScanActive\":200,\"TotAssetError\":30,\"PercentAssetError\":\"15%\"", 0), 0u)
      << json;
  EXPECT_NE(json.find(",\"message\":\"[License Nr. "), std::string::npos) << json;

  EXPECT_TRUE(Logged("INFO: INFO: command '' compleated")) << Log();
  EXPECT_TRUE(Logged("INFO: " + line)) << Log();
  // Searches the whole log for the password as a substring, unlike Logged, so it is found inside a
  // longer line as well.
  EXPECT_EQ(Log().find("web-secret"), std::string::npos) << "the console password never reaches the log";
}

// The issues appear in a fixed order: no asset, scan, then curl or licence use, and expiry last.
// The limits are inclusive: 66% passes a maximum of 66 and fails 65, and 95% licence use passes
// where 96% warns. Without active assets the percentage is printed empty but still compares as 0,
// which is why a maximum of -1 adds the scan issue and 10 does not.
TEST_F(StatisticsTest, IssuesInTheirOrderAfterTheDoubleErrorPrefix) {
  ASSERT_TRUE(fs::exists(cfg_.PathCurl));
  const std::string licence = "LS-2024-0042 by Mario Rossi &amp; C. valid until {U} - Asset limit 1000]";
  // The report line when no page could be read: the texts are empty, which leaves the doubled
  // blanks, and the limit is 0. The expiry issue is expected in these cases too.
  const std::string unread = "[License Nr.  by  valid until  - Asset limit 0]";
  struct Case {
    const char* label;
    const char* active;
    const char* error;
    const char* scan;
    const char* item;
    int days;           // licence expiry from today
    const char* limit;  // asset limit on the page
    const char* page;   // "licence", "login" (no markers), "absent" (curl fails), "no-curl"
    int status;
    std::string message;  // expected reply; {U} is the expiry date
  } cases[] = {
      {"item 20 tolerates 15%", "200", "30", "950", "20", 40, "1000", "licence", 200, ""},
      {"item 10 does not", "200", "30", "950", "10", 40, "1000", "licence", 500,
       "ERROR: ERROR: Scan issue - [License Nr. " + licence + " #assets 950 (95%) with 30 errors (15% - max 10%)"},
      {"without item the maximum is 10", "200", "30", "950", "", 40, "1000", "licence", 500,
       "ERROR: ERROR: Scan issue - [License Nr. " + licence + " #assets 950 (95%) with 30 errors (15% - max 10%)"},
      {"an item that is not a number counts as 10", "200", "30", "950", "15%", 40, "1000", "licence", 500,
       "ERROR: ERROR: Scan issue - [License Nr. " + licence + " #assets 950 (95%) with 30 errors (15% - max 10%)"},
      {"2 of 3 is 66%, within 66", "3", "2", "950", "66", 40, "1000", "licence", 200, ""},
      {"2 of 3 is 66%, above 65", "3", "2", "950", "65", 40, "1000", "licence", 500,
       "ERROR: ERROR: Scan issue - [License Nr. " + licence + " #assets 950 (95%) with 2 errors (66% - max 65%)"},
      {"licence use 96%", "200", "0", "960", "", 40, "1000", "licence", 500,
       "ERROR: ERROR: License Warning - [License Nr. " + licence + " #assets 960 (96%) with 0 errors (0% - max 10%)"},
      {"expiry 20 days ahead", "200", "0", "950", "", 20, "1000", "licence", 500,
       "ERROR: ERROR: License near expiration - [License Nr. " + licence +
           " #assets 950 (95%) with 0 errors (0% - max 10%)"},
      {"no active asset", "0", "0", "950", "", 40, "1000", "licence", 500,
       "ERROR: ERROR: No asset found - [License Nr. " + licence + " #assets 950 (95%) with 0 errors ( - max 10%)"},
      {"NULL counts are 0", "NULL", "NULL", "NULL", "", 40, "1000", "licence", 500,
       "ERROR: ERROR: No asset found - [License Nr. " + licence + " #assets 0 () with 0 errors ( - max 10%)"},
      {"curl missing", "200", "0", "950", "", 40, "1000", "no-curl", 500,
       "ERROR: ERROR: Curl file does not exist - License near expiration - " + unread +
           " #assets 950 () with 0 errors (0% - max 10%)"},
      {"curl fails", "200", "0", "950", "", 40, "1000", "absent", 500,
       "ERROR: ERROR: License near expiration - " + unread + " #assets 950 () with 0 errors (0% - max 10%)"},
      {"a page without the markers", "200", "0", "950", "", 40, "1000", "login", 500,
       "ERROR: ERROR: License near expiration - " + unread + " #assets 950 () with 0 errors (0% - max 10%)"},
      {"an asset limit that is not a number", "200", "0", "950", "", 40, "many", "licence", 200, ""},
      {"an asset limit of 0", "200", "0", "950", "", 40, "0", "licence", 200, ""},
      {"every licence issue, in order", "10", "5", "990", "", 20, "1000", "licence", 500,
       "ERROR: ERROR: Scan issue - License Warning - License near expiration - [License Nr. " + licence +
           " #assets 990 (99%) with 5 errors (50% - max 10%)"},
      {"no asset, a negative maximum, no curl", "0", "0", "0", "-1", 40, "1000", "no-curl", 500,
       "ERROR: ERROR: No asset found - Scan issue - Curl file does not exist - License near expiration - " + unread +
           " #assets 0 () with 0 errors ( - max -1%)"},
  };
  // Kept aside because the loop overwrites cfg_.PathCurl and has to restore it after a "no-curl"
  // case.
  const std::string curl = cfg_.PathCurl;
  for (const auto& c : cases) {
    // A std::string, so that == below compares the text and not two pointers.
    const std::string kind = c.page;
    Counts(c.active, c.error, "1", c.scan);
    const std::string until = DateInDays(c.days);
    Page(kind == "login" ? "<html><body>401 - Unauthorized: Access is denied due to invalid credentials.</body></html>"
                         : LicencePage(until, c.limit));
    // For "absent" curl itself runs but the URL names a file that was not written, whereas
    // "no-curl" takes away the program; only the latter gives the "Curl file does not exist"
    // issue.
    cfg_.LsLicenseUrl = "file://" + (root_ / "cfg" / (kind == "absent" ? "none.html" : "licence.html")).string();
    cfg_.PathCurl = kind == "no-curl" ? (root_ / "bin" / "no-curl").string() : curl;
    StatisticsResult r = GetStatistics(cfg_, c.item);
    EXPECT_EQ(r.Status, c.status) << c.label << ": " << r.Message;
    if (c.status == 200) {
      EXPECT_TRUE(r.Message.empty()) << c.label;
      // The limits "many" and "0" both end as 0. Licence use is then left empty, with no division
      // by the limit and no licence warning, and the reply stays 200.
      if (std::string(c.limit) != "1000") {
        EXPECT_EQ(r.Record.TotAssetLicense, 0) << c.label;
        EXPECT_EQ(r.Record.PercentAssetScan, "") << c.label;
      }
      continue;
    }
    std::string want = c.message;
    // A message holds {U} at most once, so one replacement is enough; the messages built on unread
    // have none.
    if (size_t at = want.find("{U}"); at != std::string::npos) want.replace(at, 3, until);
    EXPECT_EQ(r.Message, want) << c.label;
  }
  // The log has gathered the lines of all cases by now. Status 37 is curl's code for a file it
  // could not read and comes from the "absent" case; the warning below comes from the cases whose
  // date stayed empty.
  EXPECT_TRUE(Logged("ERROR: ERR: Unable to execute cmd:  [curl ended with status 37]")) << Log();
  EXPECT_TRUE(Logged("WARNING: Time conversion error [cannot read \"\" as a date dd/mm/yyyy]")) << Log();
}

// No licence page is written here, and the expected reply has no licence text. In the third case
// the first two counts succeed, which shows that a later failure also replaces the whole report.
TEST_F(StatisticsTest, ACountThatCannotBeReadAnswersSqlQuery) {
  Counts("200", "30", "12", "950");
  struct Case {
    const char* label;
    const char* catalogue;
  } cases[] = {
      {"an unknown table", R"([{"key": "TotAssetActive", "value": ["SELECT n FROM nowhere"]}])"},
      {"two columns", R"([{"key": "TotAssetActive", "value": ["SELECT 1, 2"]}])"},
      {"a text that is no integer in the third query",
       R"([{"key": "TotAssetActive", "value": ["SELECT 1"]}, {"key": "TotAssetError", "value": ["SELECT 0"]},
           {"key": "TotOnlySCCMAsset", "value": ["SELECT 'x'"]}])"},
  };
  for (const auto& c : cases) {
    UseCatalogue(c.catalogue);
    StatisticsResult r = GetStatistics(cfg_, "");
    EXPECT_EQ(r.Status, 500) << c.label;
    // Only the start and the closing bracket are checked, since the text between them depends on
    // the failure.
    EXPECT_EQ(r.Message.rfind("ERROR: Sql query [", 0), 0u) << c.label << ": " << r.Message;
    EXPECT_EQ(r.Message.back(), ']') << c.label << ": " << r.Message;
  }
}

}  // namespace
}  // namespace Calvorex

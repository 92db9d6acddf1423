/*
 * Exercises Connect, Query, Rows and ReadingAhead against an embedded inventory that the base
 * fixture supplies. SetUp adds a three-row table t, and tests that need more data create tables of
 * their own. Names condenses a round trip (connect, query, read, close) into one string, and
 * ReadAll does the same for a result set that is already open, with or without fetching ahead, so
 * expectations are mostly plain text comparisons. An open result set keeps its connection leased,
 * so the pool tests depend on when Rows objects are opened, closed and destroyed.
 */
#include "calvorexLS/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "json/time_value.hpp"
#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

// Seven fields filled from five columns: flag and seen are selected twice, once for a typed field
// and once for a text field, so that both conversions of one value can be compared. Ratio reads a
// FLOAT as text. ScanFailures names the count of seven in its expected errors, so a field added
// here changes those texts too.
struct Sample {
  NullInt64 Id;
  NullString Name;
  NullBool Flag;
  NullTime When;
  NullString Ratio;
  NullString FlagText;
  NullString WhenText;
};

// The order of this list is the order of the columns a query must return, because a scan fills
// fields by position and not by column name.
constexpr auto Describe(const Sample*) {
  return Json::Record("Sample", Json::Field("Id", &Sample::Id), Json::Field("Name", &Sample::Name),
                      Json::Field("Flag", &Sample::Flag), Json::Field("When", &Sample::When),
                      Json::Field("Ratio", &Sample::Ratio), Json::Field("FlagText", &Sample::FlagText),
                      Json::Field("WhenText", &Sample::WhenText));
}

class SessionTest : public Testing::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    // Row 1 has a character that JSON output escapes and a fraction of a second, row 2 has a quote
    // and SQL comment marks inside a name, and row 3 has NULLs beside an all-zero date, which must
    // not be mistaken for a NULL.
    Exec(R"(CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(50), flag BIT, seen DATETIME, ratio FLOAT);
INSERT INTO t VALUES (1, 'a<b', 1, '2021-03-04 10:20:30.500', 0.1);
INSERT INTO t VALUES (2, 'O''Brien; --', 0, NULL, NULL);
INSERT INTO t VALUES (3, NULL, NULL, '0000-00-00 00:00:00', 2.5);)");
  }

  // Runs text with args and returns the names read, or the error text.
  std::string Names(const std::string& text, const QueryArgs& args) {
    // Failures come back as text with the step in front, so a caller compares one string whatever
    // happened. RequestValuesAreBoundDataNeverSql looks for the "query: " prefix, so the two must
    // stay in step.
    Session s;
    if (Error e = Connect(cfg_, s)) return "connect: " + e.Text();
    Rows rows;
    if (Error e = s.Query(text, args, rows)) return "query: " + e.Text();
    std::string out;
    while (rows.Next()) {
      NullString name;
      if (Error e = rows.ScanValues(name)) return "scan: " + e.Text();
      // Each name is closed by "|", so an empty result gives "" while a row with an empty name
      // gives "|", and a NULL stays distinct from both.
      out += (name.Valid ? name.String : "<null>") + "|";
    }
    if (rows.Err()) return "fetch: " + rows.Err().Text();
    return out;
  }
};

TEST_F(SessionTest, RowsScanIntoRecordsByTheirFieldList) {
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  Rows rows;
  ASSERT_FALSE(s.Query("SELECT id, name, flag, seen, ratio, flag, seen FROM t ORDER BY id", {}, rows));
  static const auto plan = ColumnPlan<Sample>::All();
  std::vector<std::string> got;
  while (rows.Next()) {
    // A new record for each row, so no value of the row before can hide a field that was not
    // filled.
    Sample rec;
    Error e = rows.Scan(rec, plan);
    ASSERT_FALSE(e) << e.Text();
    got.push_back(Json::ToJson(rec));
  }
  ASSERT_FALSE(rows.Err());
  ASSERT_EQ(got.size(), 3u);
  // The typed time is written in whole seconds, while the same column read as text keeps its
  // fraction without trailing zeros: .500 becomes .5.
  EXPECT_EQ(got[0], R"({"Id":1,"Name":"a\u003cb","Flag":true,"When":"2021-03-04T10:20:30Z","Ratio":"0.1",)"
                    R"("FlagText":"true","WhenText":"2021-03-04T10:20:30.5Z"})");
  EXPECT_EQ(got[1], R"({"Id":2,"Name":"O'Brien; --","Flag":false,"When":null,"Ratio":null,"FlagText":"false",)"
                    R"("WhenText":null})");
  // The all-zero date arrives as a valid time, the first day of year 1, whereas the NULL date of
  // row 2 arrives as null.
  EXPECT_EQ(got[2], R"({"Id":3,"Name":null,"Flag":null,"When":"0001-01-01T00:00:00Z","Ratio":"2.5",)"
                    R"("FlagText":null,"WhenText":"0001-01-01T00:00:00Z"})");
}

TEST_F(SessionTest, RequestValuesAreBoundDataNeverSql) {
  // want is either the names as Names joins them, with "" for no match, or a text starting with
  // "query: " for a statement that must fail.
  struct Case {
    const char* label;
    const char* text;
    QueryArgs args;
    std::string want;
  } cases[] = {
      {"quote, semicolon and comment match as data",
       "SELECT name FROM t WHERE name = $ARG1$",
       {"O'Brien; --", std::nullopt},
       "O'Brien; --|"},
      {"an injection attempt matches nothing",
       "SELECT name FROM t WHERE name = $ARG1$",
       {"x' OR '1'='1", std::nullopt},
       ""},
      {"% is a pattern only where the text says LIKE",
       "SELECT name FROM t WHERE name = $ARG1$",
       {"%", std::nullopt},
       ""},
      {"id pattern % selects all",
       "SELECT name FROM t WHERE CAST(id AS VARCHAR(20)) LIKE $ARG1$ ORDER BY id",
       {"%", std::nullopt},
       "a<b|O'Brien; --|<null>|"},
      {"id pattern selects one",
       "SELECT name FROM t WHERE CAST(id AS VARCHAR(20)) LIKE $ARG1$",
       {"2", std::nullopt},
       "O'Brien; --|"},
      {"$ARG1$ twice gets the same value",
       "SELECT name FROM t WHERE CAST(id AS VARCHAR(20)) = $ARG1$ OR CAST(id + 1 AS VARCHAR(20)) = $ARG1$ ORDER BY id",
       {"2", std::nullopt},
       "a<b|O'Brien; --|"},
      {"markers in any order",
       "SELECT name FROM t WHERE id = $ARG2$ OR name = $ARG1$ ORDER BY id",
       {"a<b", "3"},
       "a<b|<null>|"},
      {"bad SQL fails the query", "SELEC name FROM t", {}, "query: SQLSTATE HY000"},
  };
  // Two cases worth tracing: with "2" bound to both places, id 2 matches the first condition and
  // id 1 the second, since 1 + 1 = 2. With the markers in reverse order, $ARG2$ must still get "3"
  // and $ARG1$ "a<b", so values go by marker number and not by position in the text.
  for (const auto& c : cases) {
    std::string got = Names(c.text, c.args);
    // The driver's own message follows the SQLSTATE, so a failure is compared by its beginning;
    // other results must match in full.
    if (c.want.rfind("query: ", 0) == 0) {
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.label << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.label;
    }
  }
  EXPECT_EQ(Names("SELECT name FROM t WHERE name = $ARG1$", {"a<b", std::nullopt}), "a<b|");
  // The table is intact after all that.
  EXPECT_EQ(Names("SELECT name FROM t ORDER BY id", {}), "a<b|O'Brien; --|<null>|");
}

// A connection keeps lookups prepared and runs them again with new values:
// each run answers for its own value, whether the run before read all its
// rows or left early, and with more lookups than the connection keeps.
TEST_F(SessionTest, LookupsRunAgainAnswerForTheirOwnValues) {
  // Later rounds return to texts that were run before. As there are two more texts than a
  // connection keeps, both repeated use and renewed preparation can occur.
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < Odbc::Connection::kKept + 2; ++k) {
      // Each text tags its names: a run of another text shows.
      const std::string tag = "#" + std::to_string(k);
      const std::string text = "SELECT name || '" + tag + "' FROM t WHERE id <= CAST($ARG1$ AS INTEGER) ORDER BY id";
      // Expected names for id <= 1, id <= 2 and id <= 3, indexed by id - 1. For k = 0 and id = 2
      // this is "a<b#0|O'Brien; --#0|".
      const std::string all[] = {"a<b" + tag + "|", "a<b" + tag + "|O'Brien; --" + tag + "|",
                                 "a<b" + tag + "|O'Brien; --" + tag + "|<null>|"};
      for (size_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(Names(text, {std::to_string(id), std::nullopt}), all[id - 1]) << text << " " << id;
        // Left after its first row.
        Session s;
        ASSERT_FALSE(Connect(cfg_, s));
        Rows rows;
        // The value 3 makes three rows match, so reading one leaves two unread when rows is
        // destroyed at the end of the block. The next run must not see those leftovers or the
        // value 3.
        ASSERT_FALSE(s.Query(text, {"3", std::nullopt}, rows));
        ASSERT_TRUE(rows.Next());
      }
    }
  }
}

TEST_F(SessionTest, ScanFailures) {
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  static const auto plan = ColumnPlan<Sample>::All();
  struct Case {
    const char* label;
    const char* sql;
    std::string want;
  } cases[] = {
      {"one column more than targets", "SELECT id, name, flag, seen, ratio, flag, seen, 1 FROM t",
       "the query returns 8 columns per row, but 7 fields are to be filled"},
      {"one column fewer", "SELECT id, name, flag, seen, ratio, flag FROM t",
       "the query returns 6 columns per row, but 7 fields are to be filled"},
      {"text into an integer", "SELECT name, name, flag, seen, ratio, flag, seen FROM t",
       "column 0 (\"name\") of the row: cannot read text column value \"a<b\" as an integer: not a whole number in "
       "decimal digits"},
  };
  // The first two cases fail on the column count; the last has the right count and fails while
  // converting column 0, so its error names that column and shows the value.
  for (const auto& c : cases) {
    Rows rows;
    ASSERT_FALSE(s.Query(c.sql, {}, rows)) << c.label;
    ASSERT_TRUE(rows.Next()) << c.label;
    Sample rec;
    EXPECT_EQ(rows.Scan(rec, plan).Text(), c.want) << c.label;
  }
  Rows rows;
  ASSERT_FALSE(s.Query("SELECT name FROM t WHERE id = 3", {}, rows));
  ASSERT_TRUE(rows.Next());
  // A plain std::string has no way to say "null", unlike NullString, so reading the NULL name of
  // row 3 into it has to be an error and not an empty text.
  std::string plain;
  EXPECT_EQ(rows.ScanValues(plain).Text(),
            "column 0 (\"name\") of the row: cannot read NULL as a text: the field cannot hold a null");
  // The failed scan has used up the row: a second attempt does not retry the conversion but
  // reports that there is nothing to read.
  EXPECT_EQ(rows.ScanValues(plain).Text(), "no row to read: the next row was not fetched, or was already read");
}

TEST_F(SessionTest, ConnectAndDisconnectLogTheirLinesAndNeverTheConnectionString) {
  // Lines logged earlier, for example while the fixture was set up, are skipped by comparing just
  // those after this position.
  const size_t mark = LogLines().size();
  {
    Session s;
    ASSERT_FALSE(Connect(cfg_, s));
    Disconnect(s);
    Disconnect(s);  // already closed: nothing
    Rows rows;
    EXPECT_EQ(s.Query("SELECT 1", {}, rows).Text(), "the inventory session is not connected (closed, or never opened)");
  }
  ConfigStruct bad = cfg_;
  bad.LsConnectionString.clear();
  bad.LsDriver = "FreeTDS";
  bad.LsServer = "";
  Session s;
  // An Error converts to true when it holds a failure, so this expects Connect to refuse the
  // settings.
  EXPECT_TRUE(Connect(bad, s));
  EXPECT_FALSE(s.IsOpen());
  auto all = LogLines();
  std::vector<std::string> lines(all.begin() + static_cast<long>(mark), all.end());
  // Exactly three lines: the second Disconnect and the query on the closed session must add none.
  // The double space in the last line is where the empty server name would stand.
  ASSERT_EQ(lines.size(), 3u) << Log();
  EXPECT_EQ(lines[0], "DEBUG: Connected with inventory-test compleated");
  EXPECT_EQ(lines[1], "DEBUG: Disconnected from db");
  EXPECT_EQ(lines[2], "ERROR: Connected with  failed [no database server is set (ls_server)]");
  // Looks for the database path in the log text as a whole, not just in the three lines checked
  // above.
  EXPECT_EQ(Log().find(db_.string()), std::string::npos);
}

TEST_F(SessionTest, NestedSessionsComeAndGoWhileAnOuterResultSetIsRead) {
  Session outer;
  ASSERT_FALSE(Connect(cfg_, outer));
  Rows rows;
  ASSERT_FALSE(outer.Query("SELECT id FROM t ORDER BY id", {}, rows));
  std::string seen;
  while (rows.Next()) {
    NullInt64 id;
    ASSERT_FALSE(rows.ScanValues(id));
    Session inner;  // opened and closed while the outer rows are open
    ASSERT_FALSE(Connect(cfg_, inner));
    // Names opens a third session and needs a second connection, because the outer rows still hold
    // theirs. The inner session runs no query and so leases none.
    std::string names = Names("SELECT name FROM t WHERE id = $ARG1$", {std::to_string(id.Int64), std::nullopt});
    Disconnect(inner);
    seen += std::to_string(id.Int64) + "=" + names;
  }
  EXPECT_FALSE(rows.Err());
  EXPECT_EQ(seen, "1=a<b|2=O'Brien; --|3=<null>|");
}

TEST_F(SessionTest, ManyShortSessionsReuseAFewPooledConnections) {
  Session probe;
  ASSERT_FALSE(Connect(cfg_, probe));
  auto pool = probe.Pool();
  // The pool is shared by the whole process and may have opened connections for earlier tests, so
  // logins are judged by the difference from this count.
  uint64_t before = pool->GetStats().opened_total;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) EXPECT_EQ(Names("SELECT name FROM t WHERE id = 1", {}), "a<b|");
    });
  }
  // The statistics are meaningful once the threads are done: by then the Rows inside every Names
  // call are destroyed and their leases returned.
  for (auto& t : threads) t.join();
  auto stats = pool->GetStats();
  // 100 sessions from 4 threads: at most one login per thread at a time.
  EXPECT_LE(stats.opened_total - before, 4u);
  EXPECT_LE(stats.open, Odbc::ConnectionPool::kMaxOpen);
  EXPECT_EQ(stats.open, stats.idle);  // every lease given back
}

// A request that holds connections up to the pool's limit still gets what
// it reads ahead, with the reading's log lines written when it asks.
TEST_F(SessionTest, ReadingAheadGetsAConnectionWhileThePoolIsFull) {
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  std::vector<Rows> held(Odbc::ConnectionPool::kMaxOpen);
  // Each result set stays open in the vector and keeps its lease, which brings the pool to its
  // limit before the reading starts.
  for (Rows& rows : held) ASSERT_FALSE(s.Query("SELECT id FROM t", {}, rows));
  ASSERT_GE(s.Pool()->GetStats().open, Odbc::ConnectionPool::kMaxOpen);
  // The reading starts on its own thread right here. Its Names call needs one more connection
  // while held keeps the others, which works because that thread is marked as nested.
  ReadingAhead<std::string> names([this] {
    ApplLog("read ahead", kInfo);
    return Names("SELECT name FROM t WHERE id = 1", {});
  });
  auto logged = [this] {
    std::vector<std::string> lines = LogLines();
    return std::count(lines.begin(), lines.end(), "INFO: read ahead");
  };
  // Gives the thread time to reach its log call; without the pause a count of 0 could just mean
  // that it had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(logged(), 0) << "held until asked for";
  EXPECT_EQ(names.Get(), "a<b|");
  EXPECT_EQ(logged(), 1);
}

TEST_F(SessionTest, EmbeddedInventoryConnectionsKeepASmallPageCache) {
  // Two connections at once: the setting is made on every connection opened.
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  // Both result sets are open at the same time, so they lease two different connections and the
  // setting is checked on each.
  Rows outer, inner;
  ASSERT_FALSE(s.Query("PRAGMA cache_size", {}, outer));
  ASSERT_FALSE(s.Query("PRAGMA cache_size", {}, inner));
  for (Rows* rows : {&outer, &inner}) {
    ASSERT_TRUE(rows->Next());
    NullInt64 kib;
    ASSERT_FALSE(rows->ScanValues(kib));
    EXPECT_EQ(kib.Int64, -512);  // negative: KiB rather than pages
  }
}

// Every row of a result read with or without fetching ahead: the values as
// text, or where the reading stopped and why.
std::string ReadAll(Rows& rows, bool ahead, size_t stop_after = SIZE_MAX) {
  // Must come before the loop, since fetching ahead has to be requested before the first Next.
  if (ahead) rows.FetchAhead();
  std::string out;
  size_t n = 0;
  // The limit is tested first, so an early stop does not ask for a further row and leaves the
  // result set open for the caller to close.
  while (n < stop_after && rows.Next()) {
    NullInt64 id;
    NullString name;
    NullBool flag;
    // Keeps the rows read so far in front of the error. The row number counts from 0.
    if (Error e = rows.ScanValues(id, name, flag)) return out + "row " + std::to_string(n) + ": " + e.Text();
    out += std::to_string(id.Int64) + (name.Valid ? "=" + name.String : "=<null>") +
           (flag.Valid ? (flag.Bool ? "/1" : "/0") : "/-") + "\n";
    ++n;
  }
  if (rows.Err()) out += "fetch: " + rows.Err().Text();
  return out;
}

TEST_F(SessionTest, RowsFetchedAheadComeAsTheyWouldWithout) {
  // Many batches: more rows than a batch holds, a text longer than a whole
  // batch, empty texts, NULLs, and a long run of wide rows.
  std::string fill = "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, flag BIT);\n";
  for (int i = 1; i <= 3000; ++i) {
    // The order of the tests matters: multiples of 7 are NULL, then multiples of 11 are empty, and
    // 1500 is a multiple of neither, so it reaches the oversized text. Rows above 2500 are 900
    // characters wide.
    std::string name = i % 7 == 0    ? "NULL"
                       : i % 11 == 0 ? "''"
                       : i == 1500   ? "'" + std::string(RowsAhead::kBatchBytes + 1000, 'L') + "'"
                       : i > 2500    ? "'" + std::string(900, static_cast<char>('a' + i % 26)) + "'"
                                     : "'n" + std::to_string(i) + "'";
    fill += "INSERT INTO big VALUES (" + std::to_string(i) + ", " + name + ", " +
            (i % 5 == 0 ? "NULL"
             : i % 2    ? "1"
                        : "0") +
            ");\n";
  }
  Exec(fill);
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  struct Case {
    const char* label;
    const char* sql;
    size_t stop_after;
  } cases[] = {
      {"whole result", "SELECT id, name, flag FROM big ORDER BY id", SIZE_MAX},
      {"one batch or less: no thread", "SELECT id, name, flag FROM big WHERE id <= 3", SIZE_MAX},
      {"empty result", "SELECT id, name, flag FROM big WHERE id < 0", SIZE_MAX},
      {"a row that does not fit deep in the result",
       "SELECT CASE WHEN id = 2222 THEN 'x' ELSE id END, name, flag FROM big ORDER BY id", SIZE_MAX},
      {"the reader stops early while rows are queued", "SELECT id, name, flag FROM big ORDER BY id", 10},
  };
  // Reading in place sets the expected text, errors included. In the case with 'x' as the id of
  // row 2222, both readings must return 2221 good rows and then fail at "row 2221".
  for (const auto& c : cases) {
    Rows plain, ahead;
    ASSERT_FALSE(s.Query(c.sql, {}, plain)) << c.label;
    std::string want = ReadAll(plain, false, c.stop_after);
    ASSERT_FALSE(s.Query(c.sql, {}, ahead)) << c.label;
    std::string got = ReadAll(ahead, true, c.stop_after);
    EXPECT_EQ(got.size(), want.size()) << c.label;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two very long texts.
    EXPECT_TRUE(got == want) << c.label << ": results differ";
    ahead.Close();  // stops and joins the fetching thread, gives the connection back
  }
  const std::string whole = [&] {
    // EXPECT is used here because ASSERT macros return without a value and cannot stand in a
    // lambda that returns a string.
    Rows rows;
    EXPECT_FALSE(s.Query(cases[0].sql, {}, rows));
    return ReadAll(rows, true);
  }();
  // One line per row; a fetch error would be appended without a line break and so could not make
  // up the count.
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 3000);
  EXPECT_NE(whole.find("1500=" + std::string(RowsAhead::kBatchBytes + 1000, 'L') + "/-\n"), std::string::npos);
  EXPECT_NE(whole.find("7=<null>/1\n"), std::string::npos);
  EXPECT_NE(whole.find("2221=n2221/1\n"), std::string::npos);
  auto stats = s.Pool()->GetStats();
  EXPECT_EQ(stats.open, stats.idle);  // every lease given back, the abandoned ones too
}

TEST_F(SessionTest, ValuesComeWholeWhateverTheDeclaredSize) {
  // The embedded inventory keeps texts longer than their declared size; a
  // binary column is read apart from the text columns beside it.
  const std::string mid(60, 'm'), long_text(3000, 'L');
  // Row 2 puts 60 characters and row 3 puts 3000 into a column declared with 4. The data column
  // covers bytes including zero, NULL, an empty value and a single byte.
  Exec(
      "CREATE TABLE w (id INTEGER PRIMARY KEY, code VARCHAR(4), data BLOB, ratio FLOAT, seen DATETIME);\n"
      "INSERT INTO w VALUES (1, 'abcd', x'00FF41', 0.1, '2021-03-04 10:20:30');\n"
      "INSERT INTO w VALUES (2, '" +
      mid +
      "', NULL, NULL, NULL);\n"
      "INSERT INTO w VALUES (3, '" +
      long_text +
      "', x'', -1e300, '2021-03-04');\n"
      "INSERT INTO w VALUES (4, '', x'42', 2.5, NULL);\n"
      "INSERT INTO w VALUES (5, NULL, NULL, 3, '2021-03-04 10:20:30.125');");
  // The length 42 is given because the first line contains a zero byte, which would otherwise end
  // the text. The literal is split after \xFF because the following A is a hex digit and would be
  // taken into the escape.
  const std::string want = std::string(
                               "1|abcd|\x00\xFF"
                               "A|0.1|abcd!|2021-03-04T10:20:30Z\n",
                               42) +
                           "2|" + mid + "|-|-|" + mid +
                           "!|-\n"
                           "3|" +
                           long_text + "||-1e+300|" + long_text +
                           "!|2021-03-04T00:00:00Z\n"
                           "4||B|2.5|!|-\n"
                           "5|-|-|3|-|2021-03-04T10:20:30.125Z\n";
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  for (bool ahead : {false, true}) {
    Rows rows;
    // The joined column is computed and has no declared size. For row 5 it is NULL, as NULL || '!'
    // is NULL, while the empty code of row 4 gives "!".
    ASSERT_FALSE(s.Query("SELECT id, code, data, ratio, code || '!', seen FROM w ORDER BY id", {}, rows));
    if (ahead) rows.FetchAhead();
    std::string got;
    while (rows.Next()) {
      NullInt64 id;
      NullString code, data, ratio, joined;
      NullTime seen;
      ASSERT_FALSE(rows.ScanValues(id, code, data, ratio, joined, seen)) << ahead;
      // NULL shows as "-" and an empty value as nothing, which separates the empty data of row 3
      // from the NULL of row 2.
      auto text = [](const NullString& v) { return v.Valid ? v.String : "-"; };
      got += std::to_string(id.Int64) + "|" + text(code) + "|" + text(data) + "|" + text(ratio) + "|" + text(joined) +
             "|" + (seen.Valid ? FormatRfc3339(seen.Time, -1) : "-") + "\n";
    }
    EXPECT_FALSE(rows.Err()) << rows.Err().Text();
    EXPECT_EQ(got, want) << (ahead ? "fetched ahead" : "read in place");
  }
}

}  // namespace
}  // namespace Calvorex

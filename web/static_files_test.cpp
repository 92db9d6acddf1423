/*
 * Tests the static file handler on real files in a temporary folder, and the HTTP date functions
 * on their own. The fixture builds the tree anew for each of its tests and calls the handler
 * directly, with no router or server, so the wildcard parameter is set by hand. The checks look at
 * the Response, meaning its status, headers, file path, offset and length; the file's bytes are
 * not read back.
 */
#include "web/static_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace Calvorex::Web {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the fixture's tests do not share a folder when they
    // run in parallel processes.
    root_ = fs::temp_directory_path() /
            ("calvorex-static-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "static" / "docs");
    fs::create_directories(root_ / "static" / "empty");
    Write("static/index.html", "<p>home</p>");
    Write("static/docs/index.html", "<p>docs</p>");
    // The extension is not in the type table, so the control bytes decide the content type.
    Write("static/data.bin", std::string("\x01\x02\x03", 3));
    Write("static/notes", "plain words");
    Write("static/digits.txt", "0123456789");
    // Lies next to the served folder, not in it: a path that climbed out would find it and answer
    // 200 instead of 404.
    Write("secret.txt", "outside");
    handler_ = StaticFiles((root_ / "static").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // request looks at it. Binary mode keeps sizes exact, which the range rows depend on.
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }

  Response Get(const std::string& star, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req;
    req.method = "GET";
    req.params["*"] = star;
    req.headers = std::move(headers);
    return handler_(req);
  }

  static std::string HeaderOf(const Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    // A missing header reads as empty, so an expected "" also stands for "not sent".
    return {};
  }

  fs::path root_;
  Handler handler_;
};

TEST_F(StaticFilesTest, PathsStayInsideTheFolder) {
  struct Case {
    // A std::string, since one row holds a zero byte: its length of 12 counts "index.html", the
    // zero and the "x".
    std::string star;  // the unescaped rest of the path
    int status;
    const char* file;  // expected file name suffix
  } cases[] = {
      {"", 200, "static/index.html"},
      {"index.html", 200, "static/index.html"},
      {"docs", 200, "docs/index.html"},
      {"docs/", 200, "docs/index.html"},
      {"docs/../index.html", 200, "static/index.html"},
      {"../secret.txt", 404, nullptr},
      {"../../secret.txt", 404, nullptr},
      {"docs/../../secret.txt", 404, nullptr},
      {"empty", 404, nullptr},  // a folder without index.html
      {"missing.html", 404, nullptr},
      {std::string("index.html\0x", 12), 404, nullptr},
      {"..\\secret.txt", 404, nullptr},
  };
  for (const auto& c : cases) {
    Response r = Get(c.star);
    EXPECT_EQ(r.status, c.status) << c.star;
    if (c.file) {
      // Only the end is compared, as the root differs between tests. The size check comes first
      // because the subtraction would wrap on a shorter path.
      EXPECT_TRUE(r.file_path.size() >= std::strlen(c.file) &&
                  r.file_path.compare(r.file_path.size() - std::strlen(c.file), std::string::npos, c.file) == 0)
          << c.star << " -> " << r.file_path;
    } else {
      EXPECT_EQ(r.body, "{\"message\":\"Not Found\"}\n") << c.star;
    }
  }
}

TEST_F(StaticFilesTest, ContentTypeFromTheNameOrTheBytes) {
  EXPECT_EQ(Get("index.html").content_type, "text/html; charset=utf-8");
  EXPECT_EQ(Get("digits.txt").content_type, "text/plain; charset=utf-8");
  // "notes" has no extension, so this answer comes from the bytes; the two names above are settled
  // by the table.
  EXPECT_EQ(Get("notes").content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(Get("data.bin").content_type, "application/octet-stream");
  EXPECT_EQ(ContentTypeByName("A.PNG"), "image/png");
}

TEST_F(StaticFilesTest, RangesAndConditions) {
  // Taken from a real reply, so the rows that need an equal date match whatever time the file was
  // written.
  std::string modified = HeaderOf(Get("digits.txt"), "Last-Modified");
  ASSERT_FALSE(modified.empty());
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    uint64_t offset;
    // Offset and length are compared only for 200 and 206; in the other rows 0 and -1 are
    // placeholders.
    int64_t length;
    const char* content_range;
  } cases[] = {
      {"whole", {}, 200, 0, 10, ""},
      {"first bytes", {{"Range", "bytes=0-3"}}, 206, 0, 4, "bytes 0-3/10"},
      {"open end", {{"Range", "bytes=7-"}}, 206, 7, 3, "bytes 7-9/10"},
      {"suffix", {{"Range", "bytes=-2"}}, 206, 8, 2, "bytes 8-9/10"},
      {"end beyond the file", {{"Range", "bytes=5-100"}}, 206, 5, 5, "bytes 5-9/10"},
      {"start beyond the file", {{"Range", "bytes=10-"}}, 416, 0, -1, "bytes */10"},
      {"malformed", {{"Range", "lines=1-2"}}, 416, 0, -1, "bytes */10"},
      {"several ranges: whole file", {{"Range", "bytes=0-1,4-5"}}, 200, 0, 10, ""},
      {"if-range matches", {{"Range", "bytes=0-0"}, {"If-Range", modified}}, 206, 0, 1, "bytes 0-0/10"},
      {"if-range differs", {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, 0, 10, ""},
      {"not modified", {{"If-Modified-Since", modified}}, 304, 0, -1, ""},
      {"modified since", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, 0, 10, ""},
      {"unmodified since long ago", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 412, 0, -1, ""},
      {"if-none-match star", {{"If-None-Match", "*"}}, 304, 0, -1, ""},
      {"if-match other tag", {{"If-Match", "\"abc\""}}, 412, 0, -1, ""},
      {"bad date ignored", {{"If-Modified-Since", "yesterday"}}, 200, 0, 10, ""},
      // Dates beyond the clock's range keep their order against the file.
      {"not modified since 9999", {{"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}}, 304, 0, -1, ""},
      {"unmodified since 1000", {{"If-Unmodified-Since", "Wed, 01 Jan 1000 00:00:00 GMT"}}, 412, 0, -1, ""},
  };
  for (const auto& c : cases) {
    Response r = Get("digits.txt", c.headers);
    EXPECT_EQ(r.status, c.status) << c.label;
    // A 416 falls in neither group, so its rows check just the status and the Content-Range with
    // the full size.
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(r.file_offset, c.offset) << c.label;
      EXPECT_EQ(r.file_length, c.length) << c.label;
    }
    if (c.status == 304 || c.status == 412) {
      EXPECT_TRUE(r.head_only) << c.label;
    }
    EXPECT_EQ(HeaderOf(r, "Content-Range"), c.content_range) << c.label;
  }
}

TEST(HttpDate, RoundTrip) {
  // This is 9075 days and 31777 seconds after 1970 began. 9075 % 7 is 3, the "Sun" entry of the
  // weekday table.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  EXPECT_EQ(FormatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  // The older long form has 30 characters, so the length check already turns it down.
  EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT").has_value());
  // The first and last instants the clock holds stand for dates beyond it.
  EXPECT_EQ(ParseHttpDate("Sat, 01 Jan 0000 00:00:00 GMT"), std::chrono::system_clock::time_point::min());
  EXPECT_EQ(ParseHttpDate("Mon, 02 Dec 1011 08:53:20 GMT"), std::chrono::system_clock::time_point::min());
  EXPECT_EQ(ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT"), std::chrono::system_clock::time_point::max());
  // Early but within the clock's range, so it must come back unchanged, not as the first instant.
  // Its day count is negative, which also tests the weekday calculation before 1970.
  auto first_year = ParseHttpDate("Mon, 01 Jan 1680 00:00:00 GMT");
  ASSERT_TRUE(first_year.has_value());
  EXPECT_EQ(FormatHttpDate(*first_year), "Mon, 01 Jan 1680 00:00:00 GMT");
}

}  // namespace
}  // namespace Calvorex::Web

// Test support for the list, user and report units (tests only): each test
// runs in <tmp>/bin, so that the application log lands in <tmp>/log, on an
// empty demo schema made through the real SQLite ODBC driver, with the
// repository's query catalogue or one with some texts replaced.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"
#include "calvorex/config.hpp"
#include "tests/support/inventory_fixture.hpp"  // SourceRoot, ReadText, WriteText
#include "calvorexLS/query_catalogue.hpp"
#include "calvorexLS/session.hpp"
#include "json/record.hpp"
#include "web/http_types.hpp"

namespace Calvorex::Testing {

// A streamed reply's body, read piece by piece as the server would.
struct StreamedBody {
  std::string body;
  size_t pieces = 0;
  bool aborted = false;
};
inline StreamedBody ReadStream(const Web::Response& reply) {
  StreamedBody out;
  for (Web::StreamStep step = Web::StreamStep::kMore; step == Web::StreamStep::kMore; ++out.pieces) {
    std::string piece;
    step = reply.stream(piece);
    if (step == Web::StreamStep::kAbort) {
      out.aborted = true;
      break;
    }
    out.body += piece;
  }
  return out;
}

// A test on the empty demo schema. Each test has a database of its own (the
// path names the suite and the test: pooled connections of an earlier test
// must not reach it) and a JSON logger of its own.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("lists-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    for (const char* d : {"bin", "log", "cfg"}) fs::create_directories(root_ / d);
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "bin");
    json_out_ = std::tmpfile();
    TavixLogging::SetOutputForTesting(json_out_);
    TavixLogging::ResetRegistryForTesting();
    db_ = root_ / "cfg" / "inventory.db";
    cfg_.LsServer = "inventory-test";
    cfg_.LsConnectionString = "Driver=SQLite3;Database=" + db_.string() + ";StepAPI=1;NoCreat=1";
    cfg_.QueryFile = (SourceRoot() / "cfg" / "queries.json").string();
    Exec(ReadText(SourceRoot() / "demo" / "schema.sql"));
  }

  void TearDown() override {
    TavixLogging::ResetRegistryForTesting();
    TavixLogging::SetOutputForTesting(nullptr);
    ProcessLog::RedirectToStream(stderr);
    std::fclose(json_out_);
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  // Runs statements, each ending with ";" at the end of a line.
  void Exec(const std::string& script) {
    ConfigStruct c = cfg_;
    c.LsConnectionString = "Driver=SQLite3;Database=" + db_.string() + ";StepAPI=1";
    Session s;
    ASSERT_FALSE(Connect(c, s));
    std::string stmt, line;
    std::istringstream in(script);
    auto run = [&] {
      if (stmt.find_first_not_of(" \n\t") == std::string::npos) return;
      Rows rows;
      Error e = s.Query(stmt, {}, rows);
      ASSERT_FALSE(e) << e.Text() << "\n" << stmt;
      stmt.clear();
    };
    while (std::getline(in, line)) {
      stmt += line + "\n";
      size_t end = line.find_last_not_of(" \t\r");
      if (end != std::string::npos && line[end] == ';') run();
    }
    run();
  }

  // A catalogue file in the test folder; cfg_ points at it.
  void UseCatalogue(const std::string& json) {
    fs::path p = root_ / "cfg" / "queries.json";
    WriteText(p, json);
    cfg_.QueryFile = p.string();
  }

  // The log's lines without their date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    std::istringstream in(ReadText(root_ / "log" / "calvorex.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }

  fs::path root_;
  fs::path db_;
  ConfigStruct cfg_;

 private:
  fs::path old_cwd_;
  std::FILE* json_out_ = nullptr;
};

// The repository's catalogue, with the given keys' texts replaced (or
// added); edit(text) may change a text instead.
inline std::string CatalogueWith(const std::map<std::string, std::string>& texts) {
  std::vector<QueryStruct> entries;
  EXPECT_FALSE(Json::FromJson(ReadText(SourceRoot() / "cfg" / "queries.json"), entries));
  std::map<std::string, std::string> pending = texts;
  for (QueryStruct& e : entries) {
    auto it = pending.find(e.Key);
    if (it == pending.end()) continue;
    e.Value = {it->second};
    pending.erase(it);
  }
  for (const auto& [key, text] : pending) entries.push_back(QueryStruct{key, {text}});
  return Json::ToJson(entries);
}

// The text of a key in the repository's catalogue.
inline std::string CatalogueText(const std::string& key) {
  std::vector<QueryStruct> entries;
  EXPECT_FALSE(Json::FromJson(ReadText(SourceRoot() / "cfg" / "queries.json"), entries));
  for (const QueryStruct& e : entries) {
    if (e.Key != key) continue;
    std::string text;
    for (const std::string& line : e.Value) text += (text.empty() ? "" : " ") + line;
    return text;
  }
  ADD_FAILURE() << "no catalogue key " << key;
  return {};
}

// text with the first occurrence of from replaced by to.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The lines of the log that carry text.
inline std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

}  // namespace Calvorex::Testing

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
#include "calvorexLS/query_catalogue.hpp"
#include "calvorexLS/session.hpp"
#include "json/record.hpp"
#include "tests/support/inventory_fixture.hpp"  // SourceRoot, ReadText, WriteText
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
class ListTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    CreateSchema();
  }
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

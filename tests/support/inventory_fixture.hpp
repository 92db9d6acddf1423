// Test support for the inventory units (header only, tests only): each test
// runs in <tmp>/bin so that the application log lands in <tmp>/log, with a
// SQLite inventory built from the demo schema through the real ODBC driver,
// and a configuration pointing at it and at a query catalogue.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"
#include "calvorex/config.hpp"
#include "calvorexLS/session.hpp"
#include "tests/support/log_dir_fixture.hpp"

namespace Calvorex::Testing {

namespace fs = std::filesystem;

// The source tree, as an absolute path from the build (a compiler cache may
// make __FILE__ relative to the build folder, and the tests change folder).
inline fs::path SourceRoot() { return fs::path(CALVOREX_SOURCE_DIR); }

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string SqliteConnectionString(const fs::path& db, bool create = false) {
  return "Driver=SQLite3;Database=" + db.string() + ";StepAPI=1" + (create ? "" : ";NoCreat=1");
}

class InventoryTest : public LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    db_ = root_ / "cfg" / "inventory.db";
    cfg_.LsServer = "inventory-test";
    cfg_.LsConnectionString = SqliteConnectionString(db_);
    cfg_.QueryFile = (SourceRoot() / "cfg" / "queries.json").string();
  }

  // Runs statements separated by ";" at the end of a line on the test
  // database (created when missing).
  void Exec(const std::string& script) {
    ConfigStruct c = cfg_;
    c.LsConnectionString = SqliteConnectionString(db_, true);
    Session s;
    ASSERT_FALSE(Connect(c, s));
    std::string stmt;
    std::istringstream in(script);
    std::string line;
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

  // The demo schema, empty.
  void CreateSchema() { Exec(ReadText(SourceRoot() / "demo" / "schema.sql")); }

  // A catalogue file in the test folder; cfg_ points at it.
  void UseCatalogue(const std::string& json) {
    fs::path p = root_ / "cfg" / "queries.json";
    WriteText(p, json);
    cfg_.QueryFile = p.string();
  }

  // Lines of the log without their date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    std::istringstream in(Log());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }

  fs::path db_;
  ConfigStruct cfg_;
};

}  // namespace Calvorex::Testing

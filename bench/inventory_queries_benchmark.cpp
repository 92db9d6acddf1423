// A diagnostic beside bench/inventory_lists.py (whose anchor is the sqlite3
// shell): the catalogue queries of one
// inventory list route run alone over the same ODBC driver, on one
// connection, every column of every row fetched (as the service fetches
// it, as text) and dropped: no records, no merging, no JSON, no logging.
//
//   inventory_queries_benchmark <asset|assetdetail|user> <connection string> <catalogue> [runs]
//
// Prints "seconds=<median of runs> cells=<values fetched per run>". Without
// arguments (bench/run starts every benchmark that way) it prints nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorexLS/odbc.hpp"
#include "calvorexLS/query_catalogue.hpp"

namespace {

using namespace Calvorex;

class Runner {
 public:
  Runner(Odbc::Connection& conn, const QueryCatalogue& catalogue) : conn_(conn), catalogue_(catalogue) {}

  // Runs key and calls on_row with the texts of each row.
  template <class OnRow>
  void Query(const char* key, const QueryArgs& args, OnRow&& on_row) {
    FilledQuery q = FillPlaceholders(GetQuery(catalogue_, key), args);
    std::unique_ptr<Odbc::Statement> stmt;
    Check(key, Odbc::Statement::Execute(conn_, q.Sql, q.Params, stmt));
    std::vector<std::string> row;
    Error err;
    while (stmt->Fetch(err)) {
      row.resize(static_cast<size_t>(stmt->ColumnCount()));
      for (int i = 0; i < stmt->ColumnCount(); ++i) {
        Cell cell;
        Check(key, stmt->Get(i, cell));
        row[static_cast<size_t>(i)].assign(cell.data);
      }
      cells_ += row.size();
      on_row(row);
    }
    Check(key, err);
  }
  void Query(const char* key, const QueryArgs& args = {}) {
    Query(key, args, [](const std::vector<std::string>&) {});
  }
  size_t cells() const { return cells_; }

 private:
  static void Check(const char* key, const Error& e) {
    if (!e) return;
    std::fprintf(stderr, "%s: %s\n", key, e.Text().c_str());
    std::exit(1);
  }
  Odbc::Connection& conn_;
  const QueryCatalogue& catalogue_;
  size_t cells_ = 0;
};

// GET /ls/asset: SCCM facts, the Lansweeper assets with an enclosure query
// per Linux or Mac machine, the SCCM assets, the attributes and the
// last logged-on users.
void AssetList(Runner& r) {
  r.Query("ScanBySccm", {"%", std::nullopt});
  std::vector<std::pair<std::string, int>> enclosures;  // asset id, 1 Linux / 2 Mac
  // Column positions in LSAllAssetFull: the Mac kernel version is the 3rd
  // Mac column, the Linux kernel version the 11th Linux column.
  constexpr size_t kMacKernel = 37 + 37 + 2, kLinuxKernel = 37 + 37 + 10 + 10;
  r.Query("LSAllAssetFull", {}, [&](const std::vector<std::string>& row) {
    if (!row[kLinuxKernel].empty()) enclosures.emplace_back(row[0], 1);
    if (!row[kMacKernel].empty()) enclosures.emplace_back(row[0], 2);
  });
  for (const auto& [id, kind] : enclosures) {
    r.Query(kind == 1 ? "LSLinuxEnclosure" : "LSMacHwOverview", {id, std::nullopt});
  }
  r.Query("Sccm");
  r.Query("LSAssetRegistryData", {"%", "%SOFTWARE%"});
  r.Query("LSAssetRegistryData", {"%", "%Authentication\\LogonUI%"});
}

void AssetDetail(Runner& r) {
  r.Query("LSAllAssetID");
  for (const char* key : {"LSAssetHardDisk", "LSAssetHardDiskLinux", "LSAssetNetworkAdapter",
                          "LSAssetNetworkAdapterLinux", "LsLocalAdmin", "LSAssetQuickFixEngineering"}) {
    r.Query(key, {"%", std::nullopt});
  }
  r.Query("LSAssetRegistryData", {"%", "%SOFTWARE%"});
  r.Query("ScanBySccm", {"%", std::nullopt});
  r.Query("LSAllAssetIDSccm");
}

void UserList(Runner& r) {
  r.Query("LSUserSmall");
  r.Query("LSUserLogon", {"%", std::nullopt});
  AssetList(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 0;
  const std::string route = argv[1];
  void (*work)(Runner&) = route == "asset"         ? AssetList
                          : route == "assetdetail" ? AssetDetail
                          : route == "user"        ? UserList
                                                   : nullptr;
  if (!work) {
    std::fprintf(stderr, "unknown route %s\n", route.c_str());
    return 2;
  }
  ConfigStruct cfg;
  cfg.QueryFile = argv[3];
  QueryCatalogueRef catalogue = LoadQuery(cfg);
  std::unique_ptr<Odbc::Connection> conn;
  if (Error e = Odbc::Connection::Open(argv[2], 10, conn)) {
    std::fprintf(stderr, "connect: %s\n", e.Text().c_str());
    return 1;
  }
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  std::vector<double> times;
  size_t cells = 0;
  for (int i = 0; i < runs; ++i) {
    Runner r(*conn, *catalogue);
    auto start = std::chrono::steady_clock::now();
    work(r);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cells = r.cells();
  }
  std::sort(times.begin(), times.end());
  std::printf("seconds=%.4f cells=%zu\n", times[times.size() / 2], cells);
  return 0;
}

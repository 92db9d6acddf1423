// A diagnostic beside bench/inventory_asset.py (whose anchor is the sqlite3
// shell): the catalogue queries that one
// GET /ls/asset/:id runs, run alone over the same ODBC driver on one open
// connection, every column of every row fetched (as the service fetches
// it, as text) and dropped: no records, no merging, no JSON, no logging,
// no probe.
//
//   asset_full_benchmark <connection string> <catalogue> <id,id,...>
//
// Runs the first ids once to warm up (as bench/inventory_asset.py warms the
// service), then every id once timed. Prints
// "seconds=<median over the ids> queries=<queries per id, average>".
// Without arguments (bench/run starts every benchmark that way) it prints
// nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorexLS/asset_full_record.hpp"
#include "calvorexLS/odbc.hpp"
#include "calvorexLS/query_catalogue.hpp"
#include "calvorexLS/row_scan.hpp"

namespace {

using namespace Calvorex;

constexpr size_t kWarmUpIds = 10;

class Runner {
 public:
  Runner(Odbc::Connection& conn, const QueryCatalogue& catalogue) : conn_(conn), catalogue_(catalogue) {}

  // Runs key; returns the texts of its last row (empty without rows).
  std::vector<std::string> Query(const char* key, const QueryArgs& args) {
    ++queries_;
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
    }
    Check(key, err);
    return row;
  }
  long queries() const { return queries_; }

 private:
  static void Check(const char* key, const Error& e) {
    if (!e) return;
    std::fprintf(stderr, "%s: %s\n", key, e.Text().c_str());
    std::exit(1);
  }
  Odbc::Connection& conn_;
  const QueryCatalogue& catalogue_;
  long queries_ = 0;
};

// Column positions of the kernel versions in LSAssetFullId's row, from the
// record's field list as the service reads it.
struct KernelColumns {
  size_t linux = 0, mac = 0;
};

KernelColumns FindKernelColumns() {
  const auto plan =
      ColumnPlan<LsAssetFullStruct>::Range("TblAssetsAssetID", "FuncMostCommonUserDomain",
                                           {"TblRegistryRegKey", "TblRegistryValuename", "TblRegistryValue",
                                            "TblRegistryLastchanged", "TblCPlogoninfoCount"});
  KernelColumns k;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].name == "TblLinuxSystemKernelVersion") k.linux = i;
    if (plan[i].name == "TblMacOsInfoKernelVersion") k.mac = i;
  }
  return k;
}

// GET /ls/asset/:id: the main row, the asset's SCCM facts, the two registry
// readings, the nine reader queries and the enclosure of a Linux or Mac
// machine.
void FullAsset(Runner& r, const KernelColumns& k, const std::string& id) {
  const QueryArgs by_id{id, std::nullopt};
  std::vector<std::string> row = r.Query("LSAssetFullId", by_id);
  if (row.empty()) return;
  r.Query("ScanBySccm", by_id);
  r.Query("LSAssetRegistryData", {id, "%Teamviewer%"});
  r.Query("LSAssetRegistryData", {id, "%Authentication\\LogonUI%"});
  for (const char* key :
       {"LSAssetHardDisk", "LSAssetHardDiskLinux", "LSAssetNetworkAdapter", "LSAssetNetworkAdapterLinux",
        "LSAssetMsServices", "LSAssetSoftware", "LSAssetQuickFixEngineering"}) {
    r.Query(key, by_id);
  }
  r.Query("LSAssetRegistryData", {id, "%SOFTWARE%"});
  r.Query("LsLocalAdmin", by_id);
  if (!row[k.linux].empty()) r.Query("LSLinuxEnclosure", by_id);
  if (!row[k.mac].empty()) r.Query("LSMacHwOverview", by_id);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 0;
  ConfigStruct cfg;
  cfg.QueryFile = argv[2];
  QueryCatalogueRef catalogue = LoadQuery(cfg);
  std::vector<std::string> ids;
  std::stringstream list(argv[3]);
  for (std::string id; std::getline(list, id, ',');) ids.push_back(id);
  std::unique_ptr<Odbc::Connection> conn;
  if (Error e = Odbc::Connection::Open(argv[1], 10, conn)) {
    std::fprintf(stderr, "connect: %s\n", e.Text().c_str());
    return 1;
  }
  const KernelColumns k = FindKernelColumns();
  Runner warm(*conn, *catalogue);
  for (size_t i = 0; i < ids.size() && i < kWarmUpIds; ++i) FullAsset(warm, k, ids[i]);
  Runner r(*conn, *catalogue);
  std::vector<double> times;
  for (const std::string& id : ids) {
    auto start = std::chrono::steady_clock::now();
    FullAsset(r, k, id);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("seconds=%.6f queries=%.2f\n", times[times.size() / 2],
              static_cast<double>(r.queries()) / static_cast<double>(ids.size()));
  return 0;
}

/*
 * Runs the catalogue queries behind the inventory reports and gathers their rows into a
 * ListResult. The reports made of a single query go through ReadList, which connects, looks up the
 * query's text, lets a check stop the read, scans row by row and leaves through Finish with a
 * status and the logged line. The speed-test summary walks a query of asset ids instead and calls
 * GetValueSpeedTest for each row, so it holds a second connection while its own rows are still
 * open.
 */
#include "calvorexLS/reports.hpp"

#include <optional>
#include <utility>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {
namespace {

// Moves r out to the caller, with whatever records it holds by then, so a 500 after three good
// rows still carries those three. r must not be used afterwards.
template <class T>
ListResult<T> Finish(ListResult<T>& r, int status, std::string line) {
  r.Status = status;
  r.Message = std::move(line);
  // r is a reference, so without the move every record would be copied.
  return std::move(r);
}

// A list read of the common shape: a fresh record per row, in row order.
// check runs after the query's text is looked up and may end the read with
// its own status and line; complete runs on each record once it is read.
template <class T, class Check, class Complete>
ListResult<T> ReadList(const ConfigStruct& cfg, std::string_view key, const QueryArgs& args, Check&& check,
                       Complete&& complete) {
  // Built once per record type. Columns are matched by position, so the query must return them in
  // the order of T's fields.
  static const auto plan = ColumnPlan<T>::All();
  ListResult<T> r;
  Session session;
  if (Error e = Connect(cfg, session)) return Finish(r, 500, ApplLog(e, "Creating connection pool", kError));
  QueryCatalogueRef catalogue = LoadQuery(cfg);
  const std::string& text = GetQuery(*catalogue, key);
  // Connecting comes first, so a bad item answers 500, not 400, when the connection cannot be set
  // up.
  if (std::optional<std::pair<int, std::string>> stop = check()) return Finish(r, stop->first, stop->second);
  Rows rows;
  if (Error e = session.Query(text, args, rows)) return Finish(r, 500, ApplLog(e, "Sql query", kError));
  while (rows.Next()) {
    T rec;
    if (Error e = rows.Scan(rec, plan)) return Finish(r, 500, ApplLog(e, "Sql query", kError));
    complete(rec);
    r.Records.push_back(std::move(rec));
  }
  // Next returns false at the end and on a fetch error alike. This has to come before the empty
  // test, or a failure on the first row would pass for a 404.
  if (rows.Err()) return Finish(r, 500, ApplLog(rows.Err(), "Sql query", kError));
  if (r.Records.empty()) return Finish(r, 404, ApplLog("Items not found", kWarning));
  return Finish(r, 200, ApplLog("Read info", kDebug));
}

std::optional<std::pair<int, std::string>> NoCheck() { return std::nullopt; }

template <class T>
void AsRead(T&) {}

template <class T>
ListResult<T> ReadList(const ConfigStruct& cfg, std::string_view key, const QueryArgs& args = {}) {
  return ReadList<T>(cfg, key, args, NoCheck, AsRead<T>);
}

}  // namespace

ListResult<LsSameSerialNumberScruct> GetInfoSameSerialNumber(const ConfigStruct& cfg) {
  return ReadList<LsSameSerialNumberScruct>(cfg, "LSSameSerialNumber");
}

ListResult<LSVerifyAntivirusStruct> GetVerifyAntivirusInfo(const ConfigStruct& cfg, const std::string& item) {
  auto check = [&item]() -> std::optional<std::pair<int, std::string>> {
    // An exact text comparison, with no trimming or number parsing: "01" and " 1" are refused.
    if (item == "0" || item == "1") return std::nullopt;
    return std::make_pair(400, ApplLog("Invalid Item", kWarning));
  };
  return ReadList<LSVerifyAntivirusStruct>(cfg, "LSVerifyAntivirus", QueryArgs{item, std::nullopt}, check,
                                           AsRead<LSVerifyAntivirusStruct>);
}

ListResult<SpeedTestStruct> GetInfoSpeedTest(const ConfigStruct& cfg) {
  return ReadList<SpeedTestStruct>(cfg, "LsSpeedTest");
}

ListResult<ValueRegistryStruct> GetValueSpeedTest(const ConfigStruct& cfg, int64_t asset_id) {
  return ReadList<ValueRegistryStruct>(cfg, "LsSpeedTestValue", QueryArgs{std::to_string(asset_id), std::nullopt});
}

ListResult<SpeedTestValueStruct> GetAllInfoSpeedTest(const ConfigStruct& cfg) {
  static const auto plan = ColumnPlan<SpeedTestValueStruct>::Of({"TblRegistryAssetID"});
  ListResult<SpeedTestValueStruct> r;
  Session session;
  if (Error e = Connect(cfg, session)) return Finish(r, 500, ApplLog(e, "Creating connection pool", kError));
  QueryOutcome q = RunCatalogueQuery(session, cfg, "LsSpeedTestAssetID", {}, [&](Rows& rows) {
    SpeedTestValueStruct rec;
    if (Error e = rows.Scan(rec, plan)) return e;
    // Whatever the values' own status: none read gives null, a failure
    // midway the values read before it.
    std::vector<ValueRegistryStruct> values = GetValueSpeedTest(cfg, rec.TblRegistryAssetID.Int64).Records;
    // An empty list is left unset so that the JSON shows null instead of [].
    if (!values.empty()) rec.TblRegistryValori = std::move(values);
    r.Records.push_back(std::move(rec));
    return Error();
  });
  if (q) return Finish(r, 500, ApplLog(q.err, "Sql query", kError));
  if (r.Records.empty()) return Finish(r, 404, ApplLog("Items not found", kWarning));
  return Finish(r, 200, ApplLog("Read info", kDebug));
}

ListResult<SoftwareAllInfoStruct> GetAllSoftwareInfo(const ConfigStruct& cfg) {
  return ReadList<SoftwareAllInfoStruct>(cfg, "LsSoftwareAllInfo");
}

}  // namespace Calvorex

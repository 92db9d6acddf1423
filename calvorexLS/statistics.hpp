// The scan statistics report of the manager server: four counts from the
// inventory database, the state of the inventory product's licence read from
// its web console's licence page (fetched with curl), and the issues found.
//
// Every function opens what it needs itself (database sessions, one curl
// process) and shares nothing: calls may run in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "json/record.hpp"

namespace Calvorex {

// The 200 reply of GET /lsstats. The name and the lower-case key of Message
// are what the monitoring system reads.
struct monitoraggioStruct {
  int64_t TotAssetScanActive = 0;
  int64_t TotAssetError = 0;
  std::string PercentAssetError;  // "15%", empty without active assets
  int64_t AssetTotalScanOnlyBySccm = 0;
  int64_t TotAssetScan = 0;
  int64_t TotAssetLicense = 0;   // the licence's asset limit, 0 when not read
  std::string PercentAssetScan;  // licence use, empty when not computed
  std::string LicenseValidUntil;
  std::string OrderReference;
  std::string OrderedBy;
  std::string Message;  // the report line
};

constexpr auto Describe(const monitoraggioStruct*) {
  using M = monitoraggioStruct;
  return Json::Record(
      "monitoraggioStruct", Json::Field("TotAssetScanActive", &M::TotAssetScanActive),
      Json::Field("TotAssetError", &M::TotAssetError), Json::Field("PercentAssetError", &M::PercentAssetError),
      Json::Field("AssetTotalScanOnlyBySccm", &M::AssetTotalScanOnlyBySccm),
      Json::Field("TotAssetScan", &M::TotAssetScan), Json::Field("TotAssetLicense", &M::TotAssetLicense),
      Json::Field("PercentAssetScan", &M::PercentAssetScan), Json::Field("LicenseValidUntil", &M::LicenseValidUntil),
      Json::Field("OrderReference", &M::OrderReference), Json::Field("OrderedBy", &M::OrderedBy),
      Json::Field("message", &M::Message));
}

struct StatisticsResult {
  int Status = 200;
  std::string Message;  // the logged line: the reply of a status other than 200
  monitoraggioStruct Record;
};

// The report. maximum is the highest acceptable error percentage as the
// query parameter gave it (base-10 integer; empty or not a number: 10).
// 500 with "ERROR: Sql query [...]" when a count cannot be read; 500 with
// "ERROR: ERROR: <issue> - ... <report line>" when something is wrong;
// otherwise 200 and the record.
StatisticsResult GetStatistics(const ConfigStruct& cfg, std::string_view maximum);

struct TotResult {
  int64_t Value = 0;
  Error Err;
};

// Runs the catalogue query of key in a session of its own. The query must
// yield one integer column; the value of its last row counts (0 without a
// row or for NULL). Opening, running and reading failures come back as Err.
TotResult GetTot(const ConfigStruct& cfg, std::string_view key);

struct ExecShResult {
  int Code = 0;     // 0: curl succeeded; 2: it could not run or failed
  std::string Out;  // curl's standard output: the page
  std::string Err;  // its standard error
};

// How long one fetch of the licence page may take before curl is killed;
// curl itself sets no overall limit.
inline constexpr std::chrono::minutes kCurlDeadline{5};

// Fetches the licence page: path_curl with "--ntlm", "--config", "-" and
// the ls_license_url last, the console credentials written to its standard
// input as a curl config line, so they never show in the process list.
ExecShResult ExecSh(const ConfigStruct& cfg);

// The curl config text that carries the credentials: user = "<user>:<pwd>"
// with backslash, double quote and control characters escaped as curl's
// config syntax reads them.
std::string CurlUserConfig(std::string_view user, std::string_view password);

// What the licence page shows.
struct LicenceFacts {
  std::string ValidUntil;
  std::string OrderReference;
  std::string OrderedBy;
  int64_t AssetLimit = 0;  // 0 when its text is not a number
};

// Reads the licence page by its markers; nullopt when one of them is
// missing (a login or error page of the console, for instance).
std::optional<LicenceFacts> ReadLicencePage(std::string_view page);

// A base-10 64-bit integer with an optional sign and nothing else.
bool ParseInt64(std::string_view text, int64_t& out);

// A date written dd/mm/yyyy, as midnight UTC. Error for anything else,
// impossible days (31/02/2024) included.
Error ParseLicenceDate(std::string_view text, std::chrono::sys_seconds& out);

// part * 100 / whole, the quotient truncated toward zero; exact while
// part * 100 fits in 64 bits, otherwise approximated and kept within the
// 64-bit range. whole must not be 0.
int64_t IntegerPercent(int64_t part, int64_t whole);

}  // namespace Calvorex

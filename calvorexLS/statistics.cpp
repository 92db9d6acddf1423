/*
 * Builds the inventory status report: asset counts from catalogue queries, licence facts from the
 * console's web page, and a verdict on both. GetStatistics drives it: GetTot runs once per count
 * and the first failure ends the report, then ExecSh fetches the page through curl,
 * ReadLicencePage cuts the facts out of it, and ParseLicenceDate turns the expiry text into a
 * time. Problems found after the counts do not stop the work; they are collected and joined in
 * front of the report line, and make the status 500.
 */
#include "calvorexLS/statistics.hpp"

#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/session.hpp"
#include "platform/process.hpp"

namespace Calvorex {
namespace {

constexpr int64_t kDefaultMaximum = 10;
constexpr int64_t kLicenceWarningAbove = 95;
constexpr auto kNearExpiration = std::chrono::hours(30 * 24);

// The markers of the console's licence page, exactly as it writes them.
constexpr std::string_view kValidUntilLabel = "License valid until:";
constexpr std::string_view kCellOpen = "<td>";
// The leading space belongs to the marker: ParseLicenceDate accepts exactly ten characters, so a
// space left on the date would make it unreadable.
constexpr std::string_view kValidUntilEnd = " </td>";
constexpr std::string_view kLicenceTable = R"(<table  class="configtable" id="tblagentlicenses")";
constexpr std::string_view kLicenceRow = "<span >";
constexpr std::string_view kSpanClose = "</span>";
constexpr std::string_view kLockCell = R"(<td class="lock">)";
constexpr std::string_view kCellClose = "</td>";
// Without its first letter the marker matches both "Limited to" and "limited to".
constexpr std::string_view kLimitLabel = "imited to ";
constexpr std::string_view kLimitEnd = " assets";

// The text after the first occurrence of marker, up to its second
// occurrence or the end; nullopt when marker does not occur.
std::optional<std::string_view> After(std::string_view text, std::string_view marker) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  // For the marker "<td>", the text "a<td>b<td>c" gives "b". Without a second marker find returns
  // npos and substr keeps everything to the end.
  return rest.substr(0, rest.find(marker));
}

// The text before the first occurrence of marker (all of it without one).
std::string_view Before(std::string_view text, std::string_view marker) { return text.substr(0, text.find(marker)); }

std::string CurlFailure(const Platform::ProcessResult& r) {
  // The specific causes are tested before the exit status, which says nothing useful when curl
  // never started or was stopped.
  if (r.start_error) return r.start_error.Text();
  if (r.timed_out) return "killed at the deadline of " + std::to_string(kCurlDeadline.count()) + " minutes";
  if (r.output_overflow) {
    return std::string("stopped after more than ") + std::to_string(Platform::kDefaultMaxOutput) + " bytes on its " +
           (r.output_overflow == 1 ? "standard output" : "standard error");
  }
  return "curl ended with status " + std::to_string(r.exit_code);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // The overload with an error code reports a path that cannot be examined as absent instead of
  // throwing.
  return !path.empty() && std::filesystem::exists(path, ec);
}

std::string ReportLine(const monitoraggioStruct& m, int64_t maximum) {
  // The two percentages have different bases: the first is scanned assets against the licence
  // limit, the second is errors against active assets.
  return "[License Nr. " + m.OrderReference + " by " + m.OrderedBy + " valid until " + m.LicenseValidUntil +
         " - Asset limit " + std::to_string(m.TotAssetLicense) + "]" + " #assets " + std::to_string(m.TotAssetScan) +
         " (" + m.PercentAssetScan + ") with " + std::to_string(m.TotAssetError) + " errors (" + m.PercentAssetError +
         " - max " + std::to_string(maximum) + "%)";
}

}  // namespace

bool ParseInt64(std::string_view text, int64_t& out) {
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus, so one plus is removed here. "+5" gives 5 and
  // "++5" is refused, as are an empty text, trailing characters and values that overflow; out is
  // then left unchanged.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (digits.data() != text.data() && v < 0) return false;  // "+-5"
  out = v;
  return true;
}

int64_t IntegerPercent(int64_t part, int64_t whole) {
  // Up to this size part * 100 cannot overflow. The division truncates, so 21 of 200 gives 10.
  // whole must not be 0; GetStatistics checks that before both calls.
  constexpr int64_t kExact = std::numeric_limits<int64_t>::max() / 100;
  if (part >= -kExact && part <= kExact) return part * 100 / whole;
  // Counts this large do not occur in an inventory; stay defined anyway.
  long double v = static_cast<long double>(part) * 100 / static_cast<long double>(whole);
  constexpr auto kMax = static_cast<long double>(std::numeric_limits<int64_t>::max());
  // Converting a floating value outside the range of int64_t is undefined, so both ends are
  // clamped before the cast.
  if (v >= kMax) return std::numeric_limits<int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string CurlUserConfig(std::string_view user, std::string_view password) {
  // curl reads this as one quoted line of its config format, so quotes, backslashes and control
  // characters need escapes. A password a"b for user u gives user = "u:a\"b"; a raw line break
  // would end the line early.
  std::string out = "user = \"";
  auto add = [&out](std::string_view text) {
    for (char c : text) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          out.push_back(c);
      }
    }
  };
  add(user);
  out.push_back(':');
  add(password);
  out += "\"\n";
  return out;
}

std::optional<LicenceFacts> ReadLicencePage(std::string_view page) {
  // Each step searches inside the piece found by the step before, so a marker elsewhere on the
  // page is not picked up. The lock cell must lie in the same piece as the first licence span; the
  // limit is searched for in the whole page.
  auto valid = After(page, kValidUntilLabel);
  auto valid_cell = valid ? After(*valid, kCellOpen) : std::nullopt;
  auto table = After(page, kLicenceTable);
  auto row = table ? After(*table, kLicenceRow) : std::nullopt;
  auto lock = row ? After(*row, kLockCell) : std::nullopt;
  auto limit = After(page, kLimitLabel);
  if (!valid_cell || !lock || !limit) return std::nullopt;

  LicenceFacts f;
  f.ValidUntil = Before(*valid_cell, kValidUntilEnd);
  f.OrderReference = Before(*row, kSpanClose);
  f.OrderedBy = Before(*lock, kCellClose);
  // A limit that is not a plain whole number, such as "1,000", becomes 0, which GetStatistics
  // takes as no usable limit.
  if (!ParseInt64(Before(*limit, kLimitEnd), f.AssetLimit)) f.AssetLimit = 0;
  return f;
}

Error ParseLicenceDate(std::string_view text, std::chrono::sys_seconds& out) {
  auto fail = [&] { return Error("cannot read \"" + std::string(text) + "\" as a date dd/mm/yyyy"); };
  // Both digits of day and month are required: "1/2/2024" has 8 characters and fails here.
  if (text.size() != 10 || text[2] != '/' || text[5] != '/') return fail();
  auto number = [&](size_t from, size_t len, unsigned& v) {
    v = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned d = 0, m = 0, y = 0;
  if (!number(0, 2, d) || !number(3, 2, m) || !number(6, 4, y)) return fail();
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(m), std::chrono::day(d)};
  // Digits alone do not make a date: 31/02/2024 passes the steps above and is refused here. out is
  // written on success and otherwise keeps its value.
  if (!date.ok()) return fail();
  out = std::chrono::sys_days(date);
  return {};
}

TotResult GetTot(const ConfigStruct& cfg, std::string_view key) {
  Session session;
  if (Error e = Connect(cfg, session)) return {0, e};
  TotResult r;
  QueryOutcome outcome = RunCatalogueQuery(session, cfg, key, {}, [&r](Rows& rows) -> Error {
    NullInt64 value;
    if (Error e = rows.ScanValues(value)) return e;
    // A NULL counts as 0, and if the query returns several rows the last one stands.
    r.Value = value.Valid ? value.Int64 : 0;
    return {};
  });
  Disconnect(session);
  if (outcome) r.Err = outcome.err;
  return r;
}

ExecShResult ExecSh(const ConfigStruct& cfg) {
  Platform::ProcessSpec spec;
  spec.program = cfg.PathCurl;
  // The credentials travel on standard input ("--config -"): an argument
  // would show the console password to every local user in the process list.
  spec.args = {"--ntlm", "--config", "-", cfg.LsLicenseUrl};
  spec.stdin_data = CurlUserConfig(cfg.LsWebUser, cfg.LsWebPwd);
  spec.deadline = kCurlDeadline;
  Platform::ProcessResult r = Platform::RunProcess(spec);
  // The texts are moved out before the checks, so the output is returned even when the run failed.
  // CurlFailure reads just the status fields, which the move leaves alone.
  ExecShResult out{0, std::move(r.out), std::move(r.err)};
  if (r.start_error || r.timed_out || r.exit_code != 0) {
    ApplLog(Error(CurlFailure(r)), "ERR: Unable to execute cmd: ", kError);
    out.Code = 2;
    return out;
  }
  ApplLog("INFO: command '' compleated", kInfo);
  return out;
}

StatisticsResult GetStatistics(const ConfigStruct& cfg, std::string_view maximum_text) {
  int64_t maximum = kDefaultMaximum;
  if (!ParseInt64(maximum_text, maximum)) maximum = kDefaultMaximum;

  StatisticsResult res;
  monitoraggioStruct& m = res.Record;
  auto count = [&](std::string_view key, int64_t& into) {
    TotResult t = GetTot(cfg, key);
    // This also covers a failed Connect, since GetTot returns that error in the same field.
    if (t.Err) {
      res.Status = 500;
      res.Message = ApplLog(t.Err, "Sql query", kError);
      return false;
    }
    into = t.Value;
    return true;
  };

  if (!count("TotAssetActive", m.TotAssetScanActive)) return res;
  if (!count("TotAssetError", m.TotAssetError)) return res;
  int64_t error_percent = 0;
  // With no active assets there is no base for a percentage; error_percent stays 0 and "No asset
  // found" is reported instead.
  if (m.TotAssetScanActive != 0) {
    error_percent = IntegerPercent(m.TotAssetError, m.TotAssetScanActive);
    m.PercentAssetError = std::to_string(error_percent) + "%";
  }
  if (!count("TotOnlySCCMAsset", m.AssetTotalScanOnlyBySccm)) return res;
  if (!count("TotAssetScan", m.TotAssetScan)) return res;

  std::vector<std::string> issues;
  if (m.TotAssetScanActive == 0) issues.push_back("No asset found");
  // Compares the truncated percentage: with the default of 10, 21 errors among 200 assets give 10
  // and pass, while 22 give 11 and are an issue.
  if (error_percent > maximum) issues.push_back("Scan issue");

  if (!FileExists(cfg.PathCurl)) {
    issues.push_back("Curl file does not exist");
  } else if (ExecShResult page = ExecSh(cfg); page.Code == 0) {
    // A page without the markers (the console's answer to a wrong password
    // comes with curl's success) is treated like a failed fetch: the
    // licence fields stay empty.
    if (std::optional<LicenceFacts> f = ReadLicencePage(page.Out)) {
      m.LicenseValidUntil = f->ValidUntil;
      m.OrderReference = f->OrderReference;
      m.OrderedBy = f->OrderedBy;
      m.TotAssetLicense = f->AssetLimit;
      // Without a usable limit there is no licence use to judge.
      if (m.TotAssetScan >= 1 && m.TotAssetLicense != 0) {
        int64_t use = IntegerPercent(m.TotAssetScan, m.TotAssetLicense);
        m.PercentAssetScan = std::to_string(use) + "%";
        if (use > kLicenceWarningAbove) issues.push_back("License Warning");
      }
    } else {
      ApplLog("License page without the expected content", kWarning);
    }
  }

  std::chrono::sys_seconds expiry{};
  // This is also how a page that could not be fetched or read shows in the result: the date is
  // still empty, parsing fails, and the year 1 date makes "License near expiration" certain.
  if (Error e = ParseLicenceDate(m.LicenseValidUntil, expiry)) {
    ApplLog(e, "Time conversion error", kWarning);
    // The zero time of the date type the console's dates were always read
    // into: the first day of year 1.
    expiry = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
  }
  // In seconds: the zero time lies outside what a nanosecond clock can hold.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The expiry is midnight UTC at the start of its day. A licence with exactly 30 days left
  // passes; one second less is an issue.
  if (now + kNearExpiration > expiry) issues.push_back("License near expiration");

  m.Message = ReportLine(m, maximum);
  if (issues.empty()) {
    ApplLog(m.Message, kInfo);
    return res;
  }
  std::string text = "ERROR: ";
  // With two issues the text reads "ERROR: No asset found - License Warning - " followed by the
  // report line. m.Message keeps the report line alone.
  for (const auto& issue : issues) text += issue + " - ";
  text += m.Message;
  res.Status = 500;
  res.Message = ApplLog(text, kError);
  return res;
}

}  // namespace Calvorex

/*
 * Reads the asset sub-records from the inventory database through a few shared templates. Read
 * opens a session, lets the reader run its queries through Step and logs the outcome; the first
 * failure stops the sequence, and records added before it stay in the result. Queries whose
 * columns match a record go through StepAll, while Linux disks, Linux adapters and patches are
 * scanned into local row structs and converted field by field. Registry data arrives as name and
 * value rows, which FoldRegistryRow gathers per asset, either collected by index or handed on
 * group by group.
 */
#include "calvorexLS/asset_subrecords.hpp"

#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "calvorex/appl_log.hpp"
#include "calvorex/text.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {
namespace {

// The rows of the Linux queries, whose columns differ from the records.
struct LinuxDiskRow {
  NullInt64 DiskID;
  NullInt64 AssetID;
  NullString FileSystem;
  // Size and Available are text that may end in a unit such as "Gi". GetHardDisk turns them into
  // numbers with ConvertStringToInt64.
  NullString Size;
  NullString Used;  // read, not used
  NullString Available;
  NullString Usepercentage;  // read, not used
  NullString MountedOn;
  NullTime Lastchanged;
};

constexpr auto Describe(const LinuxDiskRow*) {
  using C = LinuxDiskRow;
  // The plan built from this list covers all fields, so the two unused columns have to stay listed
  // for as long as the query returns them.
  return Json::Record("LinuxDiskRow", Json::Field("DiskID", &C::DiskID), Json::Field("AssetID", &C::AssetID),
                      Json::Field("FileSystem", &C::FileSystem), Json::Field("Size", &C::Size),
                      Json::Field("Used", &C::Used), Json::Field("Available", &C::Available),
                      Json::Field("Usepercentage", &C::Usepercentage), Json::Field("MountedOn", &C::MountedOn),
                      Json::Field("Lastchanged", &C::Lastchanged));
}

// Differs from the adapter record in its order and in the name, which comes in two parts that
// GetNetworkAdapter joins.
struct LinuxAdapterRow {
  NullInt64 AssetID;
  NullInt64 Networkadapterid;
  NullString MACAddress;
  NullString NetConnectionID;
  NullString NamePart1;
  NullString NamePart2;
  NullTime Lastchanged;
};

constexpr auto Describe(const LinuxAdapterRow*) {
  using C = LinuxAdapterRow;
  return Json::Record("LinuxAdapterRow", Json::Field("AssetID", &C::AssetID),
                      Json::Field("Networkadapterid", &C::Networkadapterid), Json::Field("MACAddress", &C::MACAddress),
                      Json::Field("NetConnectionID", &C::NetConnectionID), Json::Field("NamePart1", &C::NamePart1),
                      Json::Field("NamePart2", &C::NamePart2), Json::Field("Lastchanged", &C::Lastchanged));
}

// Stands between the patch query and its record only because the installation date is text here
// and a time there. The other fields are copied as they are.
struct PatchRow {
  NullInt64 AssetID;
  NullInt64 QfixID;
  std::string InstalledOn;  // plain: a NULL date fails the row
  NullInt64 HistAssetID;
  NullString Description;
  NullString HotFixID;
};

constexpr auto Describe(const PatchRow*) {
  using C = PatchRow;
  return Json::Record("PatchRow", Json::Field("AssetID", &C::AssetID), Json::Field("QfixID", &C::QfixID),
                      Json::Field("InstalledOn", &C::InstalledOn), Json::Field("HistAssetID", &C::HistAssetID),
                      Json::Field("Description", &C::Description), Json::Field("HotFixID", &C::HotFixID));
}

// The frame every reader shares: a session, its queries in order, the DEBUG
// line after the last row. run(session, message) runs the queries and
// returns false after logging a failure into message.
template <class T, class Run>
SubRecords<T> Read(const ConfigStruct& cfg, const std::string& done_line, Run&& run, RecordSink<T> sink = {}) {
  SubRecords<T> out;
  // The sink has to be in place before run starts, since rows are added while the query is still
  // being read.
  out.Sink = std::move(sink);
  Session session;
  if (Error e = Connect(cfg, session)) {
    out.Message = ApplLog(e, "Creating connection pool", kError);
    return out;
  }
  // Message already holds the failure that Step logged. Going on would replace it with the success
  // line.
  if (!run(session, out)) return out;
  out.Message = ApplLog(done_line, kDebug);
  return out;
}

// One query of a reader; failures of the query or of a row are logged as
// "Sql query" and end the reader.
template <class T, class OnRow>
bool Step(Session& session, const ConfigStruct& cfg, std::string_view key, const QueryArgs& args, SubRecords<T>& out,
          OnRow&& on_row) {
  // on_row returns an Error for each row. One that is set comes back in the outcome and is treated
  // like a failure of the query itself.
  QueryOutcome r = RunCatalogueQuery(session, cfg, key, args, on_row);
  if (r) {
    out.Message = ApplLog(r.err, "Sql query", kError);
    return false;
  }
  return true;
}

// Reads every row of key into a fresh record, all fields in record order.
template <class T>
bool StepAll(Session& session, const ConfigStruct& cfg, std::string_view key, const std::string& asset_id,
             SubRecords<T>& out) {
  // One plan exists per record type, built at the first call and then shared by all later ones.
  static const auto plan = ColumnPlan<T>::All();
  return Step(session, cfg, key, QueryArgs{asset_id, std::nullopt}, out, [&](Rows& rows) {
    // Declared inside the callback so that no value of the previous row can remain in the next
    // record.
    T rec;
    if (Error e = rows.Scan(rec, plan)) return e;
    out.Add(std::move(rec));
    return Error();
  });
}

// Replaces every occurrence of from by to.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  // from must not be empty, because find would then match at every position and the loop would not
  // end.
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skips the inserted text so that it is not searched again. When to is empty, the search goes
    // on at the same position with what followed the match.
    pos += to.size();
  }
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The length test comes first, as the subtraction would wrap around for a text shorter than the
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Turns a size text into a number and never fails outwardly: text that is not a whole number, the
// empty one included, gives 0, and a number out of range gives the nearest limit, both with a
// warning in the log.
int64_t ConvertStringToInt64(std::string text) {
  if (EndsWith(text, "Bi")) ReplaceAll(text, "Bi", "");
  // Units are applied by writing zeros in place of the suffix, so they count in powers of ten:
  // "8Ki" becomes "8000" and "20Gi" becomes "20000000000". Text without a listed suffix goes on
  // unchanged.
  if (EndsWith(text, "Ki")) ReplaceAll(text, "Ki", "000");
  if (EndsWith(text, "Mi")) ReplaceAll(text, "Mi", "000000");
  if (EndsWith(text, "Gi")) ReplaceAll(text, "Gi", "000000000");
  if (EndsWith(text, "Ti")) ReplaceAll(text, "Ti", "000000000000");

  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off here because the digits are parsed as unsigned, which leaves room for
  // the magnitude of the smallest negative value.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // On overflow from_chars still moves end past all the digits, so an overlong number counts as
  // good syntax and is clamped below. Trailing characters leave end short of the text and are
  // rejected. The test for empty comes before digits[0] is read.
  bool syntax_ok = !digits.empty() && end == digits.data() + digits.size() && digits[0] != '-' && digits[0] != '+' &&
                   (ec == std::errc() || ec == std::errc::result_out_of_range);
  if (!syntax_ok) {
    ApplLog(Error("\"" + text + "\" is not a whole number in decimal digits"), "String to int64", kWarning);
    return 0;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 is accepted after a minus sign but
  // clamped to 9223372036854775807 without one. ec is tested as well because from_chars leaves
  // magnitude at 0 on overflow.
  if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    ApplLog(Error("\"" + text + "\" is outside the 64-bit integer range"), "String to int64", kWarning);
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  // The magnitude of the smallest value does not fit into int64_t, so it is returned directly
  // instead of being cast and negated.
  if (negative)
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Accepts MM/DD/YYYY, alone or followed by one space and H:MM:SS or HH:MM:SS on a 24-hour clock.
// out is written only on success, so a caller's value survives a rejected text.
bool ParsePatchDate(std::string_view s, TimeValue& out) {
  int month, day, year, hour = 0, minute = 0, second = 0;
  // The length test stands ahead of the accesses to s[2] and s[5], which rely on it.
  if (!Digits(s, 0, 2, &month) || s.size() < 10 || s[2] != '/' || !Digits(s, 3, 2, &day) || s[5] != '/' ||
      !Digits(s, 6, 4, &year)) {
    return false;
  }
  // A text with only one of the two characters is not taken as having a time. It then has to be
  // exactly ten characters long, so "03/07/2024 PM" is rejected.
  bool with_time = s.find(' ') != std::string_view::npos && s.find(':') != std::string_view::npos;
  if (with_time) {
    if (s.size() < 11 || s[10] != ' ') return false;
    size_t pos = 11;
    // In "03/07/2024 9:05:30" position 12 holds the colon, so the hour has one digit. With
    // "19:05:30" a digit stands there and two are read.
    size_t hour_digits = (pos + 1 < s.size() && s[pos + 1] >= '0' && s[pos + 1] <= '9') ? 2 : 1;
    if (!Digits(s, pos, hour_digits, &hour)) return false;
    pos += hour_digits;
    if (pos >= s.size() || s[pos] != ':' || !Digits(s, pos + 1, 2, &minute)) return false;
    pos += 3;
    if (pos >= s.size() || s[pos] != ':' || !Digits(s, pos + 1, 2, &second)) return false;
    pos += 3;
    // The seconds must end the text, so a trailing AM or PM makes the whole date invalid.
    if (pos != s.size()) return false;
  } else if (s.size() != 10) {
    return false;
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes kDays. The table allows 29 days in February, and the
  // separate leap test removes the 29th otherwise: 02/29/2000 passes, 02/29/1900 does not.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  TimeValue t;
  // No time zone shift is applied. For 9:05:30 the time part adds 32400 + 300 + 30 = 32730 seconds
  // to the start of the day.
  t.seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second;
  out = t;
  return true;
}

SubRecords<LsAssetLocalAdminStruct> GetLocalAdmin(const ConfigStruct& cfg, const std::string& asset_id,
                                                  RecordSink<LsAssetLocalAdminStruct> sink) {
  // The lambda may capture by reference because Read runs it before returning and does not keep
  // it.
  return Read<LsAssetLocalAdminStruct>(
      cfg, "Got LA " + asset_id, [&](Session& s, auto& out) { return StepAll(s, cfg, "LsLocalAdmin", asset_id, out); },
      std::move(sink));
}

// Runs the Windows query and then the Linux one for the same asset id, adding the rows of both to
// one result. If the first fails, the second is not run.
SubRecords<LsAssetHardDiskStruct> GetHardDisk(const ConfigStruct& cfg, const std::string& asset_id,
                                              RecordSink<LsAssetHardDiskStruct> sink) {
  return Read<LsAssetHardDiskStruct>(
      cfg, "Got HD " + asset_id,
      [&](Session& s, auto& out) {
        if (!StepAll(s, cfg, "LSAssetHardDisk", asset_id, out)) return false;
        static const auto plan = ColumnPlan<LinuxDiskRow>::All();
        return Step(s, cfg, "LSAssetHardDiskLinux", QueryArgs{asset_id, std::nullopt}, out, [&](Rows& rows) {
          LinuxDiskRow row;
          if (Error e = rows.Scan(row, plan)) return e;
          LsAssetHardDiskStruct rec;
          rec.TblDiskdrivesDiskID = row.DiskID;
          rec.TblAssetsAssetID = row.AssetID;
          rec.TblDiskdrivesFileSystem = row.FileSystem;
          // The number is converted whether or not the column was null, and Valid is carried over
          // from the row. The flag therefore says whether the text was present, not whether it
          // could be parsed.
          rec.TblDiskdrivesSize = {ConvertStringToInt64(row.Size.String), row.Size.Valid};
          rec.TblDiskdrivesFreespace = {ConvertStringToInt64(row.Available.String), row.Available.Valid};
          rec.TblDiskdrivesCaption = row.MountedOn;
          rec.TblDiskdrivesLastchanged = row.Lastchanged;
          out.Add(std::move(rec));
          return Error();
        });
      },
      std::move(sink));
}

namespace {

// Takes one registry row into the record of its asset.
void FoldRegistryRow(const LsRegistryDataRowStruct& row, LsRegistryWindowsAttributesStruct& rec) {
  // Value names must match exactly, while the key path only has to contain the given part. Rows
  // that match no branch are ignored, and a later match for the same asset overwrites an earlier
  // one.
  const std::string& name = row.Valuename.String;
  const std::string& path = row.Regkey.String;
  bool current_version = path.find("CurrentVersion") != std::string::npos;
  if (name == "UBR" && current_version)
    rec.TblRegWinUbr = row.Value;
  else if (name == "CurrentBuildNumber" && current_version)
    rec.TblRegWinCurrentBuildNumber = row.Value;
  else if (name == "ReleaseID" && current_version)
    rec.TblRegWinReleaseId = row.Value;
  else if (name == "IDRS" && path.find("Lansweeper") != std::string::npos)
    rec.TblRegWinIdrs = row.Value;
}

}  // namespace

// Accepts the rows of an asset in any order, at the price of holding all records until the query
// ends. It takes no sink, since a record may still change with the last row.
SubRecords<LsRegistryWindowsAttributesStruct> GetWindowsAttributes(const ConfigStruct& cfg,
                                                                   const std::string& asset_id) {
  return Read<LsRegistryWindowsAttributesStruct>(cfg, "Got Win Info " + asset_id, [&](Session& s, auto& out) {
    static const auto plan = ColumnPlan<LsRegistryDataRowStruct>::All();
    // Asset id (validity, value) -> index of its record: one pass over the
    // rows however many assets they cover.
    std::map<std::pair<bool, int64_t>, size_t> index;
    return Step(s, cfg, "LSAssetRegistryData", QueryArgs{asset_id, "%SOFTWARE%"}, out, [&](Rows& rows) {
      LsRegistryDataRowStruct row;
      if (Error e = rows.Scan(row, plan)) return e;
      // Validity is part of the key, so rows with a null asset id do not mix with those of an
      // asset numbered 0.
      auto key = std::make_pair(row.AssetID.Valid, row.AssetID.Int64);
      // The index is the position the new record is about to take. For rows of assets 7, 9, 7 the
      // first two get 0 and 1, and the third finds 0 again. Positions stay right when the vector
      // reallocates, where pointers would not.
      auto [it, added] = index.emplace(key, out.Records.size());
      if (added) {
        LsRegistryWindowsAttributesStruct rec;
        rec.TblAssetsAssetID = row.AssetID;
        out.Records.push_back(std::move(rec));
      }
      FoldRegistryRow(row, out.Records[it->second]);
      return Error();
    });
  });
}

// Hands each asset's record to sink as soon as its rows end, so only one record is held at a time.
// This works only if the rows of an asset follow each other; false reports that they did not.
// Connection and query failures are logged and return true.
bool GetWindowsAttributesGrouped(const ConfigStruct& cfg, const std::string& asset_id,
                                 const RecordSink<LsRegistryWindowsAttributesStruct>& sink) {
  Session session;
  if (Error e = Connect(cfg, session)) {
    ApplLog(e, "Creating connection pool", kError);
    return true;
  }
  static const auto plan = ColumnPlan<LsRegistryDataRowStruct>::All();
  using Key = std::pair<bool, int64_t>;
  std::set<Key> done;  // the assets whose rows have ended
  std::optional<LsRegistryWindowsAttributesStruct> current;
  Key current_key;
  bool apart = false;
  const Error kApart("the rows of an asset came apart");
  // Closes the open group, if there is one. The first row calls it with nothing open, so it has to
  // cope with that.
  auto finish = [&] {
    if (!current) return;
    done.insert(current_key);
    sink(std::move(*current));
    current.reset();
  };
  QueryOutcome r =
      RunCatalogueQuery(session, cfg, "LSAssetRegistryData", QueryArgs{asset_id, "%SOFTWARE%"}, [&](Rows& rows) {
        LsRegistryDataRowStruct row;
        if (Error e = rows.Scan(row, plan)) return e;
        const Key key(row.AssetID.Valid, row.AssetID.Int64);
        // The test for an open record must come first: current_key starts as (false, 0), which a
        // null asset id can equal, and there would be no record to fold into.
        if (!current || key != current_key) {
          finish();
          // For rows of assets 7, 9, 7 the third row first sends the record of 9 and then finds 7
          // already finished. The sink has two records by then, so a caller that gets false must
          // account for them.
          if (done.count(key)) {
            apart = true;
            return kApart;
          }
          current.emplace();
          current->TblAssetsAssetID = row.AssetID;
          current_key = key;
        }
        FoldRegistryRow(row, *current);
        return Error();
      });
  // Tested ahead of r so that broken grouping is told apart from a database failure and not logged
  // as one.
  if (apart) return false;
  // The last group has no following row to close it. It is also sent when the query broke off, as
  // this comes before the error test.
  finish();
  if (r) {
    ApplLog(r.err, "Sql query", kError);
    return true;
  }
  ApplLog("Got Win Info " + asset_id, kDebug);
  return true;
}

// Adds Windows adapters first and Linux ones after them, in the manner of GetHardDisk.
SubRecords<LsAssetNetworkAdapterStruct> GetNetworkAdapter(const ConfigStruct& cfg, const std::string& asset_id,
                                                          RecordSink<LsAssetNetworkAdapterStruct> sink) {
  return Read<LsAssetNetworkAdapterStruct>(
      cfg, "Read Network Adapter " + asset_id,
      [&](Session& s, auto& out) {
        if (!StepAll(s, cfg, "LSAssetNetworkAdapter", asset_id, out)) return false;
        static const auto plan = ColumnPlan<LinuxAdapterRow>::All();
        return Step(s, cfg, "LSAssetNetworkAdapterLinux", QueryArgs{asset_id, std::nullopt}, out, [&](Rows& rows) {
          LinuxAdapterRow row;
          if (Error e = rows.Scan(row, plan)) return e;
          LsAssetNetworkAdapterStruct rec;
          rec.TblAssetsAssetID = row.AssetID;
          rec.TblNetworkAdapterNetworkadapterid = row.Networkadapterid;
          rec.TblNetworkAdapterMACAddress = row.MACAddress;
          rec.TblNetworkAdapterNetConnectionID = row.NetConnectionID;
          // "A" and "B" give "A B". If one part is null the joined text is still built, but marked
          // as not valid.
          rec.TblNetworkAdapterName = {row.NamePart1.String + " " + row.NamePart2.String,
                                       row.NamePart1.Valid && row.NamePart2.Valid};
          rec.TblNetworkAdapterLastchanged = row.Lastchanged;
          out.Add(std::move(rec));
          return Error();
        });
      },
      std::move(sink));
}

// Takes no sink, so Read runs with its empty default. GetSoftware does the same.
SubRecords<LsAssetMsServicesStruct> GetMsServices(const ConfigStruct& cfg, const std::string& asset_id) {
  return Read<LsAssetMsServicesStruct>(cfg, "Read Services " + asset_id, [&](Session& s, auto& out) {
    return StepAll(s, cfg, "LSAssetMsServices", asset_id, out);
  });
}

SubRecords<LsAssetSoftwareStruct> GetSoftware(const ConfigStruct& cfg, const std::string& asset_id) {
  return Read<LsAssetSoftwareStruct>(cfg, "Read Softwares " + asset_id, [&](Session& s, auto& out) {
    return StepAll(s, cfg, "LSAssetSoftware", asset_id, out);
  });
}

// A date that cannot be parsed costs only that field, but a null date fails the scan, and with it
// the reader ends through Step.
SubRecords<LsAssetQuickFixEngineeringStruct> GetPatch(const ConfigStruct& cfg, const std::string& asset_id,
                                                      RecordSink<LsAssetQuickFixEngineeringStruct> sink) {
  return Read<LsAssetQuickFixEngineeringStruct>(
      cfg, "Read Patches " + asset_id,
      [&](Session& s, auto& out) {
        static const auto plan = ColumnPlan<PatchRow>::All();
        return Step(s, cfg, "LSAssetQuickFixEngineering", QueryArgs{asset_id, std::nullopt}, out, [&](Rows& rows) {
          PatchRow row;
          if (Error e = rows.Scan(row, plan)) return e;
          LsAssetQuickFixEngineeringStruct rec;
          rec.TblQfixAssetID = row.AssetID;
          rec.TblQfixWin32QuickFixEngineeringid = row.QfixID;
          TimeValue t;
          // The field is set only after a successful parse and otherwise keeps the default of the
          // new record.
          if (ParsePatchDate(row.InstalledOn, t)) rec.TblQfixInstalledOn = {t, true};
          rec.TblQfixHistAssetID = row.HistAssetID;
          rec.TblQfixDescription = row.Description;
          rec.TblQfixHotFixID = row.HotFixID;
          out.Add(std::move(rec));
          return Error();
        });
      },
      std::move(sink));
}

}  // namespace Calvorex

/*
 * Builds the user list by joining a user query, logon entries, asset records and PowerShell
 * account output, and looks up a single user in full. ReadUsers does the shared work: it reads the
 * logon entries first, because they decide which assets matter, then reads assets on a second
 * thread while it filters users on its own. Its keep callback sets the form of a machine:
 * ReadUserList stores JSON halves that AppendUser later splices into a user's text, while
 * GetUserSmallList stores records and copies them into the users. Logons match users by name
 * alone, so users with the same name share them.
 */
#include "calvorexLS/user_inventory.hpp"

#include <deque>
#include <future>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "calvorex/appl_log.hpp"
#include "calvorexAD/user_integration.hpp"
#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/asset_list.hpp"
#include "calvorexLS/session.hpp"
#include "platform/host_name.hpp"

namespace Calvorex {
namespace {

// The names stand in the order of the query's columns, and the number must agree too: a query that
// returns one column more than the plan makes Scan fail. Change this list and the LSUserSmall
// query together.
const ColumnPlan<LsUserSmallStruct>& UserSmallPlan() {
  // UPN and OU come later in the columns than in the record.
  static const auto plan = ColumnPlan<LsUserSmallStruct>::Of({"Username",
                                                              "Userdomain",
                                                              "Firstname",
                                                              "Lastname",
                                                              "TblADusersName",
                                                              "TblADusersDisplayname",
                                                              "TblADusersDescription",
                                                              "TblADusersOffice",
                                                              "TblADusersTelephone",
                                                              "TblADusersMobile",
                                                              "TblADusersStreet",
                                                              "TblADusersCity",
                                                              "TblADusersC",
                                                              "TblADusersZip",
                                                              "TblADusersCountry",
                                                              "TblADusersCountrycode",
                                                              "UPN",
                                                              "TblADusersTitle",
                                                              "TblADusersDepartment",
                                                              "TblADusersCompany",
                                                              "TblADusersemail",
                                                              "OU",
                                                              "TblADusersLastchanged",
                                                              "TblADusersPictureByte",
                                                              "TblADusersADObjectID",
                                                              "TblADusersManagerADObjectId",
                                                              "TblADusersHomePhone",
                                                              "TblADusersPager",
                                                              "TblADusersIpPhone",
                                                              "TblADusersState",
                                                              "TblADusersHomePage",
                                                              "TblADusersHomeDirectory",
                                                              "TblADusersProfilePath",
                                                              "TblADusersEmployeeID",
                                                              "TblADusersEmployeeNumber",
                                                              "TblADusersEmployeeType",
                                                              "TblADusersInfo",
                                                              "TblADusersDivision",
                                                              "TblADusersADuserID",
                                                              "TblADuserswhenCreated",
                                                              "TblADusersPasswordNeverExpires",
                                                              "TblADusersPasswordLastSet",
                                                              "TblADusersUserCannotChangePassword",
                                                              "TblADusersPasswordRequired",
                                                              "TblADusersPasswordExpirationDate",
                                                              "TblADusersPasswordChangeableDate",
                                                              "TblADusersLastLogon"});
  return plan;
}

const ColumnPlan<LsUserFullStruct>& UserFullPlan() {
  static const auto plan = ColumnPlan<LsUserFullStruct>::Range("TblADusersUsername", "TblADusersLastLogon");
  return plan;
}

const ColumnPlan<LsUserLogonInfoStruct>& LogonPlan() {
  static const auto plan = ColumnPlan<LsUserLogonInfoStruct>::All();
  return plan;
}

// Keeps the validity beside the number, so a null id never equals a real id 0: {false, 0} and
// {true, 0} are different keys.
AssetKey KeyOf(const NullInt64& id) { return AssetKey{id.Valid, id.Int64}; }

// Turns a half-built list into a failed one: status and line stay, the users, logons and machines
// gathered so far go. It empties maps the asset thread writes to, so once that thread is started
// it may be called only after assets.get() has returned.
UserList Fail(UserList& out, int status, std::string line) {
  out.Users.Status = status;
  out.Users.Message = std::move(line);
  out.Users.Records.clear();
  out.Logons.clear();
  out.Machines.clear();
  out.Kept.clear();
  return std::move(out);
}

// In the compact JSON of a record, the null value of a key that is not the
// record's first: found outside string values, where every quote is escaped.
size_t NullSlot(const std::string& json, std::string_view quoted_key) {
  // The leading comma is why the key may not be the first. For {"a":1,"k":null} and the key "k"
  // with its quotes, the pattern ,"k":null has 9 characters and is found at 6, so the result is 6
  // + 9 - 4 = 11, the n of null.
  std::string pattern(1, ',');
  pattern.append(quoted_key).append(":null");
  size_t at = json.find(pattern);
  if (at == std::string::npos) throw std::logic_error(std::string(quoted_key) + " is not null in the written record");
  return at + pattern.size() - 4;
}

// Holds its own quotes, since both the key table lookup and the text AppendUser writes need the
// key in quoted form.
constexpr std::string_view kCountKey = "\"TblCPlogoninfoCount\"";

// Writes the record once with an empty count, then cuts out the token that stands for the count
// key and its null. What precedes it becomes Head, what follows becomes Tail. Both still hold
// tokens of keys, so they can be expanded only with that same table.
MachineJson MachineOf(LsAllAssetStruct& rec, Json::KeyTable& keys) {
  rec.TblCPlogoninfoCount = {};  // each user's copy has its own count
  MachineJson m;
  Json::Writer w(m.Head, keys);
  Json::WriteValue(w, rec);
  const std::string token = keys.NullToken(kCountKey);
  const size_t slot = token.empty() ? std::string::npos : m.Head.find(token);
  if (slot == std::string::npos) throw std::logic_error("TblCPlogoninfoCount is not null in the written record");
  // Tail is copied before Head is cut, as the resize drops that text. Resizing alone keeps the
  // capacity, hence the shrink: the halves stay in memory until the reply is written.
  m.Tail = m.Head.substr(slot + token.size());
  m.Head.resize(slot);
  m.Head.shrink_to_fit();
  return m;
}

// The country corrections of the customisation file for this host, in list.
template <class Users>
void ApplyCustom(Users& list, const std::string& custom_file) {
  std::vector<CustomerCustomizationStruct> entries;
  // Corrections are optional: an unreadable file, an unknown host name or a host without entries
  // leaves the list as it was, and the caller gets no error.
  if (LoadCustomization(custom_file, entries)) return;
  std::string host;
  if (Error e = Platform::HostName(host)) {
    ApplLog(e, "ERR: Unable to get hostname", kError);
    return;
  }
  std::unordered_map<std::string, CustomItemStruct> by_code = CustomForHost(entries, host);
  if (by_code.empty()) return;
  for (LsUserSmallStruct& u : list) {
    // Only the user's code is brought to upper case here, so "it" in the database finds an entry
    // keyed "IT". The texts are copied, not moved, because many users can share one code.
    auto it = by_code.find(UpperCase(u.TblADusersC.String));
    if (it == by_code.end()) continue;
    u.TblADusersCountry = NullString{it->second.Co, true};
    u.TblADusersCountrycode = NullString{it->second.CountryCode, true};
  }
  return;
}

// The user list, each asset record some logon entry names handed to
// keep(key, record) (the first record of an id only).
template <class Keep>
UserList ReadUsers(const ConfigStruct& cfg, const PsExec& exec, const std::string& filter_file,
                   const std::string& custom_file, Keep keep) {
  UserList out;
  Session session;
  // A failed connection or user query returns here or just below, before PowerShell has been
  // started.
  if (Error e = Connect(cfg, session)) return Fail(out, 500, ApplLog(e, "Creating connection pool", kError));
  Rows users;
  if (Error e = session.Query(GetQuery(*LoadQuery(cfg), "LSUserSmall"), {}, users)) {
    return Fail(out, 500, ApplLog(e, "Sql query", kError));
  }
  users.FetchAhead();
  // The directory's accounts do not depend on the inventory: PowerShell
  // lists them while the inventory is read. (A list that ends in a failure
  // or with no user waits for it and drops its output.)
  std::future<PsResult> accounts =
      std::async(std::launch::async, [&exec] { return exec(UserIntegrationListCommand(), {}); });

  // Every logon entry, grouped by user name, and the assets they name.
  std::unordered_set<AssetKey, AssetKeyHash> wanted;
  {
    // The entries are read to the end before the asset thread starts, since wanted must be
    // complete when that thread begins to test records against it. The user rows stay open
    // meanwhile.
    Rows logons;
    if (Error e = session.Query(GetQuery(*LoadQuery(cfg), "LSUserLogon"), QueryArgs{"%", std::nullopt}, logons)) {
      return Fail(out, 500, ApplLog(e, "Sql query Logon", kError));
    }
    logons.FetchAhead();
    while (logons.Next()) {
      LsUserLogonInfoStruct entry;
      if (Error e = logons.Scan(entry, LogonPlan())) return Fail(out, 500, ApplLog(e, "Sql query Scan Logon", kError));
      wanted.insert(KeyOf(entry.AssetId));
      // The name is still intact when it serves as the key: std::move only casts, and the entry is
      // moved from inside push_back, after operator[] has copied the name into the map.
      out.Logons[entry.Username.String].push_back(std::move(entry));
    }
    // Next() returning false can mean the end or a failure, so Err() decides. Without this check a
    // broken read would pass as a short list of logons.
    if (logons.Err()) return Fail(out, 500, ApplLog(logons.Err(), "Sql query Scan Logon", kError));
  }

  // Of the asset list only the records some logon entry names are kept
  // (out.Machines). The list is read on a thread of its own while the users
  // are read here (into out.Users); its outcome still comes first.
  std::unordered_set<AssetKey, AssetKeyHash> kept_assets;
  // The two threads share out but not its members: keep touches Machines and MachineKeys at most,
  // this thread fills Kept. From here on wanted is only read, and kept_assets belongs to the asset
  // thread. It is declared before the future so that it outlives it: the future's destructor waits
  // for the thread.
  std::future<ListResult<LsAllAssetStruct>> assets = std::async(std::launch::async, [&] {
    return GetAssetInfo(cfg, [&](LsAllAssetStruct&& rec) {
      // The key is taken first, because keep may move the record away.
      AssetKey key = KeyOf(rec.TblAssetsAssetID);
      // The first record of an id wins.
      if (wanted.count(key) && kept_assets.insert(key).second) keep(out, key, std::move(rec));
    });
  });

  Error filter_err;
  std::vector<std::string> filter = ReadLines(filter_file, filter_err);
  if (filter_err) filter.clear();  // an unreadable filter filters nothing

  // In a deque: a user record is large, and a growing vector would hold
  // its old and its new storage at once.
  std::deque<LsUserSmallStruct>& kept = out.Kept;
  Error users_err;
  while (users.Next()) {
    LsUserSmallStruct user;
    // Leaves the loop instead of returning: the asset thread may still be writing into out, and
    // Fail would clear the maps under it. The error is kept until that thread has been joined.
    if ((users_err = users.Scan(user, UserSmallPlan()))) break;
    // A user without an OU is kept whatever the filter says. A line must equal the OU in full,
    // letter case included: OU=Service Accounts alone does not drop OU=Service Accounts,DC=corp.
    if (!filter.empty() && user.OU.Valid && !NotContains(filter, user.OU.String)) continue;
    kept.push_back(std::move(user));
  }
  if (!users_err) users_err = users.Err();
  users.Close();

  // Waits for the asset thread; from here out belongs to this thread alone. An asset failure is
  // reported ahead of a user error, with its own status and its message passed on as it came, not
  // logged a second time.
  ListResult<LsAllAssetStruct> listed_assets = assets.get();
  if (listed_assets.Status != 200) return Fail(out, listed_assets.Status, listed_assets.Message);
  if (users_err) return Fail(out, 500, ApplLog(users_err, "Sql query Scan User", kError));

  if (kept.empty()) return Fail(out, 404, ApplLog("Items not found", kWarning));
  // Hands the account output that is already under way to code that expects to run a command,
  // whatever command it passes. A future gives its result once, so this can serve a single call.
  PsExec listed = [&accounts](const std::string&, const std::vector<std::string>&) { return accounts.get(); };
  IntegrateUserInfoSmall(kept, listed);
  ApplyCustom(kept, custom_file);
  out.Users.Status = 200;
  return out;
}

}  // namespace

// Writes the user with a null machine list into scratch, then copies it around the machines: text
// up to the null, [machine,machine], text after it. A logon entry whose asset is not in Machines
// adds nothing.
void UserList::AppendUser(const LsUserSmallStruct& user, std::string& out, std::string& scratch) const {
  scratch.clear();
  Json::AppendJson(scratch, user);
  auto it = Logons.find(user.Username.String);
  if (it == Logons.end()) {
    out += scratch;
    return;
  }
  const size_t slot = NullSlot(scratch, "\"TblCPlogoninfo\"");
  bool any = false;
  for (const LsUserLogonInfoStruct& entry : it->second) {
    auto machine = Machines.find(KeyOf(entry.AssetId));
    if (machine == Machines.end()) continue;
    // The user's text is started only when a first machine is found. Had the bracket been written
    // up front, a user whose assets are all gone would end up with [] instead of null.
    if (!any) out.append(scratch, 0, slot);
    out += any ? ',' : '[';
    any = true;
    MachineKeys.Expand(out, machine->second.Head);
    // The token cut out by MachineOf stood for the comma and the key as well as the null, so all
    // three parts are written again here, with this entry's count as the value.
    out += ',';
    out += kCountKey;
    out += ':';
    Json::AppendJson(out, entry.CountLogin);
    const std::string& tail = machine->second.Tail;
    // A key's token at the start of a text stands for no comma.
    if (!tail.empty() && (tail[0] == Json::KeyTable::kKey || tail[0] == Json::KeyTable::kKeyNull)) out += ',';
    MachineKeys.Expand(out, tail);
  }
  if (!any) {
    out += scratch;  // no machine: TblCPlogoninfo stays null
    return;
  }
  out += ']';
  // Skips the four characters of null, which the array has replaced.
  out.append(scratch, slot + 4);
}

UserList ReadUserList(const ConfigStruct& cfg, const PsExec& exec, const std::string& filter_file,
                      const std::string& custom_file) {
  UserList list =
      ReadUsers(cfg, exec, filter_file, custom_file, [](UserList& out, const AssetKey& key, LsAllAssetStruct&& rec) {
        // Runs on the asset thread. Turning the record into text at once means that no full record
        // has to be held until the reply.
        out.Machines.emplace(key, MachineOf(rec, out.MachineKeys));
      });
  return list;
}

ListResult<LsUserSmallStruct> GetUserSmallList(const ConfigStruct& cfg, const PsExec& exec,
                                               const std::string& filter_file, const std::string& custom_file) {
  std::unordered_map<AssetKey, LsAllAssetStruct, AssetKeyHash> assets;
  UserList list = ReadUsers(
      cfg, exec, filter_file, custom_file,
      [&assets](UserList&, const AssetKey& key, LsAllAssetStruct&& rec) { assets.emplace(key, std::move(rec)); });
  // After a failure Kept is empty, so nothing is attached and the status and message pass through.
  // ReadUsers has joined its asset thread by now, so assets can be read without a lock.
  list.Users.Records.assign(std::make_move_iterator(list.Kept.begin()), std::make_move_iterator(list.Kept.end()));
  list.Kept.clear();
  for (LsUserSmallStruct& user : list.Users.Records) {
    auto it = list.Logons.find(user.Username.String);
    if (it == list.Logons.end()) continue;
    for (const LsUserLogonInfoStruct& entry : it->second) {
      auto asset = assets.find(KeyOf(entry.AssetId));
      if (asset == assets.end()) continue;
      // Created with the first machine found, so a user without one keeps null rather than an
      // empty array.
      if (!user.TblCPlogoninfo) user.TblCPlogoninfo.emplace();
      // A copy, because other users may have logged on to the same machine with another count; the
      // count goes into the copy and never into the shared record.
      LsAllAssetStruct& copy = user.TblCPlogoninfo->emplace_back(asset->second);
      copy.TblCPlogoninfoCount = entry.CountLogin;
    }
  }
  return std::move(list.Users);
}

// Reads the user row, then the logon entries with one full asset lookup per entry, and merges the
// directory's account last. Unlike the list, an entry whose asset is not found still adds a
// record.
UserFullResult GetUserFullInfo(const ConfigStruct& cfg, const std::string& item, const PsExec& exec) {
  UserFullResult r;
  // Moves r out, so it may run once, as the last step of a return.
  auto finish = [&r](int status, std::string line) {
    r.Status = status;
    r.Message = std::move(line);
    return std::move(r);
  };
  Session session;
  if (Error e = Connect(cfg, session)) return finish(500, ApplLog(e, "Creating connection pool", kError));
  QueryArgs by_item;
  if (!item.empty()) by_item.Arg1 = item;

  QueryOutcome q = RunCatalogueQuery(session, cfg, "LSUserFull", by_item, [&](Rows& rows) {
    return rows.Scan(r.User, UserFullPlan());  // the last row stands
  });
  if (q) return finish(500, ApplLog(q.err, "Sql query", kError));
  // Without a row the record keeps its initial null name, which is what tells an unknown user from
  // a known one.
  if (!r.User.TblADusersUsername.Valid) return finish(404, ApplLog("Item not found", kWarning));

  q = RunCatalogueQuery(session, cfg, "LSUserLogon", by_item, [&](Rows& rows) {
    LsUserLogonInfoStruct entry;
    if (Error e = rows.Scan(entry, LogonPlan())) return e;
    FullAssetResult asset = GetFullAssetInfo(cfg, "LSAssetFullId", "", std::to_string(entry.AssetId.Int64));
    // When the lookup fails, its record is attached as it came and the count is left out.
    if (asset.Status == 200 && entry.CountLogin.Valid) asset.Record.TblCPlogoninfoCount = entry.CountLogin;
    if (!r.User.TblCPlogoninfo) r.User.TblCPlogoninfo.emplace();
    r.User.TblCPlogoninfo->push_back(std::move(asset.Record));
    return Error();
  });
  if (q) return finish(500, ApplLog(q.err, "Sql query", kError));

  r.User = IntegrateUserInfoFull(std::move(r.User), exec);
  return finish(200, "");
}

// Takes the list by value, so a caller that moves its list in pays for no copy of the records.
std::vector<LsUserSmallStruct> IntegrateUserCustom(std::vector<LsUserSmallStruct> list,
                                                   const std::string& custom_file) {
  ApplyCustom(list, custom_file);
  return list;
}

}  // namespace Calvorex

// The user inventory: the list of the inventory's users, each with copies of
// the asset-list records of the machines the user logged on to, the account
// state from the directory and country texts corrected per host; and one
// user in full, with the full records of those machines.
// Blocking (queries, PowerShell); safe to call from many request threads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorex/custom.hpp"
#include "calvorex/user_filter.hpp"
#include "calvorexAD/ps_exec.hpp"
#include "calvorexLS/list_result.hpp"
#include "calvorexLS/user_records.hpp"
#include "json/key_table.hpp"

namespace Calvorex {

// An asset id with its validity: logon entries find their asset by both.
struct AssetKey {
  bool Valid = false;
  int64_t Id = 0;
  friend bool operator==(const AssetKey&, const AssetKey&) = default;
};
struct AssetKeyHash {
  size_t operator()(const AssetKey& k) const {
    return std::hash<int64_t>()(k.Id) ^ (k.Valid ? 0x9e3779b97f4a7c15u : 0);
  }
};

// The compact JSON of an asset-list record without its record keys (kept
// by UserList::MachineKeys), cut where its logon count goes: a machine of a
// user is Head, the count, Tail. Each machine is written once, however many
// users logged on to it.
struct MachineJson {
  std::string Head, Tail;
};

// The user list as it is written: Kept holds the users kept, in row order,
// with directory and country data merged but without their machines, which
// AppendUser adds as each user is written (the copies of one user never sit
// in memory beside another user's). A deque: a user record is large, and a
// growing vector would hold its old and its new storage at once.
struct UserList {
  ListResult<LsUserSmallStruct> Users;
  // Logon entries by user name, in row order (a null name as empty text).
  std::unordered_map<std::string, std::vector<LsUserLogonInfoStruct>> Logons;
  // The first asset-list record of each asset id some logon entry names.
  std::unordered_map<AssetKey, MachineJson, AssetKeyHash> Machines;
  Json::KeyTable MachineKeys;
  // The users kept; the reply takes each as it is written.
  std::deque<LsUserSmallStruct> Kept;

  // Appends to out the compact JSON of user (whose TblCPlogoninfo is still
  // empty) with TblCPlogoninfo holding the record of each machine of the
  // user's logon entries (in entry order) with its logon count. scratch is
  // a buffer the caller keeps from user to user.
  void AppendUser(const LsUserSmallStruct& user, std::string& out, std::string& scratch) const;
};

// GET /ls/user: status 200 (the users in Kept), 404 ("Items not found",
// or the asset list's own 404) or 500 with the failing step's line.
UserList ReadUserList(const ConfigStruct& cfg, const PsExec& exec = MsPsCmdExec,
                      const std::string& filter_file = kUserFilterFile, const std::string& custom_file = kCustomFile);

// The user list with every user's machines attached (for callers that want
// the whole list at once).
ListResult<LsUserSmallStruct> GetUserSmallList(const ConfigStruct& cfg, const PsExec& exec = MsPsCmdExec,
                                               const std::string& filter_file = kUserFilterFile,
                                               const std::string& custom_file = kCustomFile);

// GET /ls/user/:item: status 200, 404 ("Item not found") or 500, the line
// logged for it, and the user.
struct UserFullResult {
  int Status = 500;
  std::string Message;
  LsUserFullStruct User;
};
UserFullResult GetUserFullInfo(const ConfigStruct& cfg, const std::string& item, const PsExec& exec = MsPsCmdExec);

// Sets TblADusersCountry and TblADusersCountrycode of the users whose
// country code has a correction for this host in the customisation file.
std::vector<LsUserSmallStruct> IntegrateUserCustom(std::vector<LsUserSmallStruct> list,
                                                   const std::string& custom_file = kCustomFile);

}  // namespace Calvorex

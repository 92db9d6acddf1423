// The records of the user inventory: one user of the list (with copies of
// the asset-list records of the machines the user logged on to), one user
// in full (with the full records of those machines), and one logon row.
// Field lists are written once, in the X-macros below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calvorexLS/asset_full_record.hpp"
#include "calvorexLS/asset_list_record.hpp"
#include "calvorexLS/null_bytes.hpp"
#include "json/record.hpp"

namespace Calvorex {

// The account state merged in from the directory, the same in both records.
#define CALVOREX_LS_USER_DIRECTORY_FIELDS(F, K) \
  F(bool, Enabled)                              \
  F(std::string, SIDValue)                      \
  F(std::string, DistinguishedName)             \
  F(std::string, ObjectClass)                   \
  F(std::string, ObjectGuid)                    \
  F(int64_t, BadLogonCount)                     \
  K(int64_t, BadPwdCount, "badPwdCount")        \
  F(bool, CannotChangePassword)

// Each entry goes to one of two macros that the user of the list supplies: F for a field whose
// JSON key is the member's own name, K for one with a key of its own. The identity fields here are
// plain Username, Userdomain, Firstname, Lastname, UPN and OU, while the full list prefixes them
// with TblADusers, so their keys differ between the two records. A type with a comma outside
// parentheses, such as a map of two types, would split into two macro arguments; the nested
// optional and vector have none.
#define CALVOREX_LS_USER_SMALL_FIELDS(F, K)                       \
  F(NullString, Username)                                         \
  F(NullString, Userdomain)                                       \
  F(NullString, Firstname)                                        \
  F(NullString, Lastname)                                         \
  F(NullString, UPN)                                              \
  F(NullString, OU)                                               \
  F(NullString, TblADusersName)                                   \
  F(NullString, TblADusersDisplayname)                            \
  F(NullString, TblADusersDescription)                            \
  F(NullString, TblADusersOffice)                                 \
  F(NullString, TblADusersTelephone)                              \
  F(NullString, TblADusersMobile)                                 \
  F(NullString, TblADusersStreet)                                 \
  F(NullString, TblADusersCity)                                   \
  F(NullString, TblADusersC)                                      \
  F(NullString, TblADusersZip)                                    \
  F(NullString, TblADusersCountry)                                \
  F(NullString, TblADusersCountrycode)                            \
  F(NullString, TblADusersTitle)                                  \
  F(NullString, TblADusersDepartment)                             \
  F(NullString, TblADusersCompany)                                \
  F(NullString, TblADusersemail)                                  \
  F(NullTime, TblADusersLastchanged)                              \
  F(NullBytes, TblADusersPictureByte)                             \
  F(NullInt64, TblADusersADObjectID)                              \
  F(NullInt64, TblADusersManagerADObjectId)                       \
  F(NullString, TblADusersHomePhone)                              \
  F(NullString, TblADusersPager)                                  \
  F(NullString, TblADusersIpPhone)                                \
  F(NullString, TblADusersState)                                  \
  F(NullString, TblADusersHomePage)                               \
  F(NullString, TblADusersHomeDirectory)                          \
  F(NullString, TblADusersProfilePath)                            \
  F(NullString, TblADusersEmployeeID)                             \
  F(NullString, TblADusersEmployeeNumber)                         \
  F(NullString, TblADusersEmployeeType)                           \
  F(NullString, TblADusersInfo)                                   \
  F(NullString, TblADusersDivision)                               \
  F(NullInt64, TblADusersADuserID)                                \
  F(NullTime, TblADuserswhenCreated)                              \
  F(NullBool, TblADusersPasswordNeverExpires)                     \
  F(NullTime, TblADusersPasswordLastSet)                          \
  F(NullBool, TblADusersUserCannotChangePassword)                 \
  F(NullBool, TblADusersPasswordRequired)                         \
  F(NullTime, TblADusersPasswordExpirationDate)                   \
  F(NullTime, TblADusersPasswordChangeableDate)                   \
  F(NullTime, TblADusersLastLogon)                                \
  F(std::optional<std::vector<LsAllAssetStruct>>, TblCPlogoninfo) \
  CALVOREX_LS_USER_DIRECTORY_FIELDS(F, K)

// Besides the prefixed identity names, this list has eight fields the small one lacks: Fax,
// LogonScript, whenChanged, ExpirationDate, LockoutDate, Initials, MiddleName and PostOfficeBox.
// TblCPlogoninfo keeps its name but holds LsAssetFullStruct elements instead of LsAllAssetStruct,
// so the same key has a different element type in each record. A field meant for both records has
// to be added to both lists, unless it belongs in the shared directory block that closes each.
#define CALVOREX_LS_USER_FULL_FIELDS(F, K)                         \
  F(NullString, TblADusersUsername)                                \
  F(NullString, TblADusersUserdomain)                              \
  F(NullString, TblADusersFirstname)                               \
  F(NullString, TblADusersLastname)                                \
  F(NullString, TblADusersName)                                    \
  F(NullString, TblADusersDisplayname)                             \
  F(NullString, TblADusersDescription)                             \
  F(NullString, TblADusersOffice)                                  \
  F(NullString, TblADusersTelephone)                               \
  F(NullString, TblADusersFax)                                     \
  F(NullString, TblADusersMobile)                                  \
  F(NullString, TblADusersStreet)                                  \
  F(NullString, TblADusersCity)                                    \
  F(NullString, TblADusersC)                                       \
  F(NullString, TblADusersZip)                                     \
  F(NullString, TblADusersCountry)                                 \
  F(NullString, TblADusersCountrycode)                             \
  F(NullString, TblADusersUPN)                                     \
  F(NullString, TblADusersTitle)                                   \
  F(NullString, TblADusersDepartment)                              \
  F(NullString, TblADusersCompany)                                 \
  F(NullString, TblADusersemail)                                   \
  F(NullString, TblADusersOU)                                      \
  F(NullTime, TblADusersLastchanged)                               \
  F(NullBytes, TblADusersPictureByte)                              \
  F(NullInt64, TblADusersADObjectID)                               \
  F(NullInt64, TblADusersManagerADObjectId)                        \
  F(NullString, TblADusersHomePhone)                               \
  F(NullString, TblADusersPager)                                   \
  F(NullString, TblADusersIpPhone)                                 \
  F(NullString, TblADusersState)                                   \
  F(NullString, TblADusersHomePage)                                \
  F(NullString, TblADusersHomeDirectory)                           \
  F(NullString, TblADusersProfilePath)                             \
  F(NullString, TblADusersLogonScript)                             \
  F(NullTime, TblADuserswhenCreated)                               \
  F(NullTime, TblADuserswhenChanged)                               \
  F(NullString, TblADusersEmployeeID)                              \
  F(NullString, TblADusersEmployeeNumber)                          \
  F(NullString, TblADusersEmployeeType)                            \
  F(NullString, TblADusersInfo)                                    \
  F(NullString, TblADusersDivision)                                \
  F(NullInt64, TblADusersADuserID)                                 \
  F(NullTime, TblADusersExpirationDate)                            \
  F(NullTime, TblADusersLockoutDate)                               \
  F(NullBool, TblADusersPasswordNeverExpires)                      \
  F(NullTime, TblADusersPasswordLastSet)                           \
  F(NullBool, TblADusersUserCannotChangePassword)                  \
  F(NullBool, TblADusersPasswordRequired)                          \
  F(NullTime, TblADusersPasswordExpirationDate)                    \
  F(NullTime, TblADusersPasswordChangeableDate)                    \
  F(NullString, TblADusersInitials)                                \
  F(NullString, TblADusersMiddleName)                              \
  F(NullString, TblADusersPostOfficeBox)                           \
  F(NullTime, TblADusersLastLogon)                                 \
  F(std::optional<std::vector<LsAssetFullStruct>>, TblCPlogoninfo) \
  CALVOREX_LS_USER_DIRECTORY_FIELDS(F, K)

// Turns an entry into a member: F(int64_t, BadLogonCount) becomes int64_t BadLogonCount{}. The
// braces matter for the bool and int64_t entries, which would otherwise hold indeterminate values
// in a default-initialised record; with them they start as false and 0.
#define CALVOREX_DECLARE_F(type, name) type name{};
// Takes the key only to match the shape of a K entry and drops it, so the member is BadPwdCount
// whatever its JSON key; CALVOREX_FIELD_K is where the key is used.
#define CALVOREX_DECLARE_K(type, name, key) type name{};
// The list has no separators between its entries, so each expansion brings its own leading comma:
// F(bool, Enabled) gives a comma and then Json::Field("Enabled", &C::Enabled). C is looked up
// where the list is expanded, so that scope must alias the record as C. As the key is the
// stringised member name, renaming a member also renames its key.
#define CALVOREX_FIELD_F(type, name) , Json::Field(#name, &C::name)
// Uses the given key instead of the member name: BadPwdCount is described as "badPwdCount", with a
// small first letter. Renaming such a member leaves its key as it is.
#define CALVOREX_FIELD_K(type, name, key) , Json::Field(key, &C::name)

// The list form of a user. Its members and its description both expand
// CALVOREX_LS_USER_SMALL_FIELDS, so a field added there is declared and described in one step and
// the two cannot drift apart.
struct LsUserSmallStruct {
  CALVOREX_LS_USER_SMALL_FIELDS(CALVOREX_DECLARE_F, CALVOREX_DECLARE_K)
};

// The pointer is unnamed and never read: its type alone selects this overload, so no record object
// is needed to get the description.
constexpr auto Describe(const LsUserSmallStruct*) {
  using C = LsUserSmallStruct;
  // No comma stands after the record name because the first field's expansion supplies it: the
  // arguments become "LsUserSmallStruct", Json::Field("Username", &C::Username) and so on. A comma
  // written here would give two in a row and not compile.
  return Json::Record("LsUserSmallStruct" CALVOREX_LS_USER_SMALL_FIELDS(CALVOREX_FIELD_F, CALVOREX_FIELD_K));
}

// The detailed form of a user. TblCPlogoninfo is optional so that having no list and having an
// empty list stay distinct values; a new record starts without a list.
struct LsUserFullStruct {
  CALVOREX_LS_USER_FULL_FIELDS(CALVOREX_DECLARE_F, CALVOREX_DECLARE_K)
};

// Selected by pointer type like the small record's overload. The alias C must name this struct,
// because the field macros form their member pointers through it.
constexpr auto Describe(const LsUserFullStruct*) {
  using C = LsUserFullStruct;
  // The fields are passed in list order, so the directory block comes last and ends with
  // BadPwdCount and CannotChangePassword.
  return Json::Record("LsUserFullStruct" CALVOREX_LS_USER_FULL_FIELDS(CALVOREX_FIELD_F, CALVOREX_FIELD_K));
}

#undef CALVOREX_DECLARE_F
#undef CALVOREX_DECLARE_K
#undef CALVOREX_FIELD_F
#undef CALVOREX_FIELD_K

// One row of LSUserLogon: how many logons of a user the inventory counted
// on an asset. In memory only.
struct LsUserLogonInfoStruct {
  NullString Username;
  NullInt64 AssetId;
  NullInt64 CountLogin;
};

// Written by hand rather than from a field list, so a member added to the struct stays undescribed
// until it gets an entry here too.
constexpr auto Describe(const LsUserLogonInfoStruct*) {
  using C = LsUserLogonInfoStruct;
  // The compiler rejects a wrong member name after &C::, but not a misspelt key string, so the two
  // have to be kept in step by hand.
  return Json::Record("LsUserLogonInfoStruct", Json::Field("Username", &C::Username),
                      Json::Field("AssetId", &C::AssetId), Json::Field("CountLogin", &C::CountLogin));
}

}  // namespace Calvorex

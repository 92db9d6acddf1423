// The records of the two asset lists: LsAllAssetStruct, one asset of the
// asset list (also copied into the user list), and LsAllAssetDetailStruct,
// one asset of the detail list. Each field list is written once (the
// X-macro below, or Describe) and drives the JSON, the row scanning and the
// API description.
#pragma once

#include <vector>

#include "calvorexLS/asset_records.hpp"
#include "calvorexLS/asset_shared_columns.hpp"
#include "json/record.hpp"

namespace Calvorex {

// F(type, name): JSON key = name; K(type, name, key): another key.
#define CALVOREX_LS_ALL_ASSET_FIELDS(F, K)                                \
  /* Asset */                                                             \
  F(NullInt64, TblAssetsAssetID)                                          \
  F(NullString, TblAssetsAssetUnique)                                     \
  F(NullString, TblAssetsDomain)                                          \
  F(NullString, TblAssetsUsername)                                        \
  F(NullString, TblAssetsUserdomain)                                      \
  F(NullString, TblAssetsFQDN)                                            \
  F(NullString, TblAssetsIPAddress)                                       \
  F(NullInt64, TblAssetsSiteID)                                           \
  F(NullString, TblAssetsScanserver)                                      \
  F(NullString, TblAssetsOScode)                                          \
  F(NullInt64, TblAssetsSP)                                               \
  F(NullString, TblAssetsDescription)                                     \
  F(NullInt64, TblAssetsAssettype)                                        \
  F(NullString, TblAssetsAssetName)                                       \
  F(NullString, TblAssetsMac)                                             \
  F(NullTime, TblAssetsFirstseen)                                         \
  F(NullTime, TblAssetsLastseen)                                          \
  F(NullTime, TblAssetsLastActiveScan)                                    \
  F(NullTime, TblAssetsLastLsPush)                                        \
  F(NullInt64, TblAssetsUptime)                                           \
  F(NullInt64, TblAssetsMemory)                                           \
  F(NullInt64, TblAssetsNrProcessors)                                     \
  F(NullString, TblAssetsProcessor)                                       \
  F(NullString, TblAssetsServiceVersion)                                  \
  F(NullString, TblAssetsLsPushVersion)                                   \
  F(NullTime, TblAssetslastWorkgroupScan)                                 \
  F(NullInt64, TblAssetsLocationID)                                       \
  F(NullBool, TblAssetsManualMAC)                                         \
  F(NullTime, TblAssetsLastChanged)                                       \
  F(NullTime, TblAssetsLastLsFallBack)                                    \
  F(NullString, TblAssetsBuildNumber)                                     \
  F(NullString, TblAssetsVersion)                                         \
  F(NullString, TblAssetsLsAgentVersion)                                  \
  F(NullTime, TblAssetsLastLsAgent)                                       \
  F(NullInt64, TblAssetsHostTypeId)                                       \
  F(NullTime, TblAssetsLastPerformanceScan)                               \
  F(NullInt64, TblAssetsScannedBy)                                        \
  F(NullTime, TblAssetsLastSccmScan)                                      \
  /* Operating system */                                                  \
  F(NullInt64, TblOperatingsystemOSID)                                    \
  F(NullString, TblOperatingsystemBuildType)                              \
  F(NullString, TblOperatingsystemCaption)                                \
  F(NullString, TblOperatingsystemCodeset)                                \
  F(NullString, TblOperatingsystemCountrycode)                            \
  F(NullInt64, TblOperatingsystemCurrenttimezone)                         \
  F(NullBool, TblOperatingsystemDataExecutionPrevention32BitApplications) \
  F(NullBool, TblOperatingsystemDataExecutionPreventionAvailable)         \
  F(NullBool, TblOperatingsystemDataExecutionPreventionDrivers)           \
  F(NullInt64, TblOperatingsystemDataExecutionPreventionSupportpolicy)    \
  F(NullBool, TblOperatingsystemDebug)                                    \
  F(NullInt64, TblOperatingsystemEncryptionLevel)                         \
  CALVOREX_ASSET_SHARED_COLUMNS(F)                                        \
  F(NullString, TblAssetCustomManufacturer)                               \
  F(NullString, TblAssetCustomModel)                                      \
  F(NullTime, TblAssetCustomLastchanged)                                  \
  F(NullString, TblAssetCustomSerialnumber)                               \
  F(NullString, TblAssetCustomSystemSKU)                                  \
  F(NullBool, TblAssetCustomPreventCleanup)                               \
  F(NullBool, TblAssetCustomDmidecodeError)                               \
  F(NullString, TblAssetCustomCustom1)                                    \
  F(NullString, TblAssetCustomCustom2)                                    \
  F(NullString, TblAssetCustomCustom3)                                    \
  F(NullString, TblAssetCustomCustom4)                                    \
  F(NullString, TblAssetCustomCustom5)                                    \
  F(NullString, TblAssetCustomHardwareVersion)                            \
  F(NullString, TblAssetCustomSoftwareVersion)                            \
  F(NullString, TblAssetCustomFirmwareVersion)                            \
  F(NullString, TblAssetCustomDeviceVersion)                              \
  /* Type and OS names */                                                 \
  F(NullString, TsysAssetTypesname)                                       \
  F(NullString, TsysOSOSname)                                             \
  F(NullString, TsysOSImage)                                              \
  F(NullInt64, TsysOSSortorder)                                           \
  /* Directory computer object */                                         \
  F(NullInt64, TblADComputersAdcomputerID)                                \
  F(NullString, TblADComputersComment)                                    \
  F(NullString, TblADComputersCompany)                                    \
  F(NullString, TblADComputersDescription)                                \
  F(NullString, TblADComputersLocation)                                   \
  F(NullString, TblADComputersOU)                                         \
  F(NullTime, TblADComputersLastchanged)                                  \
  F(NullInt64, TblADComputersADObjectID)                                  \
  F(NullInt64, TblADComputersManagerADObjectId)                           \
  /* Enclosure */                                                         \
  F(NullInt64, TblSystemEnclosureWin32SystemEnclosureid)                  \
  F(NullInt64, TblSystemEnclosureChassisTypes)                            \
  F(NullString, TblSystemEnclosureManufacturer)                           \
  F(NullInt64, TblSystemEnclosureSecurityStatus)                          \
  F(NullString, TblSystemEnclosureSerialNumber)                           \
  F(NullString, TblSystemEnclosureSMBIOSAssetTag)                         \
  F(NullString, TblSystemEnclosureVersion)                                \
  F(NullTime, TblSystemEnclosureLastChanged)                              \
  F(NullString, TsysChassisTypesChassisName)                              \
  /* Derived */                                                           \
  F(NullInt64, TblCPlogoninfoCount)                                       \
  F(NullString, FuncMostCommonUserName)                                   \
  F(NullString, FuncMostCommonUserDomain)                                 \
  F(NullString, LastLoggedOnDisplayName)                                  \
  F(LsRegistryWindowsAttributesStruct, ItemWinAttributes)                 \
  K(NullString, TblSccmServerServerName, "tblSccmServerServerName")       \
  K(NullTime, TblSccmServerLastScanDate, "tblSccmServerLastScanDate")     \
  F(bool, ScanSccm)

// Every member comes from the field list above, so a new field needs one entry there and no edit
// here. One record is filled in stages: a Lansweeper row or an SCCM-only row starts it, then
// ApplySccmMerge, DataIntegrationAll and AddLastLogged complete it in place or in the list. Don't
// use TblAssetsAssetID as a unique key: SCCM asset 8 is listed as 50000008, and a Lansweeper asset
// may already hold that id, so two records can share it. The id can also be null.
struct LsAllAssetStruct {
// The empty braces matter most for ScanSccm, a plain bool: without them a default-initialised
// record would hold an indeterminate value there. The nullable members start out not Valid, which
// is how a column that no source filled stays null in the JSON.
#define CALVOREX_DECLARE_F(type, name) type name{};
// Takes the key only so that both macros fit the same list, and drops it: the C++ member is called
// name, and the differing JSON key appears solely in Describe.
#define CALVOREX_DECLARE_K(type, name, key) type name{};
  // Each entry expands to a complete declaration with its own semicolon, so none follows here. The
  // shared columns are handed F alone and land between the operating system and custom asset
  // members; a shared column therefore has no way to ask for a JSON key other than its name.
  CALVOREX_LS_ALL_ASSET_FIELDS(CALVOREX_DECLARE_F, CALVOREX_DECLARE_K)
#undef CALVOREX_DECLARE_F
#undef CALVOREX_DECLARE_K
};

// The unnamed pointer is never read; its type alone selects this overload over the one for
// LsAllAssetDetailStruct, so a null pointer of the right type is enough to call it.
constexpr auto Describe(const LsAllAssetStruct*) {
  using C = LsAllAssetStruct;
// The comma leads because the expansion follows the record's name in the argument list; a trailing
// one would leave an empty argument after the last field. For TblAssetsDomain the result is ,
// Json::Field("TblAssetsDomain", &C::TblAssetsDomain). Since the key is the spelled-out member
// name, renaming a member in the list also renames its JSON key for every client.
#define CALVOREX_FIELD_F(type, name) , Json::Field(#name, &C::name)
// Here key is already a string literal, so it is passed without #. TblSccmServerServerName is thus
// written as "tblSccmServerServerName", with a small t, and the member can be renamed without
// touching the JSON.
#define CALVOREX_FIELD_K(type, name, key) , Json::Field(key, &C::name)
  // No comma is missing after the record's name: the first field brings it. Keep the space too,
  // because a string literal directly followed by an identifier is read as a literal with a
  // suffix, and the macro would not expand. Fields are described in the order of the list.
  return Json::Record("LsAllAssetStruct" CALVOREX_LS_ALL_ASSET_FIELDS(CALVOREX_FIELD_F, CALVOREX_FIELD_K));
#undef CALVOREX_FIELD_F
#undef CALVOREX_FIELD_K
}

// One asset of the detail list: its identity, four sub-record lists
// (written as [] when empty), its Windows build attributes (all members null
// when none were found) and its SCCM server facts.
struct LsAllAssetDetailStruct {
  // Nullable, so an absent id can be told from an id of 0.
  NullInt64 TblAssetsAssetID;
  NullString TblAssetsFQDN;
  NullString TblAssetsAssetName;
  NullString TblAssetCustomSerialnumber;
  // This and the next three members hold any number of rows for the asset. The record owns them,
  // so copying it copies all four lists; move it where the source is no longer needed.
  std::vector<LsAssetHardDiskStruct> ItemHardDisks;
  std::vector<LsAssetNetworkAdapterStruct> ItemNetworkAdapters;
  std::vector<LsAssetQuickFixEngineeringStruct> ItemPatch;
  std::vector<LsAssetLocalAdminStruct> ItemLocalAdmin;
  // Nested as an object of its own rather than flattened. It carries a second TblAssetsAssetID,
  // which is null when no attributes were found even though the asset itself has an id, so read
  // the id from the outer record.
  LsRegistryWindowsAttributesStruct ItemWinAttributes;
  NullString TblSccmServerServerName;
  // Null separately from the server name, so a known server without a scan date can be expressed.
  NullTime TblSccmServerLastScanDate;
  // A plain bool has no null state and needs this initialiser, or a default-initialised record
  // would start with an indeterminate value.
  bool ScanSccm = false;
};

// Unlike the list record, this one is described by hand: a member added to the struct must be
// added here as well, or it stays out of the description and so out of the JSON.
constexpr auto Describe(const LsAllAssetDetailStruct*) {
  using C = LsAllAssetDetailStruct;
  // Keys are literals independent of the member names, so renaming a member forces a change to its
  // pointer but leaves the key as it was. The two SCCM server keys begin with a small t, matching
  // the K entries of the list record; the other keys equal their member names. Keep the two
  // spellings the same in both records.
  return Json::Record(
      "LsAllAssetDetailStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
      Json::Field("TblAssetsFQDN", &C::TblAssetsFQDN), Json::Field("TblAssetsAssetName", &C::TblAssetsAssetName),
      Json::Field("TblAssetCustomSerialnumber", &C::TblAssetCustomSerialnumber),
      Json::Field("ItemHardDisks", &C::ItemHardDisks), Json::Field("ItemNetworkAdapters", &C::ItemNetworkAdapters),
      Json::Field("ItemPatch", &C::ItemPatch), Json::Field("ItemLocalAdmin", &C::ItemLocalAdmin),
      Json::Field("ItemWinAttributes", &C::ItemWinAttributes),
      Json::Field("tblSccmServerServerName", &C::TblSccmServerServerName),
      Json::Field("tblSccmServerLastScanDate", &C::TblSccmServerLastScanDate), Json::Field("ScanSccm", &C::ScanSccm));
}

}  // namespace Calvorex

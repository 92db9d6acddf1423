// The full asset record (everything the inventory knows about one asset) and
// one asset's SCCM facts. The full record's fields are listed once, in the
// X-macro below, which declares the members and builds the field list that
// drives the JSON, the row scanning and the API description.
#pragma once

#include "calvorexLS/asset_records.hpp"
#include "calvorexLS/asset_shared_columns.hpp"
#include "json/record.hpp"

namespace Calvorex {

// F(type, name): JSON key = name; K(type, name, key): another key.
#define CALVOREX_LS_ASSET_FULL_FIELDS(F, K)                               \
  /* Probe */                                                             \
  F(bool, ItemReachability)                                               \
  /* Asset */                                                             \
  F(NullInt64, TblAssetsAssetID)                                          \
  F(NullString, TblAssetsAssetUnique)                                     \
  F(NullString, TblAssetsDomain)                                          \
  F(NullString, TblAssetsUsername)                                        \
  F(NullString, TblAssetsUserdomain)                                      \
  F(NullString, TblAssetsFQDN)                                            \
  F(NullString, TblAssetsIPAddress)                                       \
  F(NullInt64, TblAssetsIPNumeric)                                        \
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
  F(NullTime, TblAssetsLasttried)                                         \
  F(NullTime, TblAssetsLasttriggered)                                     \
  F(NullTime, TblAssetsLastScheduled)                                     \
  F(NullTime, TblAssetsLastActiveScan)                                    \
  F(NullTime, TblAssetsLastIPScan)                                        \
  F(NullTime, TblAssetsLastLsPush)                                        \
  F(NullTime, TblAssetsLastSaved)                                         \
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
  F(NullInt64, TblOperatingsystemForegroundApplicationBoost)              \
  CALVOREX_ASSET_SHARED_COLUMNS(F)                                        \
  F(NullTime, TblAssetCustomLastPatched)                                  \
  F(NullTime, TblAssetCustomLastFullbackup)                               \
  F(NullTime, TblAssetCustomLastFullimage)                                \
  F(NullString, TblAssetCustomOrderNumber)                                \
  F(NullString, TblAssetCustomComments)                                   \
  F(NullString, TblAssetCustomLocation)                                   \
  F(NullString, TblAssetCustomBuilding)                                   \
  F(NullString, TblAssetCustomDepartment)                                 \
  F(NullString, TblAssetCustomBranchoffice)                               \
  F(NullString, TblAssetCustomBarCode)                                    \
  F(NullString, TblAssetCustomManufacturer)                               \
  F(NullString, TblAssetCustomContact)                                    \
  F(NullString, TblAssetCustomModel)                                      \
  F(NullString, TblAssetCustomHTTPTitle)                                  \
  F(NullString, TblAssetCustomHttpServer)                                 \
  F(NullString, TblAssetCustomHttpsServer)                                \
  F(NullString, TblAssetCustomSnmpOID)                                    \
  F(NullString, TblAssetCustomSMTPheader)                                 \
  F(NullString, TblAssetCustomFTPheader)                                  \
  F(NullTime, TblAssetCustomLastchanged)                                  \
  F(NullString, TblAssetCustomSerialnumber)                               \
  F(NullInt64, TblAssetCustomPrintedpages)                                \
  F(NullString, TblAssetCustomPrinterstatus)                              \
  F(NullString, TblAssetCustomCustom1)                                    \
  F(NullString, TblAssetCustomCustom2)                                    \
  F(NullString, TblAssetCustomCustom3)                                    \
  F(NullString, TblAssetCustomCustom4)                                    \
  F(NullString, TblAssetCustomCustom5)                                    \
  F(NullString, TblAssetCustomCustom6)                                    \
  F(NullString, TblAssetCustomCustom7)                                    \
  F(NullString, TblAssetCustomCustom8)                                    \
  F(NullString, TblAssetCustomCustom9)                                    \
  F(NullString, TblAssetCustomCustom10)                                   \
  F(NullString, TblAssetCustomCustom11)                                   \
  F(NullString, TblAssetCustomCustom12)                                   \
  F(NullString, TblAssetCustomCustom13)                                   \
  F(NullString, TblAssetCustomCustom14)                                   \
  F(NullString, TblAssetCustomCustom15)                                   \
  F(NullString, TblAssetCustomCustom16)                                   \
  F(NullString, TblAssetCustomCustom17)                                   \
  F(NullString, TblAssetCustomCustom18)                                   \
  F(NullString, TblAssetCustomCustom19)                                   \
  F(NullString, TblAssetCustomCustom20)                                   \
  F(NullString, TblAssetCustomDNSName)                                    \
  F(NullString, TblAssetCustomSSHServer)                                  \
  F(NullString, TblAssetCustomSystemSKU)                                  \
  F(NullBool, TblAssetCustomPreventCleanup)                               \
  F(NullBool, TblAssetCustomDmidecodeError)                               \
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
  /* TeamViewer registry entry */                                         \
  F(NullString, TblRegistryRegKey)                                        \
  F(NullString, TblRegistryValuename)                                     \
  F(NullString, TblRegistryValue)                                         \
  F(NullTime, TblRegistryLastchanged)                                     \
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
  /* Logon count */                                                       \
  F(NullInt64, TblCPlogoninfoCount)                                       \
  /* Sub-record lists */                                                  \
  F(NullList<LsAssetHardDiskStruct>, ItemHardDisks)                       \
  F(NullList<LsAssetNetworkAdapterStruct>, ItemNetworkAdapters)           \
  F(NullList<LsAssetMsServicesStruct>, ItemMsServices)                    \
  F(NullList<LsAssetSoftwareStruct>, ItemSoftware)                        \
  F(NullList<LsAssetLocalAdminStruct>, ItemLocalAdmin)                    \
  F(NullList<LsAssetQuickFixEngineeringStruct>, ItemPatch)                \
  F(NullList<LsRegistryWindowsAttributesStruct>, ItemWinAttributes)       \
  /* Derived */                                                           \
  F(NullString, FuncMostCommonUserName)                                   \
  F(NullString, FuncMostCommonUserDomain)                                 \
  F(NullString, LastLoggedOnDisplayName)                                  \
  K(NullString, TblSccmServerServerName, "tblSccmServerServerName")       \
  K(NullTime, TblSccmServerLastScanDate, "tblSccmServerLastScanDate")     \
  F(bool, ScanSccm)
// The order of the members is the order of the field list, and code depends on it: MainPlan takes
// its columns as a range from TblAssetsAssetID to FuncMostCommonUserDomain. A new field placed
// inside that range is expected from the main query, one placed outside it is not and needs code
// of its own to fill it. The record is filled in stages, by the main row, the SCCM merge, the
// registry rows, the probe, the lists and the enclosure lookup, so a default value can mean either
// that the source had nothing or that the stage was not reached.
struct LsAssetFullStruct {
// The braces give each member a defined start value. Without them the plain bools ItemReachability
// and ScanSccm would be indeterminate in a record returned before they are set, for example after
// a failed connection. The type is a single macro argument, so a type with a comma between its
// template arguments would be split in two and needs an alias first.
#define CALVOREX_DECLARE_F(type, name) type name{};
// The key is dropped here because it matters only to the field list. K(NullTime,
// TblSccmServerLastScanDate, "tblSccmServerLastScanDate") declares the member
// TblSccmServerLastScanDate, and C++ code uses that name.
#define CALVOREX_DECLARE_K(type, name, key) type name{};
  // The list receives the two helper macros as arguments and applies them to each entry. It has no
  // separators of its own: the semicolons come from the helpers here and the commas from those in
  // Describe, which lets one list serve both. CALVOREX_ASSET_SHARED_COLUMNS receives F alone, so a
  // column in it cannot have a key that differs from its member name. The helpers are undefined
  // straight afterwards so that they do not leak into files that include this header.
  CALVOREX_LS_ASSET_FULL_FIELDS(CALVOREX_DECLARE_F, CALVOREX_DECLARE_K)
#undef CALVOREX_DECLARE_F
#undef CALVOREX_DECLARE_K
};

// The parameter has no name and is not read; its type alone selects this overload, so no record
// has to exist to ask for the description. As the list is the same one that declares the members,
// a field added there is described without any change here.
constexpr auto Describe(const LsAssetFullStruct*) {
  using C = LsAssetFullStruct;
// The comma comes first because the record name stands before the first field; a comma at the end
// would leave an empty argument after the last one. F(bool, ScanSccm) becomes ,
// Json::Field("ScanSccm", &C::ScanSccm), so renaming a member also renames its JSON key and the
// name by which column plans refer to it.
#define CALVOREX_FIELD_F(type, name) , Json::Field(#name, &C::name)
// Uses the given key instead of the member name: the entry for TblSccmServerServerName is
// described as "tblSccmServerServerName". SccmPlan has to use that same spelling to select the
// field.
#define CALVOREX_FIELD_K(type, name, key) , Json::Field(key, &C::name)
  // The record name and the expanded list form one argument list, with the fields in the order of
  // their declaration. That order is what a plan built with Range walks through, so sorting or
  // regrouping the list can change which columns the main query has to supply.
  return Json::Record("LsAssetFullStruct" CALVOREX_LS_ASSET_FULL_FIELDS(CALVOREX_FIELD_F, CALVOREX_FIELD_K));
#undef CALVOREX_FIELD_F
#undef CALVOREX_FIELD_K
}

// One asset's SCCM facts as ScanBySccm reads them; never sent in a reply.
struct SccmSrvStruct {
  // SccmMatcher compares only the integer, not the Valid flag, so a record with a NULL id is
  // matched like one with id 0. The value is compared with the asset's id as it is: asset 1234
  // matches 1234 here, not 50001234, because kSccmIdOffset is added only to assets that are read
  // from SCCM alone.
  NullInt64 Id;     // the asset id these facts belong to, in the Lansweeper numbering
  // The SCCM-only lookup does not use this struct; it reads the server name straight into
  // TblSccmServerServerName of the full record.
  NullString Name;  // SCCM server
  // Nullable, so an asset without a scan time stays distinct from one with a real date. In the
  // full record the SCCM-only lookup keeps a scan time in TblAssetsLastSccmScan and the server's
  // own one in TblSccmServerLastScanDate.
  NullTime Date;    // last SCCM scan
  // From here on each name is written twice by hand, as the member and as the key in Describe,
  // including the small "and" in this one. Renaming only the member stops the build, but changing
  // only the key compiles and alters the name the column plan works with.
  NullString TblSccmAssetOperatingSystemNameandVersion;
  // Manufacturer, model and BIOS serial number are separate nullable texts, so one can be present
  // without the others. For an SCCM-only asset the same kind of facts go directly into the
  // TblAssetCustom fields of the full record.
  NullString TblSccmAssetPcManufacturer;
  NullString TblSccmAssetPcModel;
  NullString TblSccmAssetBiosSerialNumber;
  // Caption, version and serial number are kept apart from the combined name-and-version text
  // above, and nothing in the scan derives one from another; each holds what its own column
  // returned.
  NullString TblSccmAssetOsCaption;
  NullString TblSccmAssetOsVersion;
  NullString TblSccmAssetOsSerialNumber;
  // As with the other numbers here, Valid tells a NULL from a real 0, so test it before using the
  // integer as a count.
  NullInt64 TblSccmAssetNumberOfProcessors;
  // Read from its own column next to the processor count; neither is calculated from the other.
  NullInt64 TblSccmAssetNumberOfCores;
  // Stored as the query returns it. The scan does no conversion, so code that uses the value has
  // to work in the unit of that column.
  NullInt64 TblSccmAssetTotalPhysicalMemory;
  // The last field of the plan that ScanBySccm builds over the whole struct. A field added after
  // it also needs an entry in Describe and a matching column in the query.
  NullString TblSccmAssetCpuType;
};

// Needed although the struct is never sent: ColumnPlan::All in ScanBySccm takes its columns from
// this description. As with the full record, only the type of the argument counts.
constexpr auto Describe(const SccmSrvStruct*) {
  using C = SccmSrvStruct;
  // Written by hand, not generated, so it has to be kept in step with the struct: 14 members, 14
  // fields, in the same order. A member left out here would still compile, but the scan would not
  // fill it and it would keep its default value in each record.
  return Json::Record(
      "SccmSrvStruct", Json::Field("Id", &C::Id), Json::Field("Name", &C::Name), Json::Field("Date", &C::Date),
      Json::Field("TblSccmAssetOperatingSystemNameandVersion", &C::TblSccmAssetOperatingSystemNameandVersion),
      Json::Field("TblSccmAssetPcManufacturer", &C::TblSccmAssetPcManufacturer),
      Json::Field("TblSccmAssetPcModel", &C::TblSccmAssetPcModel),
      Json::Field("TblSccmAssetBiosSerialNumber", &C::TblSccmAssetBiosSerialNumber),
      Json::Field("TblSccmAssetOsCaption", &C::TblSccmAssetOsCaption),
      Json::Field("TblSccmAssetOsVersion", &C::TblSccmAssetOsVersion),
      Json::Field("TblSccmAssetOsSerialNumber", &C::TblSccmAssetOsSerialNumber),
      Json::Field("TblSccmAssetNumberOfProcessors", &C::TblSccmAssetNumberOfProcessors),
      Json::Field("TblSccmAssetNumberOfCores", &C::TblSccmAssetNumberOfCores),
      Json::Field("TblSccmAssetTotalPhysicalMemory", &C::TblSccmAssetTotalPhysicalMemory),
      Json::Field("TblSccmAssetCpuType", &C::TblSccmAssetCpuType));
}

}  // namespace Calvorex

// The seven asset sub-records read from the inventory database (disks,
// network adapters, services, software, patches, local administrators and
// Windows build attributes). Field names carry the inventory's table and
// column names; every JSON key equals the field name.
#pragma once

#include <optional>
#include <vector>

#include "json/record.hpp"

namespace Calvorex {

// Holds one nullable inventory row per struct and pairs each struct with a constexpr Describe that
// lists its fields by name and member pointer. The list, not the member order, fixes the order in
// which fields are handled. Five of the structs are also scanned straight from query rows through
// that list by asset_subrecords.cpp, whereas the Windows and patch records are filled there by
// assignment. A new column therefore needs a member, a list entry and, for the scanned structs, a
// matching query column. AsNullList turns a finished vector into the optional form for output.
struct LsAssetLocalAdminStruct {
  NullInt64 TblAssetsAssetID;
  NullString TblUsersInGroupDomainname;
  NullString TblUsersInGroupUsername;
  NullTime TblUsersInGroupLastchanged;
};

// The pointer parameter is unnamed and never read: its type alone selects the overload, so no
// object is needed to obtain the description. The other Describe functions work the same way.
constexpr auto Describe(const LsAssetLocalAdminStruct*) {
  using C = LsAssetLocalAdminStruct;
  // StepAll scans the local administrator query with all fields in this order, so moving an entry
  // here has to go together with the order of the selected columns.
  return Json::Record("LsAssetLocalAdminStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
                      Json::Field("TblUsersInGroupDomainname", &C::TblUsersInGroupDomainname),
                      Json::Field("TblUsersInGroupUsername", &C::TblUsersInGroupUsername),
                      Json::Field("TblUsersInGroupLastchanged", &C::TblUsersInGroupLastchanged));
}

// Serves both Windows and Linux disks. GetHardDisk scans the Windows rows directly into it, but
// builds the Linux ones by hand and sets only ids, caption, file system, size, free space and the
// change time.
struct LsAssetHardDiskStruct {
  NullInt64 TblAssetsAssetID;
  NullInt64 TblDiskdrivesDiskID;
  NullString TblDiskdrivesCaption;
  NullBool TblDiskdrivesCompressed;
  NullString TblDiskdrivesDescription;
  NullInt64 TblDiskdrivesDriveType;
  NullString TblDiskdrivesFileSystem;
  // For Linux disks this is converted from text such as "20Gi", which becomes 20000000000. Text
  // that is present but not a number ends up as a valid 0, not as null.
  NullInt64 TblDiskdrivesFreespace;
  NullInt64 TblDiskdrivesSize;
  NullString TblDiskdrivesVolumename;
  NullString TblDiskdrivesVolumeserialnumber;
  NullTime TblDiskdrivesLastchanged;
  // Left at its default for Linux disks, as are the compressed flag, description, drive type,
  // volume name and serial number.
  NullBool TblEncryptableVolumeBitLockerProtectionStatus;
};

constexpr auto Describe(const LsAssetHardDiskStruct*) {
  using C = LsAssetHardDiskStruct;
  // The thirteen entries double as the column plan of the Windows disk query. The Linux disk query
  // has its own plan in LinuxDiskRow and does not depend on this order.
  return Json::Record(
      "LsAssetHardDiskStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
      Json::Field("TblDiskdrivesDiskID", &C::TblDiskdrivesDiskID),
      Json::Field("TblDiskdrivesCaption", &C::TblDiskdrivesCaption),
      Json::Field("TblDiskdrivesCompressed", &C::TblDiskdrivesCompressed),
      Json::Field("TblDiskdrivesDescription", &C::TblDiskdrivesDescription),
      Json::Field("TblDiskdrivesDriveType", &C::TblDiskdrivesDriveType),
      Json::Field("TblDiskdrivesFileSystem", &C::TblDiskdrivesFileSystem),
      Json::Field("TblDiskdrivesFreespace", &C::TblDiskdrivesFreespace),
      Json::Field("TblDiskdrivesSize", &C::TblDiskdrivesSize),
      Json::Field("TblDiskdrivesVolumename", &C::TblDiskdrivesVolumename),
      Json::Field("TblDiskdrivesVolumeserialnumber", &C::TblDiskdrivesVolumeserialnumber),
      Json::Field("TblDiskdrivesLastchanged", &C::TblDiskdrivesLastchanged),
      Json::Field("TblEncryptableVolumeBitLockerProtectionStatus", &C::TblEncryptableVolumeBitLockerProtectionStatus));
}

// One record per asset, gathered from several registry rows. A value for which the asset has no
// matching row keeps its default, so a partly filled record is normal.
struct LsRegistryWindowsAttributesStruct {
  NullInt64 TblAssetsAssetID;
  // The four values stay text because FoldRegistryRow copies the registry value over unchanged,
  // together with its null state.
  NullString TblRegWinUbr;
  NullString TblRegWinCurrentBuildNumber;
  NullString TblRegWinReleaseId;
  NullString TblRegWinIdrs;
};

constexpr auto Describe(const LsRegistryWindowsAttributesStruct*) {
  using C = LsRegistryWindowsAttributesStruct;
  // No reader in asset_subrecords.cpp scans rows through this list: they scan
  // LsRegistryDataRowStruct and assign by value name. The order here is therefore independent of
  // the registry query.
  return Json::Record("LsRegistryWindowsAttributesStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
                      Json::Field("TblRegWinUbr", &C::TblRegWinUbr),
                      Json::Field("TblRegWinCurrentBuildNumber", &C::TblRegWinCurrentBuildNumber),
                      Json::Field("TblRegWinReleaseId", &C::TblRegWinReleaseId),
                      Json::Field("TblRegWinIdrs", &C::TblRegWinIdrs));
}

// Windows adapters fill all the fields by scan. For Linux adapters GetNetworkAdapter leaves
// manufacturer, enabled flag and speed at their defaults.
struct LsAssetNetworkAdapterStruct {
  NullInt64 TblAssetsAssetID;
  NullInt64 TblNetworkAdapterNetworkadapterid;
  NullString TblNetworkAdapterMACAddress;
  NullString TblNetworkAdapterManufacturer;
  // On Linux this is two name columns joined by a space, and it is null as soon as one of the two
  // is null.
  NullString TblNetworkAdapterName;
  NullString TblNetworkAdapterNetConnectionID;
  NullBool TblNetworkAdapterNetEnabled;
  NullInt64 TblNetworkAdapterSpeed;
  NullTime TblNetworkAdapterLastchanged;
};

constexpr auto Describe(const LsAssetNetworkAdapterStruct*) {
  using C = LsAssetNetworkAdapterStruct;
  // Also the column plan of the Windows adapter query, so the entries have to stay in step with
  // its columns.
  return Json::Record("LsAssetNetworkAdapterStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
                      Json::Field("TblNetworkAdapterNetworkadapterid", &C::TblNetworkAdapterNetworkadapterid),
                      Json::Field("TblNetworkAdapterMACAddress", &C::TblNetworkAdapterMACAddress),
                      Json::Field("TblNetworkAdapterManufacturer", &C::TblNetworkAdapterManufacturer),
                      Json::Field("TblNetworkAdapterName", &C::TblNetworkAdapterName),
                      Json::Field("TblNetworkAdapterNetConnectionID", &C::TblNetworkAdapterNetConnectionID),
                      Json::Field("TblNetworkAdapterNetEnabled", &C::TblNetworkAdapterNetEnabled),
                      Json::Field("TblNetworkAdapterSpeed", &C::TblNetworkAdapterSpeed),
                      Json::Field("TblNetworkAdapterLastchanged", &C::TblNetworkAdapterLastchanged));
}

// Filled by a single scan in GetMsServices. The state is held twice, as an id and as text, and
// nothing here checks that the two agree.
struct LsAssetMsServicesStruct {
  NullInt64 TblAssetsAssetID;
  NullInt64 TblServicesServiceuniqueID;
  NullBool TblServicesStarted;
  NullInt64 TblServicesStateID;
  NullTime TblServicesLastchanged;
  NullString TblServicesStateState;
  NullString TblServicesUniCaption;
  NullString TblServicesUniName;
  NullString TblServicesUniPathname;
  NullString TblServicesUniStartname;
};

constexpr auto Describe(const LsAssetMsServicesStruct*) {
  using C = LsAssetMsServicesStruct;
  // Gives the scan order of the service query as well as the JSON keys. A member missing from this
  // list would still compile but be neither scanned nor written.
  return Json::Record("LsAssetMsServicesStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
                      Json::Field("TblServicesServiceuniqueID", &C::TblServicesServiceuniqueID),
                      Json::Field("TblServicesStarted", &C::TblServicesStarted),
                      Json::Field("TblServicesStateID", &C::TblServicesStateID),
                      Json::Field("TblServicesLastchanged", &C::TblServicesLastchanged),
                      Json::Field("TblServicesStateState", &C::TblServicesStateState),
                      Json::Field("TblServicesUniCaption", &C::TblServicesUniCaption),
                      Json::Field("TblServicesUniName", &C::TblServicesUniName),
                      Json::Field("TblServicesUniPathname", &C::TblServicesUniPathname),
                      Json::Field("TblServicesUniStartname", &C::TblServicesUniStartname));
}

// Filled by a single scan in GetSoftware, with no conversion between the row and the record. The
// two times are independent columns, and either can be null.
struct LsAssetSoftwareStruct {
  NullInt64 TblAssetsAssetID;
  NullInt64 TblSoftwareSoftID;
  NullString TblSoftwareSoftwareVersion;
  NullTime TblSoftwareInstalldate;
  NullTime TblSoftwareLastchanged;
  NullBool TblSoftwareMSI;
  NullString TblSoftwareUniSoftwareName;
  NullString TblSoftwareUniSoftwarePublisher;
};

constexpr auto Describe(const LsAssetSoftwareStruct*) {
  using C = LsAssetSoftwareStruct;
  // StepAll takes its plan from this list, so the install date has to stay ahead of the change
  // time for as long as the query selects them that way.
  return Json::Record("LsAssetSoftwareStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
                      Json::Field("TblSoftwareSoftID", &C::TblSoftwareSoftID),
                      Json::Field("TblSoftwareSoftwareVersion", &C::TblSoftwareSoftwareVersion),
                      Json::Field("TblSoftwareInstalldate", &C::TblSoftwareInstalldate),
                      Json::Field("TblSoftwareLastchanged", &C::TblSoftwareLastchanged),
                      Json::Field("TblSoftwareMSI", &C::TblSoftwareMSI),
                      Json::Field("TblSoftwareUniSoftwareName", &C::TblSoftwareUniSoftwareName),
                      Json::Field("TblSoftwareUniSoftwarePublisher", &C::TblSoftwareUniSoftwarePublisher));
}

// The asset id is called TblQfixAssetID here, not TblAssetsAssetID as in the other six records.
// Code that handles the records alike has to allow for that.
struct LsAssetQuickFixEngineeringStruct {
  NullInt64 TblQfixAssetID;
  NullInt64 TblQfixWin32QuickFixEngineeringid;
  // The database delivers this date as text. GetPatch leaves the field at its default when
  // ParsePatchDate rejects the text, and still delivers the rest of the record.
  NullTime TblQfixInstalledOn;
  NullInt64 TblQfixHistAssetID;
  NullString TblQfixDescription;
  NullString TblQfixHotFixID;
};

constexpr auto Describe(const LsAssetQuickFixEngineeringStruct*) {
  using C = LsAssetQuickFixEngineeringStruct;
  // The patch query is scanned through PatchRow, not through this list, because the date needs
  // parsing first. Reordering the entries here does not disturb that scan.
  return Json::Record("LsAssetQuickFixEngineeringStruct", Json::Field("TblQfixAssetID", &C::TblQfixAssetID),
                      Json::Field("TblQfixWin32QuickFixEngineeringid", &C::TblQfixWin32QuickFixEngineeringid),
                      Json::Field("TblQfixInstalledOn", &C::TblQfixInstalledOn),
                      Json::Field("TblQfixHistAssetID", &C::TblQfixHistAssetID),
                      Json::Field("TblQfixDescription", &C::TblQfixDescription),
                      Json::Field("TblQfixHotFixID", &C::TblQfixHotFixID));
}

// A sub-record list as the portal expects it: JSON null when it holds no
// element.
template <class T>
using NullList = std::optional<std::vector<T>>;

// Takes the vector by value, so a caller that moves its list in pays for no copy of the elements.
template <class T>
NullList<T> AsNullList(std::vector<T> items) {
  // Without this test an empty vector would become an optional that holds a list of zero elements,
  // which is not the same as no list. A vector of three records passes through as a list of three.
  if (items.empty()) return std::nullopt;
  return NullList<T>(std::move(items));
}

}  // namespace Calvorex

// The SCCM merge table shared by the full asset record and the asset list:
// where the inventory's own scan left a value empty (or NULL, or 0), the
// SCCM value takes its place.
#pragma once

#include "calvorexLS/asset_full_record.hpp"

namespace Calvorex {

inline bool EmptyOrNull(const NullString& v) { return !v.Valid || v.String.empty(); }
inline bool EmptyOrNull(const NullInt64& v) { return !v.Valid || v.Int64 == 0; }

template <class Asset>
void MergeSccmColumns(const SccmSrvStruct& s, Asset& a) {
  a.ScanSccm = true;
  a.TblSccmServerServerName = s.Name;
  a.TblSccmServerLastScanDate = s.Date;
  // From here on the SCCM value counts as present even when it is NULL.
  auto text = [](const NullString& v) { return NullString{v.String, true}; };
  auto number = [](const NullInt64& v) { return NullInt64{v.Int64, true}; };
  if (EmptyOrNull(a.TblAssetCustomSerialnumber)) {
    a.TblAssetCustomSerialnumber = text(s.TblSccmAssetBiosSerialNumber);
    a.TblAssetCustomManufacturer = text(s.TblSccmAssetPcManufacturer);
    a.TblAssetCustomModel = text(s.TblSccmAssetPcModel);
  }
  if (EmptyOrNull(a.TblSystemEnclosureSerialNumber))
    a.TblSystemEnclosureSerialNumber = text(s.TblSccmAssetBiosSerialNumber);
  if (!a.TblOperatingsystemCaption.Valid ||
      a.TblOperatingsystemCaption.String == s.TblSccmAssetOperatingSystemNameandVersion.String) {
    a.TblOperatingsystemCaption = text(s.TblSccmAssetOsCaption);
  }
  if (EmptyOrNull(a.TblOperatingsystemVersion)) a.TblOperatingsystemVersion = text(s.TblSccmAssetOsVersion);
  if (EmptyOrNull(a.TblOperatingsystemSerialNumber))
    a.TblOperatingsystemSerialNumber = text(s.TblSccmAssetOsSerialNumber);
  if (EmptyOrNull(a.TblAssetsNrProcessors)) a.TblAssetsNrProcessors = number(s.TblSccmAssetNumberOfProcessors);
  if (EmptyOrNull(a.TblComputersystemNumberOfProcessors)) {
    a.TblComputersystemNumberOfProcessors = number(s.TblSccmAssetNumberOfProcessors);
  }
  if (EmptyOrNull(a.TblComputersystemNumberOfLogicalProcessors)) {
    a.TblComputersystemNumberOfLogicalProcessors = number(s.TblSccmAssetNumberOfCores);
  }
  if (EmptyOrNull(a.TblAssetsMemory)) a.TblAssetsMemory = number(s.TblSccmAssetTotalPhysicalMemory);
  if (EmptyOrNull(a.TblComputersystemTotalPhysicalMemory)) {
    a.TblComputersystemTotalPhysicalMemory = number(s.TblSccmAssetTotalPhysicalMemory);
  }
  if (EmptyOrNull(a.TblAssetsProcessor)) a.TblAssetsProcessor = text(s.TblSccmAssetCpuType);
}

}  // namespace Calvorex

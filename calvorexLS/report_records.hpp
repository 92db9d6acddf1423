// The records of the inventory reports. JSON keys equal the field names
// except where Describe gives another.
#pragma once

#include <optional>
#include <vector>

#include "json/record.hpp"

namespace Calvorex {

// Two assets that carry the same serial number: the first four fields
// describe one, the Tbl1 fields the other.
struct LsSameSerialNumberScruct {
  NullInt64 TblAssetsAssetID;
  NullString TblAssetCustomSerialnumber;
  NullString TblAssetsAssetName;
  NullTime TblAssetCustomLastchanged;
  NullInt64 Tbl1AssetID;
  NullString Tbl1Serialnumber;
  NullString Tbl1AssetName;
  NullTime Tbl1Lastchanged;
};

constexpr auto Describe(const LsSameSerialNumberScruct*) {
  using C = LsSameSerialNumberScruct;
  return Json::Record(
      "LsSameSerialNumberScruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
      Json::Field("TblAssetCustomSerialnumber", &C::TblAssetCustomSerialnumber),
      Json::Field("TblAssetsAssetName", &C::TblAssetsAssetName),
      Json::Field("TblAssetCustomLastchanged", &C::TblAssetCustomLastchanged),
      Json::Field("Tbl1AssetID", &C::Tbl1AssetID), Json::Field("Tbl1Serialnumber", &C::Tbl1Serialnumber),
      Json::Field("Tbl1AssetName", &C::Tbl1AssetName), Json::Field("Tbl1Lastchanged", &C::Tbl1Lastchanged));
}

// The user of a PC and how many of its antivirus products are (or are not)
// active.
struct LSVerifyAntivirusStruct {
  NullString TblAssetsUsername;
  NullInt64 NumberEnabled;
};

constexpr auto Describe(const LSVerifyAntivirusStruct*) {
  using C = LSVerifyAntivirusStruct;
  return Json::Record("LSVerifyAntivirusStruct", Json::Field("TblAssetsUsername", &C::TblAssetsUsername),
                      Json::Field("NumberEnabled", &C::NumberEnabled));
}

// One speed-test registry value of an asset; the date is passed through as
// the text the database gives.
struct SpeedTestStruct {
  NullInt64 TblRegistryAssetID;
  NullString TblRegistryValuename;
  NullString TblRegistryValue;
  NullString TblRegistryLastchanged;
};

constexpr auto Describe(const SpeedTestStruct*) {
  using C = SpeedTestStruct;
  return Json::Record("SpeedTestStruct", Json::Field("TblRegistryAssetID", &C::TblRegistryAssetID),
                      Json::Field("TblRegistryValuename", &C::TblRegistryValuename),
                      Json::Field("TblRegistryValue", &C::TblRegistryValue),
                      Json::Field("TblRegistryLastchanged", &C::TblRegistryLastchanged));
}

struct ValueRegistryStruct {
  NullString TblRegistryValuename;
  NullString TblRegistryValue;
  NullString TblRegistryLastchanged;
};

constexpr auto Describe(const ValueRegistryStruct*) {
  using C = ValueRegistryStruct;
  return Json::Record("ValueRegistryStruct", Json::Field("TblRegistryValuename", &C::TblRegistryValuename),
                      Json::Field("TblRegistryValue", &C::TblRegistryValue),
                      Json::Field("TblRegistryLastchanged", &C::TblRegistryLastchanged));
}

// One asset with all its speed-test values (null when none was read).
struct SpeedTestValueStruct {
  NullInt64 TblRegistryAssetID;
  std::optional<std::vector<ValueRegistryStruct>> TblRegistryValori;
};

constexpr auto Describe(const SpeedTestValueStruct*) {
  using C = SpeedTestValueStruct;
  return Json::Record("SpeedTestValueStruct", Json::Field("TblRegistryAssetID", &C::TblRegistryAssetID),
                      Json::Field("TblRegistryValues", &C::TblRegistryValori));
}

// One installed software product on one asset.
struct SoftwareAllInfoStruct {
  NullInt64 TblAssetsAssetID;
  NullString TblSoftwareUniSoftwarePublisher;
  NullString TblSoftwareUnisoftwareName;
  NullString TblAssetsAssetName;
  NullString TblAssetCustomSerialnumber;
  NullString TblAssetsUsername;
};

constexpr auto Describe(const SoftwareAllInfoStruct*) {
  using C = SoftwareAllInfoStruct;
  return Json::Record("SoftwareAllInfoStruct", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
                      Json::Field("TblSoftwareUniSoftwarePublisher", &C::TblSoftwareUniSoftwarePublisher),
                      Json::Field("TblSoftwareUnisoftwareName", &C::TblSoftwareUnisoftwareName),
                      Json::Field("TblAssetsAssetName", &C::TblAssetsAssetName),
                      Json::Field("TblAssetCustomSerialnumber", &C::TblAssetCustomSerialnumber),
                      Json::Field("TblAssetsUsername", &C::TblAssetsUsername));
}

}  // namespace Calvorex

// The records the API description defines, one line per record type. Each
// module that adds a reply record adds its line here; the schema itself is
// generated from the record's field list.
#include "calvorex/common_records.hpp"
#include "calvorex/nat_sessions.hpp"
#include "calvorexAD/ad_records.hpp"
#include "calvorexLS/asset_full_record.hpp"
#include "calvorexLS/asset_list_record.hpp"
#include "calvorexLS/asset_records.hpp"
#include "calvorexLS/report_records.hpp"
#include "calvorexLS/statistics.hpp"
#include "calvorexLS/user_records.hpp"
#include "calvorexRC/preflight.hpp"
#include "calvorexRC/rc_session_record.hpp"
#include "docs/schema.hpp"

namespace Calvorex::Docs {

namespace {

// Neutral example values for the body of the directory and remote-control requests.
PropertyNotes GetInputNotes() {
  return {
      {"adserver", {"directory server to address", R"("dc01.example.local")"}},
      {"aduser", {"account given to the directory cmdlets or the deployment", R"("EXAMPLE\\operator")"}},
      {"adpassword", {"password of aduser", R"("********")"}},
      {"new_password", {"password to set (reset and force password)", R"("********")"}},
      {"remote_port", {"port of the PC to forward (0: the VNC port)", "5900"}},
      {"ip_bind", {"local address of the forwarding", R"("0.0.0.0")"}},
  };
}

}  // namespace

std::vector<Definition> ApiDefinitions() {
  return {
      Def<GetADComputerFullStruct>(),
      Def<GetADComputerSmallStruct>(),
      Def<GetADGroupStruct>(),
      Def<GetADUserFullStruct>(),
      Def<GetADUserSmallStruct>(),
      Def<GetInput>(GetInputNotes()),
      Def<InfoNatStruct>(),
      Def<LSVerifyAntivirusStruct>(),
      Def<LsAllAssetDetailStruct>(),
      Def<LsAllAssetStruct>(),
      Def<LsAssetFullStruct>(),
      Def<LsAssetHardDiskStruct>(),
      Def<LsAssetLocalAdminStruct>(),
      Def<LsAssetMsServicesStruct>(),
      Def<LsAssetNetworkAdapterStruct>(),
      Def<LsAssetQuickFixEngineeringStruct>(),
      Def<LsAssetSoftwareStruct>(),
      Def<LsRegistryWindowsAttributesStruct>(),
      Def<LsSameSerialNumberScruct>(),
      Def<LsUserFullStruct>(),
      Def<LsUserSmallStruct>(),
      Def<OutputMessage>(),
      Def<PreflightCheck>(),
      Def<PreflightReply>(),
      Def<SoftwareAllInfoStruct>(),
      Def<SpeedTestStruct>(),
      Def<SpeedTestValueStruct>(),
      Def<ValueRegistryStruct>(),
      Def<monitoraggioStruct>(),
      Def<RcSessionStruct>(),
      Def<RcSessionLimitsStruct>(),
  };
}

}  // namespace Calvorex::Docs

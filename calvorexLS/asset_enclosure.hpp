// The enclosure facts of a Linux or Mac asset, which the asset query leaves
// empty: one lookup by id in the catalogue's LSLinuxEnclosure or
// LSMacHwOverview, read into the record. Used by the whole list and by one
// asset's full record, whose record types share these fields.
#pragma once

#include <optional>
#include <string>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/query_catalogue.hpp"
#include "calvorexLS/row_scan.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {

// Completes a through session with the texts of catalogue. A row that cannot
// be read is logged and skipped (the next row may still fit); a failed Linux
// lookup is logged and the Mac one is not tried.
template <class Rec>
void CompleteEnclosure(const QueryCatalogue& catalogue, Session& session, Rec& a) {
  const QueryArgs by_id{std::to_string(a.TblAssetsAssetID.Int64), std::nullopt};
  auto read_into = [&a](const ColumnPlan<Rec>& plan) {
    return [&a, &plan](Rows& rows) {
      if (Error e = rows.Scan(a, plan)) ApplLog(e, "Sql query", kError);
      return Error();
    };
  };
  if (!a.TblLinuxSystemKernelVersion.String.empty()) {
    static const auto plan = ColumnPlan<Rec>::Of({"TblSystemEnclosureChassisTypes", "TblSystemEnclosureManufacturer",
                                                  "TblSystemEnclosureSecurityStatus", "TblSystemEnclosureSerialNumber",
                                                  "TblSystemEnclosureSMBIOSAssetTag", "TblSystemEnclosureLastChanged"});
    if (QueryOutcome q = RunQueryText(session, GetQuery(catalogue, "LSLinuxEnclosure"), by_id, read_into(plan))) {
      ApplLog(q.err, "Sql query", kError);
      return;
    }
  }
  if (!a.TblMacOsInfoKernelVersion.String.empty()) {
    static const auto plan = ColumnPlan<Rec>::Of({"TblSystemEnclosureManufacturer", "TblSystemEnclosureSerialNumber",
                                                  "TblSystemEnclosureSMBIOSAssetTag", "TblSystemEnclosureLastChanged"});
    if (QueryOutcome q = RunQueryText(session, GetQuery(catalogue, "LSMacHwOverview"), by_id, read_into(plan))) {
      ApplLog(q.err, "Sql query", kError);
    }
  }
}

}  // namespace Calvorex

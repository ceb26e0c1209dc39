#include "engine/wire/StatementMessages.h"

#include <algorithm>

namespace brisel {

void TExecuteStatementRequest::WriteFields(TFieldWriter& w, std::int64_t serverVersion,
                                           std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data,
                                           bool generatePlan, const TStatementEventsWanted& wanted) {
  WriteParamBlock(w, descs, data);
  if (serverVersion >= FirstWithPlan) w.Boolean(generatePlan);
  wanted.Write(w);
}
void TExecuteStatementRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Params = ReadParamBlock(r);
  GeneratePlan = clientVersion >= FirstWithPlan && r.Boolean();
  Wanted.Read(r);
}

void TExecuteStatementReply::Write(TFieldWriter& w, bool withPlan) const {
  w.Double(ExecutionTime);
  w.Int(RowsAffected);
  if (withPlan) Counted(Plan).Write(w);
}
void TExecuteStatementReply::Read(TFieldReader& r, bool withPlan) {
  ExecutionTime = r.Double();
  RowsAffected = r.Int();
  if (!withPlan) return;
  // Unlike a counted field's, the told length only bounds the plan.
  const std::int32_t length = r.Int();
  const auto text = r.Field(static_cast<std::size_t>(std::max(length, 0)));
  Plan.assign(text.begin(), text.end());
}

}  // namespace brisel

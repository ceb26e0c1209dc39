/*
 * Turns execute requests and replies, live result columns and batches of runs into wire fields and
 * back. Each Read takes the fields in the order its Write puts them, and no field carries a name,
 * so both must change together. A version argument is the peer's: the server's when writing, the
 * client's when reading. Counts are checked before they size anything.
 */
#include "engine/wire/StatementMessages.h"

#include <algorithm>
#include <array>

#include "engine/lib/DataTypes.h"
#include "engine/lib/EngineError.h"

namespace brisel {

void TExecuteStatementRequest::WriteFields(TFieldWriter& w, std::int64_t serverVersion,
                                           std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data,
                                           bool generatePlan, const TStatementEventsWanted& wanted) {
  WriteParamBlock(w, descs, data);
  // An older server would take this flag for the start of the events that follow.
  if (serverVersion >= FirstWithPlan) w.Boolean(generatePlan);
  wanted.Write(w);
}
void TExecuteStatementRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Params = ReadParamBlock(r);
  // The && stops before r.Boolean() for an older client, so nothing is consumed and the plan stays
  // off.
  GeneratePlan = clientVersion >= FirstWithPlan && r.Boolean();
  Wanted.Read(r);
}

// withPlan is not sent: the reader must pass the value the writer used.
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
  // A negative length gives a limit of 0; cast directly, -1 would become the largest size_t and
  // bound nothing.
  const auto text = r.Field(static_cast<std::size_t>(std::max(length, 0)));
  Plan.assign(text.begin(), text.end());
}

void TResultColumns::Write(TFieldWriter& w) const {
  w.Word(static_cast<std::uint16_t>(Columns.size()));
  for (const TResultColumn& column : Columns) {
    WriteFieldDefinition(w, column.Definition);
    if (column.Definition.Calculated) Counted(column.Expression).Write(w);
  }
}
void TResultColumns::Read(TFieldReader& r) {
  const std::uint16_t count = r.Word();
  if (count > MaxWireFields) RaiseError(BRISEL_REMOTEINVREQUEST);
  Columns.assign(count, {});
  for (TResultColumn& column : Columns) {
    std::array<std::uint8_t, FieldDefinitionSize> bytes{};
    r.Fixed(bytes.data(), bytes.size());
    TDataType type = TDataType::None;
    // Checks the raw type byte before the definition is decoded from it; type itself is not used
    // further.
    if (!DataTypeFromByte(bytes[FieldDefOffsets::DataType], type)) RaiseError(BRISEL_REMOTEINVREQUEST);
    column.Definition = DecodeFieldDefinition(bytes);
    column.Definition.ExpressionSlot = 0;
    // Decoding must come first, as the definition just read says whether an expression follows.
    if (column.Definition.Calculated) Counted(column.Expression, MaxExpressionBytes).Read(r);
  }
}

void TStatementRunsRequest::Write(TFieldWriter& w) const {
  w.Int(static_cast<std::int32_t>(Runs.size()));
  for (const std::span<const std::uint8_t> run : Runs) w.Field(run.data(), run.size());
}
void TStatementRunsRequest::Read(TFieldReader& r) {
  const std::int32_t count = r.Int();
  // Must precede the reserve, where a negative count would be cast to a huge size. 1048576 runs
  // pass, 1048577 raise.
  if (count < 0 || count > MaxRuns) RaiseError(BRISEL_REMOTEINVREQUEST);
  Runs.clear();
  Runs.reserve(static_cast<std::size_t>(count));
  for (std::int32_t run = 0; run < count; ++run) Runs.push_back(r.Field(MaxMessageSize));
}

}  // namespace brisel

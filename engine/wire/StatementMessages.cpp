#include "engine/wire/StatementMessages.h"

#include <algorithm>

#include "engine/lib/EngineError.h"

namespace brisel {

namespace {

// A length, then a field of that many bytes (at most maxLength).
void WriteCountedText(TFieldWriter& w, const std::string& text) {
  w.Int(static_cast<std::int32_t>(text.size()));
  w.Field(text.data(), text.size());
}

}  // namespace

void TPrepareStatementRequest::Write(TFieldWriter& w, std::int64_t serverVersion) const {
  WriteCountedText(w, Text);
  w.Boolean(RequestLive);
  w.Int(MaxRows);
  if (serverVersion >= FirstWithTextPosition) {
    w.Int(Line);
    w.Int(Column);
  }
}
void TPrepareStatementRequest::Read(TFieldReader& r, std::int64_t clientVersion, std::size_t maxText) {
  const std::int32_t length = r.Int();
  const auto text = r.Field(maxText);
  if (length < 0 || static_cast<std::size_t>(length) != text.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
  Text.assign(text.begin(), text.end());
  RequestLive = r.Boolean();
  MaxRows = r.Int();
  if (clientVersion >= FirstWithTextPosition) {
    Line = r.Int();
    Column = r.Int();
  }
}

void TPrepareStatementReply::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.Byte(StatementKind);
  w.Boolean(LiveResult);
  w.Boolean(ResultIsSourceCursor);
  w.Boolean(SelectStar);
  if (clientVersion >= FirstWithParamCount) w.Int(ParamCount);
}
void TPrepareStatementReply::Read(TFieldReader& r, std::int64_t serverVersion) {
  StatementKind = r.Byte();
  LiveResult = r.Boolean();
  ResultIsSourceCursor = r.Boolean();
  SelectStar = r.Boolean();
  ParamCount = serverVersion >= FirstWithParamCount ? r.Int() : 0;
}

void TPreparedTable::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.Text(TableName);
  if (clientVersion >= FirstWithDeferredRuns) w.Boolean(RunsWithoutReply);
}
void TPreparedTable::Read(TFieldReader& r, std::int64_t serverVersion) {
  if (serverVersion >= FirstWithTableName) TableName = r.Text();
  // A server that offers no such runs sends nothing more.
  RunsWithoutReply = !r.AtEnd() && r.Boolean();
}

void TExecuteStatementRequest::WriteFields(TFieldWriter& w, std::int64_t serverVersion,
                                           std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data,
                                           bool generatePlan, const TStatementEventsWanted& wanted) {
  WriteParamBlock(w, descs, data);
  if (serverVersion >= FirstWithPlan) w.Boolean(generatePlan);
  WriteStatementEventsWanted(w, wanted);
}
void TExecuteStatementRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Params = ReadParamBlock(r);
  GeneratePlan = clientVersion >= FirstWithPlan && r.Boolean();
  Wanted = ReadStatementEventsWanted(r);
}

void TExecuteStatementReply::Write(TFieldWriter& w, bool withPlan) const {
  w.Double(ExecutionTime);
  w.Int(RowsAffected);
  if (withPlan) WriteCountedText(w, Plan);
}
void TExecuteStatementReply::Read(TFieldReader& r, bool withPlan) {
  ExecutionTime = r.Double();
  RowsAffected = r.Int();
  if (!withPlan) return;
  const std::int32_t length = r.Int();
  const auto text = r.Field(static_cast<std::size_t>(std::max(length, 0)));
  Plan.assign(text.begin(), text.end());
}

void TSaveResultRequest::Write(TFieldWriter& w) const {
  w.Text(DatabaseName);
  w.Text(TableName);
  w.Boolean(Progress);
  w.Boolean(CopyIndexes);
}
void TSaveResultRequest::Read(TFieldReader& r) {
  DatabaseName = r.Text();
  TableName = r.Text();
  Progress = r.Boolean();
  CopyIndexes = !r.AtEnd() && r.Boolean();
}

}  // namespace brisel

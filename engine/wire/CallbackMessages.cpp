#include "engine/wire/CallbackMessages.h"

namespace brisel {

namespace {

// A record field of at most recordSize bytes.
std::vector<std::uint8_t> ReadRecord(TFieldReader& r, std::size_t recordSize) {
  const std::span<const std::uint8_t> field = r.Field(recordSize);
  return {field.begin(), field.end()};
}

}  // namespace

void TRecordFilterCallback::Write(TFieldWriter& w) const {
  w.Field(Record);
  w.Int(RecordNo);
}
void TRecordFilterCallback::Read(TFieldReader& r, std::size_t recordSize) {
  Record = ReadRecord(r, recordSize);
  RecordNo = r.Int();
}

void TQueryProgressCallback::Write(TFieldWriter& w) const {
  w.Word(Percent);
  w.Boolean(Abort);
}
void TQueryProgressCallback::Read(TFieldReader& r) {
  Percent = r.Word();
  Abort = r.Boolean();
}

void TSteppedProgressCallback::Write(TFieldWriter& w) const {
  w.Text(Step);
  w.Word(Percent);
}
void TSteppedProgressCallback::Read(TFieldReader& r) {
  Step = r.Text();
  Percent = r.Word();
}

void TDataLostCallback::Write(TFieldWriter& w) const {
  w.Byte(Cause);
  w.Text(Context);
  w.Boolean(ContinueThis);
  w.Boolean(ForAll);
}
void TDataLostCallback::Read(TFieldReader& r) {
  Cause = r.Byte();
  Context = r.Text();
  ContinueThis = r.Boolean();
  ForAll = r.Boolean();
}

void TDataLostCallback::Answer(TFieldWriter& w) const {
  TDataLostAnswer{.ContinueThis = ContinueThis, .ForAll = ForAll}.Write(w);
}

void TDataLostAnswer::Write(TFieldWriter& w) const {
  w.Boolean(ContinueThis);
  w.Boolean(ForAll);
}
void TDataLostAnswer::Read(TFieldReader& r) {
  ContinueThis = r.Boolean();
  ForAll = r.Boolean();
}

void TProcedureProgressCallback::Write(TFieldWriter& w) const {
  w.Text(Status);
  w.Word(Percent);
  w.Boolean(Abort);
}
void TProcedureProgressCallback::Read(TFieldReader& r) {
  Status = r.Text();
  Percent = r.Word();
  Abort = r.Boolean();
}

void TRecordErrorCallback::Write(TFieldWriter& w, std::int64_t serverVersion) const {
  w.Field(Record);
  w.Field(Current);
  w.Int(RecordNo);
  w.Byte(RecordKind);
  if (serverVersion >= FirstWithRecordStatus) w.Byte(Status);
  w.Int(ErrorCode);
  w.Text(Detail);
  w.Text(FieldName);
  w.Text(IndexName);
}
void TRecordErrorCallback::Read(TFieldReader& r, std::int64_t serverVersion, std::size_t recordSize) {
  Record = ReadRecord(r, recordSize);
  Current = ReadRecord(r, recordSize);
  RecordNo = r.Int();
  RecordKind = r.Byte();
  if (serverVersion >= FirstWithRecordStatus && !r.AtEnd()) Status = r.Byte();
  if (r.AtEnd()) return;
  ErrorCode = r.Int();
  Detail = r.Text();
  FieldName = r.Text();
  IndexName = r.Text();
}

void TRecordErrorAnswer::Write(TFieldWriter& w) const {
  w.Byte(Action);
  if (Action == Retry && Corrected) w.Field(*Corrected);
}
void TRecordErrorAnswer::Read(TFieldReader& r, std::size_t recordSize) {
  Action = r.Byte();
  if (Action == Retry && !r.AtEnd()) Corrected = ReadRecord(r, recordSize);
}

}  // namespace brisel

/*
 * Turns the table maintenance messages into wire fields and back, one Write and one Read for each
 * type. The fields go by position alone, so a Read must take them in the order and with the types
 * its Write used. The stream and index requests also depend on the peer's version, and both sides
 * must test the same constant for the same field. Byte streams share one pair of helpers that send
 * the size ahead of the bytes and compare the two on reading.
 */
#include "engine/wire/TableMessages.h"

#include "engine/lib/EngineError.h"
#include "engine/wire/DefinitionBlocks.h"

namespace brisel {

namespace {

// A length, then a field of exactly that many bytes.
void WriteCountedBytes(TFieldWriter& w, const std::vector<std::uint8_t>& bytes) {
  w.Int(static_cast<std::int32_t>(bytes.size()));
  w.Field(bytes);
}
// Reads what WriteCountedBytes wrote and copies it, so the result does not depend on the reader's
// buffer.
std::vector<std::uint8_t> ReadCountedBytes(TFieldReader& r) {
  const std::int32_t size = r.Int();
  const auto bytes = r.Field(static_cast<std::size_t>(MaxMessageSize));
  // A told size of 10 before a field of 8 bytes raises, and so does a negative size; 0 before an
  // empty field gives an empty vector.
  if (size < 0 || static_cast<std::size_t>(size) != bytes.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

void TCreateTableRequest::Write(TFieldWriter& w) const {
  w.Text(TableName);
  w.Boolean(Temporary);
}
void TCreateTableRequest::Read(TFieldReader& r) {
  TableName = r.Text();
  Temporary = r.Boolean();
}

// The five flags differ only by position: swapping two here but not in Read would hand one flag's
// value to the other without an error.
void TRepairTableRequest::Write(TFieldWriter& w) const {
  w.Text(TableName);
  w.Boolean(VerifyOnly);
  w.Boolean(FixBlobVersions);
  w.Boolean(StepProgress);
  w.Boolean(Log);
  w.Boolean(ForceIndexRebuild);
}
void TRepairTableRequest::Read(TFieldReader& r) {
  TableName = r.Text();
  VerifyOnly = r.Boolean();
  FixBlobVersions = r.Boolean();
  StepProgress = r.Boolean();
  Log = r.Boolean();
  ForceIndexRebuild = r.Boolean();
}

void TUpgradeTableRequest::Write(TFieldWriter& w) const {
  w.Text(TableName);
  w.Boolean(StepProgress);
  w.Boolean(Log);
}
void TUpgradeTableRequest::Read(TFieldReader& r) {
  TableName = r.Text();
  StepProgress = r.Boolean();
  Log = r.Boolean();
}

void TRenameTableRequest::Write(TFieldWriter& w) const {
  w.Text(TableName);
  w.Text(NewName);
}
void TRenameTableRequest::Read(TFieldReader& r) {
  TableName = r.Text();
  NewName = r.Text();
}

void TOptimizeTableRequest::Write(TFieldWriter& w) const {
  w.Text(TableName);
  w.Text(IndexName);
  w.Boolean(NoBackup);
  w.Boolean(Progress);
}
void TOptimizeTableRequest::Read(TFieldReader& r) {
  TableName = r.Text();
  IndexName = r.Text();
  NoBackup = r.Boolean();
  Progress = r.Boolean();
}

void TCopyTableRequest::Write(TFieldWriter& w) const {
  w.Text(DatabaseName);
  w.Text(TableName);
  w.Boolean(CopyIndexes);
  w.Boolean(Progress);
}
void TCopyTableRequest::Read(TFieldReader& r) {
  DatabaseName = r.Text();
  TableName = r.Text();
  CopyIndexes = r.Boolean();
  Progress = r.Boolean();
}

void TTransferTableRequest::Write(TFieldWriter& w) const {
  w.Text(FileName);
  // The cast keeps the character's bits where char is signed: -23 goes out as 233, and the cast in
  // Read turns it back into -23.
  w.Byte(static_cast<std::uint8_t>(Delimiter));
  // The count goes ahead of the definitions because the reader has no other sign of where they end
  // and DateFormat begins.
  w.Word(static_cast<std::uint16_t>(Fields.size()));
  for (const TFieldDefinition& field : Fields) WriteFieldDefinition(w, field);
  w.Text(DateFormat);
  w.Text(TimeFormat);
  w.Byte(static_cast<std::uint8_t>(DecimalChar));
  w.Boolean(HeaderLine);
  w.Boolean(Progress);
}
void TTransferTableRequest::Read(TFieldReader& r) {
  FileName = r.Text();
  Delimiter = static_cast<char>(r.Byte());
  const std::uint16_t count = r.Word();
  // Refuses the count before it reserves memory or starts the loop; exactly MaxWireFields columns
  // still pass.
  if (count > MaxWireFields) RaiseError(BRISEL_REMOTEINVREQUEST);
  // Drops columns from an earlier read, since the loop only appends.
  Fields.clear();
  Fields.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) Fields.push_back(ReadFieldDefinition(r));
  DateFormat = r.Text();
  TimeFormat = r.Text();
  DecimalChar = static_cast<char>(r.Byte());
  HeaderLine = r.Boolean();
  Progress = r.Boolean();
}

void TLoadStreamRequest::Write(TFieldWriter& w, std::int64_t serverVersion) const {
  WriteCountedBytes(w, Stream);
  // One test governs both options, which stand on either side of Progress. A newer server gets
  // stream, mode, progress, report errors; an older one gets stream, progress.
  const bool withOptions = serverVersion >= FirstWithStreamOptions;
  if (withOptions) w.Byte(Mode);
  w.Boolean(Progress);
  if (withOptions) w.Boolean(ReportErrors);
}
void TLoadStreamRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Stream = ReadCountedBytes(r);
  const bool withOptions = clientVersion >= FirstWithStreamOptions;
  // Set to 0 for an older client, not left alone, so a reused request does not keep an earlier
  // mode. Reading a byte here anyway would take the Progress field.
  Mode = withOptions ? r.Byte() : 0;
  Progress = r.Boolean();
  // A client of the first version with modes may stop before it.
  ReportErrors = withOptions && !r.AtEnd() && r.Boolean();
}

void TSaveStreamRequest::Write(TFieldWriter& w, std::int64_t serverVersion) const {
  // Mode comes before Progress, so a wrong version would shift the field after it too.
  if (serverVersion >= FirstWithStreamOptions) w.Byte(Mode);
  w.Boolean(Progress);
}
void TSaveStreamRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Mode = clientVersion >= FirstWithStreamOptions ? r.Byte() : 0;
  Progress = r.Boolean();
}

void TSaveStreamReply::Write(TFieldWriter& w) const { WriteCountedBytes(w, Stream); }
void TSaveStreamReply::Read(TFieldReader& r) { Stream = ReadCountedBytes(r); }

void TAddIndexRequest::Write(TFieldWriter& w, std::int64_t serverVersion) const {
  WriteIndexDefinition(w, Index);
  w.Boolean(Progress);
  // Being last, this flag can be left out for an older server without moving another field.
  if (serverVersion >= FirstAskedAboutIndexDataLoss) w.Boolean(DataLost);
}
void TAddIndexRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  Index = ReadIndexDefinition(r);
  Progress = r.Boolean();
  // For an older client the && skips the read and gives false, even if the object held true
  // before.
  DataLost = clientVersion >= FirstAskedAboutIndexDataLoss && r.Boolean();
}

void TDataHeaderReply::Write(TFieldWriter& w) const {
  w.Field(Header);
  w.Text(Password);
}
void TDataHeaderReply::Read(TFieldReader& r) {
  // No size is sent ahead of the header: the array's own size is what the field must match.
  r.Fixed(Header.data(), Header.size());
  Password = r.Text();
}

void TTableExistsRequest::Write(TFieldWriter& w) const {
  w.UInt(Directory);
  w.Text(TableName);
}
void TTableExistsRequest::Read(TFieldReader& r) {
  Directory = r.UInt();
  TableName = r.Text();
}

}  // namespace brisel

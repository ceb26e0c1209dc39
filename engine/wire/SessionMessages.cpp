#include "engine/wire/SessionMessages.h"

#include "engine/lib/EngineError.h"

namespace brisel {

std::vector<std::string> ReadNames(TFieldReader& r) {
  const std::int32_t count = r.Int();
  if (count < 0 || count > MaxNames) RaiseError(BRISEL_REMOTEINVREQUEST);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) names.push_back(r.Text());
  return names;
}

void TClientFields::Write(TFieldWriter& w, bool withSession) const {
  w.Int64(ClientVersion);
  if (withSession) w.UInt(SessionId);
  w.Boolean(WantsCipher);
  w.Text(Identity);
  w.UInt(ClientTag);
}
void TClientFields::Read(TFieldReader& r, bool withSession) {
  ClientVersion = r.Int64();
  if (withSession) SessionId = r.UInt();
  WantsCipher = r.Boolean();
  Identity = r.Text();
  ClientTag = r.UInt();
}

void TConnectReply::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.UInt(SessionId);
  w.Int64(ServerVersion);
  if (clientVersion >= FirstWithConnectExtra) w.Int(Extra);
  w.Field(Tag.data(), Tag.size());
  if (Challenge) w.Field(Challenge->data(), Challenge->size());
}
void TConnectReply::Read(TFieldReader& r) {
  SessionId = r.UInt();
  ServerVersion = r.Int64();
  if (ServerVersion >= FirstWithConnectExtra) Extra = r.Int();
  if (r.AtEnd()) return;
  const auto tag = r.Field(MaxTextField);
  Tag.assign(tag.begin(), tag.end());
  if (r.AtEnd()) return;
  Challenge.emplace();
  r.Fixed(Challenge->data(), Challenge->size());
}

void TLoginRequest::Write(TFieldWriter& w) const {
  w.Int(static_cast<std::int32_t>(Block.size()));
  w.Field(Block);
  if (WithChallenge) w.Boolean(true);
}
void TLoginRequest::Read(TFieldReader& r) {
  const std::int32_t size = r.Int();
  const auto field = r.Field(MaxLoginBlock);
  LengthAgrees = size >= 0 && static_cast<std::size_t>(size) == field.size();
  Block.assign(field.begin(), field.end());
  WithChallenge = !r.AtEnd() && r.Boolean();
}

void TLoginReply::Write(TFieldWriter& w) const {
  if (Proof) w.Field(Proof->data(), Proof->size());
}
void TLoginReply::Read(TFieldReader& r) {
  if (r.AtEnd()) return;
  Proof.emplace();
  r.Fixed(Proof->data(), Proof->size());
}

void TSessionParamsRequest::Write(TFieldWriter& w) const {
  w.Boolean(Params.ForceBufferFlush);
  w.Boolean(Params.StrictChangeDetection);
  w.Byte(Params.LockRetryCount);
  w.Word(Params.LockWaitTime);
  w.Byte(Params.LockProtocol);
  w.Word(Params.ProgressSteps);
}
void TSessionParamsRequest::Read(TFieldReader& r) {
  Params.ForceBufferFlush = r.Boolean();
  Params.StrictChangeDetection = r.Boolean();
  Params.LockRetryCount = r.Byte();
  Params.LockWaitTime = r.Word();
  Params.LockProtocol = r.Byte();
  Params.ProgressSteps = r.Word();
}

void TOpenDatabaseRequest::Write(TFieldWriter& w, std::int64_t serverVersion) const {
  w.Text(DatabaseName);
  if (serverVersion >= FirstWithKeepTablesOpen) w.Boolean(KeepTablesOpen);
}
void TOpenDatabaseRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  DatabaseName = r.Text();
  KeepTablesOpen = clientVersion >= FirstWithKeepTablesOpen && r.Boolean();
}

void TOpenDatabaseReply::Write(TFieldWriter& w) const {
  w.UInt(Handle);
  w.Boolean(ReadOnly);
}
void TOpenDatabaseReply::Read(TFieldReader& r) {
  Handle = r.UInt();
  ReadOnly = r.Boolean();
}

void TStartTransactionRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  if (clientVersion >= FirstWithTransactionTables) TableNames = ReadNames(r);
}

void TCommitRequest::Write(TFieldWriter& w) const {
  w.Boolean(End);
  w.Boolean(ForceFlush);
}
void TCommitRequest::Read(TFieldReader& r) {
  End = r.Boolean();
  ForceFlush = r.Boolean();
}

void TBackupRequest::Write(TFieldWriter& w) const {
  w.Text(FileName);
  w.Text(Description);
  w.Byte(CompressionLevel);
  w.List(TableNames);
  w.Boolean(Progress);
  w.Boolean(Log);
}
void TBackupRequest::Read(TFieldReader& r) {
  FileName = r.Text();
  Description = r.Text();
  CompressionLevel = r.Byte();
  TableNames = ReadNames(r);
  Progress = r.Boolean();
  Log = r.Boolean();
}

void TBackupInfoReply::Write(TFieldWriter& w) const {
  w.Boolean(Found);
  w.Text(Description);
  w.Double(BackupTime);
  w.List(TableNames);
}
void TBackupInfoReply::Read(TFieldReader& r) {
  Found = r.Boolean();
  Description = r.Text();
  BackupTime = r.Double();
  TableNames = r.List();
}

void TRestoreRequest::Write(TFieldWriter& w) const {
  w.Text(FileName);
  w.List(TableNames);
  w.Boolean(Progress);
  w.Boolean(Log);
}
void TRestoreRequest::Read(TFieldReader& r) {
  FileName = r.Text();
  TableNames = ReadNames(r);
  Progress = r.Boolean();
  Log = r.Boolean();
}

void TProcedureRequest::WriteFields(TFieldWriter& w, std::string_view procedureName,
                                    std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data) {
  w.Text(procedureName);
  WriteParamBlock(w, descs, data);
}
void TProcedureRequest::Read(TFieldReader& r) {
  ProcedureName = r.Text();
  Params = ReadParamBlock(r);
}

}  // namespace brisel

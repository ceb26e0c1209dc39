/*
 * Turns the administration requests and replies into wire fields and back. Each Write and its Read
 * go through the same fields in the same order, and a change to one side alone would put values
 * into the wrong fields. A request with nested fields passes its own writer or reader on, so the
 * nested part follows directly after the name. Whether an optional field is there is told by an
 * argument, by a flag sent ahead, or by the reader being at its end.
 */
#include "engine/wire/AdminMessages.h"

#include "engine/wire/ProtocolCodes.h"

namespace brisel {

void TUserFields::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.Text(Password);
  w.Text(Description);
  w.Boolean(IsAdministrator);
  if (clientVersion >= FirstWithUserLimit) w.Word(ConnectionLimit);
}
void TUserFields::Read(TFieldReader& r, std::int64_t clientVersion) {
  Password = r.Text();
  Description = r.Text();
  IsAdministrator = r.Boolean();
  // Set in both cases, so an object read into twice keeps no earlier limit.
  ConnectionLimit = clientVersion >= FirstWithUserLimit ? r.Word() : 100;
}

void TUserRequest::Write(TFieldWriter& w, std::int64_t clientVersion) const {
  w.Text(UserName);
  User.Write(w, clientVersion);
}
void TUserRequest::Read(TFieldReader& r, std::int64_t clientVersion) {
  UserName = r.Text();
  User.Read(r, clientVersion);
}

void TDatabaseFields::Write(TFieldWriter& w) const {
  w.Text(Description);
  w.Text(Directory);
}
void TDatabaseFields::Read(TFieldReader& r) {
  Description = r.Text();
  Directory = r.Text();
}

void TDatabaseRequest::Write(TFieldWriter& w) const {
  w.Text(DatabaseName);
  Database.Write(w);
}
void TDatabaseRequest::Read(TFieldReader& r) {
  DatabaseName = r.Text();
  Database.Read(r);
}

void TGrantRequest::Write(TFieldWriter& w, bool withRights) const {
  w.Text(Name);
  w.Text(UserName);
  if (withRights) w.UInt(Rights);
}
void TGrantRequest::Read(TFieldReader& r, bool withRights) {
  Name = r.Text();
  UserName = r.Text();
  // A 0 here means either that no rights were sent or that 0 was.
  Rights = withRights ? r.UInt() : 0;
}

void TAdminProcedureRequest::Write(TFieldWriter& w) const {
  w.Text(ProcedureName);
  w.Text(Description);
}
void TAdminProcedureRequest::Read(TFieldReader& r) {
  ProcedureName = r.Text();
  Description = r.Text();
}

void TServerSettingsMessage::Write(TFieldWriter& w) const {
  w.Boolean(LoginsSuspended);
  w.Word(ConnectionLimit);
  w.Word(RequestWaitSeconds);
  w.Word(DeadSessionSweepSeconds);
  w.Word(DeadSessionLifetime);
  w.Word(DeadSessionLimit);
  w.Text(TempFolder);
  w.List(AllowedAddresses);
  w.List(DeniedAddresses);
  // Nothing marks the limits as left out, so they must stay last: Read would take any field after
  // them for a limit.
  if (!Limits) return;
  w.UInt(Limits->MaxHandles);
  w.UInt(Limits->MaxStatements);
  w.UInt(Limits->MaxMemoryMB);
  w.Word(Limits->TransactionGraceSeconds);
}
void TServerSettingsMessage::Read(TFieldReader& r) {
  LoginsSuspended = r.Boolean();
  ConnectionLimit = r.Word();
  RequestWaitSeconds = r.Word();
  DeadSessionSweepSeconds = r.Word();
  DeadSessionLifetime = r.Word();
  DeadSessionLimit = r.Word();
  TempFolder = r.Text();
  AllowedAddresses = r.List();
  DeniedAddresses = r.List();
  Limits.reset();
  if (r.AtEnd()) return;
  // Filled aside and assigned once all four are read, so a read that throws partway leaves Limits
  // empty.
  TLimits limits;
  limits.MaxHandles = r.UInt();
  limits.MaxStatements = r.UInt();
  limits.MaxMemoryMB = r.UInt();
  limits.TransactionGraceSeconds = r.Word();
  Limits = limits;
}

void TSessionInfoReply::Write(TFieldWriter& w) const {
  w.Boolean(Found);
  if (!Found) return;
  w.UInt(SessionId);
  w.Double(Created);
  w.Double(LastConnect);
  w.Text(UserName);
  w.Text(ClientAddress);
  w.Boolean(Encrypted);
  w.Text(LastClientAddress);
  w.Text(SessionName);
}
void TSessionInfoReply::Read(TFieldReader& r) {
  *this = TSessionInfoReply{};
  Found = r.Boolean();
  if (!Found) return;
  SessionId = r.UInt();
  Created = r.Double();
  LastConnect = r.Double();
  UserName = r.Text();
  ClientAddress = r.Text();
  Encrypted = r.Boolean();
  LastClientAddress = r.Text();
  // A reply that ends after eight values, Found to LastClientAddress, leaves the name at its
  // default.
  if (!r.AtEnd()) SessionName = r.Text();
}

}  // namespace brisel

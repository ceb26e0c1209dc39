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

}  // namespace brisel

#include <algorithm>
#include <random>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/OsFiles.h"
#include "engine/server/Connection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/AdminMessages.h"
#include "engine/wire/ProtocolCodes.h"
#include "platform/net/TcpSocket.h"

namespace brisel {

namespace {

constexpr std::uint8_t CatConnect = 3, CatClosed = 5, CatLogout = 7, CatBlocked = 10, CatLimits = 11,
                       CatInvalidLogin = 12;

TEventSchedule ReadSchedule(TFieldReader& r) {
  TEventSchedule s;
  s.RunKind = r.Byte();
  s.StartDate = r.Double();
  s.EndDate = r.Double();
  s.StartTime = r.Double();
  s.EndTime = r.Double();
  s.Interval = r.Word();
  r.Fixed(s.WeekdayFlags.data(), 7);
  s.MonthDay = r.Byte();
  s.Weekday = r.Byte();
  r.Fixed(s.MonthFlags.data(), 12);
  return s;
}

void WriteSchedule(TFieldWriter& w, const TEventSchedule& s) {
  w.Byte(s.RunKind);
  w.Double(s.StartDate);
  w.Double(s.EndDate);
  w.Double(s.StartTime);
  w.Double(s.EndTime);
  w.Word(s.Interval);
  w.Field(s.WeekdayFlags.data(), 7);
  w.Byte(s.MonthDay);
  w.Byte(s.Weekday);
  w.Field(s.MonthFlags.data(), 12);
}

}  // namespace

void TAdminConnection::HandleConnect() {
  std::uint32_t unused = 0;
  ReadClientFields(false, unused);
  if (Bound) return InvalidRequest();  // one handshake per connection
  if (ClientVersion() / 10000 != 4)
    return Reject(BRISEL_REMOTEVERSION, CatLimits, "Connection rejected, incorrect client version");
  if (!Encrypted())
    return Reject(BRISEL_REMOTEENCRYPTREQ, CatLimits, "Admin connection rejected, encrypted connection required");
  if (!Server.Config().IsAddressAllowed(ClientAddress()))
    return Reject(BRISEL_REMOTEADDRESSBLOCK, CatBlocked, "Admin connection rejected, address is blocked");
  auto session = Server.AddAdminSession(*this);
  Log(TLogType::Information, CatConnect, "Admin connection accepted", CurrentCode);
  ReplyConnected(session->SessionId);
}

void TAdminConnection::HandleReconnect() {
  ServeReconnect(
      {.Subject = "Admin re-connection",
       .EncryptionRequired = true,
       .EncryptionCategory = CatLimits,
       .CountsConnections = false,
       .Reattach = [this](std::uint32_t sessionId, const TReconnectClaim& claim, TDataServer::TReattach& result) {
         return Server.ReattachAdminSession(*this, sessionId, claim, result) != nullptr;
       }});
}

void TAdminConnection::HandleLogin() {
  const auto login = ReadLogin();
  if (!login) return;
  if (RefuseLockedOut(login->User)) return;
  // Every refused administrator login waits.
  std::optional<TProof> secret;
  if (!CheckCredentials(*login, secret))
    return RefuseLogin(BRISEL_REMOTEINVLOGIN, CatInvalidLogin, "Invalid admin login", login->User, true);
  if (!Server.Config().IsAdminUser(login->User))
    return RefuseLogin(BRISEL_REMOTENOTADMIN, CatInvalidLogin, "Invalid admin login", login->User, true);
  if (!Server.Config().UserConnect(login->User))
    return RefuseLogin(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max user connections reached",
                       login->User, true);
  Server.SetAdminSessionUser(*Session(), login->User, secret);
  AcceptLogin("Admin login", login->WithChallenge);
}

void TAdminConnection::HandleLogout() {
  Log(TLogType::Information, CatLogout, "Logout", CurrentCode);
  Server.RemoveAdminSession(*Session());  // gives the login back
  UnbindSession();
  NoReply();
}

void TAdminConnection::EndConnection() {
  Log(TLogType::Information, CatClosed, "Admin connection closed");
  if (Bound) Server.DisconnectAdminSession(*Session(), this);
}

bool TAdminConnection::HandleRequest(std::uint16_t code) {
  TFieldWriter& out = Reply();
  switch (code) {
    case REQUEST_SESSIONPARAMS: return true;
    case REQUEST_GETUSERNAMES: out.List(Server.Config().GetUserNames()); return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: SetUser(code); return true;
    case REQUEST_DELETEUSER: DeleteUser(); return true;
    case REQUEST_GETUSER: GetUser(); return true;
    case REQUEST_GETDBNAMES: out.List(Server.Config().GetDatabaseNames(Bound->UserName, false)); return true;
    case REQUEST_GETPROCNAMES: out.List(Server.Config().GetProcedureNames(Bound->UserName, true)); return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: SetDatabase(code); return true;
    case REQUEST_DELETEDB: DeleteDatabase(); return true;
    case REQUEST_GETDB: GetDatabase(); return true;
    case REQUEST_GETDBUSERNAMES: GetDatabaseUserNames(); return true;
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER: DatabaseUser(code); return true;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: SetProcedure(code); return true;
    case REQUEST_DELETEPROC: DeleteProcedure(); return true;
    case REQUEST_GETPROC: GetProcedure(); return true;
    case REQUEST_GETPROCUSERNAMES: GetProcedureUserNames(); return true;
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER:
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER: ProcedureUser(code); return true;
    case REQUEST_GETEVENTNAMES: out.List(Server.Config().GetEventNames()); return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: SetEvent(code); return true;
    case REQUEST_DELETEEVENT: DeleteEvent(); return true;
    case REQUEST_GETEVENT: GetEvent(); return true;
    case REQUEST_MODIFYCONFIG: ModifyConfig(); return true;
    case REQUEST_GETCONFIG: GetConfig(); return true;
    case REQUEST_GETLOGCOUNT: out.Int(Server.GetLogCount()); return true;
    case REQUEST_GETLOGRECORD: {
      const TLogRecord record = Server.GetLogRecord(Request().Int());
      out.Field(record.data(), record.size());
      return true;
    }
    case REQUEST_GETSERVERNAME: out.Text(Server.Settings().ServerName); return true;
    case REQUEST_GETSERVERDESC: out.Text(Server.Settings().Description); return true;
    case REQUEST_STARTSERVER: Server.StartServer(); return true;
    case REQUEST_STOPSERVER: Server.StopServer(); return true;
    case REQUEST_GETUPTIME: out.Int64(Server.GetUpTime()); return true;
    case REQUEST_GETMEMORYUSAGE: out.Double(0.0); return true;
    case REQUEST_GETMAINPORT: out.Int(Server.MainPort()); return true;
    case REQUEST_GETADMINPORT: out.Int(Server.AdminPort()); return true;
    case REQUEST_GETMAINADDRESS: out.Text(Server.Settings().MainAddress); return true;
    case REQUEST_GETADMINADDRESS: out.Text(Server.Settings().AdminAddress); return true;
    case REQUEST_GETSESSIONS: out.Int(Server.GetSessionCount()); return true;
    case REQUEST_GETCONNECTEDSESSIONS: out.Int(Server.GetConnectedSessionCount()); return true;
    case REQUEST_GETSESSIONINFO: GetSessionInfo(); return true;
    case REQUEST_DISCONNECTSESSION: out.Boolean(Server.DisconnectSession(Request().UInt())); return true;
    case REQUEST_REMOVESESSION: out.Boolean(Server.RemoveSession(Request().UInt())); return true;
    case REQUEST_GETDATETIME: out.Double(LocalNow()); return true;
    case REQUEST_GETUTCDATETIME: out.Double(Server.GetUTCDateTime()); return true;
    default: return false;
  }
}

// --- users

void TAdminConnection::NeedName(std::uint16_t errorCode, const std::string& name) {
  if (TrimBlanks(name).empty()) Refuse(errorCode);
}

void TAdminConnection::SetUser(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TUserRequest>(Request(), ClientVersion());
  const std::string& user = request.UserName;
  const TUserFields& fields = request.User;
  if (code == REQUEST_ADDUSER) NeedName(BRISEL_REMOTEINVUSER, user);
  if (code == REQUEST_ADDUSER &&
      !config.AddUser(user, fields.Password, fields.Description, fields.IsAdministrator, fields.ConnectionLimit))
    Refuse(BRISEL_REMOTEDUPUSER, {.UserName = user});
  if (code == REQUEST_MODIFYUSER &&
      !config.ModifyUser(user, fields.Password, fields.Description, fields.IsAdministrator, fields.ConnectionLimit))
    Refuse(BRISEL_REMOTENOUSER, {.UserName = user});
}

void TAdminConnection::DeleteUser() {
  const std::string user = ReadMessage<TAdminNameRequest>(Request()).Name;
  if (!Server.Config().DeleteUser(user)) Refuse(BRISEL_REMOTENOUSER, {.UserName = user});
}

void TAdminConnection::GetUser() {
  const std::string user = ReadMessage<TAdminNameRequest>(Request()).Name;
  TConfigUser found;
  if (!Server.Config().GetUser(user, found)) Refuse(BRISEL_REMOTENOUSER, {.UserName = user});
  // Passwords never leave the server.
  TUserFields{.Description = found.Description,
              .IsAdministrator = found.IsAdministrator,
              .ConnectionLimit = found.ConnectionLimit}
      .Write(Reply(), ClientVersion());
}

// --- databases

void TAdminConnection::SetDatabase(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TDatabaseRequest>(Request());
  const std::string& database = request.DatabaseName;
  const std::string& description = request.Database.Description;
  const std::string& directory = request.Database.Directory;
  bool pathInvalid = false;
  if (code == REQUEST_ADDDB) {
    const std::string_view name = TrimBlanks(database);
    if (name.empty() || SameFileNameText(name, "Memory") || SameFileNameText(name, "Remote_Query"))
      Refuse(BRISEL_REMOTEINVDB, {.DatabaseName = database});
    if (!config.AddDatabase(database, description, directory, pathInvalid))
      Refuse(pathInvalid ? BRISEL_REMOTEINVDB : BRISEL_REMOTEDUPDB, {.DatabaseName = database});
  } else if (!config.ModifyDatabase(database, description, directory, pathInvalid)) {
    Refuse(pathInvalid ? BRISEL_REMOTEINVDB : BRISEL_REMOTENODB, {.DatabaseName = database});
  }
}

void TAdminConnection::DeleteDatabase() {
  const std::string database = ReadMessage<TAdminNameRequest>(Request()).Name;
  if (!Server.Config().DeleteDatabase(database)) Refuse(BRISEL_REMOTENODB, {.DatabaseName = database});
}

void TAdminConnection::GetDatabase() {
  const std::string database = ReadMessage<TAdminNameRequest>(Request()).Name;
  TDatabaseFields found;
  if (!Server.Config().GetDatabase(database, found.Description, found.Directory))
    Refuse(BRISEL_REMOTENODB, {.DatabaseName = database});
  found.Write(Reply());
}

void TAdminConnection::GetDatabaseUserNames() {
  const std::string database = ReadMessage<TAdminNameRequest>(Request()).Name;
  std::vector<std::string> names;
  if (!Server.Config().GetDatabaseUserNames(database, names)) Refuse(BRISEL_REMOTENODB, {.DatabaseName = database});
  Reply().List(names);
}

void TAdminConnection::DatabaseUser(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TGrantRequest>(Request(), code == REQUEST_ADDDBUSER || code == REQUEST_MODIFYDBUSER);
  const std::string& database = request.Name;
  const std::string& user = request.UserName;
  const std::uint32_t rights = request.Rights;
  if (code == REQUEST_ADDDBUSER) NeedName(BRISEL_REMOTEINVDBUSER, user);
  if (!config.DatabaseExists(database)) Refuse(BRISEL_REMOTENODB, {.DatabaseName = database});
  const TErrorNames names{.UserName = user, .DatabaseName = database};
  std::uint32_t found = 0;
  if (code == REQUEST_ADDDBUSER && !config.AddDatabaseUser(database, user, rights))
    Refuse(BRISEL_REMOTEDUPDBUSER, names);
  if (code == REQUEST_MODIFYDBUSER && !config.ModifyDatabaseUser(database, user, rights))
    Refuse(BRISEL_REMOTENODBUSER, names);
  if (code == REQUEST_DELETEDBUSER && !config.DeleteDatabaseUser(database, user)) Refuse(BRISEL_REMOTENODBUSER, names);
  if (code == REQUEST_GETDBUSER) {
    if (!config.GetDatabaseUser(database, user, found)) Refuse(BRISEL_REMOTENODBUSER, names);
    Reply().UInt(found);
  }
}

// --- server procedures

void TAdminConnection::SetProcedure(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TAdminProcedureRequest>(Request());
  const std::string& procedure = request.ProcedureName;
  const std::string& description = request.Description;
  if (code == REQUEST_ADDPROC) NeedName(11299, procedure);
  if (code == REQUEST_ADDPROC && !config.AddProcedure(procedure, description))
    Refuse(11301, {.ProcedureName = procedure});
  if (code == REQUEST_MODIFYPROC && !config.ModifyProcedure(procedure, description))
    Refuse(11300, {.ProcedureName = procedure});
}

void TAdminConnection::DeleteProcedure() {
  const std::string procedure = ReadMessage<TAdminNameRequest>(Request()).Name;
  if (!Server.Config().DeleteProcedure(procedure)) Refuse(11300, {.ProcedureName = procedure});
}

void TAdminConnection::GetProcedure() {
  const std::string procedure = ReadMessage<TAdminNameRequest>(Request()).Name;
  std::string description;
  if (!Server.Config().GetProcedure(procedure, description)) Refuse(11300, {.ProcedureName = procedure});
  Reply().Text(description);
}

void TAdminConnection::GetProcedureUserNames() {
  const std::string procedure = ReadMessage<TAdminNameRequest>(Request()).Name;
  std::vector<std::string> names;
  if (!Server.Config().GetProcedureUserNames(procedure, names)) Refuse(11300, {.ProcedureName = procedure});
  Reply().List(names);
}

void TAdminConnection::ProcedureUser(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request =
      ReadMessage<TGrantRequest>(Request(), code == REQUEST_ADDPROCUSER || code == REQUEST_MODIFYPROCUSER);
  const std::string& procedure = request.Name;
  const std::string& user = request.UserName;
  const std::uint32_t rights = request.Rights;
  if (code == REQUEST_ADDPROCUSER) NeedName(11302, user);
  if (!config.ProcedureExists(procedure)) Refuse(11300, {.ProcedureName = procedure});
  const TErrorNames names{.UserName = user, .ProcedureName = procedure};
  std::uint32_t found = 0;
  if (code == REQUEST_ADDPROCUSER && !config.AddProcedureUser(procedure, user, rights)) Refuse(11304, names);
  if (code == REQUEST_MODIFYPROCUSER && !config.ModifyProcedureUser(procedure, user, rights)) Refuse(11303, names);
  if (code == REQUEST_DELETEPROCUSER && !config.DeleteProcedureUser(procedure, user)) Refuse(11303, names);
  if (code == REQUEST_GETPROCUSER) {
    if (!config.GetProcedureUser(procedure, user, found)) Refuse(11303, names);
    Reply().UInt(found);
  }
}

// --- scheduled events

void TAdminConnection::SetEvent(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  TFieldReader& in = Request();
  const std::string event = in.Text();
  if (code == REQUEST_ADDEVENT) NeedName(11305, event);
  const std::string description = in.Text();
  const TEventSchedule schedule = ReadSchedule(in);
  if (code == REQUEST_ADDEVENT && !config.AddEvent(event, description, schedule)) Refuse(11307, {.EventName = event});
  if (code == REQUEST_MODIFYEVENT && !config.ModifyEvent(event, description, schedule))
    Refuse(11306, {.EventName = event});
}

void TAdminConnection::DeleteEvent() {
  const std::string event = ReadMessage<TAdminNameRequest>(Request()).Name;
  if (!Server.Config().DeleteEvent(event)) Refuse(11306, {.EventName = event});
}

void TAdminConnection::GetEvent() {
  const std::string event = ReadMessage<TAdminNameRequest>(Request()).Name;
  TConfigEvent found;
  if (!Server.Config().GetEvent(event, found)) Refuse(11306, {.EventName = event});
  TFieldWriter& out = Reply();
  out.Text(found.Description);
  WriteSchedule(out, found.Schedule);
  out.Double(found.LastRunTime);
}

// --- the server's settings and sessions

void TAdminConnection::ModifyConfig() {
  TConfiguration& config = Server.Config();
  auto request = ReadMessage<TServerSettingsMessage>(Request());
  TConfigSettings settings;
  settings.LoginsSuspended = request.LoginsSuspended;
  settings.ConnectionLimit = request.ConnectionLimit;
  settings.RequestWaitSeconds = request.RequestWaitSeconds;
  settings.DeadSessionSweepSeconds = request.DeadSessionSweepSeconds;
  settings.DeadSessionLifetime = request.DeadSessionLifetime;
  settings.DeadSessionLimit = request.DeadSessionLimit;
  settings.TempFolder = std::move(request.TempFolder);
  settings.AllowedAddresses = std::move(request.AllowedAddresses);
  settings.DeniedAddresses = std::move(request.DeniedAddresses);
  // The session limits follow for a client that knows them.
  settings.Limits = config.SessionLimits();
  if (request.Limits)
    settings.Limits = {.MaxHandles = request.Limits->MaxHandles,
                       .MaxStatements = request.Limits->MaxStatements,
                       .MaxMemoryMB = request.Limits->MaxMemoryMB,
                       .TransactionGraceSeconds = request.Limits->TransactionGraceSeconds};
  config.SetSettings(settings);
  Server.UpdateSweepInterval();
}

void TAdminConnection::GetConfig() {
  const TConfigSettings s = Server.Config().GetSettings();
  // The limits come after what every client reads: one that stops there is
  // not misled.
  TServerSettingsMessage{
      .LoginsSuspended = s.LoginsSuspended,
      .ConnectionLimit = s.ConnectionLimit,
      .RequestWaitSeconds = s.RequestWaitSeconds,
      .DeadSessionSweepSeconds = s.DeadSessionSweepSeconds,
      .DeadSessionLifetime = s.DeadSessionLifetime,
      .DeadSessionLimit = s.DeadSessionLimit,
      .TempFolder = s.TempFolder,
      .AllowedAddresses = s.AllowedAddresses,
      .DeniedAddresses = s.DeniedAddresses,
      .Limits = TServerSettingsMessage::TLimits{.MaxHandles = s.Limits.MaxHandles,
                                                .MaxStatements = s.Limits.MaxStatements,
                                                .MaxMemoryMB = s.Limits.MaxMemoryMB,
                                                .TransactionGraceSeconds = s.Limits.TransactionGraceSeconds}}
      .Write(Reply());
}

void TAdminConnection::GetSessionInfo() {
  TSessionInfo info;
  const bool found = Server.GetSessionInfo(Request().Int(), info);
  TSessionInfoReply{.Found = found,
                    .SessionId = info.SessionId,
                    .Created = info.Created,
                    .LastConnect = info.LastConnect,
                    .UserName = info.UserName,
                    .ClientAddress = info.ClientAddress,
                    .Encrypted = info.Encrypted,
                    .LastClientAddress = info.LastClientAddress,
                    .SessionName = info.SessionName}
      .Write(Reply());
}

}  // namespace brisel

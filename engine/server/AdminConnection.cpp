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

}  // namespace

// The requests on the rights of users on a database or on a procedure, and
// their refusals: a user name that is empty, a database or procedure that
// is not there, rights given twice, and rights that are not there.
struct TGrantRequests {
  TGrantTarget Target;
  std::uint16_t Add, Modify, Delete, Get;
  std::uint16_t InvalidUser, NoTarget, Duplicate, NoGrant;
  std::string TErrorNames::*Named;
};

namespace {
constexpr TGrantRequests DatabaseGrants{TGrantTarget::Database,    REQUEST_ADDDBUSER,      REQUEST_MODIFYDBUSER,
                                        REQUEST_DELETEDBUSER,      REQUEST_GETDBUSER,      BRISEL_REMOTEINVDBUSER,
                                        BRISEL_REMOTENODB,         BRISEL_REMOTEDUPDBUSER, BRISEL_REMOTENODBUSER,
                                        &TErrorNames::DatabaseName};
constexpr TGrantRequests ProcedureGrants{TGrantTarget::Procedure,
                                         REQUEST_ADDPROCUSER,
                                         REQUEST_MODIFYPROCUSER,
                                         REQUEST_DELETEPROCUSER,
                                         REQUEST_GETPROCUSER,
                                         11302,
                                         11300,
                                         11304,
                                         11303,
                                         &TErrorNames::ProcedureName};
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

namespace {
// A reply of one value.
template <class T>
void Answer(TFieldWriter& out, T value) {
  TValueMessage<T>{std::move(value)}.Write(out);
}
}  // namespace

bool TAdminConnection::HandleRequest(std::uint16_t code) {
  TFieldWriter& out = Reply();
  const auto number = [this] { return ReadMessage<TValueMessage<std::int32_t>>(Request()).Value; };
  const auto sessionId = [this] { return ReadMessage<TValueMessage<std::uint32_t>>(Request()).Value; };
  switch (code) {
    case REQUEST_SESSIONPARAMS: return true;
    case REQUEST_GETUSERNAMES: Answer(out, Server.Config().GetUserNames()); return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: SetUser(code); return true;
    case REQUEST_DELETEUSER: DeleteUser(); return true;
    case REQUEST_GETUSER: GetUser(); return true;
    case REQUEST_GETDBNAMES: Answer(out, Server.Config().GetDatabaseNames(Bound->UserName, false)); return true;
    case REQUEST_GETPROCNAMES: Answer(out, Server.Config().GetProcedureNames(Bound->UserName, true)); return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: SetDatabase(code); return true;
    case REQUEST_DELETEDB: DeleteDatabase(); return true;
    case REQUEST_GETDB: GetDatabase(); return true;
    case REQUEST_GETDBUSERNAMES: GetDatabaseUserNames(); return true;
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER: Grant(code, DatabaseGrants); return true;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: SetProcedure(code); return true;
    case REQUEST_DELETEPROC: DeleteProcedure(); return true;
    case REQUEST_GETPROC: GetProcedure(); return true;
    case REQUEST_GETPROCUSERNAMES: GetProcedureUserNames(); return true;
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER:
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER: Grant(code, ProcedureGrants); return true;
    case REQUEST_GETEVENTNAMES: Answer(out, Server.Config().GetEventNames()); return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: SetEvent(code); return true;
    case REQUEST_DELETEEVENT: DeleteEvent(); return true;
    case REQUEST_GETEVENT: GetEvent(); return true;
    case REQUEST_MODIFYCONFIG: ModifyConfig(); return true;
    case REQUEST_GETCONFIG: GetConfig(); return true;
    case REQUEST_GETLOGCOUNT: Answer(out, Server.GetLogCount()); return true;
    case REQUEST_GETLOGRECORD: Answer(out, Server.GetLogRecord(number())); return true;
    case REQUEST_GETSERVERNAME: Answer(out, Server.Settings().ServerName); return true;
    case REQUEST_GETSERVERDESC: Answer(out, Server.Settings().Description); return true;
    case REQUEST_STARTSERVER: Server.StartServer(); return true;
    case REQUEST_STOPSERVER: Server.StopServer(); return true;
    case REQUEST_GETUPTIME: Answer(out, Server.GetUpTime()); return true;
    case REQUEST_GETMEMORYUSAGE: Answer(out, 0.0); return true;
    case REQUEST_GETMAINPORT: Answer<std::int32_t>(out, Server.MainPort()); return true;
    case REQUEST_GETADMINPORT: Answer<std::int32_t>(out, Server.AdminPort()); return true;
    case REQUEST_GETMAINADDRESS: Answer(out, Server.Settings().MainAddress); return true;
    case REQUEST_GETADMINADDRESS: Answer(out, Server.Settings().AdminAddress); return true;
    case REQUEST_GETSESSIONS: Answer(out, Server.GetSessionCount()); return true;
    case REQUEST_GETCONNECTEDSESSIONS: Answer(out, Server.GetConnectedSessionCount()); return true;
    case REQUEST_GETSESSIONINFO: GetSessionInfo(number()); return true;
    case REQUEST_DISCONNECTSESSION: Answer(out, Server.DisconnectSession(sessionId())); return true;
    case REQUEST_REMOVESESSION: Answer(out, Server.RemoveSession(sessionId())); return true;
    case REQUEST_GETDATETIME: Answer(out, LocalNow()); return true;
    case REQUEST_GETUTCDATETIME: Answer(out, Server.GetUTCDateTime()); return true;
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
  Answer(Reply(), names);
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
  Answer(Reply(), description);
}

void TAdminConnection::GetProcedureUserNames() {
  const std::string procedure = ReadMessage<TAdminNameRequest>(Request()).Name;
  std::vector<std::string> names;
  if (!Server.Config().GetProcedureUserNames(procedure, names)) Refuse(11300, {.ProcedureName = procedure});
  Answer(Reply(), names);
}

// --- the rights of users on databases and procedures

void TAdminConnection::Grant(std::uint16_t code, const TGrantRequests& requests) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TGrantRequest>(Request(), code == requests.Add || code == requests.Modify);
  const std::string& name = request.Name;
  const std::string& user = request.UserName;
  if (code == requests.Add) NeedName(requests.InvalidUser, user);
  TErrorNames names;
  names.*requests.Named = name;
  if (!config.GrantTargetExists(requests.Target, name)) Refuse(requests.NoTarget, names);
  names.UserName = user;
  std::uint32_t found = 0;
  if (code == requests.Add && !config.AddGrant(requests.Target, name, user, request.Rights))
    Refuse(requests.Duplicate, names);
  if (code == requests.Modify && !config.ModifyGrant(requests.Target, name, user, request.Rights))
    Refuse(requests.NoGrant, names);
  if (code == requests.Delete && !config.DeleteGrant(requests.Target, name, user)) Refuse(requests.NoGrant, names);
  if (code == requests.Get) {
    if (!config.GetGrant(requests.Target, name, user, found)) Refuse(requests.NoGrant, names);
    Answer(Reply(), found);
  }
}

// --- scheduled events

void TAdminConnection::SetEvent(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TEventRequest>(Request());
  const std::string& event = request.EventName;
  if (code == REQUEST_ADDEVENT) NeedName(11305, event);
  if (code == REQUEST_ADDEVENT && !config.AddEvent(event, request.Description, request.Schedule))
    Refuse(11307, {.EventName = event});
  if (code == REQUEST_MODIFYEVENT && !config.ModifyEvent(event, request.Description, request.Schedule))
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
  TEventReply{.Description = found.Description, .Schedule = found.Schedule, .LastRunTime = found.LastRunTime}.Write(
      Reply());
}

// --- the server's settings and sessions

void TAdminConnection::ModifyConfig() {
  TConfiguration& config = Server.Config();
  auto request = ReadMessage<TServerSettingsMessage>(Request());
  if (!request.WithLimits) request.Settings.Limits = config.SessionLimits();
  config.SetSettings(request.Settings);
  Server.UpdateSweepInterval();
}

void TAdminConnection::GetConfig() {
  // The limits come after what every client reads: one that stops there is
  // not misled.
  TServerSettingsMessage{.Settings = Server.Config().GetSettings()}.Write(Reply());
}

void TAdminConnection::GetSessionInfo(std::int32_t index) {
  TSessionInfoReply reply;
  reply.Found = Server.GetSessionInfo(index, reply.Session);
  reply.Write(Reply());
}

}  // namespace brisel

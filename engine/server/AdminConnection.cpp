/*
 * Serves administration connections: it admits a client, logs an administrator in and carries out
 * requests that read or change the server's configuration, its sessions and its running state.
 * HandleConnect adds the admin session that HandleLogin then gives its user, and HandleRequest
 * picks the handler for a code, first from two tables and then from a switch. The handlers read
 * the message from Request(), work on the configuration the server shares, and write to Reply().
 * They rely on Refuse not returning: what follows it assumes that the configuration's call
 * succeeded.
 */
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

// Categories passed along with log entries and refusals. CatLimits covers a missing encryption as
// well as a user's connection limit, so the category alone does not tell the two apart.
constexpr std::uint8_t CatConnect = 3, CatClosed = 5, CatLogout = 7, CatBlocked = 10, CatLimits = 11,
                       CatInvalidLogin = 12;

// The names of a refusal that names one entry.
TErrorNames Naming(std::string TErrorNames::*named, const std::string& name) {
  // The member pointer picks the field to fill, the others keep their defaults:
  // Naming(&TErrorNames::UserName, "bob") yields names in which UserName alone is set.
  TErrorNames names;
  names.*named = name;
  return names;
}

}  // namespace

// The requests on the rights of users on a database or on a procedure, and
// their refusals: a user name that is empty, a database or procedure that
// is not there, rights given twice, and rights that are not there.
struct TGrantKind {
  // Handed to the configuration's grant calls, which serve databases and procedures alike and tell
  // them apart by this value.
  TGrantTarget Target;
  // The field of a refusal that takes the target's name.
  std::string TErrorNames::*Named;
  // The order counts: GrantKinds fills these by position, and Serves and Grant unpack them by
  // position. All have one type, so a swapped pair would still compile and run the wrong
  // operation.
  struct {
    std::uint16_t Add, Modify, Delete, Get, UserNames;
  } Requests;
  // Filled by position too. NoGrant answers a modify, delete or get of rights that are not there,
  // Duplicate only an add.
  struct {
    std::uint16_t InvalidUser, NoTarget, Duplicate, NoGrant;
  } Refusals;
  bool Serves(std::uint16_t code) const {
    const auto& [add, modify, remove, get, userNames] = Requests;
    return code == add || code == modify || code == remove || code == get || code == userNames;
  }
};

// The requests that remove one named entry: the configuration's call and
// the refusal of a name it does not know.
struct TRemoval {
  std::uint16_t Code;
  // Returns false for a name the configuration does not hold, which Remove turns into the refusal
  // Missing.
  bool (TConfiguration::*Remove)(std::string_view name);
  std::uint16_t Missing;
  std::string TErrorNames::*Named;
  bool Serves(std::uint16_t code) const { return code == Code; }
};

namespace {

// One row for each kind of target, so that Grant needs no branch on the kind. REQUEST_GETPROCUSER,
// for example, fails the first row's Serves and matches the second as its Get.
constexpr TGrantKind GrantKinds[] = {
    {TGrantTarget::Database,
     &TErrorNames::DatabaseName,
     {REQUEST_ADDDBUSER, REQUEST_MODIFYDBUSER, REQUEST_DELETEDBUSER, REQUEST_GETDBUSER, REQUEST_GETDBUSERNAMES},
     {BRISEL_REMOTEINVDBUSER, BRISEL_REMOTENODB, BRISEL_REMOTEDUPDBUSER, BRISEL_REMOTENODBUSER}},
    {TGrantTarget::Procedure,
     &TErrorNames::ProcedureName,
     {REQUEST_ADDPROCUSER, REQUEST_MODIFYPROCUSER, REQUEST_DELETEPROCUSER, REQUEST_GETPROCUSER,
      REQUEST_GETPROCUSERNAMES},
     {11302, 11300, 11304, 11303}},
};

// A further removal by name needs only a row here, provided that its configuration call takes one
// name and returns whether it was found.
constexpr TRemoval Removals[] = {
    {REQUEST_DELETEUSER, &TConfiguration::DeleteUser, BRISEL_REMOTENOUSER, &TErrorNames::UserName},
    {REQUEST_DELETEDB, &TConfiguration::DeleteDatabase, BRISEL_REMOTENODB, &TErrorNames::DatabaseName},
    {REQUEST_DELETEPROC, &TConfiguration::DeleteProcedure, 11300, &TErrorNames::ProcedureName},
    {REQUEST_DELETEEVENT, &TConfiguration::DeleteEvent, 11306, &TErrorNames::EventName},
};

// The row of a table of requests that serves code, or null.
template <class TRow, std::size_t N>
const TRow* RowOf(const TRow (&rows)[N], std::uint16_t code) {
  // The first matching row wins, so a code belongs in one row only. The pointer leads into the
  // table itself and stays valid as long as the table does.
  for (const TRow& row : rows)
    if (row.Serves(code)) return &row;
  return nullptr;
}

}  // namespace

void TAdminConnection::HandleConnect() {
  if (!StartConnect(CatLimits)) return;
  // The checks come before AddAdminSession, so a rejected connection leaves no session behind. The
  // first one that fails decides the code the client gets.
  if (!Encrypted())
    return Reject(BRISEL_REMOTEENCRYPTREQ, CatLimits, "Admin connection rejected, encrypted connection required");
  if (!SealedAsRequired(false))
    return Reject(BRISEL_REMOTEENCRYPTREQ, CatLimits, "Admin connection rejected, sealed connection required");
  if (!Server.Config().IsAddressAllowed(ClientAddress()))
    return Reject(BRISEL_REMOTEADDRESSBLOCK, CatBlocked, "Admin connection rejected, address is blocked");
  // The session has to exist before the reply, which carries its number to the client.
  auto session = Server.AddAdminSession(*this);
  Log(TLogType::Information, CatConnect, "Admin connection accepted", CurrentCode);
  ReplyConnected(session->SessionId);
}

void TAdminConnection::HandleReconnect() {
  // A reconnect demands encryption as HandleConnect does, and reports a lack of it under the same
  // category.
  ServeReconnect(
      {.Subject = "Admin re-connection", .EncryptionRequired = true, .EncryptionCategory = CatLimits, .Admin = true});
}

void TAdminConnection::HandleLogin() {
  const auto login = ReadLogin();
  if (!login) return;
  // Comes before the password is looked at, so a locked-out user is refused even with the right
  // one.
  if (RefuseLockedOut(login->User)) return;
  // Every refused administrator login waits.
  std::optional<TProof> secret;
  // Checked before the administrator's right: with a wrong password the answer is
  // BRISEL_REMOTEINVLOGIN whether or not the user is an administrator.
  if (!CheckCredentials(*login, secret))
    return RefuseLogin(BRISEL_REMOTEINVLOGIN, CatInvalidLogin, "Invalid admin login", login->User, true);
  if (!Server.Config().IsAdminUser(login->User))
    return RefuseLogin(BRISEL_REMOTENOTADMIN, CatInvalidLogin, "Invalid admin login", login->User, true);
  // Stands last because a success takes up one of the user's connections, which a later refusal
  // would have to give back.
  if (!Server.Config().UserConnect(login->User))
    return RefuseLogin(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max user connections reached",
                       login->User, true);
  // The session gets its user and secret before AcceptLogin reports the success.
  Server.SetAdminSessionUser(*Session(), login->User, secret);
  AcceptLogin("Admin login", secret);
}

void TAdminConnection::HandleLogout() {
  Log(TLogType::Information, CatLogout, "Logout", CurrentCode);
  // Needs the session, so it comes before UnbindSession.
  Server.RemoveAdminSession(*Session());  // gives the login back
  UnbindSession();
  NoReply();
}

void TAdminConnection::EndConnection() {
  Log(TLogType::Information, CatClosed, "Admin connection closed");
  // A connection rejected before it got a session has nothing to disconnect. Unlike a logout, this
  // disconnects the session instead of removing it.
  if (Bound) Server.DisconnectAdminSession(*Session(), this);
}

namespace {
// A reply of one value.
template <class T>
void Answer(TFieldWriter& out, T value) {
  // T fixes the type of the value in the reply, so a change of a getter's return type changes the
  // message unless the caller names T.
  TValueMessage<T>{std::move(value)}.Write(out);
}
}  // namespace

bool TAdminConnection::HandleRequest(std::uint16_t code) {
  TFieldWriter& out = Reply();
  // A lambda, so that the payload is read only in the cases that carry a number; the other
  // requests have a different message or none.
  const auto number = [this] { return ReadMessage<TValueMessage<std::int32_t>>(Request()).Value; };
  const auto sessionId = [this] { return ReadMessage<TValueMessage<std::uint32_t>>(Request()).Value; };
  // The tables are asked first; a code listed in one of them would not reach a case of the switch
  // below.
  if (const TGrantKind* kind = RowOf(GrantKinds, code)) {
    Grant(code, *kind);
    return true;
  }
  if (const TRemoval* removal = RowOf(Removals, code)) {
    Remove(*removal);
    return true;
  }
  switch (code) {
    // Accepted with an empty reply; the parameters sent are not read.
    case REQUEST_SESSIONPARAMS: return true;
    case REQUEST_GETUSERNAMES: Answer(out, Server.Config().GetUserNames()); return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: SetUser(code); return true;
    case REQUEST_GETUSER: GetUser(); return true;
    case REQUEST_GETDBNAMES: Answer(out, Server.Config().GetDatabaseNames(Bound->UserName, false)); return true;
    case REQUEST_GETPROCNAMES: Answer(out, Server.Config().GetProcedureNames(Bound->UserName, true)); return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: SetDatabase(code); return true;
    case REQUEST_GETDB: GetDatabase(); return true;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: SetProcedure(code); return true;
    case REQUEST_GETPROC: GetProcedure(); return true;
    case REQUEST_GETEVENTNAMES: Answer(out, Server.Config().GetEventNames()); return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: SetEvent(code); return true;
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
    // The type is named so that the port goes out as 32 bits, whatever integer type MainPort
    // returns.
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
    // Tells the caller that the code is not served here; nothing has been read or written by then.
    default: return false;
  }
}

// --- users, databases, procedures and events

void TAdminConnection::Remove(const TRemoval& removal) {
  const std::string name = ReadMessage<TAdminNameRequest>(Request()).Name;
  // The parentheses around the member pointer are required, since a call binds tighter than .*
  // does. For REQUEST_DELETEUSER with "bob" this runs DeleteUser("bob"), and false refuses with
  // BRISEL_REMOTENOUSER and UserName "bob".
  if (!(Server.Config().*removal.Remove)(name)) Refuse(removal.Missing, Naming(removal.Named, name));
}

void TAdminConnection::NeedName(std::uint16_t errorCode, const std::string& name) {
  // A name of blanks counts as empty. The trimmed text serves the test alone: the caller goes on
  // with the name as it was sent.
  if (TrimBlanks(name).empty()) Refuse(errorCode);
}

void TAdminConnection::SetUser(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  // Reading depends on the client's version, as writing does in GetUser; the two must agree on the
  // layout of the user's fields.
  const auto request = ReadMessage<TUserRequest>(Request(), ClientVersion());
  const std::string& user = request.UserName;
  const TUserFields& fields = request.User;
  // Only an add needs this check; a modify is refused below when the configuration has no such
  // user.
  if (code == REQUEST_ADDUSER) NeedName(BRISEL_REMOTEINVUSER, user);
  if (code == REQUEST_ADDUSER &&
      !config.AddUser(user, fields.Password, fields.Description, fields.IsAdministrator, fields.ConnectionLimit))
    Refuse(BRISEL_REMOTEDUPUSER, {.UserName = user});
  // The code is tested first, so that && keeps ModifyUser from running for an add.
  if (code == REQUEST_MODIFYUSER &&
      !config.ModifyUser(user, fields.Password, fields.Description, fields.IsAdministrator, fields.ConnectionLimit))
    Refuse(BRISEL_REMOTENOUSER, {.UserName = user});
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
  // Set by the configuration when the directory is the reason for its false; otherwise false means
  // a name already taken on an add, or an unknown one on a modify.
  bool pathInvalid = false;
  if (code == REQUEST_ADDDB) {
    // Trimmed for the comparison only, so " Memory " is refused like "Memory", while AddDatabase
    // gets the name as sent.
    const std::string_view name = TrimBlanks(database);
    if (name.empty() || SameFileNameText(name, "Memory") || SameFileNameText(name, "Remote_Query"))
      Refuse(BRISEL_REMOTEINVDB, {.DatabaseName = database});
    if (!config.AddDatabase(database, description, directory, pathInvalid))
      Refuse(pathInvalid ? BRISEL_REMOTEINVDB : BRISEL_REMOTEDUPDB, {.DatabaseName = database});
  } else if (!config.ModifyDatabase(database, description, directory, pathInvalid)) {
    Refuse(pathInvalid ? BRISEL_REMOTEINVDB : BRISEL_REMOTENODB, {.DatabaseName = database});
  }
}

void TAdminConnection::GetDatabase() {
  const std::string database = ReadMessage<TAdminNameRequest>(Request()).Name;
  TDatabaseFields found;
  if (!Server.Config().GetDatabase(database, found.Description, found.Directory))
    Refuse(BRISEL_REMOTENODB, {.DatabaseName = database});
  found.Write(Reply());
}

// --- server procedures

void TAdminConnection::SetProcedure(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TAdminProcedureRequest>(Request());
  const std::string& procedure = request.ProcedureName;
  const std::string& description = request.Description;
  // By their use here, 11299 refuses a blank name, 11301 one that is taken and 11300 one that is
  // unknown.
  if (code == REQUEST_ADDPROC) NeedName(11299, procedure);
  if (code == REQUEST_ADDPROC && !config.AddProcedure(procedure, description))
    Refuse(11301, {.ProcedureName = procedure});
  if (code == REQUEST_MODIFYPROC && !config.ModifyProcedure(procedure, description))
    Refuse(11300, {.ProcedureName = procedure});
}

void TAdminConnection::GetProcedure() {
  const std::string procedure = ReadMessage<TAdminNameRequest>(Request()).Name;
  std::string description;
  if (!Server.Config().GetProcedure(procedure, description)) Refuse(11300, {.ProcedureName = procedure});
  Answer(Reply(), description);
}

// --- the rights of users on databases and procedures

void TAdminConnection::Grant(std::uint16_t code, const TGrantKind& kind) {
  // Must branch off before the read below: this request carries a target's name alone, not a
  // TGrantRequest.
  if (code == kind.Requests.UserNames) return GrantUserNames(kind);
  TConfiguration& config = Server.Config();
  const auto& [add, modify, remove, get, userNames] = kind.Requests;
  const auto& refusals = kind.Refusals;
  // The flag says whether the message holds rights, which only an add or a modify sends.
  const auto request = ReadMessage<TGrantRequest>(Request(), code == add || code == modify);
  const std::string& name = request.Name;
  const std::string& user = request.UserName;
  // Precedes the look at the target: an add with a blank user on an unknown database reports the
  // invalid user.
  if (code == add) NeedName(refusals.InvalidUser, user);
  TErrorNames names = Naming(kind.Named, name);
  if (!config.GrantTargetExists(kind.Target, name)) Refuse(refusals.NoTarget, names);
  // Filled in only now, so that the refusal of an unknown target names the target alone, while
  // those below name both.
  names.UserName = user;
  std::uint32_t found = 0;
  if (code == add && !config.AddGrant(kind.Target, name, user, request.Rights)) Refuse(refusals.Duplicate, names);
  if (code == modify && !config.ModifyGrant(kind.Target, name, user, request.Rights)) Refuse(refusals.NoGrant, names);
  if (code == remove && !config.DeleteGrant(kind.Target, name, user)) Refuse(refusals.NoGrant, names);
  // The only branch with a value to answer; the other three succeed with an empty reply.
  if (code == get) {
    if (!config.GetGrant(kind.Target, name, user, found)) Refuse(refusals.NoGrant, names);
    Answer(Reply(), found);
  }
}

void TAdminConnection::GrantUserNames(const TGrantKind& kind) {
  const std::string name = ReadMessage<TAdminNameRequest>(Request()).Name;
  std::vector<std::string> names;
  // False stands for an unknown target, so no separate GrantTargetExists is needed. A target
  // without users is no refusal by itself.
  if (!Server.Config().GetGrantUserNames(kind.Target, name, names))
    Refuse(kind.Refusals.NoTarget, Naming(kind.Named, name));
  Answer(Reply(), names);
}

// --- scheduled events

void TAdminConnection::SetEvent(std::uint16_t code) {
  TConfiguration& config = Server.Config();
  const auto request = ReadMessage<TEventRequest>(Request());
  const std::string& event = request.EventName;
  // Here 11305 refuses a blank name, 11307 one that is taken and 11306 one that is unknown.
  if (code == REQUEST_ADDEVENT) NeedName(11305, event);
  if (code == REQUEST_ADDEVENT && !config.AddEvent(event, request.Description, request.Schedule))
    Refuse(11307, {.EventName = event});
  if (code == REQUEST_MODIFYEVENT && !config.ModifyEvent(event, request.Description, request.Schedule))
    Refuse(11306, {.EventName = event});
}

void TAdminConnection::GetEvent() {
  const std::string event = ReadMessage<TAdminNameRequest>(Request()).Name;
  TConfigEvent found;
  if (!Server.Config().GetEvent(event, found)) Refuse(11306, {.EventName = event});
  // LastRunTime only goes out: SetEvent passes no such value to the configuration.
  TEventReply{.Description = found.Description, .Schedule = found.Schedule, .LastRunTime = found.LastRunTime}.Write(
      Reply());
}

// --- the server's settings and sessions

void TAdminConnection::ModifyConfig() {
  TConfiguration& config = Server.Config();
  auto request = ReadMessage<TServerSettingsMessage>(Request());
  // A message without limits keeps those in force; otherwise SetSettings would replace them with
  // the message's defaults.
  if (!request.WithLimits) request.Settings.Limits = config.SessionLimits();
  config.SetSettings(request.Settings);
  // Follows SetSettings, so that the interval is worked out from the new settings.
  Server.UpdateSweepInterval();
}

void TAdminConnection::GetConfig() {
  // The limits come after what every client reads: one that stops there is
  // not misled.
  TServerSettingsMessage{.Settings = Server.Config().GetSettings()}.Write(Reply());
}

void TAdminConnection::GetSessionInfo(std::int32_t index) {
  TSessionInfoReply reply;
  // An index without a session is no refusal: the client gets a normal reply with Found false and
  // has to test it before using Session.
  reply.Found = Server.GetSessionInfo(index, reply.Session);
  reply.Write(Reply());
}

}  // namespace brisel

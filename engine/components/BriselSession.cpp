/*
 * Runs a session component from its settings to a live engine session and back. Setters store
 * values while the component is inactive; Start makes an engine session and passes the stored
 * values in, and Stop closes the databases and lets that engine session go. A non-null
 * EngineSession is what makes a session active, so the checks on live and inactive changes rest on
 * that one pointer. OpenDatabase activates the session and counts users, and CloseDatabase counts
 * them down again. One default session is shared by the process and is started before another
 * session starts.
 */
#include "engine/components/BriselSession.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

// The same bytes are the same name, which the name a component was given
// nearly always is.
bool SameName(std::string_view a, std::string_view b) { return a == b || CompareTextNoCase(a, b) == 0; }

// A shortcut to the default session, not an owner. The destructor of that session clears it, and
// the next GetDefaultSession call fills it again.
TBriselSession* DefaultSessionInstance = nullptr;
// Set while GetDefaultSession makes the default session itself.
bool MakingDefaultSession = false;

// Numbers start at 1 and are not reused within the process. The counter is atomic, so sessions
// made on different threads still get different numbers.
std::uint64_t NextObjectNumber() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

TBriselSession::TRemoteStarter TBriselSession::RemoteSessionStarter;

// Takes the engine's first listed session, or makes one named "Default" when the list is empty.
// The flag keeps the new session's constructor from calling back in here without end, and it must
// be cleared on failure too, or later sessions would skip making the default one.
TBriselSession& GetDefaultSession() {
  if (DefaultSessionInstance == nullptr) {
    TBriselSession* first = GetEngineComponent().FirstSession();
    if (first == nullptr) {
      MakingDefaultSession = true;
      try {
        first = new TBriselSession();
      } catch (...) {
        MakingDefaultSession = false;
        throw;
      }
      MakingDefaultSession = false;
      first->SetSessionName("Default");
    }
    DefaultSessionInstance = first;
  }
  return *DefaultSessionInstance;
}

// The object number is taken before the body runs. When an application's first session causes the
// default one to be made, the application's session has number 1 and the default session 2, yet
// the default session is added to the engine's list first.
TBriselSession::TBriselSession(TComponent* owner) : TComponent(owner), ObjectNumber(NextObjectNumber()) {
  CheckAutoSession(false);
  TBriselEngine& engine = GetEngineComponent();
  // The default session comes first, as if made when the components
  // started; otherwise the first session an application makes would take
  // its place.
  if (engine.FirstSession() == nullptr && !MakingDefaultSession) GetDefaultSession();
  engine.AddSession(this);
}

// Stops first, so databases close while the engine session still exists, then empties the list. A
// temporary database is deleted, which has to take it out of Databases for the loop to end; one
// that is not temporary is only unlisted, since the session does not own it.
TBriselSession::~TBriselSession() {
  Destroying();
  SetActive(false);
  while (!Databases.empty()) {
    TBriselDatabase* database = Databases.back();
    if (database->Temporary) {
      delete database;
    } else {
      RemoveDatabase(database);
    }
  }
  if (SessionNumber >= 0) GetEngineComponent().FreeSessionNumber(SessionNumber);
  GetEngineComponent().RemoveSession(this);
  if (DefaultSessionInstance == this) DefaultSessionInstance = nullptr;
}

std::string TBriselSession::GetEngineVersion() const { return std::string(TBriselEngine::EngineVersionText); }

bool TBriselSession::IsDefaultSession() const { return &GetDefaultSession() == this; }

void TBriselSession::CheckInactive() const {
  if (GetActive()) DatabaseError("Cannot perform this operation on an active session", this);
}

// Returns true when the caller should store the new value. An equal value passes even on an active
// session, and the inactive check is skipped while properties are being read from a stream.
template <class T>
bool TBriselSession::ChangingInactive(const T& field, const T& value) const {
  if (field == value) return false;
  if (!ComponentState().Contains(TComponentStateFlag::csReading)) CheckInactive();
  return true;
}

// Looks at the other sessions of the same owner; without an owner there is nothing to compare.
// With activating set, a single other session is enough to refuse, because auto naming needs the
// owner to itself. Without it, as from the constructor, only a sibling that is already an
// auto-session refuses.
void TBriselSession::CheckAutoSession(bool activating) const {
  TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TBriselSession*>(owner->Components(i));
    if (other == nullptr || other == this) continue;
    if (activating) DatabaseError("The active auto-session can be the only active session", this);
    if (other->AutoSessionName()) DatabaseError("This auto-session already exists", this);
  }
}

// While the component is being streamed in, the wish is only remembered, because later properties
// may not have been read yet. Loaded carries it out.
void TBriselSession::SetActive(bool value) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    StreamedActive = value;
    return;
  }
  if (value == GetActive()) return;
  if (value) {
    Start();
  } else {
    Stop();
  }
}

// Once CreateSession has returned, the component counts as active, so a failure in the steps after
// it goes through Stop, which frees the engine session and also calls OnShutdown. A failure before
// that point leaves EngineSession null and calls no OnShutdown.
void TBriselSession::Start() {
  TBriselEngine& engine = GetEngineComponent();
  if (engine.EngineType() == TEngineType::etServer && Type == TBriselSessionType::stRemote) {
    DatabaseError("Cannot activate a remote session with the server engine", this);
  }
  engine.SetActive(true);
  // Runs before the name is checked, so a handler can still supply a missing session name here.
  if (OnStartup) OnStartup(this);
  if (SessionNameText.empty()) DatabaseError("Session name is missing", this);
  // The test keeps the default session from trying to start itself.
  if (!IsDefaultSession()) GetDefaultSession().SetActive(true);
  EngineSession = &engine.EngineObject().CreateSession();
  try {
    // The object number keeps engine names apart: "AppSession" on object 1 becomes "AppSession_1".
    // SessionName itself stays without the suffix.
    EngineSession->SetSessionName(SessionNameText + "_" + std::to_string(ObjectNumber));
    EngineSession->SetPrivateDir(Private);
    EngineSession->SetSessionParams(Params);
    EngineSession->SetOnPassword([this] { return PasswordRelay(); });
    EngineSession->SetUnrestricted(true);
    if (Type == TBriselSessionType::stLocal) {
      EngineSession->SetSessionType(TSessionType::Local);
    } else {
      if (!RemoteSessionStarter) DatabaseError("Remote sessions are not available", this);
      RelayRemoteEvents();
      // Comes last, because the starter connects with the settings and event relays already in
      // place.
      RemoteSessionStarter(*this, *EngineSession);
    }
  } catch (...) {
    Stop();
    throw;
  }
}

void TBriselSession::Stop() {
  // Goes from the end because deleting or closing a database can shorten the list. If handling
  // index 2 of three removes two entries, index 1 is past the end and skipped, and index 0 is
  // still handled.
  for (std::size_t i = Databases.size(); i-- > 0;) {
    if (i >= Databases.size()) continue;
    TBriselDatabase* database = Databases[i];
    if (database->Temporary) {
      delete database;
    } else {
      database->Close();
    }
  }
  // An attached engine session belongs to the engine, so it is only let go here, not disconnected
  // or freed.
  if (Attached) {
    Attached = false;
  } else if (EngineSession != nullptr) {
    // The logout is the last exchange the component's events hear of; the
    // engine session then goes without them.
    if (TRemoteSessionLink* link = EngineSession->RemoteLink()) {
      link->Disconnect();
      EngineSession->SetOnRemoteTimeout({});
      EngineSession->SetOnRemoteSendProgress({});
      EngineSession->SetOnRemoteReceiveProgress({});
      EngineSession->SetOnRemoteTrace({});
      EngineSession->SetOnRemoteReconnect({});
      EngineSession->SetOnProcedureProgress({});
    }
    GetEngineComponent().EngineObject().FreeSession(EngineSession);
  }
  // Cleared before OnShutdown, so the handler already sees an inactive session.
  EngineSession = nullptr;
  if (OnShutdown) OnShutdown(this);
}

// Without a handler, or when the handler leaves continueOpen alone, the answer is false.
bool TBriselSession::PasswordRelay() {
  if (OnPassword) {
    bool continueOpen = false;
    OnPassword(this, continueOpen);
    return continueOpen;
  }
  return false;
}

// The engine session's remote events go to this component's while it is
// active; they go with the engine session, which the component frees.
void TBriselSession::RelayRemoteEvents() {
  EngineSession->SetOnRemoteTimeout([this](bool& stayConnected) {
    if (OnRemoteTimeout) OnRemoteTimeout(this, stayConnected);
  });
  EngineSession->SetOnRemoteSendProgress([this](std::int32_t bytes, std::uint16_t percent) {
    if (OnRemoteSendProgress) OnRemoteSendProgress(this, bytes, percent);
  });
  EngineSession->SetOnRemoteReceiveProgress([this](std::int32_t bytes, std::uint16_t percent) {
    if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, bytes, percent);
  });
  EngineSession->SetOnRemoteTrace([this](const TTraceRecord& record) {
    if (OnRemoteTrace) OnRemoteTrace(this, record);
  });
  EngineSession->SetOnRemoteReconnect([this](bool& continueReconnecting, bool& stopAsking) {
    if (OnRemoteReconnect) OnRemoteReconnect(this, continueReconnecting, stopAsking);
  });
  EngineSession->SetOnProcedureProgress([this](std::string_view status, std::uint16_t percent, bool& abort) {
    if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(this, status, percent, abort);
  });
}

// The handler works on copies cut to 255 bytes. The caller's strings change only when the login is
// to go on, so a refusal leaves them as they were.
bool TBriselSession::RemoteLoginRelay(std::string& userName, std::string& password) {
  if (!OnRemoteLogin) return false;
  bool continueLogin = false;
  std::string user = userName.substr(0, 255), text = password.substr(0, 255);
  OnRemoteLogin(this, user, text, continueLogin);
  if (!continueLogin) return false;
  userName = user.substr(0, 255);
  password = text.substr(0, 255);
  return true;
}

// The automatic name must be set before activation: Start refuses an empty name, and a name cannot
// change once the session is active.
void TBriselSession::Loaded() {
  TComponent::Loaded();
  if (AutoName) AssignAutoName();
  SetActive(StreamedActive);
}

// An auto-session's name can change only through AssignAutoName, which sets AssigningName for the
// call. An empty name is accepted here without a search for duplicates, but Start refuses it.
void TBriselSession::SetSessionName(std::string_view value) {
  if (SessionNameText == value) return;
  if (AutoName && !AssigningName) DatabaseError("Cannot perform this operation on the active auto-session", this);
  CheckInactive();
  if (!value.empty()) {
    TBriselSession* other = GetEngineComponent().FindSession(value);
    if (other != nullptr && other != this) DatabaseErrorFmt("Session name '%s' already exists", {value}, this);
  }
  SessionNameText = value;
}

// Turning it on reserves a session number for the name. Turning it off returns the number but
// keeps the last name; -1 then tells the destructor that no number is held.
void TBriselSession::SetAutoSessionName(bool value) {
  if (value == AutoName) return;
  CheckInactive();
  if (value) {
    CheckAutoSession(true);
    SessionNumber = GetEngineComponent().AllocSessionNumber();
    AutoName = true;
    AssignAutoName();
  } else {
    GetEngineComponent().FreeSessionNumber(SessionNumber);
    SessionNumber = -1;
    AutoName = false;
  }
}

// The automatic name contains the component name, so it is built again after a rename.
void TBriselSession::SetName(std::string_view name) {
  TComponent::SetName(name);
  if (AutoName) AssignAutoName();
}

// Component name "Session1" with session number 0 gives "Session1_1". Databases of the same owner
// are then moved to the new name, so that they keep referring to this session; those that differ
// only in case are left alone.
void TBriselSession::AssignAutoName() {
  AssigningName = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(SessionNumber + 1));
  } catch (...) {
    AssigningName = false;
    throw;
  }
  AssigningName = false;
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TBriselDatabase*>(Owner()->Components(i));
    if (database != nullptr && !SameName(database->SessionName(), SessionNameText)) {
      database->SetSessionName(SessionNameText);
    }
  }
}

// Settings that take effect at once on an active session.
template <class T, class TValue>
void TBriselSession::ChangeParam(T TSessionParams::*field, TValue value, void (TDataSession::*setter)(TValue)) {
  const T stored = static_cast<T>(value);
  if (Params.*field == stored) return;
  Params.*field = stored;
  if (GetActive()) (EngineSession->*setter)(value);
}

void TBriselSession::SetForceBufferFlush(bool value) {
  ChangeParam(&TSessionParams::ForceBufferFlush, value, &TDataSession::SetForceBufferFlush);
}
void TBriselSession::SetLockRetryCount(std::uint8_t value) {
  ChangeParam(&TSessionParams::LockRetryCount, value, &TDataSession::SetLockRetryCount);
}
void TBriselSession::SetLockWaitTime(std::uint16_t value) {
  ChangeParam(&TSessionParams::LockWaitTime, value, &TDataSession::SetLockWaitTime);
}
// Converted by number, so the component's enum and the engine's must keep the same values in the
// same order.
void TBriselSession::SetLockProtocol(TBriselLockProtocol value) {
  ChangeParam(&TSessionParams::LockProtocol, static_cast<TLockProtocol>(value), &TDataSession::SetLockProtocol);
}
void TBriselSession::SetStrictChangeDetection(bool value) {
  ChangeParam(&TSessionParams::StrictChangeDetection, value, &TDataSession::SetStrictChangeDetection);
}

// The folder is kept outside TSessionParams, so it cannot go through ChangeParam and repeats the
// same steps here.
void TBriselSession::SetPrivateDir(std::string_view value) {
  if (value == Private) return;
  Private = value;
  if (GetActive()) EngineSession->SetPrivateDir(value);
}

void TBriselSession::SetProgressSteps(std::uint16_t value) {
  // 100 is still accepted; 101 leaves the earlier value in place without an error.
  if (value > 100) return;
  ChangeParam(&TSessionParams::ProgressSteps, value, &TDataSession::SetProgressSteps);
}

// Settings that need the engine session rebuilt.
void TBriselSession::SetSessionType(TBriselSessionType value) {
  if (ChangingInactive(Type, value)) Type = value;
}
void TBriselSession::SetRemoteEncryption(bool value) {
  if (ChangingInactive(RemoteEncrypted, value)) RemoteEncrypted = value;
}
// The view is turned into a string because ChangingInactive takes both arguments as one type. The
// other text settings below do the same.
void TBriselSession::SetRemoteEncryptionPassword(std::string_view value) {
  if (ChangingInactive(RemotePasswordKey, std::string(value))) RemotePasswordKey = value;
}
void TBriselSession::SetRemoteTls(bool value) {
  if (ChangingInactive(Tls, value)) Tls = value;
}
void TBriselSession::SetRemoteTlsAuthorityFile(std::string_view value) {
  if (ChangingInactive(TlsAuthorityFile, std::string(value))) TlsAuthorityFile = value;
}
void TBriselSession::SetRemoteHost(std::string_view value) {
  if (ChangingInactive(Host, std::string(value))) Host = value;
}
void TBriselSession::SetRemoteService(std::string_view value) {
  if (ChangingInactive(Service, std::string(value))) Service = value;
}
void TBriselSession::SetRemoteUser(std::string_view value) {
  if (ChangingInactive(User, std::string(value))) User = value;
}
void TBriselSession::SetRemotePassword(std::string_view value) {
  if (ChangingInactive(Password, std::string(value))) Password = value;
}
void TBriselSession::SetRemoteAddress(std::string_view value) {
  if (ChangingInactive(Address, std::string(value))) Address = value;
}
void TBriselSession::SetRemotePort(std::int32_t value) {
  if (ChangingInactive(Port, value)) Port = value;
}
// Sends all five live settings together, whichever one changed. Nothing is sent for an inactive
// session or one without a remote link; the stored values remain. Seconds become milliseconds, so
// a timeout of 300 goes out as 300000.
void TBriselSession::PassLiveSettings() {
  if (!GetActive()) return;
  if (TRemoteSessionLink* link = EngineSession->RemoteLink())
    link->ChangeLiveSettings({.TimeoutMs = Timeout * 1000,
                              .Compression = Compression,
                              .Trace = Trace,
                              .Ping = Ping,
                              .PingIntervalMs = PingInterval * 1000});
}
void TBriselSession::SetRemoteCompression(std::uint8_t value) {
  if (value == Compression) return;
  Compression = value;
  PassLiveSettings();
}
void TBriselSession::SetRemoteTrace(bool value) {
  if (value == Trace) return;
  Trace = value;
  PassLiveSettings();
}
void TBriselSession::SetRemotePing(bool value) {
  if (value == Ping) return;
  Ping = value;
  PassLiveSettings();
}
void TBriselSession::SetRemoteTimeout(std::uint16_t value) {
  // Raised to the minimum before the comparison, so asking for 10 when 60 is already set changes
  // nothing and sends nothing.
  value = std::max<std::uint16_t>(value, 60);
  if (value == Timeout) return;
  Timeout = value;
  PassLiveSettings();
}
void TBriselSession::SetRemotePingInterval(std::uint16_t value) {
  value = std::max<std::uint16_t>(value, 30);
  if (value == PingInterval) return;
  PingInterval = value;
  PassLiveSettings();
}

void TBriselSession::AddPassword(std::string_view password) {
  if (!GetActive()) DatabaseError("Cannot perform this operation on an inactive session", this);
  EngineSession->AddPassword(password.substr(0, 255));
}

// Cut to 255 bytes just as AddPassword does, so a longer password still matches the one that was
// added.
void TBriselSession::RemovePassword(std::string_view password) {
  if (!GetActive()) DatabaseError("Cannot perform this operation on an inactive session", this);
  EngineSession->RemovePassword(password.substr(0, 255));
}

void TBriselSession::RemoveAllPasswords() {
  if (!GetActive()) DatabaseError("Cannot perform this operation on an inactive session", this);
  EngineSession->RemoveAllPasswords();
}

// The reply is read into ProcedureParams only after the call has returned. If the call raises, the
// parameters keep what was sent.
void TBriselSession::CallRemoteProcedure(std::string_view procedureName) {
  if (!GetActive()) DatabaseError("Cannot perform this operation on an inactive session", this);
  TEngineParams params;
  ProcedureParams->ToEngine(params);
  TServerProcedureResult result;
  EngineSession->CallRemoteProcedure(procedureName, {params.Descs, params.Data}, result);
  ProcedureParams->FromEngine(result.Descs, result.Data);
}

void TBriselSession::GetRemoteDatabaseInfo(std::string_view name, std::string& description, std::string& directory) {
  if (!GetActive()) DatabaseError("Cannot perform this operation on an inactive session", this);
  EngineSession->GetRemoteDatabase(name, description, directory);
  description = description.substr(0, 255);
  directory = directory.substr(0, 255);
}

// --- databases

void TBriselSession::AddDatabase(TBriselDatabase* database) {
  if (std::find(Databases.begin(), Databases.end(), database) == Databases.end()) Databases.push_back(database);
}

void TBriselSession::RemoveDatabase(TBriselDatabase* database) { std::erase(Databases, database); }

TBriselDatabase* TBriselSession::FindDatabase(std::string_view name) const {
  for (TBriselDatabase* database : Databases) {
    if (SameName(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

// Activates the session if needed. A temporary database made here is deleted again if setting it
// up or opening it fails, while one that was found stays listed.
TBriselDatabase* TBriselSession::OpenDatabase(std::string_view name) {
  SetActive(true);
  TBriselDatabase* database = FindDatabase(name);
  bool made = database == nullptr;
  if (made) {
    database = new TBriselDatabase(this);
    database->Temporary = true;
  }
  try {
    if (made) {
      database->SetDatabaseName(name);
      if (Type == TBriselSessionType::stRemote) {
        // In a remote session the name refers to a database on the server. In a local one, a name
        // with a colon or slash, such as "/data/folder", also serves as the folder, while a plain
        // name such as "Sales" sets no directory.
        database->SetRemoteDatabase(name);
      } else if ((name.find(':') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
                  name.find('/') != std::string_view::npos) &&
                 !SameName(name, "Memory")) {
        database->SetDirectory(name);
      }
      database->SetKeepConnection(KeepConnections);
    }
    database->Open();
  } catch (...) {
    if (made) delete database;
    throw;
  }
  // Counted only after a successful open, so a failed one needs no matching CloseDatabase.
  ++database->UserCount;
  return database;
}

// With two users, the first call lowers the count to 1 and returns, and the second reaches 0 and
// closes. KeepConnection holds even a temporary database open at 0, until the session stops.
void TBriselSession::CloseDatabase(TBriselDatabase* database) {
  if (database->UserCount > 0) --database->UserCount;
  if (database->UserCount > 0 || database->KeepConnection()) return;
  if (!database->Temporary) {
    database->Close();
  } else if (!database->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
    delete database;
  }
}

// Makes the component active without Start: no engine session is created, OnStartup is not called,
// and the settings are read from the engine session instead of passed to it. Attached tells Stop
// not to free it.
void TBriselSession::Attach(TDataSession& engineSession) {
  EngineSession = &engineSession;
  Attached = true;
  // The engine's name for its session, taken as it is: no other component
  // of this process claims it.
  SessionNameText = engineSession.SessionName();
  Private = engineSession.GetPrivateDir();
  Params = engineSession.SessionParams();
  engineSession.SetOnPassword([this] { return PasswordRelay(); });
}

}  // namespace brisel

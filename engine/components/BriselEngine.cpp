/*
 * Holds the configuration, event handlers and session list of the engine component and connects
 * them to the process's data engine object, which outlives it. Settings flow down: a setter
 * compares, checks that the engine is stopped, then stores the value or hands it on, and SetActive
 * starts or stops the engine around the sessions. Events flow up: handlers installed in the engine
 * find the component, wrap the engine's sessions, directories, cursors and arguments in component
 * objects, and run the user's handler. Handlers can be installed only while the engine is
 * inactive, so much of the code branches on Active().
 */
#include "engine/components/BriselEngine.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselFunctions.h"
#include "engine/components/BriselRecord.h"
#include "engine/components/BriselSession.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/SafeObject.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/EngineSettings.h"
#include "platform/dataset/DataSet.h"

namespace brisel {
namespace {

TBriselEngine* Instance = nullptr;
// Goes up with each NewInstance and down with each FreeInstance; a live component has one or two
// references.
int InstanceReferences = 0;

// The server settings SetDefaults gives the component.
TServerSettings DefaultServerSettings() {
  // Members not named here keep the initial values TServerSettings gives them. Designated
  // initializers have to follow the declaration order of the struct, so a new entry must go in its
  // matching place.
  return {.ServerName = "DAROZI",
          .Description = "Brisel Database Server",
          .MainPort = 12005,
          .MainThreadCacheSize = 10,
          .AdminPort = 12006,
          .AdminThreadCacheSize = 1,
          .EncryptionPassword = "quorndimple",
          .ConfigFileName = "darozi.scf",
          .ConfigPassword = "quorndimple",
          .LicensedConnections = 65535};
}

}  // namespace

// Hands out the one component and counts the caller as a holder. The first call creates it and
// leaves the count at 1, the second returns the same pointer and makes it 2, and a third throws
// before the count is touched.
TBriselEngine* TBriselEngine::NewInstance() {
  if (Instance == nullptr) {
    Instance = new TBriselEngine();
  } else if (InstanceReferences == 2) {
    throw EDatabaseError("An engine component already exists");
  } else if (Instance->ComponentState().Contains(TComponentStateFlag::csDesigning)) {
    // The engine has to be stopped before the defaults go in: SetDefaults reaches the engine's
    // hook and function list handlers only while it is inactive.
    Instance->SetActive(false);
    Instance->SetDefaults();
  }
  ++InstanceReferences;
  return Instance;
}

// Drops one reference and destroys the component with the last one. With two holders the first
// call goes from 2 to 1 and returns, and the second reaches 0 and tears down. Without a component
// the count is not touched, because the null test comes first.
void TBriselEngine::FreeInstance() {
  if (Instance == nullptr || --InstanceReferences > 0) return;
  TBriselEngine* engine = Instance;
  // Shutdown runs while Instance is still set, so server events raised by it still find their
  // handlers. Sessions are freed after the engine has stopped.
  engine->SetActive(false);
  engine->FreeAllSessions();
  // Cleared before the delete, so that a relay testing Instance does nothing while the destructor
  // runs.
  Instance = nullptr;
  InstanceReferences = 0;
  delete engine;
}

// Creates the component on first use. The reference taken for that counts like any other, so one
// NewInstance after it already brings the count to 2.
TBriselEngine& GetEngineComponent() {
  if (Instance == nullptr) TBriselEngine::NewInstance();
  return *Instance;
}

TBriselEngine::TBriselEngine() {
  // Comes first because ApplyAllToEngine pushes Config, which is filled in here.
  SetDefaults();
  // The process's engine object outlives the component; a new component
  // starts it from the component's defaults.
  if (!Engine().Active()) {
    ApplyAllToEngine();
    RelayServerEvents();
  }
}

// Empties the component's own fields and leaves the engine's relays installed. They test the field
// at each call, so this takes effect even while the engine is running.
void TBriselEngine::ClearServerEvents() {
  OnServerStart = nullptr;
  OnServerStop = nullptr;
  OnServerLogEvent = nullptr;
  OnServerLogCount = nullptr;
  OnServerLogRecord = nullptr;
  OnServerConnect = nullptr;
  OnServerReconnect = nullptr;
  OnServerLogin = nullptr;
  OnServerLogout = nullptr;
  OnServerDisconnect = nullptr;
  OnServerScheduledEvent = nullptr;
  OnServerProcedure = nullptr;
}

// The relays find the live component when they run, so that a component
// made later is served by them too.
void TBriselEngine::RelayServerEvents() {
  TDataEngine& e = Engine();
  e.SetServerStartHandler([] {
    if (Instance != nullptr && Instance->OnServerStart) Instance->OnServerStart(Instance);
  });
  e.SetServerStopHandler([] {
    if (Instance != nullptr && Instance->OnServerStop) Instance->OnServerStop(Instance);
  });
  e.SetServerLogEventHandler([](const TLogRecord& record) {
    if (Instance != nullptr && Instance->OnServerLogEvent) Instance->OnServerLogEvent(Instance, record);
  });
  e.SetServerLogCountHandler([] {
    // Without a handler the engine is told that there are zero log records.
    std::int32_t count = 0;
    if (Instance != nullptr && Instance->OnServerLogCount) Instance->OnServerLogCount(Instance, count);
    return count;
  });
  e.SetServerLogRecordHandler([](std::int32_t number, TLogRecord& record) {
    if (Instance != nullptr && Instance->OnServerLogRecord) Instance->OnServerLogRecord(Instance, number, record);
  });
  e.SetServerConnectHandler([](bool encrypted, std::string_view address) {
    // Stays 0 unless OnServerConnect sets it. The value is returned to the engine as the user data
    // of the connection, the same type the later login, logout and disconnect events receive.
    TServerUserData userData = 0;
    if (Instance != nullptr && Instance->OnServerConnect)
      Instance->OnServerConnect(Instance, encrypted, address, userData);
    return userData;
  });
  e.SetServerReconnectHandler([](bool encrypted, std::string_view address, TServerUserData userData) {
    if (Instance != nullptr && Instance->OnServerReconnect)
      Instance->OnServerReconnect(Instance, encrypted, address, userData);
  });
  e.SetServerLoginHandler([](std::string_view userName, TServerUserData userData) {
    if (Instance != nullptr && Instance->OnServerLogin) Instance->OnServerLogin(Instance, userName, userData);
  });
  e.SetServerLogoutHandler([](TServerUserData userData) {
    if (Instance != nullptr && Instance->OnServerLogout) Instance->OnServerLogout(Instance, userData);
  });
  e.SetServerDisconnectHandler([](TServerUserData userData, std::string_view lastAddress) {
    if (Instance != nullptr && Instance->OnServerDisconnect)
      Instance->OnServerDisconnect(Instance, userData, lastAddress);
  });
  e.SetServerScheduledEventHandler([](std::string_view eventName, bool& completed) {
    if (Instance != nullptr && Instance->OnServerScheduledEvent)
      Instance->OnServerScheduledEvent(Instance, eventName, completed);
  });
  e.SetServerProcedureHandler([](TDataSession& session, std::string_view procedureName,
                                 const TServerProcedureParams& params, TServerProcedureResult& result) {
    // With no component or no handler, result stays as the engine passed it.
    if (Instance == nullptr || !Instance->OnServerProcedure) return;
    // A component of the server session for this call only: the engine
    // runs the procedure unrestricted, and puts back the session's own
    // password handler, which the component's replaces, when it ends.
    TBriselSession serverSession;
    serverSession.Attach(session);
    // The same parameter list serves both directions: it is loaded from the call, the handler
    // reads and changes it, and what it then holds becomes the result.
    serverSession.RemoteParams().FromEngine(params.Descs, params.Data);
    Instance->OnServerProcedure(Instance, serverSession, procedureName);
    // Built in a local and moved out after the handler has returned, so a handler that throws
    // leaves result untouched.
    TEngineParams results;
    serverSession.RemoteParams().ToEngine(results);
    result.Descs = std::move(results.Descs);
    result.Data = std::move(results.Data);
  });
}

// Called in the destructor body, where the members, including the relays and the function list,
// still exist.
TBriselEngine::~TBriselEngine() { Destroying(); }

TDataEngine& TBriselEngine::Engine() const { return GetDataEngine(); }

// Writes the fields directly and so bypasses the check in Changing. Config is reset in the
// component alone; the constructor pushes it to the engine afterwards with ApplyAllToEngine.
void TBriselEngine::SetDefaults() {
  Config = {};
  FilterRecordCounts = true;
  LockFile = "brisel.lck";
  Server = DefaultServerSettings();
  ClearHookEvents();
  ClearServerEvents();
  ResetFunctions();
  BeforeInsertTrigger = nullptr;
  AfterInsertTrigger = nullptr;
  OnInsertError = nullptr;
  BeforeUpdateTrigger = nullptr;
  AfterUpdateTrigger = nullptr;
  OnUpdateError = nullptr;
  BeforeDeleteTrigger = nullptr;
  AfterDeleteTrigger = nullptr;
  OnDeleteError = nullptr;
}

// The settings the component publishes through the engine object's setter
// of the same name, with the type the setter takes.
#define BRISEL_ENGINE_SETTINGS(X)             \
  X(EngineSignature, std::string_view)        \
  X(LargeFileSupport, bool)                   \
  X(MaxTableDataBufferSize, std::int32_t)     \
  X(MaxTableDataBufferCount, std::int32_t)    \
  X(MaxTableIndexBufferSize, std::int32_t)    \
  X(MaxTableIndexBufferCount, std::int32_t)   \
  X(MaxTableBlobBufferSize, std::int32_t)     \
  X(MaxTableBlobBufferCount, std::int32_t)    \
  X(CreateTempTablesInDatabase, bool)         \
  X(TableFilterIndexThreshhold, std::uint8_t) \
  X(TableReadLockWaitTime, std::uint16_t)     \
  X(TableReadLockRetryCount, std::uint16_t)   \
  X(TableWriteLockWaitTime, std::uint16_t)    \
  X(TableWriteLockRetryCount, std::uint16_t)  \
  X(TableTransLockWaitTime, std::uint16_t)    \
  X(TableTransLockRetryCount, std::uint16_t)  \
  X(TableMaxReadLockCount, std::uint16_t)

// Sends every setting without comparing it first, since the engine object may still hold values
// from an earlier component. The constructor calls this after testing that the engine is inactive.
void TBriselEngine::ApplyAllToEngine() {
  TDataEngine& engine = Engine();
  // Stands outside the macro list because the component publishes this flag under another name and
  // type, through SetEngineType.
  engine.SetServerMode(Config.ServerMode);
// The row for LargeFileSupport, for example, becomes
// engine.SetLargeFileSupport(Config.LargeFileSupport). The type column is not used here; the
// setter definitions need it.
#define BRISEL_APPLY_SETTING(Property, Type) engine.Set##Property(Config.Property);
  BRISEL_ENGINE_SETTINGS(BRISEL_APPLY_SETTING)
#undef BRISEL_APPLY_SETTING
  for (std::string TEngineSettings::*field : TableExtensionFields) engine.SetTableExtension(field, Config.*field);
}

// The gate in front of the setters: false means there is nothing to do, true means the caller may
// store the value, and a change during operation throws. Both arguments have to be of the field's
// own type, which is why callers convert the value first.
template <class T>
bool TBriselEngine::Changing(const T& field, const T& value) const {
  // Tested before the guard, so assigning the current value to a running engine is accepted
  // silently.
  if (field == value) return false;
  // While reading from a form the engine is not yet started by this
  // component; the guard is the engine object's own.
  if (!ComponentState().Contains(TComponentStateFlag::csReading) && Engine().Active()) {
    throw EDatabaseError("Cannot perform this operation when the engine is active");
  }
  return true;
}

// Asks the engine rather than a flag of its own, so a component created over a running engine
// reports it as active.
bool TBriselEngine::GetActive() const { return Engine().Active(); }

void TBriselEngine::SetActive(bool value) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    // Only remembered for now, and applied by Loaded. The position of this property among the
    // streamed ones therefore does not matter: the engine does not start on half-read settings.
    StreamedActive = value;
    return;
  }
  // A repeated request ends here, so OnStartup and OnShutdown run only on a real change.
  if (value == GetActive()) return;
  if (value) {
    // Runs while the engine is still inactive, so the handler can still change settings. If it
    // throws, nothing has been started.
    if (OnStartup) OnStartup(this);
    // The lock file name and the server settings reach the engine here, as a whole. Their setters
    // therefore just store the value.
    Engine().Activate(LockFile, Server);
    Engine().StartAdminServer();
    Engine().StartServer();
  } else {
    // Sessions close while the engine they work on is still running. OnShutdown comes last, when
    // GetActive already answers false.
    DeactivateAllSessions();
    Engine().Deactivate();
    if (OnShutdown) OnShutdown(this);
  }
}

// Applies the Active value put aside while streaming. SetActive acts only once csReading is gone
// from the component state; with the flag still set it would merely store the value again.
void TBriselEngine::Loaded() {
  TComponent::Loaded();
  SetActive(StreamedActive);
}

// TValue is deduced from the setter alone, because std::type_identity_t keeps the value argument
// out of deduction. A field of type T can so be set through a setter that takes another type, such
// as std::string_view, with T(value) converting for the comparison.
template <class T, class TValue>
void TBriselEngine::ChangeSetting(T TEngineSettings::*field, std::type_identity_t<TValue> value,
                                  void (TDataEngine::*setter)(TValue)) {
  if (!Changing(Config.*field, T(value))) return;
  (Engine().*setter)(value);
  // Read back from the engine instead of copied from value, so Config shows what the engine really
  // keeps. If the setter throws, this line is not reached and the old value stays.
  Config.*field = Engine().Settings().*field;
}

// The engine knows a single flag: etServer turns it on, and any other type turns it off.
void TBriselEngine::SetEngineType(TEngineType value) {
  ChangeSetting(&TEngineSettings::ServerMode, value == TEngineType::etServer, &TDataEngine::SetServerMode);
}

// Defines one public setter per row of the list. A new row also adds the setting to
// ApplyAllToEngine, and needs a member of that name in TEngineSettings, a Set method in
// TDataEngine and a declaration in the class.
#define BRISEL_ENGINE_SETTER(Property, Type)                                       \
  void TBriselEngine::Set##Property(Type value) {                                  \
    ChangeSetting(&TEngineSettings::Property, value, &TDataEngine::Set##Property); \
  }
BRISEL_ENGINE_SETTINGS(BRISEL_ENGINE_SETTER)
#undef BRISEL_ENGINE_SETTER
#undef BRISEL_ENGINE_SETTINGS

std::int64_t TBriselEngine::MaxTableFileSize() const { return LockLayoutFor(Config.LargeFileSupport).MaxTableFileSize; }

// The engine is not told here; it receives the name in Activate at the next start.
void TBriselEngine::SetLockFileName(std::string_view value) {
  if (!Changing(LockFile, std::string(value))) return;
  LockFile = value;
}

void TBriselEngine::SetTableExtension(TExtension which, std::string_view value) {
  // The enumerator is used as an index, so the order of TExtension and that of
  // TableExtensionFields have to agree.
  std::string TEngineSettings::*field = TableExtensionFields[static_cast<int>(which)];
  if (!Changing(Config.*field, std::string(value))) return;
  // The rule looks at the first character, so an empty value has none to
  // look at: refuse it rather than store a bare ".".
  if (value.empty()) throw EDatabaseError("A table file extension cannot be empty");
  Engine().SetTableExtension(field, value);
  // Config takes the extension in the form the engine stored, which need not be the text passed
  // in.
  Config.*field = Engine().Settings().*field;
}

// Defines setters that store into Server and make no engine call, since Activate takes the whole
// struct. decltype(Field)(value) converts to the field's type, for instance from std::string_view,
// because Changing compares equal types.
#define BRISEL_SERVER_SETTER(Property, Field, Type)       \
  void TBriselEngine::Set##Property(Type value) {         \
    if (!Changing(Field, decltype(Field)(value))) return; \
    Field = value;                                        \
  }
BRISEL_SERVER_SETTER(ServerName, Server.ServerName, std::string_view)
BRISEL_SERVER_SETTER(ServerDescription, Server.Description, std::string_view)
BRISEL_SERVER_SETTER(ServerMainAddress, Server.MainAddress, std::string_view)
BRISEL_SERVER_SETTER(ServerMainPort, Server.MainPort, std::int32_t)
BRISEL_SERVER_SETTER(ServerMainThreadCacheSize, Server.MainThreadCacheSize, std::int32_t)
BRISEL_SERVER_SETTER(ServerAdminAddress, Server.AdminAddress, std::string_view)
BRISEL_SERVER_SETTER(ServerAdminPort, Server.AdminPort, std::int32_t)
BRISEL_SERVER_SETTER(ServerAdminThreadCacheSize, Server.AdminThreadCacheSize, std::int32_t)
BRISEL_SERVER_SETTER(ServerEncryptedOnly, Server.EncryptedOnly, bool)
BRISEL_SERVER_SETTER(ServerEncryptionPassword, Server.EncryptionPassword, std::string_view)
BRISEL_SERVER_SETTER(ServerConfigFileName, Server.ConfigFileName, std::string_view)
BRISEL_SERVER_SETTER(ServerConfigPassword, Server.ConfigPassword, std::string_view)
#undef BRISEL_SERVER_SETTER

// --- session registry

void TBriselEngine::AddSession(TBriselSession* session) {
  std::lock_guard guard(RegistryLock);
  // Tested before the push: the session that enters an empty list becomes the default. One added
  // later does not take over the role here, even if the default has been removed in the meantime.
  if (Sessions.empty()) DefaultSession = session;
  Sessions.push_back(session);
}

// Unlinks the session without freeing it. When it was the default, the role is left vacant rather
// than passed to another session.
void TBriselEngine::RemoveSession(TBriselSession* session) {
  std::lock_guard guard(RegistryLock);
  std::erase(Sessions, session);
  if (DefaultSession == session) DefaultSession = nullptr;
}

void TBriselEngine::DeactivateAllSessions() {
  std::lock_guard guard(RegistryLock);
  // Walks backwards by index and tests the index again, because closing a session can run code
  // that removes sessions. With three sessions, if closing index 2 removes two of them, index 1 is
  // skipped and index 0 is still closed. The form of the condition also copes with an empty list,
  // although the index is unsigned.
  for (std::size_t i = Sessions.size(); i-- > 0;) {
    if (i < Sessions.size()) Sessions[i]->SetActive(false);
  }
}

// Frees from the end until the list is empty. The loop relies on a session's destructor taking the
// session out of Sessions; without that it would delete the same pointer again. That removal
// happens while RegistryLock is held here, so the mutex has to accept a second lock by the same
// thread.
void TBriselEngine::FreeAllSessions() {
  std::lock_guard guard(RegistryLock);
  while (!Sessions.empty()) delete Sessions.back();
}

// Looks a session up without regard to case and answers null for an unknown name. An empty name
// stands for the default session, which is returned by reference and so cannot be null. With equal
// names, the one registered first wins.
TBriselSession* TBriselEngine::FindSession(std::string_view name) {
  std::lock_guard guard(RegistryLock);
  if (name.empty()) return &GetDefaultSession();
  for (TBriselSession* session : Sessions) {
    if (CompareTextNoCase(session->SessionName(), name) == 0) return session;
  }
  return nullptr;
}

// The strict form of FindSession: an unknown name is reported as a database error that quotes it.
TBriselSession* TBriselEngine::GetSession(std::string_view name) {
  TBriselSession* session = FindSession(name);
  if (session == nullptr) DatabaseErrorFmt("Session name '%s' is not valid", {name});
  return session;
}

// Gives out the lowest free number, starting at 0. With the slots taken, free, taken it answers 1;
// with two slots both taken it adds a third and answers 2.
int TBriselEngine::AllocSessionNumber() {
  std::lock_guard guard(RegistryLock);
  auto free = std::find(SessionNumbers.begin(), SessionNumbers.end(), false);
  // Worked out before push_back, which can move the storage and make the iterator invalid.
  auto number = static_cast<int>(free - SessionNumbers.begin());
  if (free == SessionNumbers.end()) {
    SessionNumbers.push_back(true);
  } else {
    *free = true;
  }
  return number;
}

void TBriselEngine::FreeSessionNumber(int number) {
  std::lock_guard guard(RegistryLock);
  // A number that was not handed out is ignored. A freed slot stays in the list, because the
  // position of a slot is its number and the others must not shift.
  if (number < 0 || static_cast<std::size_t>(number) >= SessionNumbers.size()) return;
  SessionNumbers[static_cast<std::size_t>(number)] = false;
}

namespace {

// The engine's handler for a component event: handler called with the
// component in front of the engine's arguments; none for no handler.
template <class THandler, class TEvent>
THandler RelayTo(TBriselEngine* component, const TEvent& handler) {
  // Wrapping an empty handler would give a relay that counts as set, and the engine would call it
  // instead of its own routine.
  if (!handler) return {};
  // The argument list is generic and the handler's return value is passed on, so this one template
  // fits hooks of different signatures.
  return [component, handler](auto&&... arguments) {
    return handler(component, std::forward<decltype(arguments)>(arguments)...);
  };
}

}  // namespace

// --- cipher, compression and full-text hooks
//
// Each setter hands the engine a relay to the new handler, or no handler
// when it is empty, so that the engine falls back to its own behaviour. The
// relay holds its own copy of the handler: clearing the event while the
// engine runs (SetDefaults) never leaves the engine calling an empty one.
// The engine refuses a change while active, before anything is stored.

void TBriselEngine::ClearHookEvents() {
  // While the engine is inactive, the setters clear both sides: the engine's relay and the
  // component's field.
  if (!Engine().Active()) {
    SetOnCryptoInit(nullptr);
    SetOnEncryptBlock(nullptr);
    SetOnDecryptBlock(nullptr);
    SetOnCryptoReset(nullptr);
    SetOnCompress(nullptr);
    SetOnDecompress(nullptr);
    SetOnTextIndexFilter(nullptr);
    SetOnTextIndexTokenFilter(nullptr);
    SetOnCustomFunction(nullptr);
    return;
  }
  // A running engine would refuse the setters, so just the component's fields are emptied. The
  // engine keeps the relays it holds, each with its own copy of the handler.
  CryptoInitEvent = nullptr;
  EncryptBlockEvent = nullptr;
  DecryptBlockEvent = nullptr;
  CryptoResetEvent = nullptr;
  CompressEvent = nullptr;
  DecompressEvent = nullptr;
  TextIndexFilterEvent = nullptr;
  TextIndexTokenFilterEvent = nullptr;
  CustomFunctionEvent = nullptr;
}

// The order of the two statements matters here and in the setters that follow. The relay copies
// the handler, and only then is the handler moved into the field; the other way round the engine
// would get an empty one.
void TBriselEngine::SetOnCryptoInit(TCryptoInitEvent handler) {
  Engine().SetCryptoInitHandler(RelayTo<TCryptoInitHandler>(this, handler));
  CryptoInitEvent = std::move(handler);
}

// Encryption and decryption use the same event and handler types, so the compiler does not notice
// when this setter and the next are mixed up.
void TBriselEngine::SetOnEncryptBlock(TCipherBlockEvent handler) {
  Engine().SetEncryptBlockHandler(RelayTo<TCipherBlockHandler>(this, handler));
  EncryptBlockEvent = std::move(handler);
}

void TBriselEngine::SetOnDecryptBlock(TCipherBlockEvent handler) {
  Engine().SetDecryptBlockHandler(RelayTo<TCipherBlockHandler>(this, handler));
  DecryptBlockEvent = std::move(handler);
}

void TBriselEngine::SetOnCryptoReset(TCryptoResetEvent handler) {
  Engine().SetCryptoResetHandler(RelayTo<TCryptoResetHandler>(this, handler));
  CryptoResetEvent = std::move(handler);
}

void TBriselEngine::SetOnCompress(TCompressEvent handler) {
  Engine().SetCompressHandler(RelayTo<TCompressHandler>(this, handler));
  CompressEvent = std::move(handler);
}

void TBriselEngine::SetOnDecompress(TDecompressEvent handler) {
  Engine().SetDecompressHandler(RelayTo<TDecompressHandler>(this, handler));
  DecompressEvent = std::move(handler);
}

void TBriselEngine::SetOnTextIndexFilter(TTextIndexFilterEvent handler) {
  Engine().SetTextIndexFilterHandler(RelayTo<TTextIndexFilterHandler>(this, handler));
  TextIndexFilterEvent = std::move(handler);
}

void TBriselEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
  Engine().SetTextIndexTokenFilterHandler(RelayTo<TTextIndexTokenFilterHandler>(this, handler));
  TextIndexTokenFilterEvent = std::move(handler);
}

// --- custom function declarations

TBriselFunctions& TBriselEngine::Functions() {
  // Created on first use, which is already in the constructor, by way of SetDefaults and
  // ResetFunctions. The pointer has its own deleter, so std::make_unique cannot be used.
  if (!FunctionDecls) FunctionDecls.reset(new TBriselFunctions(this));
  return *FunctionDecls;
}

// Copies the declarations into the existing list, so references obtained from Functions() remain
// valid.
void TBriselEngine::SetFunctions(const TBriselFunctions& value) { Functions().Assign(&value); }

void TBriselEngine::ResetFunctions() {
  // The engine needs no notice of this: AnswerFunctionList builds its answer from the current
  // declarations at every request.
  Functions().Clear();
  // The engine object outlives its components, so the relay reaches the
  // component of the moment rather than this one.
  if (!Engine().Active()) {
    Engine().SetFunctionListHandler([](std::vector<TCustomFunction>& functions, std::size_t capacity) {
      if (Instance != nullptr) Instance->AnswerFunctionList(functions, capacity);
    });
  }
}

void TBriselEngine::AnswerFunctionList(std::vector<TCustomFunction>& functions, std::size_t capacity) {
  std::vector<TEngineFunctionRecord> records;
  Functions().BuildEngineList(records);
  // The engine sets a limit on the entries. With three declarations and a capacity of 2, the first
  // two are answered and the last is dropped.
  if (records.size() > capacity) records.resize(capacity);
  for (const TEngineFunctionRecord& record : records) functions.push_back(EngineFunctionFromRecord(record));
}

// Stands here because BriselFunctions.h is included and the type is complete; deleting through an
// incomplete type would not run its destructor.
void TBriselEngine::TFunctionsDeleter::operator()(TBriselFunctions* functions) const { delete functions; }
// --- trigger and record-error relays

// The components the relays made for the engine's objects. The engine
// objects carry no slot for them, so they are kept here by address: a
// cursor's record and a directory's database are dropped once their engine
// object is gone (both are safe objects, whose life the engine can tell),
// and a session component goes when it is freed (the engine component frees
// every session at the end). Guarded by one lock, since the engine calls the
// relays from the thread that changes the record; the events run outside it.
class TBriselEngine::TRecordRelays : public TComponent {
 public:
  explicit TRecordRelays(TBriselEngine& engine) : Engine(engine) {}
  ~TRecordRelays() override {
    Destroying();
    std::lock_guard guard(Lock);
    // The sessions (and the databases they own) are freed with the other
    // sessions before the engine component goes; what is left is only
    // forgotten.
    for (auto& [key, session] : Sessions) session->RemoveFreeNotification(this);
    for (auto& [key, entry] : Databases) entry.Database->RemoveFreeNotification(this);
    Sessions.clear();
    Databases.clear();
    // Frees the record components, which this map owns. The other two maps hold plain pointers, so
    // clearing them frees nothing.
    Records.clear();
  }

  void Trigger(TTriggerKind kind, TDataSession& session, TDataDirectory* directory, TDataCursor* cursor,
               std::int32_t recordNumber, std::span<std::uint8_t> newRecord, std::span<std::uint8_t> oldRecord);
  void RecordError(TRecordOperation operation, TDataSession& session, TDataDirectory* directory, TDataCursor* cursor,
                   std::int32_t recordNumber, std::span<std::uint8_t> buffer, const std::exception& error,
                   TRecordErrorAction& action);

  // Counts the wrappers now held. Those of engine objects already gone are included until the next
  // MakeFor drops them.
  std::size_t ComponentCount() {
    std::lock_guard guard(Lock);
    return Sessions.size() + Databases.size() + Records.size();
  }

 protected:
  // Called when a component registered with FreeNotification goes away. Its entry is dropped, and
  // the next event for the same engine object makes a new one.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    std::lock_guard guard(Lock);
    std::erase_if(Sessions, [&](const auto& item) { return item.second == component; });
    // Matched by session as well, because a session's databases go with it and the entry would
    // otherwise keep pointers to both.
    std::erase_if(Databases, [&](const auto& item) {
      return item.second.Database == component || item.second.Session == component;
    });
  }

 private:
  // The wrappers for one engine call, all borrowed from the maps. Database stays null when the
  // engine passes no directory.
  struct TMadeFor {
    TBriselSession* Session = nullptr;
    TBriselDatabase* Database = nullptr;
    TBriselRecord* Record = nullptr;
  };
  // Alive is the engine's directory seen as a safe object and is used to test whether it still
  // exists. Session is kept so that Notification can find the entry when the session is freed
  // first.
  struct TDatabaseEntry {
    const TSafeObject* Alive = nullptr;
    TBriselSession* Session = nullptr;
    TBriselDatabase* Database = nullptr;
  };
  struct TRecordEntry {
    const TSafeObject* Alive = nullptr;
    std::unique_ptr<TBriselRecord> Record;
  };

  // Looks at all six events, not just the one being raised: a before-event also prepares BLOBs for
  // an after-trigger, and so has work to do when only the latter is set.
  bool AnyTrigger() const {
    return Engine.BeforeInsertTrigger || Engine.AfterInsertTrigger || Engine.BeforeUpdateTrigger ||
           Engine.AfterUpdateTrigger || Engine.BeforeDeleteTrigger || Engine.AfterDeleteTrigger;
  }
  const TTriggerEvent& TriggerEvent(TTriggerKind kind) const {
    switch (kind) {
      case TTriggerKind::BeforeInsert: return Engine.BeforeInsertTrigger;
      case TTriggerKind::AfterInsert: return Engine.AfterInsertTrigger;
      case TTriggerKind::BeforeUpdate: return Engine.BeforeUpdateTrigger;
      case TTriggerKind::AfterUpdate: return Engine.AfterUpdateTrigger;
      case TTriggerKind::BeforeDelete: return Engine.BeforeDeleteTrigger;
      case TTriggerKind::AfterDelete: break;
    }
    // Reached for AfterDelete, which leaves the switch by break so that every path returns a
    // reference.
    return Engine.AfterDeleteTrigger;
  }
  const TRecordErrorEvent& ErrorEvent(TRecordOperation operation) const {
    switch (operation) {
      case TRecordOperation::Insert: return Engine.OnInsertError;
      case TRecordOperation::Update: return Engine.OnUpdateError;
      case TRecordOperation::Delete: break;
    }
    return Engine.OnDeleteError;
  }

  TMadeFor MakeFor(TDataSession& session, TDataDirectory* directory, TDataCursor& cursor);
  TBriselRecord* FindRecord(const TDataCursor& cursor);
  void DropDeparted();

  TBriselEngine& Engine;
  // Recursive because MakeFor creates and deletes components while holding it, and the removal of
  // a component can come back through Notification on the same thread.
  std::recursive_mutex Lock;
  // The keys are bare addresses, and a new engine object may get the address of a freed one.
  // MakeFor therefore drops departed directories and cursors before it looks anything up, and
  // checks a session by comparing its DataSession.
  std::map<const TDataSession*, TBriselSession*> Sessions;
  std::map<const TDataDirectory*, TDatabaseEntry> Databases;
  std::map<const TDataCursor*, TRecordEntry> Records;
};

namespace {

// The relays of the live engine component. The engine object outlives
// every component, so its handlers reach the component through this and do
// nothing between components.
std::atomic<TBriselEngine::TRecordRelays*> LiveRelays{nullptr};

bool IsBeforeKind(TTriggerKind kind) {
  return kind == TTriggerKind::BeforeInsert || kind == TTriggerKind::BeforeUpdate || kind == TTriggerKind::BeforeDelete;
}

TRecordErrorAction EngineAction(TDataAction action) {
  switch (action) {
    case TDataAction::daAbort: return TRecordErrorAction::Abort;
    case TDataAction::daRetry: return TRecordErrorAction::Retry;
    case TDataAction::daFail: break;
  }
  // Any answer other than abort or retry lets the operation fail.
  return TRecordErrorAction::Fail;
}

// Ends an edit on the way out of a failed event; the event's own error is
// the one worth reporting.
void ReleaseQuietly(TBriselRecord& record) {
  try {
    record.Release();
  } catch (...) {}
}

}  // namespace

TBriselEngine::TRecordRelays* TBriselEngine::MakeRecordRelays(TBriselEngine& engine) {
  auto* relays = new TRecordRelays(engine);
  TDataEngine& dataEngine = GetDataEngine();
  // Handlers change only while the engine object is inactive; one installed
  // by an earlier component serves this one as well.
  if (!dataEngine.Active()) {
    dataEngine.SetTriggerHandler([](TTriggerKind kind, TDataSession& session, TDataDirectory* directory,
                                    TDataCursor* cursor, std::int32_t recordNumber, std::span<std::uint8_t> newRecord,
                                    std::span<std::uint8_t> oldRecord) {
      if (TRecordRelays* live = LiveRelays.load()) {
        live->Trigger(kind, session, directory, cursor, recordNumber, newRecord, oldRecord);
      }
    });
    dataEngine.SetRecordErrorHandler([](TRecordOperation operation, TDataSession& session, TDataDirectory* directory,
                                        TDataCursor* cursor, std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                                        const std::exception& error, TRecordErrorAction& action) {
      if (TRecordRelays* live = LiveRelays.load()) {
        live->RecordError(operation, session, directory, cursor, recordNumber, buffer, error, action);
      }
    });
  }
  // Stored last, when the object is complete. From here on the engine's handlers reach these
  // relays instead of those of an earlier component.
  LiveRelays.store(relays);
  return relays;
}

void TBriselEngine::TRecordRelaysDeleter::operator()(TRecordRelays* relays) const {
  // The pointer is cleared only if it still names these relays. A newer component may already have
  // stored its own, and those must stay. Clearing comes before the delete, so later calls from the
  // engine do not pick up a freed object.
  TRecordRelays* expected = relays;
  LiveRelays.compare_exchange_strong(expected, nullptr);
  delete relays;
}

std::size_t TBriselEngine::RelayComponentCount() const { return RecordRelays->ComponentCount(); }

// Drops the wrappers of cursors and directories that no longer exist. The caller holds Lock.
// Erasing a record entry frees its component, while databases need the explicit delete below.
void TBriselEngine::TRecordRelays::DropDeparted() {
  std::erase_if(Records, [](const auto& item) { return !TSafeObject::IsValid(item.second.Alive); });
  // Collected first and deleted after the loop: a deletion can reach Notification, which erases
  // from the same map and could invalidate the iterator.
  std::vector<TBriselDatabase*> departed;
  for (auto item = Databases.begin(); item != Databases.end();) {
    if (TSafeObject::IsValid(item->second.Alive)) {
      ++item;
      continue;
    }
    departed.push_back(item->second.Database);
    item = Databases.erase(item);
  }
  for (TBriselDatabase* database : departed) {
    // Ends the notification first, so the delete does not call back for an entry that is already
    // gone.
    database->RemoveFreeNotification(this);
    delete database;
  }
}

TBriselEngine::TRecordRelays::TMadeFor TBriselEngine::TRecordRelays::MakeFor(TDataSession& session,
                                                                             TDataDirectory* directory,
                                                                             TDataCursor& cursor) {
  std::lock_guard guard(Lock);
  DropDeparted();
  TMadeFor made;
  // A reference into the map: a new key starts with a null pointer, and the assignment below
  // stores straight into the entry.
  TBriselSession*& sessionComponent = Sessions[&session];
  if (sessionComponent == nullptr) {
    sessionComponent = new TBriselSession();
    // Asks to be told when the session is freed elsewhere, so that the map does not keep a dead
    // pointer.
    sessionComponent->FreeNotification(this);
  }
  // A component whose engine session ended (the engine stopped) binds to
  // the one the engine calls with now.
  if (sessionComponent->DataSession() != &session) sessionComponent->Attach(session);
  made.Session = sessionComponent;

  if (directory != nullptr) {
    TDatabaseEntry& entry = Databases[directory];
    if (entry.Database == nullptr) {
      entry.Alive = directory;
      entry.Session = sessionComponent;
      entry.Database = new TBriselDatabase(sessionComponent);
      entry.Database->FreeNotification(this);
    }
    // Binds a database just made, and binds one again that has lost its directory in the meantime.
    if (entry.Database->DataDirectory() != directory) entry.Database->AttachDirectory(*directory);
    made.Database = entry.Database;
  }

  // The record is only created or found here. Trigger and RecordError bind it, because the row
  // number and the buffers belong to the single call.
  TRecordEntry& record = Records[&cursor];
  if (record.Record == nullptr) {
    record.Alive = &cursor;
    record.Record = std::make_unique<TBriselRecord>();
  }
  made.Record = record.Record.get();
  return made;
}

// Looks up without creating anything, for the case where there may be an open edit to end but no
// handler to serve.
TBriselRecord* TBriselEngine::TRecordRelays::FindRecord(const TDataCursor& cursor) {
  std::lock_guard guard(Lock);
  auto found = Records.find(&cursor);
  return found != Records.end() ? found->second.Record.get() : nullptr;
}

// A before-event binds the record to the engine's buffers and leaves it in edit when it succeeds,
// so the edit spans the engine's own write. The after-event, or RecordError if the write fails,
// then ends it.
void TBriselEngine::TRecordRelays::Trigger(TTriggerKind kind, TDataSession& session, TDataDirectory* directory,
                                           TDataCursor* cursor, std::int32_t recordNumber,
                                           std::span<std::uint8_t> newRecord, std::span<std::uint8_t> oldRecord) {
  // Without any trigger set, no wrappers are made for the change.
  if (cursor == nullptr || !AnyTrigger()) return;
  const TMadeFor made = MakeFor(session, directory, *cursor);
  TBriselRecord& record = *made.Record;
  const TTriggerEvent& event = TriggerEvent(kind);
  try {
    if (IsBeforeKind(kind)) {
      // An after-trigger alone is reason enough to open the BLOBs now, before the row is changed
      // or removed. Inserts are left out.
      const bool readsBlobs =
          (kind == TTriggerKind::BeforeUpdate && (Engine.BeforeUpdateTrigger || Engine.AfterUpdateTrigger)) ||
          (kind == TTriggerKind::BeforeDelete && (Engine.BeforeDeleteTrigger || Engine.AfterDeleteTrigger));
      if (readsBlobs && cursor->GetBlobFieldCount() > 0) cursor->OpenAllBlobs(newRecord, true);
      // An edit left open by a change that ended without an after-event
      // must not carry over: its buffers belong to that change.
      if (record.IsEditing() && !record.IsBoundTo(newRecord)) record.Release();
      // On a retry the record is still in edit on the same buffer. It is then neither bound nor
      // put in edit again, and the handler meets its earlier state.
      if (!record.IsEditing()) {
        record.Bind(cursor, recordNumber, true, newRecord, oldRecord);
        record.Edit();
      }
      try {
        if (event) event(&Engine, made.Session, made.Database, cursor->TableName(), &record);
      } catch (...) {
        // A handler that throws stops the change, so the edit must not stay open. The bare throw
        // then passes on the handler's own exception.
        ReleaseQuietly(record);
        throw;
      }
    } else {
      // The edit opened by the before-event ends here. The record is then bound to the buffers of
      // the finished change and, unlike before, not put in edit.
      if (record.IsEditing()) record.Release();
      record.Bind(cursor, recordNumber, true, newRecord, oldRecord);
      if (event) event(&Engine, made.Session, made.Database, cursor->TableName(), &record);
    }
  } catch (const EBriselEngineError&) {
    // Engine errors already carry their code and pass unchanged. Any other standard exception is
    // turned into a trigger error with the table's name and the original message.
    throw;
  } catch (const std::exception& error) {
    RaiseError(BRISEL_TRIGGERERROR, {.TableName = cursor->GetDisplayName(), .ErrorMessage = error.what()});
  }
}

// Lets the handler for the failed operation choose between abort, retry and fail, and ends the
// edit left by the before-event unless a retry follows.
void TBriselEngine::TRecordRelays::RecordError(TRecordOperation operation, TDataSession& session,
                                               TDataDirectory* directory, TDataCursor* cursor,
                                               std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                                               const std::exception& error, TRecordErrorAction& action) {
  if (cursor == nullptr) return;
  const TRecordErrorEvent& event = ErrorEvent(operation);
  // The answer when no handler is set, or when the handler does not choose.
  TDataAction dataAction = TDataAction::daFail;
  TBriselRecord* record = nullptr;
  if (event) {
    const TMadeFor made = MakeFor(session, directory, *cursor);
    record = made.Record;
    // An edit still open from the before-event is shown to the handler as it stands. Otherwise the
    // record is bound to the failed buffer, with no old row to offer.
    if (!record->IsEditing()) {
      record->Bind(cursor, recordNumber, true, buffer, {});
      record->Edit();
    }
    event(&Engine, made.Session, made.Database, cursor->TableName(), record, error, dataAction);
  } else {
    // Even with no error handler, a before-event may have left an edit open that has to be ended.
    record = FindRecord(*cursor);
  }
  // A retry runs the before-event again on the record still being edited.
  if (dataAction != TDataAction::daRetry && record != nullptr && record->IsEditing()) record->Release();
  action = EngineAction(dataAction);
}

}  // namespace brisel

// --- custom function relay

#include <cstring>

#include "engine/components/BriselParams.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {
namespace {

// The event's result is first laid out by its variant type in a buffer of
// this size, then converted to the declared result type within it.
constexpr std::size_t CustomResultSize = 513;

// The call's arguments as TBriselParams::FromEngine reads them: a BLOB
// argument reaches the engine as a length and a lent slot, and goes on with
// its bytes inline; the BLOBs follow every other value.
void LoadCustomFunctionParams(const TCustomFunctionCall& call, TBriselParams& params) {
  std::vector<TFieldDefinition> descs;
  for (std::size_t i = 0; i < call.ParamCount; ++i) {
    const std::size_t at = i * FieldDefinitionSize;
    // Stops at the first definition that does not fit completely, so a count larger than the
    // supplied definitions is not trusted.
    if (at + FieldDefinitionSize > call.ParamDefs.size()) break;
    descs.push_back(DecodeFieldDefinition(
        std::span<const std::uint8_t, FieldDefinitionSize>(call.ParamDefs.data() + at, FieldDefinitionSize)));
  }
  std::vector<std::uint8_t> data;
  const auto place = [&](TFieldDefinition& desc) {
    // In the incoming block a value is one presence byte at the definition's offset, followed by
    // PhysicalSize bytes.
    const std::size_t from = desc.Offset;
    const std::size_t size = desc.PhysicalSize;
    const bool present = from < call.ParamValues.size() && call.ParamValues[from] != 0;
    const std::size_t offset = data.size();
    // The new offset has to fit the 16 bits of desc.Offset. It is checked before the cast, since a
    // larger one would wrap round and point at another argument.
    if (offset > 0xFFFF) RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Custom function arguments too large"});
    desc.Offset = static_cast<std::uint16_t>(offset);
    data.push_back(present ? 1 : 0);
    // An absent value, and one whose bytes would run past the end of the block, is reduced to a
    // single zero presence byte and so read as null.
    if (!present || from + 1 + size > call.ParamValues.size()) {
      data.resize(offset + 1);
      data[offset] = 0;
      return;
    }
    const std::uint8_t* value = call.ParamValues.data() + from + 1;
    if (desc.DataType != TDataType::Blob) {
      data.insert(data.end(), value, value + size);
      return;
    }
    const std::uint32_t length = LoadUInt32(value);
    const std::span<const std::uint8_t> bytes = FindLentValue(LoadUInt32(value + 4));
    // The smaller of the stated length and the bytes really lent is used, and that figure is
    // written as the header. A length of 10 with 6 lent bytes gives a header of 6 and 6 bytes, 11
    // in all with the presence byte.
    const std::size_t taken = std::min<std::size_t>(length, bytes.size());
    std::uint8_t header[4];
    StoreUInt32(header, static_cast<std::uint32_t>(taken));
    data.insert(data.end(), header, header + 4);
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  };
  // Two passes change the order of the data but not that of the definitions. For a 6-byte BLOB
  // followed by a 4-byte integer, the integer goes to offset 0 and takes 5 bytes, and the BLOB
  // starts at offset 5.
  for (TFieldDefinition& desc : descs) {
    if (desc.DataType != TDataType::Blob) place(desc);
  }
  for (TFieldDefinition& desc : descs) {
    if (desc.DataType == TDataType::Blob) place(desc);
  }
  params.FromEngine(descs, data);
}

// The value of result laid out in buffer by its variant type; answers its
// engine type and size, or None for a variant type the engine takes no
// value of.
TDataType LayOutResult(const Variant& result, std::span<std::uint8_t> buffer, std::size_t& size) {
  std::uint8_t* const at = buffer.data();
  switch (result.VarType()) {
    case TVarType::varSmallint:
    case TVarType::varByte:
      // A byte is widened to 16 bits, so 200 stays 200.
      StoreInt16(at, static_cast<std::int16_t>(result.AsInt64()));
      size = 2;
      return TDataType::SmallInt;
    case TVarType::varInteger:
      StoreInt32(at, static_cast<std::int32_t>(result.AsInt64()));
      size = 4;
      return TDataType::Integer;
    case TVarType::varSingle:
    case TVarType::varDouble:
      StoreDouble(at, result.AsFloat());
      size = 8;
      return TDataType::Float;
    case TVarType::varCurrency:
      if (!StoreBcdValue(result.AsCurrency(), 4, at)) return TDataType::None;
      size = 34;
      return TDataType::Bcd;
    case TVarType::varDate:
      StoreDouble(at, DateTimeToEngineTimestamp(result.AsDateTime()));
      size = 8;
      return TDataType::Timestamp;
    case TVarType::varBoolean:
      StoreUInt16(at, static_cast<std::uint16_t>(result.AsBoolean() ? 1 : 0));
      size = 2;
      return TDataType::Boolean;
    case TVarType::varString:
    case TVarType::varOleStr: {
      const std::string text = result.AsString();
      // Leaves room for the terminating zero. In a buffer of 513 bytes a text of 600 keeps its
      // first 512, and size becomes 513.
      const std::size_t length = std::min(text.size(), buffer.size() - 1);
      std::memcpy(at, text.data(), length);
      at[length] = 0;
      size = length + 1;
      return TDataType::String;
    }
    // The caller treats this as no value; size is left unset.
    default: return TDataType::None;
  }
}

}  // namespace

void TBriselEngine::SetOnCustomFunction(TCustomFunctionEvent handler) {
  // As the function-list relay, this one reaches the component of the
  // moment: a relay left behind by a freed component finds no event.
  TCustomFunctionHandler relay;
  if (handler) {
    relay = [](const TCustomFunctionCall& call) -> std::optional<std::vector<std::uint8_t>> {
      if (Instance == nullptr) return std::nullopt;
      return Instance->AnswerCustomFunction(call);
    };
  }
  // Unlike the other hooks, this relay holds no copy of the handler. AnswerCustomFunction reads
  // CustomFunctionEvent at each call, so clearing the event also works while the engine is
  // running.
  Engine().SetCustomFunctionHandler(std::move(relay));
  CustomFunctionEvent = std::move(handler);
}

// Runs the user's function and converts its answer to the type the engine expects. An empty
// optional means no value: no handler, a null or unset result, or one that cannot be converted.
std::optional<std::vector<std::uint8_t>> TBriselEngine::AnswerCustomFunction(const TCustomFunctionCall& call) {
  if (!CustomFunctionEvent) return std::nullopt;
  TBriselParams params(this);
  Variant result;
  try {
    LoadCustomFunctionParams(call, params);
    CustomFunctionEvent(this, call.FunctionName, params, result);
  } catch (const EBriselEngineError&) {
    // Engine errors and EAbort pass through as they are, so their type is kept for the code above.
    // Other standard exceptions become an SQL execution error with the same message.
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = error.what()});
  }
  if (result.IsEmpty() || result.IsNull()) return std::nullopt;

  const auto resultType = static_cast<TDataType>(call.ResultType);
  // Handled apart from the other types because a BLOB may be longer than the fixed buffer. It
  // takes text alone and is returned uncut with a closing zero byte, so "abc" gives 4 bytes.
  if (resultType == TDataType::Blob) {
    if (!result.IsText()) return std::nullopt;
    const std::string text = result.AsString();
    std::vector<std::uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    return value;
  }

  std::vector<std::uint8_t> buffer(CustomResultSize);
  std::size_t size = 0;
  const TDataType sourceType = LayOutResult(result, buffer, size);
  if (sourceType == TDataType::None) return std::nullopt;
  // A text result keeps its own length; every other type has its width.
  const std::int32_t width = FixedValueWidth(resultType);
  // A type without a fixed width may use the whole buffer.
  const std::size_t destSize = width > 0 ? static_cast<std::size_t>(width) : CustomResultSize;
  // Converts in place: the buffer holds the value in its source type before the call and in the
  // declared type after it.
  if (!ConvertFieldValue(sourceType, static_cast<std::uint16_t>(size), buffer, 4, static_cast<std::uint16_t>(destSize),
                         resultType)) {
    return std::nullopt;
  }
  buffer.resize(destSize);
  // Cuts the text behind its terminator, so "abc" is returned as 4 bytes. The search stops one
  // byte before the end, which keeps the result within destSize even if no zero is found.
  if (resultType == TDataType::String)
    buffer.resize(strnlen(reinterpret_cast<const char*>(buffer.data()), destSize - 1) + 1);
  return buffer;
}

}  // namespace brisel

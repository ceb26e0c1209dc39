// The points where the engine calls out to the application: custom SQL
// functions, triggers, record errors and the server's life-cycle points.
#include <algorithm>

#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/DataSession.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"

namespace brisel {
namespace {

// Marks the session unrestricted for the life of the guard and puts the flag
// back as it was, also when the handler raises.
class TUnrestrictedScope {
 public:
  // In the initializers the name in parentheses is the parameter, not the member. The old flag is
  // read here, before the body sets it; the other way round the destructor would always restore
  // true.
  explicit TUnrestrictedScope(TDataSession& Session) : Session(Session), WasUnrestricted(Session.IsUnrestricted()) {
    Session.SetUnrestricted(true);
  }
  // Restoring the saved value instead of false makes guards nest. If a trigger causes a second
  // trigger on the same session, the inner guard saved true and leaves true, and only the outer
  // one returns the flag to false.
  ~TUnrestrictedScope() { Session.SetUnrestricted(WasUnrestricted); }
  // A copy would put the flag back a second time, possibly while another guard still relies on it.
  TUnrestrictedScope(const TUnrestrictedScope&) = delete;
  TUnrestrictedScope& operator=(const TUnrestrictedScope&) = delete;

 private:
  TDataSession& Session;
  bool WasUnrestricted;
};

// Keeps a declaration within the bounds its readers rely on.
void Bound(TCustomFunction& Function) {
  Function.Name = CopyLeftChars(Function.Name, static_cast<std::int32_t>(MaxCustomFunctionNameLength));
  // The smaller value is chosen as size_t and then narrowed. It is never above the original 8-bit
  // count, so the cast loses nothing. This has to come before the fill below, which uses the count
  // as an offset.
  Function.ParamCount = static_cast<std::uint8_t>(std::min<std::size_t>(Function.ParamCount, MaxCustomFunctionParams));
  // Resets the entries behind the declared ones, so leftovers from the handler are not taken for
  // parameters. With a ParamCount of 2, the entries from index 2 on become default values.
  std::fill(Function.ParamTypes.begin() + Function.ParamCount, Function.ParamTypes.end(), TCustomFunctionParam{});
}

}  // namespace

void TDataEngine::SetFunctionListHandler(TFunctionListHandler Handler) { Change(OnFunctionList, std::move(Handler)); }
void TDataEngine::SetCustomFunctionHandler(TCustomFunctionHandler Handler) {
  Change(OnCustomFunction, std::move(Handler));
}
void TDataEngine::SetTriggerHandler(TTriggerHandler Handler) { Change(OnTrigger, std::move(Handler)); }
void TDataEngine::SetRecordErrorHandler(TRecordErrorHandler Handler) { Change(OnRecordError, std::move(Handler)); }

void TDataEngine::CallFunctionList() {
  // Without a handler the present list stays as it is.
  if (!OnFunctionList) return;
  std::vector<TCustomFunction> list;
  OnFunctionList(list, MaxCustomFunctions);
  // The limit is passed to the handler, but the handler fills the vector freely, so it is enforced
  // here as well. Entries past the limit are dropped from the end.
  if (list.size() > MaxCustomFunctions) list.resize(MaxCustomFunctions);
  std::for_each(list.begin(), list.end(), Bound);
  // The list is built aside and moved in as the last step, so an exception from the handler leaves
  // the former list whole. Pointers that FindCustomFunction gave out earlier are invalid from here
  // on.
  Functions = std::move(list);
}

const TCustomFunction* TDataEngine::FindCustomFunction(std::string_view Name) const {
  // Searches in list order, so of two functions whose names compare equal the first one is found.
  auto it = std::find_if(Functions.begin(), Functions.end(),
                         [&](const TCustomFunction& f) { return CompareShortText(f.Name, Name) == 0; });
  // The address of the element in the vector, valid until the list is replaced.
  return it != Functions.end() ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> TDataEngine::CallCustomFunction(const TCustomFunctionCall& Call) const {
  // An empty optional tells the caller that there is no handler, which an empty byte vector could
  // not do.
  if (!OnCustomFunction) return std::nullopt;
  return OnCustomFunction(Call);
}

void TDataEngine::DoTrigger(TTriggerKind Kind, TDataSession& Session, TDataDirectory* Directory, TDataCursor* Cursor,
                            std::int32_t RecordNumber, std::span<std::uint8_t> NewRecord,
                            std::span<std::uint8_t> OldRecord) const {
  if (!OnTrigger) return;
  // Entered only when there is a handler, so without one the session's flag is not touched. The
  // guard must outlive the handler call; its destructor runs on return and on an exception alike.
  TUnrestrictedScope scope(Session);
  OnTrigger(Kind, Session, Directory, Cursor, RecordNumber, NewRecord, OldRecord);
}

TRecordErrorAction TDataEngine::DoRecordError(TRecordOperation Operation, TDataSession& Session,
                                              TDataDirectory* Directory, TDataCursor* Cursor,
                                              std::int32_t RecordNumber, std::span<std::uint8_t> Buffer,
                                              const std::exception& Error) const {
  // Also the starting value that the handler receives by reference: a handler that only looks at
  // the error and sets nothing still ends in Fail.
  TRecordErrorAction action = TRecordErrorAction::Fail;
  if (!OnRecordError) return action;
  TUnrestrictedScope scope(Session);
  OnRecordError(Operation, Session, Directory, Cursor, RecordNumber, Buffer, Error, action);
  return action;
}

// --- server life-cycle points

void TDataEngine::SetServerStartHandler(TServerNotifyHandler Handler) { Change(OnServerStart, std::move(Handler)); }
void TDataEngine::SetServerStopHandler(TServerNotifyHandler Handler) { Change(OnServerStop, std::move(Handler)); }
void TDataEngine::SetServerLogEventHandler(TServerLogEventHandler Handler) {
  Change(OnServerLogEvent, std::move(Handler));
}
void TDataEngine::SetServerLogCountHandler(TServerLogCountHandler Handler) {
  Change(OnServerLogCount, std::move(Handler));
}
void TDataEngine::SetServerLogRecordHandler(TServerLogRecordHandler Handler) {
  Change(OnServerLogRecord, std::move(Handler));
}
void TDataEngine::SetServerConnectHandler(TServerConnectHandler Handler) {
  Change(OnServerConnect, std::move(Handler));
}
void TDataEngine::SetServerReconnectHandler(TServerReconnectHandler Handler) {
  Change(OnServerReconnect, std::move(Handler));
}
void TDataEngine::SetServerLoginHandler(TServerLoginHandler Handler) { Change(OnServerLogin, std::move(Handler)); }
void TDataEngine::SetServerLogoutHandler(TServerLogoutHandler Handler) { Change(OnServerLogout, std::move(Handler)); }
void TDataEngine::SetServerDisconnectHandler(TServerDisconnectHandler Handler) {
  Change(OnServerDisconnect, std::move(Handler));
}
void TDataEngine::SetServerScheduledEventHandler(TServerScheduledEventHandler Handler) {
  Change(OnServerScheduledEvent, std::move(Handler));
}
void TDataEngine::SetServerProcedureHandler(TServerProcedureHandler Handler) {
  Change(OnServerProcedure, std::move(Handler));
}

void TDataEngine::DoServerStart() const {
  if (ServerHandlerReady(OnServerStart)) OnServerStart();
}

void TDataEngine::DoServerStop() const {
  if (ServerHandlerReady(OnServerStop)) OnServerStop();
}

void TDataEngine::DoServerLogEvent(const TLogRecord& Record) const {
  if (!ServerHandlerReady(OnServerLogEvent)) return;
  // The handler is given a local copy, so what it sees cannot change with the caller's record
  // during the call.
  const TLogRecord copy = Record;
  OnServerLogEvent(copy);
}

std::int32_t TDataEngine::DoServerLogCount() const {
  // With no handler ready the log counts as empty, so a caller that loops over the count asks for
  // no records.
  return ServerHandlerReady(OnServerLogCount) ? OnServerLogCount() : 0;
}

void TDataEngine::DoServerLogRecord(std::int32_t Number, TLogRecord& Record) const {
  // Cleared before the check, so the caller never reads its former contents as a log record. Bytes
  // that a handler does not fill stay zero too.
  Record.fill(0);
  if (ServerHandlerReady(OnServerLogRecord)) OnServerLogRecord(Number, Record);
}

TServerUserData TDataEngine::DoServerConnect(bool Encrypted, std::string_view ClientAddress) const {
  // Without a ready handler the connection gets 0 as its user data.
  return ServerHandlerReady(OnServerConnect) ? OnServerConnect(Encrypted, ClientAddress) : 0;
}

void TDataEngine::DoServerReconnect(bool Encrypted, std::string_view ClientAddress, TServerUserData UserData) const {
  if (ServerHandlerReady(OnServerReconnect)) OnServerReconnect(Encrypted, ClientAddress, UserData);
}

void TDataEngine::DoServerLogin(std::string_view UserName, TServerUserData UserData) const {
  if (ServerHandlerReady(OnServerLogin)) OnServerLogin(UserName, UserData);
}

void TDataEngine::DoServerLogout(TServerUserData UserData) const {
  if (ServerHandlerReady(OnServerLogout)) OnServerLogout(UserData);
}

void TDataEngine::DoServerDisconnect(TServerUserData UserData, std::string_view LastClientAddress) const {
  if (ServerHandlerReady(OnServerDisconnect)) OnServerDisconnect(UserData, LastClientAddress);
}

void TDataEngine::DoServerScheduledEvent(std::string_view EventName, bool& Completed) const {
  // Completed is left as the caller set it when no handler is ready.
  if (ServerHandlerReady(OnServerScheduledEvent)) OnServerScheduledEvent(EventName, Completed);
}

void TDataEngine::DoServerProcedure(TDataSession& Session, std::string_view ProcedureName,
                                    const TServerProcedureParams& Params, TServerProcedureResult& Result) const {
  // Reset before the check, so a result object used for an earlier call does not pass for the
  // answer to this one.
  Result = {};
  if (!ServerHandlerReady(OnServerProcedure)) return;
  // Of the server calls this is the one that works with a session, and it lifts the restrictions
  // for the handler just as DoTrigger does.
  TUnrestrictedScope scope(Session);
  OnServerProcedure(Session, ProcedureName, Params, Result);
}

}  // namespace brisel

/*
 * Passes engine events on to the application's handlers, synchronously and on the calling thread.
 * Handlers are stored through the engine state's Change, and each Do routine tests its handler
 * before calling it. Triggers, record errors and server procedures carry a session and hold a
 * guard on its unrestricted flag during the call. The server routines share one test that covers
 * both server mode and the handler, and those that return a value fall back to 0 when it fails.
 */
#include "engine/storage/engine/EngineEvents.h"

#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

// Marks the session unrestricted for the life of the guard and puts the flag
// back as it was, also when the handler raises.
class TUnrestrictedScope {
 public:
  // The old flag is read in the initializer list, before the body overwrites it.
  explicit TUnrestrictedScope(TDataSession& session) : Session(session), WasUnrestricted(session.IsUnrestricted()) {
    session.SetUnrestricted(true);
  }
  // Restoring the saved value instead of false makes nesting work: if a handler causes another
  // trigger, the inner guard saves true and puts true back, and only the outer one returns the
  // flag to false.
  ~TUnrestrictedScope() { Session.SetUnrestricted(WasUnrestricted); }
  // A copy would restore the flag a second time, possibly while another guard still needs it
  // raised.
  TUnrestrictedScope(const TUnrestrictedScope&) = delete;
  TUnrestrictedScope& operator=(const TUnrestrictedScope&) = delete;

 private:
  TDataSession& Session;
  bool WasUnrestricted;
};

}  // namespace

void TEngineEvents::SetTriggerHandler(TTriggerHandler handler) { State.Change(OnTrigger, std::move(handler)); }
void TEngineEvents::SetRecordErrorHandler(TRecordErrorHandler handler) {
  State.Change(OnRecordError, std::move(handler));
}

// Both record spans are views of the caller's memory: what the handler writes there is seen by the
// caller, and the views must not be kept after the call. The directory and cursor pointers are
// passed on unchecked, and an exception from the handler reaches the caller.
void TEngineEvents::DoTrigger(TTriggerKind kind, TDataSession& session, TDataDirectory* directory, TDataCursor* cursor,
                              std::int32_t recordNumber, std::span<std::uint8_t> newRecord,
                              std::span<std::uint8_t> oldRecord) const {
  if (!OnTrigger) return;
  TUnrestrictedScope scope(session);
  OnTrigger(kind, session, directory, cursor, recordNumber, newRecord, oldRecord);
}

TRecordErrorAction TEngineEvents::DoRecordError(TRecordOperation operation, TDataSession& session,
                                                TDataDirectory* directory, TDataCursor* cursor,
                                                std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                                                const std::exception& error) const {
  // Preset because the handler answers through a reference: one that only logs the error and
  // leaves the action alone gets Fail. This routine neither repeats the operation nor counts
  // tries; the caller acts on the returned value.
  TRecordErrorAction action = TRecordErrorAction::Fail;
  if (!OnRecordError) return action;
  TUnrestrictedScope scope(session);
  OnRecordError(operation, session, directory, cursor, recordNumber, buffer, error, action);
  return action;
}

// --- server life-cycle points

void TEngineEvents::SetServerStartHandler(TServerNotifyHandler handler) {
  // Server mode is not looked at when a handler is stored, only when its event fires, so handlers
  // may be set before or after the mode is switched on.
  State.Change(OnServerStart, std::move(handler));
}
void TEngineEvents::SetServerStopHandler(TServerNotifyHandler handler) {
  State.Change(OnServerStop, std::move(handler));
}
void TEngineEvents::SetServerLogEventHandler(TServerLogEventHandler handler) {
  State.Change(OnServerLogEvent, std::move(handler));
}
void TEngineEvents::SetServerLogCountHandler(TServerLogCountHandler handler) {
  State.Change(OnServerLogCount, std::move(handler));
}
void TEngineEvents::SetServerLogRecordHandler(TServerLogRecordHandler handler) {
  State.Change(OnServerLogRecord, std::move(handler));
}
void TEngineEvents::SetServerConnectHandler(TServerConnectHandler handler) {
  State.Change(OnServerConnect, std::move(handler));
}
void TEngineEvents::SetServerReconnectHandler(TServerReconnectHandler handler) {
  State.Change(OnServerReconnect, std::move(handler));
}
void TEngineEvents::SetServerLoginHandler(TServerLoginHandler handler) {
  State.Change(OnServerLogin, std::move(handler));
}
void TEngineEvents::SetServerLogoutHandler(TServerLogoutHandler handler) {
  State.Change(OnServerLogout, std::move(handler));
}
void TEngineEvents::SetServerDisconnectHandler(TServerDisconnectHandler handler) {
  State.Change(OnServerDisconnect, std::move(handler));
}
void TEngineEvents::SetServerScheduledEventHandler(TServerScheduledEventHandler handler) {
  State.Change(OnServerScheduledEvent, std::move(handler));
}
void TEngineEvents::SetServerProcedureHandler(TServerProcedureHandler handler) {
  State.Change(OnServerProcedure, std::move(handler));
}

void TEngineEvents::DoServerStart() const {
  if (ServerHandlerReady(OnServerStart)) OnServerStart();
}

void TEngineEvents::DoServerStop() const {
  if (ServerHandlerReady(OnServerStop)) OnServerStop();
}

void TEngineEvents::DoServerLogEvent(const TLogRecord& record) const {
  if (!ServerHandlerReady(OnServerLogEvent)) return;
  // The handler works on this local copy, so it cannot reach the caller's record even by casting
  // const away. The copy ends with this call, so a handler that wants to keep the record has to
  // copy it again.
  const TLogRecord copy = record;
  OnServerLogEvent(copy);
}

std::int32_t TEngineEvents::DoServerLogCount() const {
  // With 0, a caller that loops up to the count asks for no records.
  return ServerHandlerReady(OnServerLogCount) ? OnServerLogCount() : 0;
}

void TEngineEvents::DoServerLogRecord(std::int32_t number, TLogRecord& record) const {
  // Cleared ahead of the test so that old bytes in the caller's buffer cannot pass for a log
  // entry, and so that a handler that fills only some bytes leaves the others zero.
  record.fill(0);
  if (ServerHandlerReady(OnServerLogRecord)) OnServerLogRecord(number, record);
}

TServerUserData TEngineEvents::DoServerConnect(bool encrypted, std::string_view clientAddress) const {
  // A 0 from the handler looks the same as no handler at all. The later connection events take
  // this value back as userData.
  return ServerHandlerReady(OnServerConnect) ? OnServerConnect(encrypted, clientAddress) : 0;
}

void TEngineEvents::DoServerReconnect(bool encrypted, std::string_view clientAddress, TServerUserData userData) const {
  if (ServerHandlerReady(OnServerReconnect)) OnServerReconnect(encrypted, clientAddress, userData);
}

void TEngineEvents::DoServerLogin(std::string_view userName, TServerUserData userData) const {
  if (ServerHandlerReady(OnServerLogin)) OnServerLogin(userName, userData);
}

void TEngineEvents::DoServerLogout(TServerUserData userData) const {
  if (ServerHandlerReady(OnServerLogout)) OnServerLogout(userData);
}

void TEngineEvents::DoServerDisconnect(TServerUserData userData, std::string_view lastClientAddress) const {
  if (ServerHandlerReady(OnServerDisconnect)) OnServerDisconnect(userData, lastClientAddress);
}

// Without a handler, or outside server mode, completed keeps the value the caller gave it, so the
// caller must set it first and thereby decides how an unhandled event counts.
void TEngineEvents::DoServerScheduledEvent(std::string_view eventName, bool& completed) const {
  if (ServerHandlerReady(OnServerScheduledEvent)) OnServerScheduledEvent(eventName, completed);
}

void TEngineEvents::DoServerProcedure(TDataSession& session, std::string_view procedureName,
                                      const TServerProcedureParams& params, TServerProcedureResult& result) const {
  // Emptied before the test so that results of an earlier call cannot reach this client. The
  // params are only views, so they must not point into result.
  result = {};
  if (!ServerHandlerReady(OnServerProcedure)) return;
  TUnrestrictedScope scope(session);
  OnServerProcedure(session, procedureName, params, result);
}

}  // namespace brisel

// The points where the engine calls out to the application: triggers,
// record errors and the server's life-cycle points.
//
// TEngineEvents is the part of the engine object that holds the handlers;
// the cursor, the SQL engine and the server call the Do... routines through
// TDataEngine:
//
//   e.SetTriggerHandler([](TTriggerKind kind, TDataSession& s, ...) { ... });
//   e.DoTrigger(TTriggerKind::BeforeInsert, session, directory, cursor, 0, record, {});
//   if (e.DoRecordError(TRecordOperation::Insert, ...) == TRecordErrorAction::Retry) ...
//
// Triggers, record errors and server procedures run with the session
// unrestricted and put the flag back afterwards, also when the handler
// raises. Each server point does nothing outside server mode. Handlers
// change only while the engine is inactive and are read by every thread
// without locks; an empty handler means "not assigned".
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/engine/EngineSettings.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

class TDataSession;
class TDataDirectory;
class TDataCursor;

enum class TTriggerKind : std::uint8_t {
  BeforeInsert,
  AfterInsert,
  BeforeUpdate,
  AfterUpdate,
  BeforeDelete,
  AfterDelete
};

enum class TRecordOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 3 };

// What the caller does after a failed record change.
enum class TRecordErrorAction : std::uint8_t {
  Fail = 0,   // raise the error
  Abort = 1,  // end the operation silently
  Retry = 2,  // do the whole operation again
};

// The server's log record; its fields belong to the server.
using TLogRecord = std::array<std::uint8_t, 416>;
// A value the application attaches to a server connection.
using TServerUserData = std::int64_t;

// Parameters of a server procedure, as the client sent them, in the form a
// statement's parameters take: Descs[i].Offset is where parameter i stands
// in Data, a presence byte and the value (a BLOB: a 32-bit length and that
// many bytes).
struct TServerProcedureParams {
  std::span<const TFieldDefinition> Descs;
  std::span<const std::uint8_t> Data;
};

// Results a server procedure hands back to its client, in the same form.
struct TServerProcedureResult {
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;
};

using TTriggerHandler = std::function<void(TTriggerKind kind, TDataSession& session, TDataDirectory* directory,
                                           TDataCursor* cursor, std::int32_t recordNumber,
                                           std::span<std::uint8_t> newRecord, std::span<std::uint8_t> oldRecord)>;
using TRecordErrorHandler =
    std::function<void(TRecordOperation operation, TDataSession& session, TDataDirectory* directory,
                       TDataCursor* cursor, std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                       const std::exception& error, TRecordErrorAction& action)>;

using TServerNotifyHandler = std::function<void()>;
using TServerLogEventHandler = std::function<void(const TLogRecord& record)>;
using TServerLogCountHandler = std::function<std::int32_t()>;
using TServerLogRecordHandler = std::function<void(std::int32_t number, TLogRecord& record)>;
using TServerConnectHandler = std::function<TServerUserData(bool encrypted, std::string_view clientAddress)>;
using TServerReconnectHandler =
    std::function<void(bool encrypted, std::string_view clientAddress, TServerUserData userData)>;
using TServerLoginHandler = std::function<void(std::string_view userName, TServerUserData userData)>;
using TServerLogoutHandler = std::function<void(TServerUserData userData)>;
using TServerDisconnectHandler = std::function<void(TServerUserData userData, std::string_view lastClientAddress)>;
using TServerScheduledEventHandler = std::function<void(std::string_view eventName, bool& completed)>;
using TServerProcedureHandler =
    std::function<void(TDataSession& session, std::string_view procedureName, const TServerProcedureParams& params,
                       TServerProcedureResult& result)>;

class TEngineEvents : private TEnginePart {
 public:
  // The configuration tells whether the engine runs in server mode.
  TEngineEvents(const TEngineState& state, const TEngineConfig& config) : TEnginePart(state), Config(config) {}

  void SetTriggerHandler(TTriggerHandler handler);
  void SetRecordErrorHandler(TRecordErrorHandler handler);

  void DoTrigger(TTriggerKind kind, TDataSession& session, TDataDirectory* directory, TDataCursor* cursor,
                 std::int32_t recordNumber, std::span<std::uint8_t> newRecord, std::span<std::uint8_t> oldRecord) const;
  // Fail when no handler is set.
  TRecordErrorAction DoRecordError(TRecordOperation operation, TDataSession& session, TDataDirectory* directory,
                                   TDataCursor* cursor, std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                                   const std::exception& error) const;

  // --- server life-cycle points

  void SetServerStartHandler(TServerNotifyHandler handler);
  void SetServerStopHandler(TServerNotifyHandler handler);
  void SetServerLogEventHandler(TServerLogEventHandler handler);
  void SetServerLogCountHandler(TServerLogCountHandler handler);
  void SetServerLogRecordHandler(TServerLogRecordHandler handler);
  void SetServerConnectHandler(TServerConnectHandler handler);
  void SetServerReconnectHandler(TServerReconnectHandler handler);
  void SetServerLoginHandler(TServerLoginHandler handler);
  void SetServerLogoutHandler(TServerLogoutHandler handler);
  void SetServerDisconnectHandler(TServerDisconnectHandler handler);
  void SetServerScheduledEventHandler(TServerScheduledEventHandler handler);
  void SetServerProcedureHandler(TServerProcedureHandler handler);

  void DoServerStart() const;
  void DoServerStop() const;
  // The handler gets a copy of the record.
  void DoServerLogEvent(const TLogRecord& record) const;
  // 0 without a handler.
  std::int32_t DoServerLogCount() const;
  // The record is zero-filled first, also without a handler.
  void DoServerLogRecord(std::int32_t number, TLogRecord& record) const;
  // 0 without a handler.
  TServerUserData DoServerConnect(bool encrypted, std::string_view clientAddress) const;
  void DoServerReconnect(bool encrypted, std::string_view clientAddress, TServerUserData userData) const;
  void DoServerLogin(std::string_view userName, TServerUserData userData) const;
  void DoServerLogout(TServerUserData userData) const;
  void DoServerDisconnect(TServerUserData userData, std::string_view lastClientAddress) const;
  void DoServerScheduledEvent(std::string_view eventName, bool& completed) const;
  // The result is cleared first, also outside server mode.
  void DoServerProcedure(TDataSession& session, std::string_view procedureName, const TServerProcedureParams& params,
                         TServerProcedureResult& result) const;

 private:
  bool ServerHandlerReady(const auto& handler) const { return Config.Settings().ServerMode && handler; }

  const TEngineConfig& Config;
  TTriggerHandler OnTrigger;
  TRecordErrorHandler OnRecordError;
  TServerNotifyHandler OnServerStart;
  TServerNotifyHandler OnServerStop;
  TServerLogEventHandler OnServerLogEvent;
  TServerLogCountHandler OnServerLogCount;
  TServerLogRecordHandler OnServerLogRecord;
  TServerConnectHandler OnServerConnect;
  TServerReconnectHandler OnServerReconnect;
  TServerLoginHandler OnServerLogin;
  TServerLogoutHandler OnServerLogout;
  TServerDisconnectHandler OnServerDisconnect;
  TServerScheduledEventHandler OnServerScheduledEvent;
  TServerProcedureHandler OnServerProcedure;
};

}  // namespace brisel

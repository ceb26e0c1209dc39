// The engine component: the application's one handle on the process's
// engine object. It publishes the engine's settings as properties, starts
// and stops the engine, and keeps the registry of session components.
//
//   TBriselEngine& engine = GetEngineComponent();
//   engine.SetTableDataExtension("xyz");   // stored as ".xyz"
//   engine.SetActive(true);                // settings are now fixed
//
// Settings change only while the engine is inactive; a setter given the
// current value does nothing, even while active. The server settings and
// the lock file's name reach the engine object at activation, every other
// setting at once. The built-in secrets (engine signature, server
// passwords) are ordinary settings but never appear in a message.
//
// The session registry is guarded by the component's own mutex; the
// settings and activation belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/storage/engine/CipherHooks.h"
#include "engine/storage/engine/EngineEvents.h"
#include "engine/storage/engine/EngineServer.h"
#include "platform/dataset/Classes.h"
#include "platform/dataset/Variant.h"

namespace brisel {

class TDataEngine;
class TBriselSession;
class TBriselDatabase;
class TBriselRecord;
enum class TDataAction : std::uint8_t;

enum class TEngineType : std::uint8_t { etClient = 0, etServer = 1 };

class TBriselEngine : public TComponent {
 public:
  static constexpr std::string_view EngineVersionText = "4.29 Build 2";

  // The one instance, made on first use; each call counts a reference that
  // FreeInstance gives back. A third reference raises.
  static TBriselEngine* NewInstance();
  // The last reference deactivates, frees every session and forgets the
  // instance.
  static void FreeInstance();

  std::string_view ClassName() const override { return "TBriselEngine"; }

  // Every property back to its default; the engine object is not touched.
  void SetDefaults();

  bool GetActive() const;
  void SetActive(bool value);

  std::string GetEngineVersion() const { return std::string(EngineVersionText); }
  void SetEngineVersion(std::string_view) {}

  TEngineType EngineType() const { return Config.ServerMode ? TEngineType::etServer : TEngineType::etClient; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const { return Config.EngineSignature; }
  void SetEngineSignature(std::string_view value);
  bool LargeFileSupport() const { return Config.LargeFileSupport; }
  void SetLargeFileSupport(bool value);
  // The largest table file the engine keeps under that setting.
  std::int64_t MaxTableFileSize() const;
  // Read by the datasets at any time; a plain field.
  bool FilterRecordCounts = true;
  const std::string& LockFileName() const { return LockFile; }
  void SetLockFileName(std::string_view value);

  std::int32_t MaxTableDataBufferSize() const { return Config.MaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(std::int32_t value);
  std::int32_t MaxTableDataBufferCount() const { return Config.MaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(std::int32_t value);
  std::int32_t MaxTableIndexBufferSize() const { return Config.MaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(std::int32_t value);
  std::int32_t MaxTableIndexBufferCount() const { return Config.MaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(std::int32_t value);
  std::int32_t MaxTableBlobBufferSize() const { return Config.MaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(std::int32_t value);
  std::int32_t MaxTableBlobBufferCount() const { return Config.MaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(std::int32_t value);

  // The twelve table file extensions. A value without a leading "." gets
  // one; an empty value raises.
  enum class TExtension : std::uint8_t {
    Data,
    Index,
    Blob,
    DataBackup,
    IndexBackup,
    BlobBackup,
    DataUpgrade,
    IndexUpgrade,
    BlobUpgrade,
    DataTemp,
    IndexTemp,
    BlobTemp,
  };
  static constexpr int ExtensionCount = 12;
  const std::string& TableExtension(TExtension which) const {
    return Config.*TableExtensionFields[static_cast<int>(which)];
  }
  void SetTableExtension(TExtension which, std::string_view value);
  const std::string& TableDataExtension() const { return TableExtension(TExtension::Data); }
  void SetTableDataExtension(std::string_view value) { SetTableExtension(TExtension::Data, value); }
  const std::string& TableIndexExtension() const { return TableExtension(TExtension::Index); }
  void SetTableIndexExtension(std::string_view value) { SetTableExtension(TExtension::Index, value); }
  const std::string& TableBlobExtension() const { return TableExtension(TExtension::Blob); }
  void SetTableBlobExtension(std::string_view value) { SetTableExtension(TExtension::Blob, value); }

  bool CreateTempTablesInDatabase() const { return Config.CreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool value);
  // A value above 100 is ignored.
  std::uint8_t TableFilterIndexThreshhold() const { return Config.TableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(std::uint8_t value);
  std::uint16_t TableReadLockWaitTime() const { return Config.TableReadLockWaitTime; }
  void SetTableReadLockWaitTime(std::uint16_t value);
  std::uint16_t TableReadLockRetryCount() const { return Config.TableReadLockRetryCount; }
  void SetTableReadLockRetryCount(std::uint16_t value);
  std::uint16_t TableWriteLockWaitTime() const { return Config.TableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(std::uint16_t value);
  std::uint16_t TableWriteLockRetryCount() const { return Config.TableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(std::uint16_t value);
  std::uint16_t TableTransLockWaitTime() const { return Config.TableTransLockWaitTime; }
  void SetTableTransLockWaitTime(std::uint16_t value);
  std::uint16_t TableTransLockRetryCount() const { return Config.TableTransLockRetryCount; }
  void SetTableTransLockRetryCount(std::uint16_t value);
  // 0 is ignored.
  std::uint16_t TableMaxReadLockCount() const { return Config.TableMaxReadLockCount; }
  void SetTableMaxReadLockCount(std::uint16_t value);

  // Server settings: stored here, handed to the engine object at activation.
  const std::string& ServerName() const { return Server.ServerName; }
  void SetServerName(std::string_view value);
  const std::string& ServerDescription() const { return Server.Description; }
  void SetServerDescription(std::string_view value);
  const std::string& ServerMainAddress() const { return Server.MainAddress; }
  void SetServerMainAddress(std::string_view value);
  std::int32_t ServerMainPort() const { return Server.MainPort; }
  void SetServerMainPort(std::int32_t value);
  std::int32_t ServerMainThreadCacheSize() const { return Server.MainThreadCacheSize; }
  void SetServerMainThreadCacheSize(std::int32_t value);
  const std::string& ServerAdminAddress() const { return Server.AdminAddress; }
  void SetServerAdminAddress(std::string_view value);
  std::int32_t ServerAdminPort() const { return Server.AdminPort; }
  void SetServerAdminPort(std::int32_t value);
  std::int32_t ServerAdminThreadCacheSize() const { return Server.AdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(std::int32_t value);
  bool ServerEncryptedOnly() const { return Server.EncryptedOnly; }
  void SetServerEncryptedOnly(bool value);
  const std::string& ServerEncryptionPassword() const { return Server.EncryptionPassword; }
  void SetServerEncryptionPassword(std::string_view value);
  const std::string& ServerConfigFileName() const { return Server.ConfigFileName; }
  void SetServerConfigFileName(std::string_view value);
  const std::string& ServerConfigPassword() const { return Server.ConfigPassword; }
  void SetServerConfigPassword(std::string_view value);

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;

  // --- the database server's events (server mode)
  // Called from the server's threads: the handlers must allow that. The
  // log record is the server's 416-byte entry; the user data is the value
  // the connect event gave the connection.
  using TServerLogEventEvent = std::function<void(TObject* sender, const TLogRecord& logRecord)>;
  using TServerLogCountEvent = std::function<void(TObject* sender, std::int32_t& logCount)>;
  using TServerLogRecordEvent = std::function<void(TObject* sender, std::int32_t number, TLogRecord& logRecord)>;
  using TServerConnectEvent = std::function<void(TObject* sender, bool isEncrypted, std::string_view connectAddress,
                                                 TServerUserData& userData)>;
  using TServerReconnectEvent =
      std::function<void(TObject* sender, bool isEncrypted, std::string_view connectAddress, TServerUserData userData)>;
  using TServerLoginEvent = std::function<void(TObject* sender, std::string_view userName, TServerUserData userData)>;
  using TServerLogoutEvent = std::function<void(TObject* sender, TServerUserData& userData)>;
  using TServerDisconnectEvent =
      std::function<void(TObject* sender, TServerUserData userData, std::string_view lastConnectAddress)>;
  using TServerScheduledEventEvent = std::function<void(TObject* sender, std::string_view eventName, bool& completed)>;
  // The client's parameters stand in the server session's RemoteParams;
  // what the event leaves there goes back to the client as the results.
  using TServerProcedureEvent =
      std::function<void(TObject* sender, TBriselSession& serverSession, std::string_view procedureName)>;
  TNotifyEvent OnServerStart;
  TNotifyEvent OnServerStop;
  TServerLogEventEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEventEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;

  // The process's engine object, which this component starts and stops.
  TDataEngine& EngineObject() const { return Engine(); }

  // --- session registry
  void AddSession(TBriselSession* session);
  void RemoveSession(TBriselSession* session);
  void DeactivateAllSessions();
  void FreeAllSessions();
  // An empty name gives the default session; else the session of that name
  // ignoring case, or none.
  TBriselSession* FindSession(std::string_view name);
  // As FindSession, but none raises.
  TBriselSession* GetSession(std::string_view name);
  int AllocSessionNumber();
  void FreeSessionNumber(int number);
  // The first session registered while the list was empty.
  TBriselSession* FirstSession() const { return DefaultSession; }

  // --- cipher, compression and full-text hooks
  // Each event, while assigned, replaces the engine's built-in behaviour;
  // an empty one gives it back. They change only while the engine is
  // inactive (the engine object refuses otherwise).
  using TCryptoInitEvent =
      std::function<std::unique_ptr<TCipherContext>(TObject* sender, std::span<const std::uint8_t> key)>;
  using TCipherBlockEvent = std::function<void(TObject* sender, TCipherContext& context, TCipherBlock block)>;
  using TCryptoResetEvent = std::function<void(TObject* sender, TCipherContext& context)>;
  using TCompressEvent = std::function<std::vector<std::uint8_t>(TObject* sender, std::span<const std::uint8_t> source,
                                                                 std::uint8_t level)>;
  // Must not answer more than maxLength bytes.
  using TDecompressEvent = std::function<std::vector<std::uint8_t>(
      TObject* sender, std::span<const std::uint8_t> source, std::size_t maxLength)>;
  using TTextIndexFilterEvent =
      std::function<void(TObject* sender, std::string_view tableName, std::string_view fieldName, std::string& text)>;
  using TTextIndexTokenFilterEvent = std::function<void(
      TObject* sender, std::string_view tableName, std::string_view fieldName, std::string_view token, bool& include)>;
  const TCryptoInitEvent& OnCryptoInit() const { return CryptoInitEvent; }
  void SetOnCryptoInit(TCryptoInitEvent handler);
  const TCipherBlockEvent& OnEncryptBlock() const { return EncryptBlockEvent; }
  void SetOnEncryptBlock(TCipherBlockEvent handler);
  const TCipherBlockEvent& OnDecryptBlock() const { return DecryptBlockEvent; }
  void SetOnDecryptBlock(TCipherBlockEvent handler);
  const TCryptoResetEvent& OnCryptoReset() const { return CryptoResetEvent; }
  void SetOnCryptoReset(TCryptoResetEvent handler);
  const TCompressEvent& OnCompress() const { return CompressEvent; }
  void SetOnCompress(TCompressEvent handler);
  const TDecompressEvent& OnDecompress() const { return DecompressEvent; }
  void SetOnDecompress(TDecompressEvent handler);
  const TTextIndexFilterEvent& OnTextIndexFilter() const { return TextIndexFilterEvent; }
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const { return TextIndexTokenFilterEvent; }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);
  // --- custom function declarations
  // The application's own SQL functions; the engine reads them when it
  // starts, so they change only while it is inactive.
  class TBriselFunctions& Functions();
  // Copies the declarations of value.
  void SetFunctions(const TBriselFunctions& value);
  // --- custom function relay
  // Computes a declared function that SQL or a filter calls: functionName
  // in upper case, one parameter per argument (its value, NULL as a cleared
  // parameter), result Unassigned on entry. Unassigned or Null is the SQL
  // NULL. Set only while the engine is inactive (the engine refuses
  // otherwise); an empty event makes every call NULL.
  using TCustomFunctionEvent = std::function<void(TObject* sender, std::string_view functionName,
                                                  class TBriselParams& functionParams, Variant& result)>;
  const TCustomFunctionEvent& OnCustomFunction() const { return CustomFunctionEvent; }
  void SetOnCustomFunction(TCustomFunctionEvent handler);
  // The relay's answer to the engine: the event's result in the record
  // layout of the call's result type, or nothing for NULL. An engine error
  // of the event passes unchanged; any other exception becomes engine error
  // 11950 with its message.
  std::optional<std::vector<std::uint8_t>> AnswerCustomFunction(const struct TCustomFunctionCall& call);

 private:
  TCustomFunctionEvent CustomFunctionEvent;

 private:
  // SetDefaults' share: no declarations, and the engine object asks this
  // component for them when it starts.
  void ResetFunctions();
  void AnswerFunctionList(std::vector<struct TCustomFunction>& functions, std::size_t capacity);
  struct TFunctionsDeleter {
    void operator()(TBriselFunctions* functions) const;
  };
  std::unique_ptr<TBriselFunctions, TFunctionsDeleter> FunctionDecls;

 public:
  // --- trigger and record-error relays
  // The engine calls these around each record change of a cursor. Each
  // event gets the session and database components made for the engine's
  // session and directory and the cursor's record (TBriselRecord); a
  // before-event may change the record's fields, which the engine then
  // stores. A plain exception from an event becomes engine error 11314; an
  // engine error passes unchanged. Nothing is made while no event is set.
  using TTriggerEvent =
      std::function<void(TObject* sender, TBriselSession* triggerSession, TBriselDatabase* triggerDatabase,
                         std::string_view tableName, TBriselRecord* currentRecord)>;
  // action starts as daFail; daAbort ends the change silently, daRetry
  // makes the engine do the whole change again.
  using TRecordErrorEvent = std::function<void(
      TObject* sender, TBriselSession* errorSession, TBriselDatabase* errorDatabase, std::string_view tableName,
      TBriselRecord* currentRecord, const std::exception& error, TDataAction& action)>;
  TTriggerEvent BeforeInsertTrigger;
  TTriggerEvent AfterInsertTrigger;
  TRecordErrorEvent OnInsertError;
  TTriggerEvent BeforeUpdateTrigger;
  TTriggerEvent AfterUpdateTrigger;
  TRecordErrorEvent OnUpdateError;
  TTriggerEvent BeforeDeleteTrigger;
  TTriggerEvent AfterDeleteTrigger;
  TRecordErrorEvent OnDeleteError;
  // How many session, database and record components the relays keep.
  std::size_t RelayComponentCount() const;

  // The relays' own state lives as long as this component; it is made
  // before the constructor's body runs so that the engine object gets the
  // relays while it is still inactive.
  class TRecordRelays;
  struct TRecordRelaysDeleter {
    void operator()(TRecordRelays* relays) const;
  };
  static TRecordRelays* MakeRecordRelays(TBriselEngine& engine);
  std::unique_ptr<TRecordRelays, TRecordRelaysDeleter> RecordRelays{MakeRecordRelays(*this)};

 protected:
  void Loaded() override;

 private:
  TBriselEngine();
  ~TBriselEngine() override;

  TDataEngine& Engine() const;
  // Equal value: false. Otherwise the engine must be inactive: true.
  template <class T>
  bool Changing(const T& field, const T& value) const;
  // Hands value to the engine object's setter and keeps what the engine
  // made of it (cut, raised to a minimum, or ignored).
  template <class T, class TValue>
  void ChangeSetting(T TEngineSettings::*field, std::type_identity_t<TValue> value,
                     void (TDataEngine::*setter)(TValue));
  // Hands every setting the engine object keeps to it (first creation).
  void ApplyAllToEngine();
  // Points the engine object's server events at this component's.
  void RelayServerEvents();
  void ClearServerEvents();

  // The engine object's settings as this component publishes them; each
  // change reaches the engine object at once.
  TEngineSettings Config;
  std::string LockFile;
  // Handed to the engine object at activation.
  TServerSettings Server;

  bool StreamedActive = false;
  std::recursive_mutex RegistryLock;
  std::vector<TBriselSession*> Sessions;
  TBriselSession* DefaultSession = nullptr;
  std::vector<bool> SessionNumbers;

  // Clears the hook events (part of SetDefaults).
  void ClearHookEvents();
  TCryptoInitEvent CryptoInitEvent;
  TCipherBlockEvent EncryptBlockEvent;
  TCipherBlockEvent DecryptBlockEvent;
  TCryptoResetEvent CryptoResetEvent;
  TCompressEvent CompressEvent;
  TDecompressEvent DecompressEvent;
  TTextIndexFilterEvent TextIndexFilterEvent;
  TTextIndexTokenFilterEvent TextIndexTokenFilterEvent;
};

// The process's engine component, made on first use.
TBriselEngine& GetEngineComponent();

}  // namespace brisel

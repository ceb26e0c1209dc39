// The session component: a named context (lock retries, table passwords,
// private folder) in which databases are opened. It keeps its settings
// while inactive and makes the engine session when it starts; the default
// session ("Default") starts first whenever another one starts.
//
//   TBriselSession* session = new TBriselSession(owner);
//   session->SetSessionName("AppSession");
//   TBriselDatabase* db = session->OpenDatabase("/data/folder");
//   ...
//   session->CloseDatabase(db);           // frees a temporary database
//
// Local sessions are built here; a remote session starts only through the
// remote starter seam (RemoteSessionStarter), which the remote client
// installs (InstallRemoteSessionStarter, engine/remote/components): the
// components know no socket.
// A session and its databases are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselParams.h"
#include "engine/storage/session/RemoteSessionLink.h"
#include "platform/dataset/Classes.h"

namespace brisel {

class TDataSession;
class TBriselDatabase;

enum class TBriselLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };
enum class TBriselSessionType : std::uint8_t { stLocal = 0, stRemote = 1 };

class TBriselSession : public TComponent {
 public:
  using TPasswordEvent = std::function<void(TObject* sender, bool& continueOpen)>;
  using TRemoteLoginEvent =
      std::function<void(TObject* sender, std::string& userName, std::string& password, bool& continueLogin)>;
  // Connects and logs in a remote engine session after the local settings
  // have been passed; none installed: a remote session cannot start.
  using TRemoteStarter = std::function<void(TBriselSession& session, TDataSession& engineSession)>;
  static TRemoteStarter RemoteSessionStarter;

  explicit TBriselSession(TComponent* owner = nullptr);
  ~TBriselSession() override;

  std::string_view ClassName() const override { return "TBriselSession"; }
  std::string GetEngineVersion() const;

  bool GetActive() const { return EngineSession != nullptr; }
  void SetActive(bool value);
  // The engine session while active, else none.
  TDataSession* DataSession() const { return EngineSession; }

  const std::string& SessionName() const { return SessionNameText; }
  void SetSessionName(std::string_view value);
  bool AutoSessionName() const { return AutoName; }
  void SetAutoSessionName(bool value);
  void SetName(std::string_view name) override;

  bool KeepConnections = true;

  // These take effect at once on an active session.
  bool ForceBufferFlush() const { return Params.ForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  std::uint8_t LockRetryCount() const { return Params.LockRetryCount; }
  void SetLockRetryCount(std::uint8_t value);
  std::uint16_t LockWaitTime() const { return Params.LockWaitTime; }
  void SetLockWaitTime(std::uint16_t value);
  TBriselLockProtocol LockProtocol() const { return static_cast<TBriselLockProtocol>(Params.LockProtocol); }
  void SetLockProtocol(TBriselLockProtocol value);
  bool StrictChangeDetection() const { return Params.StrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  const std::string& PrivateDir() const { return Private; }
  void SetPrivateDir(std::string_view value);
  // Values above 100 are ignored.
  std::uint16_t ProgressSteps() const { return Params.ProgressSteps; }
  void SetProgressSteps(std::uint16_t value);

  // Remote settings: stored here for the remote starter.
  TBriselSessionType SessionType() const { return Type; }
  void SetSessionType(TBriselSessionType value);
  bool RemoteEncryption() const { return RemoteEncrypted; }
  void SetRemoteEncryption(bool value);
  const std::string& RemoteEncryptionPassword() const { return RemotePasswordKey; }
  void SetRemoteEncryptionPassword(std::string_view value);
  // TLS to a server port that speaks it: the server's certificate must come
  // from an authority of RemoteTlsAuthorityFile (PEM; empty: the system's
  // trusted authorities) and name the host or address connected to.
  bool RemoteTls() const { return Tls; }
  void SetRemoteTls(bool value);
  const std::string& RemoteTlsAuthorityFile() const { return TlsAuthorityFile; }
  void SetRemoteTlsAuthorityFile(std::string_view value);
  const std::string& RemoteHost() const { return Host; }
  void SetRemoteHost(std::string_view value);
  const std::string& RemoteAddress() const { return Address; }
  void SetRemoteAddress(std::string_view value);
  std::int32_t RemotePort() const { return Port; }
  void SetRemotePort(std::int32_t value);
  const std::string& RemoteService() const { return Service; }
  void SetRemoteService(std::string_view value);
  // Asked from OnRemoteLogin when either is empty.
  const std::string& RemoteUser() const { return User; }
  void SetRemoteUser(std::string_view value);
  const std::string& RemotePassword() const { return Password; }
  void SetRemotePassword(std::string_view value);
  // zlib level 0-9 of the requests; stored for the next start.
  std::uint8_t RemoteCompression() const { return Compression; }
  void SetRemoteCompression(std::uint8_t value);
  bool RemoteTrace() const { return Trace; }
  void SetRemoteTrace(bool value);
  bool RemotePing() const { return Ping; }
  void SetRemotePing(bool value);
  // Seconds; below 60 becomes 60. An active session's connection waits so
  // long from its next wait on.
  std::uint16_t RemoteTimeout() const { return Timeout; }
  void SetRemoteTimeout(std::uint16_t value);
  // Below 30 becomes 30.
  std::uint16_t RemotePingInterval() const { return PingInterval; }
  void SetRemotePingInterval(std::uint16_t value);

  TPasswordEvent OnPassword;
  using TRemoteProcedureProgressEvent =
      std::function<void(TObject* sender, std::string_view status, std::uint16_t percentDone, bool& abort)>;
  // The progress a server procedure reports while CallRemoteProcedure
  // waits; abort set asks the procedure to stop.
  TRemoteProcedureProgressEvent OnRemoteProcedureProgress;
  using TRemoteTimeoutEvent = std::function<void(TObject* sender, bool& stayConnected)>;
  using TRemoteProgressEvent = std::function<void(TObject* sender, std::int32_t numBytes, std::uint16_t percentDone)>;
  using TRemoteTraceEvent = std::function<void(TObject* sender, const TTraceRecord& traceRecord)>;
  using TRemoteReconnectEvent = std::function<void(TObject* sender, bool& continueReconnecting, bool& stopAsking)>;
  // No reply came within RemoteTimeout: stayConnected (preset false) set
  // waits once more; left false, the connection is closed and the call
  // ends.
  TRemoteTimeoutEvent OnRemoteTimeout;
  // A request going out and a reply coming in, as (bytes, percent).
  TRemoteProgressEvent OnRemoteSendProgress;
  TRemoteProgressEvent OnRemoteReceiveProgress;
  // With RemoteTrace: every connect, reconnect, disconnect, request and reply.
  TRemoteTraceEvent OnRemoteTrace;
  // The connection is lost and about to be made again: continueReconnecting
  // (preset true) cleared gives up, and with stopAsking later losses give
  // up without asking.
  TRemoteReconnectEvent OnRemoteReconnect;
  // Called with the user name and password to log in with (empty or
  // refused ones); continueLogin preset false.
  TRemoteLoginEvent OnRemoteLogin;
  // What the remote starter asks for a login: OnRemoteLogin's answer when
  // assigned, else false.
  bool RemoteLoginRelay(std::string& userName, std::string& password);
  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;

  // Table passwords; the session must be active.
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();

  // The database of that name (ignoring case), or a temporary one made for
  // it, opened and counted as one more user.
  TBriselDatabase* OpenDatabase(std::string_view name);
  // One user less; the last user of a database without KeepConnection
  // closes it, or frees it when temporary.
  void CloseDatabase(TBriselDatabase* database);
  TBriselDatabase* FindDatabase(std::string_view name) const;
  int DatabaseCount() const { return static_cast<int>(Databases.size()); }
  TBriselDatabase* DatabaseAt(int index) const { return Databases.at(static_cast<std::size_t>(index)); }
  void AddDatabase(TBriselDatabase* database);
  void RemoveDatabase(TBriselDatabase* database);

  // The parameters of a server procedure: what CallRemoteProcedure sends
  // and, afterwards, what the procedure answered; on the server, what the
  // procedure event was called with and leaves as its results.
  TBriselParams& RemoteParams() { return *ProcedureParams; }
  // Runs the server's procedure of that name with RemoteParams, which
  // then hold its results. The session must be active and remote.
  void CallRemoteProcedure(std::string_view procedureName);
  // A database's description and its folder on the server; the session
  // must be active and remote.
  void GetRemoteDatabaseInfo(std::string_view name, std::string& description, std::string& directory);

  // Binds to an engine session the engine made itself.
  void Attach(TDataSession& engineSession);
  bool IsDefaultSession() const;

 protected:
  void Loaded() override;

 private:
  // Stores value in the field and, on an active session, hands it to the
  // engine session's setter; an equal value does nothing.
  template <class T, class TValue>
  void ChangeParam(T TSessionParams::*field, TValue value, void (TDataSession::*setter)(TValue));
  void Start();
  void Stop();
  void CheckInactive() const;
  template <class T>
  bool ChangingInactive(const T& field, const T& value) const;
  // Hands the remote settings that may change at any time to the
  // connection of an active session.
  void PassLiveSettings();
  void AssignAutoName();
  void CheckAutoSession(bool activating) const;
  bool PasswordRelay();
  void RelayRemoteEvents();

  TDataSession* EngineSession = nullptr;
  bool Attached = false;
  bool StreamedActive = false;
  bool AssigningName = false;
  int SessionNumber = -1;
  // Names this object's engine sessions, SessionName + "_" + it: two
  // components that had the same name one after the other give their
  // engine sessions different ones.
  const std::uint64_t ObjectNumber;
  std::string SessionNameText;
  bool AutoName = false;
  // The engine session's locking, flush and progress settings, as the
  // engine session keeps them.
  TSessionParams Params{.LockRetryCount = 15, .LockWaitTime = 100, .ProgressSteps = 20};
  std::string Private;
  TBriselSessionType Type = TBriselSessionType::stLocal;
  bool RemoteEncrypted = false;
  std::string RemotePasswordKey = "quorndimple";
  bool Tls = false;
  std::string TlsAuthorityFile;
  std::string Host;
  std::string Address = "127.0.0.1";
  std::int32_t Port = 12005;
  std::string Service;
  std::string User;
  std::string Password;
  std::uint8_t Compression = 0;
  bool Trace = false;
  bool Ping = false;
  std::uint16_t Timeout = 300;
  std::uint16_t PingInterval = 60;
  std::vector<TBriselDatabase*> Databases;
  std::unique_ptr<TBriselParams> ProcedureParams = std::make_unique<TBriselParams>(this);
};

// The default session "Default", made on first use.
TBriselSession& GetDefaultSession();
// The same session, by the other name applications use.
inline TBriselSession& DefaultSession() { return GetDefaultSession(); }

}  // namespace brisel

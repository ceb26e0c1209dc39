// The engine's database server: two TCP listeners (the data port and the
// admin port), one thread per connection, the sessions that outlive a
// broken connection, the dead-session sweep, the scheduled events and the
// log, all handed to the engine's server events.
//
// The engine creates it when it activates in server mode, through the
// factory InstallDataServer puts on the engine, and frees it when it
// deactivates:
//
//   InstallDataServer(engine);
//   engine.SetServerMode(true);
//   engine.Activate(lockFile, settings);   // loads the configuration file
//   engine.StartAdminServer();
//   engine.StartServer();
//
// Sessions are shared between the server's lists and the connection thread
// serving them: a session removed while its thread is in a request leaves
// the lists at once but is freed only when that request ends. The data- and
// admin-session locks guard the lists and the counters; the log lock may be
// taken inside the data-session lock, never the other way round; the
// configuration has its own lock. Safe for concurrent use.
//
// Rules of the network side, beyond the message format (WireMessage.h):
// session IDs are random; the configuration's network limits bound the
// sockets served at once, in all and per address, and apart from those the
// sockets not yet logged in, which must log in within the login wait; the
// configuration's connection limit counts logged-in sessions and is checked
// and taken in one step; refused logins are answered one after another per
// user name and per address, each later, and lock their address out after
// a number; an address not logged in writes only so many log entries a
// minute; a reconnect must show the proof its login received;
// while the built-in administrator password or a built-in encryption
// password is in use, only loopback clients are served.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/DateTime.h"
#include "engine/server/Configuration.h"
#include "engine/server/HandleTable.h"
#include "engine/server/LogRecord.h"
#include "engine/server/TransferOwners.h"
#include "engine/storage/engine/EngineServer.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/wire/LoginProof.h"

namespace brisel {

class TDataEngine;
class TDataSession;
class TDataDirectory;
class TDataCursor;
class TFilter;
class TCipherContext;
class TThreadTimer;
class TTcpListener;
class TNetStream;
class TTcpSocket;
class TConnection;
struct TServerStatement;

// The engine's built-in remote encryption password.
inline constexpr std::string_view DefaultRemotePassword = "quorndimple";

// What the server tolerates from the network, beyond the configuration's
// network limits (TNetworkLimits).
struct TServerLimits {
  int SendMs = 60000;                 // for a peer that takes no bytes
  int ReconnectWaitMs = 10000;        // for the old connection to let a session go
  int ScheduleCheckMs = 60000;        // the scheduled-event check
  int SweepIntervalMs = 0;            // 0: the configuration's sweep seconds
  bool RemoteNeedsOwnSecrets = true;  // refuse non-loopback peers while built-in secrets are in use
};

// How a connection's traffic is kept from others, weakest first: plain;
// each message enciphered under the encryption password; sealed under one
// key of that password (the first sealing clients); sealed under keys of
// the login's secret, or carried over TLS, which only the two ends read.
enum class TSealForm : std::uint8_t { Plain, Enciphered, SharedKey, LoginKeys };

// A reconnect's claim on a session: the proof it shows and, from a client
// that logged in with the challenge, the number it bound that proof to; and
// the form its connection would take the session up in.
struct TReconnectClaim {
  TProof Proof{};
  std::optional<std::int64_t> Counter;
  TSealForm Form = TSealForm::Plain;
};

// 16 random bytes (session secrets, connection challenges).
TProof NewRandomProof();

// How deep waits for callback answers may nest on one connection: while a
// handler waits for its answer, the client's next request is served on the
// same stack and may wait in turn. One beyond is refused (11285).
inline constexpr int MaxCallbackWaits = 8;

// One client of the server: who it is, from where it connects, whether it
// is logged in. Fields change only under the owning list's lock.
class TBaseSession {
 public:
  explicit TBaseSession(std::uint32_t sessionId);
  virtual ~TBaseSession() = default;
  TBaseSession(const TBaseSession&) = delete;
  TBaseSession& operator=(const TBaseSession&) = delete;

  bool IsConnected() const { return Thread != nullptr; }

  std::uint32_t SessionId;
  TDateTime Created;
  TDateTime LastConnect;  // also the last disconnect
  TConnection* Thread = nullptr;
  std::string UserName;
  std::string ClientAddress;
  std::string LastClientAddress;
  std::string ClientIdentity;
  std::uint32_t ClientThreadId = 0;
  bool Encrypted = false;
  // A login with the challenge: the secret both ends derived, never sent,
  // and the highest number a reconnect bound its proof to. Otherwise the
  // proof handed to the client at login, which a reconnect sends back.
  TProof ReconnectProof{};
  // The dead-session sweep works on it: no connection may take it up
  // meanwhile (a reconnect finds it busy and asks again).
  bool Swept = false;
  bool BoundLogin = false;
  std::int64_t ReconnectCounter = 0;
  // The strongest form a connection of the session has had since its
  // login: no reconnect takes it up in a weaker one.
  TSealForm SealForm = TSealForm::Plain;
};

class TAdminSession final : public TBaseSession {
 public:
  using TBaseSession::TBaseSession;
};

// A data-port session: owns one engine session, freed with it.
class TServerSession final : public TBaseSession {
 public:
  TServerSession(std::uint32_t sessionId, TDataEngine& engine, const std::string& privateDir);
  // Frees the engine session, then the session's in-memory tables.
  ~TServerSession() override;
  TDataSession& EngineSession() const { return *Engine; }
  // The folder of the session's in-memory database ("Memory"): made by the
  // server for this session alone and kept across its reconnects, never
  // taken from what the client says of itself (two clients may claim one
  // identity).
  const std::string& MemoryFolder() const { return OwnMemory; }
  // Deletes the in-memory files of the session's folder that no one holds
  // open; with extensions, only the files with one of them. True when it
  // deleted any.
  bool DeleteMemoryFiles(const std::vector<std::string>& extensions = {});
  TServerUserData UserData = 0;
  // The databases the client opened, by the handles it was given. Only the
  // session's own requests use them, one at a time.
  THandleTable<TDataDirectory> Directories;
  // The cursors the client made on those databases; each is freed before
  // its directory (FreeCursorsOf) and before the engine session.
  THandleTable<TDataCursor> Cursors;
  void FreeCursorsOf(const TDataDirectory& directory);
  // Whether cursor, open, is the only one of Cursors open on its table:
  // the client then holds no description of that table, however many
  // opens of it the session's statements keep (a prepared UPDATE, a
  // statement whose free never came), and its open's reply brings one.
  bool OnlyClientOpen(const TDataCursor& cursor);
  // The filters the client added to those cursors; the cursor owns each,
  // so a handle is only a name, checked against the cursor's own list.
  THandleTable<TFilter> Filters;
  // The SQL statements the client made on its databases (StatementRequests.cpp).
  THandleTable<TServerStatement> Statements;
  // SELECTs freed without a reply while the client's next request had come
  // already, their handles dead and their results gone: kept until that
  // request has been served when it makes and runs a SELECT that takes no
  // table alone, so that the tables they hold open stay open for it (none
  // is let go and taken up again between the two); let go before any other
  // request. Never kept while the connection waits for a request.
  std::vector<std::shared_ptr<TServerStatement>> Freed;

  // A dead session past its grace: rolls back the transaction of each of
  // its databases and lets go of its cursors' pending edits and table
  // locks, so that other writers no longer wait on a client that is gone.
  // True when a transaction was rolled back. For the sweep, while no
  // connection holds the session.
  bool EndTransactions();
  // A dead session past its grace, after EndTransactions: closes its
  // cursors' tables and makes its prepared statements anew, unprepared, so
  // that its opens no longer keep others from exclusive work on those
  // tables. True when it closed anything. For the sweep, as EndTransactions.
  bool CloseTables();
  // A dead session past its grace, after CloseTables: deletes its in-memory
  // tables, so that what they held goes back to its user's and the
  // server's memory budgets. True when it deleted any. For the sweep, as
  // EndTransactions.
  bool DropMemoryTables();
  // Whether the sweep has ended its transactions, closed its tables and
  // dropped its in-memory tables since it lost its connection, and whether
  // its client has yet to be told of a rollback, of the closed tables or of
  // the dropped ones.
  bool TransactionsEnded = false;
  bool RollbackUntold = false;
  bool TablesClosedUntold = false;
  bool MemoryDroppedUntold = false;

  // What the requests being served work on, by how deep they nest: while a
  // handler waits for a callback's answer, the client's next request runs
  // above it on the same thread and must leave alone what the handlers
  // below it hold. A use that conflicts raises 11308.
  enum class TUse : std::uint8_t {
    Read,     // works on it: refused only while a request below has it alone
    Replace,  // frees, replaces or reopens it: refused while one below uses it at all
    Alone,    // as Replace, and no request above may use it meanwhile
  };
  void Use(const void* object, int level, TUse use);
  // The request at level has ended: its uses (and those above) go.
  void EndUses(int level);

  // What the session's requests hold in memory, charged to its user's
  // budget and the server's in one step, with the disk budget of their
  // temporary files beside it; made when the session logs in.
  std::shared_ptr<TMemoryBudget> Memory;

  // Raises 11279, naming the limit, when the session already holds as much
  // of kind as its limits allow (the configuration's TSessionLimits).
  enum class TRoom : std::uint8_t { Handle, Statement, Memory };
  void CheckRoom(TRoom kind, const TSessionLimits& limits, const std::string& serverName) const;

 private:
  TDataEngine& Owner;
  TDataSession* Engine;
  std::string OwnMemory;
  struct TUseMark {
    const void* Object;
    int Level;
    bool Alone;
  };
  std::vector<TUseMark> Uses;
};

class TDataServer final : public TDataServerBase {
 public:
  TDataServer(TDataEngine& engine, const TServerSettings& settings, const TServerLimits& limits = {});
  ~TDataServer() override;
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  void StartAdminServer() override;
  void StopAdminServer();
  void StartServer() override;
  void StopServer();
  // The bound ports (useful with port 0, any free port).
  std::uint16_t MainPort() const;
  std::uint16_t AdminPort() const;

  TDataEngine& Engine() const { return Owner; }
  TConfiguration& Config() { return Configuration; }
  // Who wrote the files of the transfer folder.
  TTransferOwners& TransferFiles() { return TransferOwners; }
  const TServerSettings& Settings() const { return Setup; }
  const TServerLimits& Limits() const { return Tuning; }
  // The digest of the encryption password, from which each connection
  // prepares its own cipher context.
  const std::array<std::uint8_t, 16>& EncryptionKey() const { return Key; }

  // --- log

  void LogEvent(TLogEntry entry);
  std::int32_t GetLogCount();
  TLogRecord GetLogRecord(std::int32_t number);

  // --- information

  std::int64_t GetUpTime() const;
  TDateTime GetUTCDateTime() const;
  std::int32_t GetSessionCount();
  std::int32_t GetConnectedSessionCount();
  bool GetSessionInfo(std::int32_t index, TSessionInfo& info);
  // The data session of that ID, connected or not; nullptr when there is
  // none. What it holds belongs to the thread serving it: look, do not
  // touch, while a request of it may run.
  std::shared_ptr<TServerSession> FindSession(std::uint32_t sessionId);
  // Whether a peer at address may be served at all (secrets rule).
  bool AcceptsPeer(const std::string& address) const;

  // --- data sessions

  // Whether a logged-in session would find room under the connection limit.
  bool CanAcceptConnection();
  // The connection limit checked and a new session attached in one step;
  // nullptr when the limit is reached. Sessions not logged in do not count:
  // the limit of connections not logged in bounds them.
  std::shared_ptr<TServerSession> TryAddSession(TConnection& thread);
  // The session's memory budget, its user's and the server's limits set as
  // the configuration has them now, and those of the disk budgets beside
  // them: what a request of the session charges (TMemoryBudgetScope). Null
  // before login.
  std::shared_ptr<TMemoryBudget> MemoryBudgetOf(TServerSession& session);
  // Puts the server's database-name and rights handlers on the session's
  // engine session: the configuration's databases and the rights of the
  // session's user in them; the session's own in-memory database
  // (MemoryFolder) with every right.
  void InstallSessionHandlers(TServerSession& session);
  // The session's user set, unless the logged-in sessions fill the
  // configuration's connection limit (checked and taken in one step).
  // With secret (a login with the challenge), it is the session's reconnect
  // secret; without, a new random proof is. The session keeps the form of
  // the connection it logs in on.
  bool SetSessionUser(TServerSession& session, const std::string& userName,
                      const std::optional<TProof>& secret = std::nullopt);
  // How a reconnect ended when it found no session to take up.
  enum class TReattach { Done, NotFound, Busy, UserLimit, Full, Weaker };
  // Rebinds a surviving session whose identity, client thread id and proof
  // match, and counts its user's login, in one step. A session logged in
  // with the challenge takes only a proof bound to a number above the last
  // it took; a proof sent as it was handed out only takes up a session that
  // logged in without the challenge. Busy: its old
  // connection is still attached (and is now being closed); ask again.
  // UserLimit: the user holds all the logins allowed; the session stays as
  // it was. Weaker: the claim's form is weaker than the session's; its
  // number is spent and the session stays with its connection.
  std::shared_ptr<TServerSession> ReattachSession(TConnection& thread, std::uint32_t sessionId,
                                                  const TReconnectClaim& claim, TReattach& result);
  // A session loses its connection (the connection's end, or an
  // administrator). With byThread, only while that connection holds it.
  // An attached session's user gives back the login it held.
  bool DisconnectSession(std::uint32_t sessionId, const TConnection* byThread = nullptr);
  // The session ends (logout, or an administrator); its login is given
  // back when it was attached.
  bool RemoveSession(std::uint32_t sessionId);
  // Dead sessions past the configuration's transaction grace lose their
  // transactions and locks (then RemoveDeadSessions applies its rules).
  void RemoveDeadSessions();

  // --- admin sessions

  std::shared_ptr<TAdminSession> AddAdminSession(TConnection& thread);
  void SetAdminSessionUser(TAdminSession& session, const std::string& userName,
                           const std::optional<TProof>& secret = std::nullopt);
  std::shared_ptr<TAdminSession> ReattachAdminSession(TConnection& thread, std::uint32_t sessionId,
                                                      const TReconnectClaim& claim, TReattach& result);
  void DisconnectAdminSession(TAdminSession& session, const TConnection* byThread);
  void RemoveAdminSession(TAdminSession& session);

  // --- refused logins

  // How long to hold a refused login's answer back (ms): the refusals of
  // one address and user name are answered one after another, each step
  // twice the last; every refusal of the address counts toward its
  // lock-out.
  int RefusedLogin(const std::string& address, const std::string& userName);
  void AcceptedLogin(const std::string& address);
  // Whether the address's refused logins have locked it out for now.
  bool LockedOut(const std::string& address);

  // --- connections before login

  // Counts a new socket, or says it is not to be served (closed at once).
  // A socket beyond the limit of those not logged in closes one of them
  // (ShedUnauthenticated).
  bool AdmitConnection(TConnection& connection);
  // The connection logged in: it no longer counts as not logged in.
  void ConnectionLoggedIn(TConnection& connection);
  // A whole message has come from the connection.
  void ConnectionHeardFrom(TConnection& connection);
  // Closes a connection not logged in: the oldest of those that have not
  // sent a whole message yet, which a client does at once (its connect);
  // when every one has, the oldest of the address that holds most of them
  // (of those that hold as many, the one whose oldest came first). So a
  // flood of silent sockets, from however many addresses, gives up its own
  // places, as does a flood from few addresses, and a client keeps its place
  // while it logs in. False when there is none.
  bool ShedUnauthenticated();
  // Whether a peer not logged in may write one more log entry now.
  bool MayLogBeforeLogin(const std::string& address);

  // --- scheduled events

  void CheckScheduledEvents();
  void StartScheduledEvent(const std::string& eventName);
  // Sets the dead-session timer's interval from the configuration.
  void UpdateSweepInterval();

 private:
  struct TListener;
  void StartListener(TListener& listener, bool admin);
  void StopListener(TListener& listener, bool admin);
  void AcceptLoop(TListener& listener, bool admin);
  void ServeConnections(TListener& listener, std::atomic<bool>& done);
  void ReapConnections(TListener& listener, bool all);
  void ReapEventThreads(bool all);
  std::uint32_t NewSessionId();
  void EndLapsedTransactions();
  // Connected sessions that have logged in (under the data-session lock).
  int LoggedInConnections() const;
  void Attach(TBaseSession& session, TConnection& thread);
  // Unbinds the session from its connection and closes that connection;
  // the user's login is given back when it was attached.
  void Detach(TBaseSession& session);
  // A data session by its id, or the list's end (under the data-session
  // lock); and the end of one for good, its login given back.
  std::vector<std::shared_ptr<TServerSession>>::iterator DataSessionOf(std::uint32_t sessionId);
  void DropSession(std::vector<std::shared_ptr<TServerSession>>::iterator it);
  template <class TSession>
  std::shared_ptr<TSession> Reattach(std::vector<std::shared_ptr<TSession>>& list, TConnection& thread,
                                     std::uint32_t sessionId, const TReconnectClaim& claim, TReattach& result);

  TDataEngine& Owner;
  TServerSettings Setup;
  TServerLimits Tuning;
  std::array<std::uint8_t, 16> Key{};
  TConfiguration Configuration;
  TTransferOwners TransferOwners;
  std::unique_ptr<TListener> Main;
  std::unique_ptr<TListener> Admin;

  // Starting and stopping the data listener, which admin requests of
  // several connections may ask for at once.
  std::mutex ControlLock;
  std::atomic<bool> Stopped{true};
  std::atomic<double> StartTime{0};

  std::recursive_mutex DataLock;
  std::vector<std::shared_ptr<TServerSession>> DataSessions;
  std::int32_t SessionCount = 0;
  std::int32_t ConnectedCount = 0;
  // What all sessions hold in memory, and each user's sessions (by user
  // name, under the data-session lock; kept while the server runs, so that
  // memory a user's tables hold stays counted across the user's sessions).
  std::shared_ptr<TMemoryBudget> ServerMemory;
  TNamedList<std::shared_ptr<TMemoryBudget>> UserMemory;
  std::recursive_mutex AdminLock;
  std::vector<std::shared_ptr<TAdminSession>> AdminSessions;
  std::mutex LogLock;

  // Sockets served and those not logged in, in all and per peer address
  // (those not logged in oldest first); refused logins per address and per
  // address and user name; log entries per address before login.
  std::mutex PeerLock;
  struct TPeerCount {
    int Open = 0;
    std::list<TConnection*> Awaiting;
  };
  int OpenConnections = 0;
  int UnauthenticatedConnections = 0;
  std::map<std::string, TPeerCount> ConnectionsPerAddress;
  // Those not logged in that have not sent a whole message, oldest first.
  std::list<TConnection*> SilentConnections;
  struct TRefusals {
    int Count = 0;
    std::chrono::steady_clock::time_point NextAnswer{};
    std::chrono::steady_clock::time_point LockedUntil{};
  };
  std::map<std::string, TRefusals> Refused;  // "a:" address, "p:" address "\n" upper-case user name
  struct TLogAllowance {
    std::chrono::steady_clock::time_point WindowStart{};
    int Entries = 0;
  };
  std::map<std::string, TLogAllowance> LogBeforeLogin;

  std::mutex EventLock;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> EventThreads;

  std::mutex TimerLock;
  std::unique_ptr<TThreadTimer> SweepTimer;
  std::unique_ptr<TThreadTimer> ScheduleTimer;

  friend class TConnection;
  // Called by the connection's destructor, under no lock.
  void ConnectionEnded(TConnection& connection);
  void Unlist(TConnection& connection);        // under PeerLock
  void UnlistSilent(TConnection& connection);  // under PeerLock
  bool ShedUnauthenticatedLocked();            // under PeerLock
};

// The right check of a remote client's engine session (the engine and its
// SQL statements ask it for one right, 0 read to 10 restore, on a database
// directory): raises 11288 naming the user and the database unless the
// rights the server gave the directory when it opened it hold that right.
void CheckDatabaseRight(const TDataDirectory& directory, std::uint8_t right, std::string_view userName,
                        std::string_view serverName);

// Puts the server's factory on the engine: its server mode then creates a
// TDataServer with the given limits.
void InstallDataServer(TDataEngine& engine, const TServerLimits& limits = {});

}  // namespace brisel

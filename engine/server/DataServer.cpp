#include "engine/server/DataServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <random>
#include <unordered_set>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/Calendar.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/ThreadTimer.h"
#include "engine/server/Connection.h"
#include "engine/server/ScheduledEvents.h"
#include "engine/server/ServerStatement.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/TlsStream.h"

namespace brisel {

namespace {

constexpr std::uint8_t CatStart = 1, CatStop = 2, CatDead = 8, CatLimits = 11, CatEvent = 15;

std::random_device& Entropy() {
  static std::random_device device;
  return device;
}
std::mutex EntropyLock;

}  // namespace

TProof NewRandomProof() {
  std::lock_guard guard(EntropyLock);
  TProof proof;
  for (std::size_t i = 0; i < proof.size(); i += 4) {
    const std::uint32_t v = Entropy()();
    for (std::size_t b = 0; b < 4; ++b) proof[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return proof;
}

namespace {

TLogEntry Entry(TLogType type, std::uint8_t category, std::string message) {
  TLogEntry e;
  e.Type = type;
  e.Category = category;
  e.Message = std::move(message);
  return e;
}

}  // namespace

void CheckDatabaseRight(const TDataDirectory& directory, std::uint8_t right, std::string_view userName,
                        std::string_view serverName) {
  if (right > static_cast<std::uint8_t>(TDatabaseRight::Restore) || (directory.Rights() & (1u << right)) == 0)
    RaiseError(BRISEL_REMOTENOTAUTH, {.RemoteName = std::string(serverName),
                                      .UserName = std::string(userName),
                                      .DatabaseName = directory.DatabaseName()});
}

// --- sessions

TBaseSession::TBaseSession(std::uint32_t sessionId) : SessionId(sessionId), Created(LocalNow()), LastConnect(Created) {}

namespace {

// Numbers the sessions' in-memory folders: never one used before in this
// process, so that a session's folder cannot be another's, not even one
// that ends while a new one starts with the same session ID.
std::atomic<std::uint64_t> LastMemoryFolder{0};

}  // namespace

TServerSession::TServerSession(std::uint32_t sessionId, TDataEngine& engine, const std::string& privateDir)
    : TBaseSession(sessionId),
      Owner(engine),
      Engine(&engine.CreateSession()),
      OwnMemory("Session" + std::to_string(++LastMemoryFolder)) {
  Engine->SetPrivateDir(privateDir);
}

TServerSession::~TServerSession() {
  // Statements work on the session's directories, which go with it; a
  // cursor unregisters from its directory, which the engine session frees.
  Freed.clear();
  Statements.Clear();
  Cursors.Clear();
  try {
    Owner.FreeSession(Engine);
  } catch (...) {
    // The engine session is gone from the engine's list whatever it raised.
  }
  // No one else reaches the folder: its tables would stay in the server's
  // memory for good.
  try {
    DeleteMemoryFiles();
  } catch (...) {}
}

bool TServerSession::DeleteMemoryFiles(const std::vector<std::string>& extensions) {
  const std::string folder = AddTrailingPathDelimiter(OwnMemory);
  std::vector<std::string> masks;
  if (extensions.empty()) masks.push_back(folder + "*");
  for (const std::string& extension : extensions) masks.push_back(folder + "*" + extension);
  std::vector<std::string> files;
  bool deleted = false;
  for (const std::string& mask : masks) {
    Owner.ListFiles(true, mask, true, files);
    // A file in use stays (the engine refuses it); the others go.
    for (const std::string& file : files) deleted |= Owner.DeleteFile(folder + file, true) == 0;
  }
  return deleted;
}

bool TServerSession::DropMemoryTables() {
  // Through the databases the client opened first: a table one of them
  // keeps idle for its next open holds its files, and with them their
  // memory, until the database deletes it.
  bool dropped = false;
  Directories.ForEach([&](TDataDirectory& directory) {
    if (!directory.IsMemory()) return;
    std::vector<std::string> names;
    try {
      directory.GetTableNames(names);
    } catch (const std::exception&) {
      return;
    }
    for (const std::string& name : names) {
      try {
        directory.DeleteTable(name);
        dropped = true;
      } catch (const std::exception&) {
        // One in use stays; the others go.
      }
    }
  });
  return DeleteMemoryFiles() || dropped;
}

void TServerSession::Use(const void* object, int level, TUse use) {
  for (const TUseMark& mark : Uses)
    if (mark.Object == object && mark.Level < level && (use != TUse::Read || mark.Alone))
      RaiseError(BRISEL_REMOTEINVREQUEST);
  Uses.push_back({object, level, use == TUse::Alone});
}

void TServerSession::EndUses(int level) {
  std::erase_if(Uses, [&](const TUseMark& mark) { return mark.Level >= level; });
}

void TServerSession::CheckRoom(TRoom kind, const TSessionLimits& limits, const std::string& serverName) const {
  std::string full;
  switch (kind) {
    case TRoom::Handle:
      if (limits.MaxHandles != 0 && Directories.Size() + Cursors.Size() + Filters.Size() >= limits.MaxHandles)
        full = std::to_string(limits.MaxHandles) + " open databases, cursors and filters";
      break;
    case TRoom::Statement:
      if (limits.MaxStatements != 0 && Statements.Size() >= limits.MaxStatements)
        full = std::to_string(limits.MaxStatements) + " SQL statements";
      break;
    case TRoom::Memory:
      if (limits.MaxMemoryMB != 0 &&
          Owner.MemoryFileBytes(AddTrailingPathDelimiter(OwnMemory) + "*") >= std::int64_t{limits.MaxMemoryMB} << 20)
        full = std::to_string(limits.MaxMemoryMB) + " MB of in-memory tables";
      break;
  }
  if (!full.empty()) {
    TErrorNames names;
    names.ErrorMessage = "the session holds " + full + ", the most the server allows one session";
    names.RemoteName = serverName;
    RaiseError(BRISEL_REMOTEUNKNOWN, names);
  }
}

bool TServerSession::EndTransactions() {
  // Each step on its own: a lock that is not held raises, and the rest
  // must still go.
  Cursors.ForEach([](TDataCursor& cursor) {
    if (!cursor.IsOpen()) return;
    try {
      cursor.CancelRecord();
    } catch (const std::exception&) {}
    try {
      cursor.UnlockTable();
    } catch (const std::exception&) {}
  });
  bool rolledBack = false;
  Directories.ForEach([&](TDataDirectory& directory) {
    if (!directory.InTransaction()) return;
    directory.Rollback(false);
    rolledBack = true;
  });
  return rolledBack;
}

bool TServerSession::CloseTables() {
  bool closed = false;
  // A statement's source tables and result stay open while it is
  // prepared: it is made anew, as if never prepared, its result's handle
  // gone with the old one.
  Statements.ForEach([&](TServerStatement& entry) {
    if (!entry.Prepared && entry.Statement->GetResultCursor() == nullptr) return;
    if (entry.ResultCursorHandle != 0 && Cursors.Contains(entry.ResultCursorHandle))
      Cursors.Remove(entry.ResultCursorHandle);
    entry.ResultCursorHandle = 0;
    entry.Prepared = false;
    entry.TransferFile.clear();
    try {
      entry.Statement = std::make_unique<TQueryStatement>(entry.Statement->Directory);
    } catch (const std::exception&) {}
    closed = true;
  });
  Cursors.ForEach([&](TDataCursor& cursor) {
    if (!cursor.IsOpen()) return;
    try {
      cursor.CloseCursor(1);
    } catch (const std::exception&) {}
    closed = true;
  });
  return closed;
}

void TServerSession::FreeCursorsOf(const TDataDirectory& directory) {
  Cursors.RemoveIf([&](const TDataCursor& cursor) { return &cursor.Directory() == &directory; });
}

bool TServerSession::OnlyClientOpen(const TDataCursor& cursor) {
  int opens = 0;
  Cursors.ForEach([&](const TDataCursor& held) { opens += held.IsOpen() && held.Table() == cursor.Table() ? 1 : 0; });
  return opens <= 1;
}

// --- listeners

// A listener and its connection threads. A thread that has served a
// connection waits for the next one while fewer than the thread cache size
// wait; a connection that finds no waiting thread gets a new one.
struct TDataServer::TListener {
  TTcpListener Socket;
  std::thread Acceptor;
  struct TWorker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::unique_ptr<TConnection>> Pending;
  std::unordered_set<TConnection*> Serving;
  std::list<TWorker> Workers;
  int Idle = 0;
  bool Closing = false;
  TListener(std::string address, std::uint16_t port, std::int32_t threadCacheSize)
      : Address(std::move(address)), Port(port), ThreadCacheSize(threadCacheSize) {}
  std::string Address;
  std::uint16_t Port = 0;
  std::int32_t ThreadCacheSize = 0;
  // While listening with TLS: the certificate every accepted socket shows.
  std::shared_ptr<TTlsContext> Tls;
};

namespace {

// The server's log as the configuration and the transfer records write to it.
TConfigLog LogOf(TDataServer& server) {
  return [&server](std::uint8_t type, std::uint8_t category, const std::string& text) {
    server.LogEvent(Entry(static_cast<TLogType>(type), category, text));
  };
}

}  // namespace

TDataServer::TDataServer(TDataEngine& engine, const TServerSettings& settings, const TServerLimits& limits)
    : Owner(engine),
      Setup(settings),
      Tuning(limits),
      Configuration(LogOf(*this)),
      TransferOwners(settings.TransferFolder, Configuration, LogOf(*this)),
      Main(std::make_unique<TListener>(settings.MainAddress, settings.MainPort, settings.MainThreadCacheSize)),
      Admin(std::make_unique<TListener>(settings.AdminAddress, settings.AdminPort, settings.AdminThreadCacheSize)) {
  if (Setup.EncryptionPassword.empty()) Setup.EncryptionPassword = DefaultRemotePassword;
  Key = MD5DigestOfString(Setup.EncryptionPassword.substr(0, 255));
  ServerMemory = std::make_shared<TMemoryBudget>(nullptr, "the sessions", "in all", Setup.ServerName);
  ServerMemory->SetDiskBudget(
      std::make_shared<TMemoryBudget>(nullptr, "the sessions", "in all", Setup.ServerName, TBudgetKind::Disk));
  Configuration.SetFileName(ConfigFileNameOf(Setup.ConfigFileName));
  Configuration.SetPassword(Setup.ConfigPassword.empty() ? std::string(DefaultRemotePassword)
                                                         : Setup.ConfigPassword.substr(0, 255));
  Configuration.Load();  // a damaged file stops the server here
  Configuration.EnsureTempDirectory();
  // Spill files of an earlier server killed on this machine would stay
  // through every later run.
  TFileRegistry::RemoveAbandonedTempFolders();
  SweepTimer = std::make_unique<TThreadTimer>();
  SweepTimer->SetOnTimer([this](TThreadTimer*) { RemoveDeadSessions(); });
  UpdateSweepInterval();
  SweepTimer->SetEnabled(true);
  ScheduleTimer = std::make_unique<TThreadTimer>();
  ScheduleTimer->SetInterval(Tuning.ScheduleCheckMs);
  ScheduleTimer->SetOnTimer([this](TThreadTimer*) { CheckScheduledEvents(); });
  ScheduleTimer->SetEnabled(true);
}

TDataServer::~TDataServer() {
  ScheduleTimer.reset();
  {
    std::lock_guard guard(TimerLock);
    SweepTimer.reset();
  }
  // The admin port first: once its threads have ended, no request can
  // start the data listener again while it is being stopped.
  try {
    StopAdminServer();
  } catch (...) {}
  try {
    StopServer();
  } catch (...) {}
  ReapEventThreads(true);
  Configuration.Save();
  {
    std::lock_guard guard(DataLock);
    while (!DataSessions.empty()) DataSessions.pop_back();
  }
  std::lock_guard guard(AdminLock);
  AdminSessions.clear();
}

std::uint16_t TDataServer::MainPort() const { return Main->Socket.Active() ? Main->Socket.Port() : Main->Port; }
std::uint16_t TDataServer::AdminPort() const { return Admin->Socket.Active() ? Admin->Socket.Port() : Admin->Port; }

namespace {
// What a port's start or stop logs: "Starting server on all addresses and
// port 12005" and the like.
std::string ListenerText(std::string_view doing, std::string_view what, const std::string& address,
                         std::uint16_t port) {
  return std::string(doing) + " " + std::string(what) +
         (address.empty() ? " on all addresses" : " on address " + address) + " and port " + std::to_string(port);
}
}  // namespace

void TDataServer::StartListener(TListener& listener, bool admin) {
  const std::string what = admin ? "admin server" : "server";
  LogEvent(Entry(TLogType::Information, CatStart, ListenerText("Starting", what, listener.Address, listener.Port)));
  auto refuse = [&](const std::string& message) {
    LogEvent(Entry(TLogType::Error, CatStart, "Internal error starting " + what + " [" + message + "]"));
    throw EDatabaseError("The database server " + message);
  };
  // The certificate is read anew at each start, so that a renewed one is
  // taken up by stopping and starting the port.
  const TTlsSettings tls = Configuration.TlsSettings();
  listener.Tls.reset();
  if (admin ? tls.Admin : tls.Data) {
    std::string failure;
    listener.Tls = TTlsContext::ForServer(tls.CertificateFile, tls.KeyFile, failure);
    if (!listener.Tls) refuse("cannot offer TLS: " + failure);
  }
  if (!listener.Socket.Listen(listener.Address, listener.Port))
    refuse("cannot listen on port " + std::to_string(listener.Port));
  {
    std::lock_guard guard(listener.Lock);
    listener.Closing = false;
  }
  listener.Acceptor = std::thread([this, &listener, admin] { AcceptLoop(listener, admin); });
}

void TDataServer::StopListener(TListener& listener, bool admin) {
  LogEvent(Entry(TLogType::Information, CatStop,
                 ListenerText("Stopping", admin ? "admin server" : "server", listener.Address, listener.Port)));
  listener.Socket.Close();
  if (listener.Acceptor.joinable()) listener.Acceptor.join();
  ReapConnections(listener, true);
}

void TDataServer::StartAdminServer() {
  if (Admin->Socket.Active()) return;
  StartListener(*Admin, true);
}

void TDataServer::StopAdminServer() {
  if (!Admin->Socket.Active() && !Admin->Acceptor.joinable()) return;
  StopListener(*Admin, true);
}

void TDataServer::StartServer() {
  std::lock_guard guard(ControlLock);
  if (!Stopped) return;
  StartListener(*Main, false);
  StartTime = LocalNow();
  Stopped = false;
  Owner.DoServerStart();
}

void TDataServer::StopServer() {
  std::lock_guard guard(ControlLock);
  if (Stopped) return;
  Stopped = true;
  StopListener(*Main, false);
  Owner.DoServerStop();
}

bool TDataServer::AcceptsPeer(const std::string& address) const {
  if (!Tuning.RemoteNeedsOwnSecrets || IsLoopbackAddress(address)) return true;
  const bool builtIn = Setup.EncryptionPassword == DefaultRemotePassword || Setup.ConfigPassword.empty() ||
                       Setup.ConfigPassword == DefaultRemotePassword || Configuration.DefaultAdministratorInUse();
  return !builtIn;
}

void TDataServer::AcceptLoop(TListener& listener, bool admin) {
  for (;;) {
    // Out of descriptors, a connection not logged in gives its own back.
    std::unique_ptr<TTcpSocket> socket = listener.Socket.Accept([this] {
      const bool shed = ShedUnauthenticated();
      if (MayLogBeforeLogin({}))
        LogEvent(Entry(TLogType::Warning, CatLimits,
                       shed ? "Out of file descriptors, a connection not logged in closed"
                            : "Out of file descriptors, a new connection closed"));
      return shed;
    });
    if (!socket) return;
    ReapConnections(listener, false);
    const std::string address = socket->PeerAddress();
    if (!AcceptsPeer(address)) {
      if (!MayLogBeforeLogin(address)) continue;
      TLogEntry e = Entry(TLogType::Warning, CatLimits,
                          "Connection rejected, the server still uses its built-in passwords and serves only this "
                          "computer");
      e.ClientAddress = address;
      LogEvent(std::move(e));
      continue;
    }
    std::unique_ptr<TNetStream> stream;
    if (listener.Tls) {
      stream = std::make_unique<TTlsStream>(std::move(socket), *listener.Tls, TTlsRole::Server);
    } else {
      stream = std::move(socket);
    }
    std::unique_ptr<TConnection> connection;
    if (admin) {
      connection = std::make_unique<TAdminConnection>(*this, std::move(stream));
    } else {
      connection = std::make_unique<TDataConnection>(*this, std::move(stream));
    }
    if (!AdmitConnection(*connection)) continue;  // closed at once: no thread is spent on it
    std::lock_guard guard(listener.Lock);
    listener.Pending.push_back(std::move(connection));
    // Waiting threads not yet claimed by an earlier connection take it.
    if (listener.Idle >= static_cast<int>(listener.Pending.size())) {
      listener.Wake.notify_one();
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    listener.Workers.push_back({std::thread([this, &listener, done] { ServeConnections(listener, *done); }), done});
  }
}

void TDataServer::ServeConnections(TListener& listener, std::atomic<bool>& done) {
  std::unique_lock lock(listener.Lock);
  for (;;) {
    ++listener.Idle;
    listener.Wake.wait(lock, [&] { return listener.Closing || !listener.Pending.empty(); });
    --listener.Idle;
    if (listener.Pending.empty()) break;  // closing
    std::unique_ptr<TConnection> connection = std::move(listener.Pending.front());
    listener.Pending.pop_front();
    listener.Serving.insert(connection.get());
    lock.unlock();
    connection->Run();
    lock.lock();
    listener.Serving.erase(connection.get());
    lock.unlock();
    connection.reset();
    lock.lock();
    if (listener.Closing || listener.Idle >= listener.ThreadCacheSize) break;
  }
  done = true;
}

// --- connections before login

namespace {

// How many sockets the process's descriptor limit leaves room for: an
// eighth of the descriptors, and at least 64, stay for the tables, the log
// and the listeners, so that sockets alone never exhaust them.
int SocketBudget() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return INT_MAX;
  const auto limit = static_cast<std::int64_t>(std::min<rlim_t>(files.rlim_cur, INT_MAX));
  return static_cast<int>(std::max<std::int64_t>(limit - std::max<std::int64_t>(64, limit / 8), 1));
}

}  // namespace

bool TDataServer::AdmitConnection(TConnection& connection) {
  const TNetworkLimits limits = Configuration.NetworkLimits();
  const int budget = SocketBudget();
  std::lock_guard guard(PeerLock);
  TPeerCount& fromAddress = ConnectionsPerAddress[connection.Address];
  if (fromAddress.Open >= limits.MaxConnectionsPerAddress ||
      static_cast<std::int64_t>(fromAddress.Awaiting.size()) >= limits.MaxUnauthenticatedPerAddress) {
    if (fromAddress.Open == 0) ConnectionsPerAddress.erase(connection.Address);
    return false;
  }
  // Full: a connection still not logged in makes room (its socket goes
  // when its thread sees the end); with none, the new one is refused.
  const bool full = OpenConnections >= std::min(limits.MaxConnections, budget);
  if ((full || UnauthenticatedConnections >= limits.MaxUnauthenticated) && !ShedUnauthenticatedLocked()) {
    if (fromAddress.Open == 0) ConnectionsPerAddress.erase(connection.Address);
    return false;
  }
  ++OpenConnections;
  ++UnauthenticatedConnections;
  ++fromAddress.Open;
  connection.Counted = true;
  connection.Awaiting = fromAddress.Awaiting.insert(fromAddress.Awaiting.end(), &connection);
  connection.Listed = true;
  connection.SilentAt = SilentConnections.insert(SilentConnections.end(), &connection);
  connection.Silent = true;
  return true;
}

void TDataServer::Unlist(TConnection& connection) {
  if (!connection.Listed) return;
  // A listed connection counts as open, so its address is there.
  ConnectionsPerAddress.at(connection.Address).Awaiting.erase(connection.Awaiting);
  connection.Listed = false;
  --UnauthenticatedConnections;
  UnlistSilent(connection);
}

void TDataServer::UnlistSilent(TConnection& connection) {
  if (!connection.Silent) return;
  SilentConnections.erase(connection.SilentAt);
  connection.Silent = false;
}

void TDataServer::ConnectionLoggedIn(TConnection& connection) {
  std::lock_guard guard(PeerLock);
  Unlist(connection);
}

void TDataServer::ConnectionHeardFrom(TConnection& connection) {
  std::lock_guard guard(PeerLock);
  UnlistSilent(connection);
}

bool TDataServer::ShedUnauthenticated() {
  std::lock_guard guard(PeerLock);
  return ShedUnauthenticatedLocked();
}

bool TDataServer::ShedUnauthenticatedLocked() {
  // However many addresses a flood comes from, its silent sockets go
  // before a client that has spoken; of them, the one silent longest.
  TConnection* shed = SilentConnections.empty() ? nullptr : SilentConnections.front();
  std::size_t most = 0;
  if (shed == nullptr) {
    for (const auto& [address, peer] : ConnectionsPerAddress) {
      if (peer.Awaiting.empty()) continue;
      TConnection* oldest = peer.Awaiting.front();
      if (peer.Awaiting.size() > most || (peer.Awaiting.size() == most && oldest->Accepted < shed->Accepted)) {
        most = peer.Awaiting.size();
        shed = oldest;
      }
    }
  }
  if (shed == nullptr) return false;
  shed->Disconnect();
  Unlist(*shed);
  return true;
}

void TDataServer::ConnectionEnded(TConnection& connection) {
  std::lock_guard guard(PeerLock);
  if (!connection.Counted) return;
  Unlist(connection);
  connection.Counted = false;
  --OpenConnections;
  auto it = ConnectionsPerAddress.find(connection.Address);
  if (it != ConnectionsPerAddress.end() && --it->second.Open <= 0) ConnectionsPerAddress.erase(it);
}

bool TDataServer::MayLogBeforeLogin(const std::string& address) {
  const std::int32_t perMinute = Configuration.NetworkLimits().LogEntriesPerMinute;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(PeerLock);
  // Addresses whose minute has passed are forgotten once many are kept.
  if (LogBeforeLogin.size() > 4096)
    std::erase_if(LogBeforeLogin,
                  [&](const auto& entry) { return now - entry.second.WindowStart > std::chrono::minutes(1); });
  TLogAllowance& allowance = LogBeforeLogin[address];
  if (now - allowance.WindowStart > std::chrono::minutes(1)) allowance = {now, 0};
  return allowance.Entries++ < perMinute;
}

void TDataServer::ReapConnections(TListener& listener, bool all) {
  std::list<TListener::TWorker> finished;
  {
    std::lock_guard guard(listener.Lock);
    if (all) {
      listener.Closing = true;
      for (TConnection* connection : listener.Serving) connection->Disconnect();
      listener.Pending.clear();
      listener.Wake.notify_all();
    }
    for (auto it = listener.Workers.begin(); it != listener.Workers.end();) {
      if (all || *it->Done) {
        finished.splice(finished.end(), listener.Workers, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& worker : finished)
    if (worker.Thread.joinable()) worker.Thread.join();
}

// --- log

void TDataServer::LogEvent(TLogEntry entry) {
  std::lock_guard guard(LogLock);
  if (entry.Time == 0) entry.Time = LocalNow();
  Owner.DoServerLogEvent(EncodeLogRecord(entry));
}

std::int32_t TDataServer::GetLogCount() {
  std::lock_guard guard(LogLock);
  return Owner.DoServerLogCount();
}

TLogRecord TDataServer::GetLogRecord(std::int32_t number) {
  std::lock_guard guard(LogLock);
  TLogRecord record{};
  Owner.DoServerLogRecord(number, record);
  return record;
}

// --- information

std::int64_t TDataServer::GetUpTime() const {
  if (Stopped) return -1;
  return DateTimeDiffSeconds(StartTime.load(), LocalNow());
}

TDateTime TDataServer::GetUTCDateTime() const { return OsUtcNow(); }

std::int32_t TDataServer::GetSessionCount() {
  std::lock_guard guard(DataLock);
  return SessionCount;
}

std::int32_t TDataServer::GetConnectedSessionCount() {
  std::lock_guard guard(DataLock);
  return Stopped ? 0 : ConnectedCount;
}

bool TDataServer::GetSessionInfo(std::int32_t index, TSessionInfo& info) {
  std::lock_guard guard(DataLock);
  if (index < 1 || static_cast<std::size_t>(index) > DataSessions.size()) return false;
  const TServerSession& s = *DataSessions[static_cast<std::size_t>(index - 1)];
  info = {s.SessionId,     s.Created,   s.LastConnect,       s.UserName,
          s.ClientAddress, s.Encrypted, s.LastClientAddress, s.EngineSession().SessionName()};
  return true;
}

std::shared_ptr<TServerSession> TDataServer::FindSession(std::uint32_t sessionId) {
  std::lock_guard guard(DataLock);
  for (const auto& session : DataSessions)
    if (session->SessionId == sessionId) return session;
  return nullptr;
}

// --- data sessions

std::uint32_t TDataServer::NewSessionId() {
  // Random, so that a client cannot guess another's; unique among both
  // lists (the caller holds the data-session lock).
  std::lock_guard admin(AdminLock);
  for (;;) {
    std::uint32_t id = 0;
    {
      std::lock_guard guard(EntropyLock);
      id = Entropy()() & 0x7FFFFFFFu;
    }
    if (id == 0) continue;
    const bool used =
        std::any_of(DataSessions.begin(), DataSessions.end(), [&](const auto& s) { return s->SessionId == id; }) ||
        std::any_of(AdminSessions.begin(), AdminSessions.end(), [&](const auto& s) { return s->SessionId == id; });
    if (!used) return id;
  }
}

void TDataServer::Attach(TBaseSession& session, TConnection& thread) {
  session.Thread = &thread;
  session.ClientAddress = thread.ClientAddress();
  session.LastClientAddress = thread.ClientAddress();
  session.ClientIdentity = thread.ClientIdentity();
  session.ClientThreadId = thread.ClientThreadId();
  session.Encrypted = thread.Encrypted();
  session.LastConnect = LocalNow();
}

void TDataServer::Detach(TBaseSession& session) {
  if (session.Thread == nullptr) return;
  if (!session.UserName.empty()) Configuration.UserDisconnect(session.UserName);
  session.Thread->Disconnect();
  session.Thread = nullptr;
  session.ClientAddress.clear();
  session.Encrypted = false;
  session.LastConnect = LocalNow();
}

int TDataServer::LoggedInConnections() const {
  return static_cast<int>(std::count_if(DataSessions.begin(), DataSessions.end(),
                                        [](const auto& s) { return s->IsConnected() && !s->UserName.empty(); }));
}

bool TDataServer::CanAcceptConnection() {
  std::lock_guard guard(DataLock);
  return LoggedInConnections() < Configuration.ConnectionLimit();
}

void TDataServer::InstallSessionHandlers(TServerSession& session) {
  TDataSession& engineSession = session.EngineSession();
  TServerSession* self = &session;
  engineSession.SetOnGetDatabaseDirectory([this, self](std::string_view name, std::string& directory) {
    if (SameFileNameText(name, "Memory")) {
      directory = self->MemoryFolder();
      return;
    }
    if (!Configuration.GetDatabaseDirectory(self->UserName, name, directory))
      RaiseError(BRISEL_REMOTENODB, {.RemoteName = Setup.ServerName, .DatabaseName = std::string(name)});
  });
  engineSession.SetOnGetDatabaseRights([this, self](std::string_view name, std::uint32_t& rights) {
    rights = SameFileNameText(name, "Memory") ? AllRights : Configuration.GetDatabaseRights(self->UserName, name);
  });
  engineSession.SetOnCheckDatabaseRight([this, self](TDataDirectory& directory, TDatabaseRight right) {
    CheckDatabaseRight(directory, static_cast<std::uint8_t>(right), self->UserName, Setup.ServerName);
  });
}

std::shared_ptr<TServerSession> TDataServer::TryAddSession(TConnection& thread) {
  std::lock_guard guard(DataLock);
  if (LoggedInConnections() >= Configuration.ConnectionLimit()) return nullptr;
  auto session = std::make_shared<TServerSession>(NewSessionId(), Owner, Configuration.GetSettings().TempFolder);
  InstallSessionHandlers(*session);
  DataSessions.push_back(session);
  ++SessionCount;
  Attach(*session, thread);
  thread.BindSession(session);
  ++ConnectedCount;
  session->UserData = Owner.DoServerConnect(session->Encrypted, session->ClientAddress);
  return session;
}

bool TDataServer::SetSessionUser(TServerSession& session, const std::string& userName,
                                 const std::optional<TProof>& secret) {
  std::lock_guard guard(DataLock);
  if (LoggedInConnections() >= Configuration.ConnectionLimit()) return false;
  session.UserName = userName;
  // Each memory budget with the disk budget of its temporary files beside
  // it, in a chain of its own.
  auto budget = [&](const std::shared_ptr<TMemoryBudget>& parent, const char* holder, const char* whom) {
    auto memory = std::make_shared<TMemoryBudget>(parent, holder, whom, Setup.ServerName);
    memory->SetDiskBudget(
        std::make_shared<TMemoryBudget>(parent->DiskBudget(), holder, whom, Setup.ServerName, TBudgetKind::Disk));
    return memory;
  };
  std::shared_ptr<TMemoryBudget>& user = UserMemory[userName];
  if (!user) user = budget(ServerMemory, "the user's sessions", "one user");
  session.Memory = budget(user, "the session", "one session");
  session.EngineSession().SetSessionName(userName + "_" + std::to_string(session.SessionId));
  session.EngineSession().SetUserName(userName);
  session.ReconnectProof = secret.value_or(NewRandomProof());
  session.BoundLogin = secret.has_value();
  session.SealForm = session.Thread != nullptr ? session.Thread->SealForm() : TSealForm::Plain;
  Owner.DoServerLogin(userName, session.UserData);
  return true;
}

std::shared_ptr<TMemoryBudget> TDataServer::MemoryBudgetOf(TServerSession& session) {
  if (!session.Memory) return nullptr;
  auto setLimits = [](TMemoryBudget& sessions, std::int64_t sessionMB, std::int64_t userMB, std::int64_t serverMB) {
    sessions.SetLimit(sessionMB << 20);
    sessions.Parent()->SetLimit(userMB << 20);
    sessions.Parent()->Parent()->SetLimit(serverMB << 20);
  };
  const TMemoryBudgets memory = Configuration.MemoryBudgets();
  setLimits(*session.Memory, Configuration.SessionLimits().MaxMemoryMB, memory.MaxUserMemoryMB,
            memory.MaxServerMemoryMB);
  const TDiskBudgets disk = Configuration.DiskBudgets();
  setLimits(*session.Memory->DiskBudget(), disk.MaxSessionDiskMB, disk.MaxUserDiskMB, disk.MaxServerDiskMB);
  return session.Memory;
}

template <class TSession>
std::shared_ptr<TSession> TDataServer::Reattach(std::vector<std::shared_ptr<TSession>>& list, TConnection& thread,
                                                std::uint32_t sessionId, const TReconnectClaim& claim,
                                                TReattach& result) {
  result = TReattach::NotFound;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s->SessionId == sessionId; });
  if (it == list.end()) return nullptr;
  TSession& session = **it;
  // The proof is the login's secret: a session number and a claimed
  // identity alone do not take a session over.
  const bool proven = session.BoundLogin
                          ? claim.Counter && *claim.Counter > session.ReconnectCounter &&
                                SameProof(ReconnectProofOf(session.ReconnectProof, *claim.Counter), claim.Proof)
                          : !claim.Counter && SameProof(session.ReconnectProof, claim.Proof);
  if (session.UserName.empty() || CompareTextNoCase(session.ClientIdentity, thread.ClientIdentity()) != 0 ||
      session.ClientThreadId != thread.ClientThreadId() || !proven)
    return nullptr;
  // Its reconnect goes in clear: a peer on the way could take the asking
  // for sealed traffic out of it. Such a claim leaves the session's
  // connection as it is.
  if (claim.Form < session.SealForm) {
    if (claim.Counter) session.ReconnectCounter = *claim.Counter;
    result = TReattach::Weaker;
    return nullptr;
  }
  if (session.Swept) {
    result = TReattach::Busy;
    return nullptr;
  }
  if (session.Thread != nullptr) {
    session.Thread->Disconnect();
    result = TReattach::Busy;
    return nullptr;
  }
  if (!Configuration.UserConnect(session.UserName)) {
    result = TReattach::UserLimit;
    return nullptr;
  }
  Attach(session, thread);
  thread.BindSession(*it);
  if (claim.Counter) session.ReconnectCounter = *claim.Counter;  // that proof is spent
  session.SealForm = std::max(session.SealForm, claim.Form);
  result = TReattach::Done;
  return *it;
}

std::shared_ptr<TServerSession> TDataServer::ReattachSession(TConnection& thread, std::uint32_t sessionId,
                                                             const TReconnectClaim& claim, TReattach& result) {
  std::lock_guard guard(DataLock);
  if (LoggedInConnections() >= Configuration.ConnectionLimit()) {
    result = TReattach::Full;
    return nullptr;
  }
  auto session = Reattach(DataSessions, thread, sessionId, claim, result);
  if (!session) return nullptr;
  session->TransactionsEnded = false;  // its next loss has its own grace
  ++ConnectedCount;
  Owner.DoServerReconnect(session->Encrypted, session->ClientAddress, session->UserData);
  return session;
}

std::vector<std::shared_ptr<TServerSession>>::iterator TDataServer::DataSessionOf(std::uint32_t sessionId) {
  return std::find_if(DataSessions.begin(), DataSessions.end(),
                      [&](const auto& s) { return s->SessionId == sessionId; });
}

void TDataServer::DropSession(std::vector<std::shared_ptr<TServerSession>>::iterator it) {
  const std::shared_ptr<TServerSession> session = *it;
  if (session->IsConnected()) --ConnectedCount;
  --SessionCount;
  Owner.DoServerLogout(session->UserData);
  Detach(*session);
  // Freed here, or by its connection's thread when the request it serves
  // ends: that thread still holds it.
  DataSessions.erase(it);
}

bool TDataServer::DisconnectSession(std::uint32_t sessionId, const TConnection* byThread) {
  std::lock_guard guard(DataLock);
  const auto it = DataSessionOf(sessionId);
  if (it == DataSessions.end()) return false;
  TServerSession& session = **it;
  if (byThread != nullptr && session.Thread != byThread) return false;
  if (session.UserName.empty()) {
    DropSession(it);
  } else if (session.IsConnected()) {
    // Logged in: kept as a dead session that its client may take up again.
    --ConnectedCount;
    Owner.DoServerDisconnect(session.UserData, session.LastClientAddress);
    Detach(session);
  }
  return true;
}

bool TDataServer::RemoveSession(std::uint32_t sessionId) {
  std::lock_guard guard(DataLock);
  const auto it = DataSessionOf(sessionId);
  if (it == DataSessions.end()) return false;
  DropSession(it);
  return true;
}

void TDataServer::EndLapsedTransactions() {
  // Taken out of reach under the lock, worked on outside it: a rollback
  // may take a while, and logins go on meanwhile.
  std::vector<std::shared_ptr<TServerSession>> lapsed;
  {
    std::lock_guard guard(DataLock);
    const std::uint16_t grace = Configuration.SessionLimits().TransactionGraceSeconds;
    if (grace == 0) return;
    const TDateTime now = LocalNow();
    for (const auto& s : DataSessions)
      // Only the list holds it: no connection thread is still in one of
      // its requests (one an administrator cut off may be).
      if (!s->IsConnected() && !s->UserName.empty() && !s->TransactionsEnded && s.use_count() == 1 &&
          DateTimeDiffSeconds(s->LastConnect, now) > grace) {
        s->Swept = true;
        s->TransactionsEnded = true;
        lapsed.push_back(s);
      }
  }
  for (const auto& s : lapsed) {
    TLogEntry e = Entry(TLogType::Warning, CatDead, "Dead session's transaction rolled back");
    try {
      const bool rolledBack = s->EndTransactions();
      const bool closed = s->CloseTables();
      // What it holds in memory goes too: its budget is its user's and the
      // server's, which the users still served need.
      const bool dropped = s->DropMemoryTables();
      if (!rolledBack && !closed && !dropped) continue;
      if (!rolledBack) e.Message = closed ? "Dead session's tables closed" : "Dead session's in-memory tables dropped";
      if (rolledBack) s->RollbackUntold = true;
      if (closed) s->TablesClosedUntold = true;
      if (dropped) s->MemoryDroppedUntold = true;
    } catch (const std::exception& error) {
      e = Entry(TLogType::Error, CatDead,
                std::string("Dead session's transaction not rolled back [") + error.what() + "]");
    }
    e.SessionId = s->SessionId;
    e.UserName = s->UserName;
    e.ClientAddress = s->LastClientAddress;
    LogEvent(std::move(e));
  }
  std::lock_guard guard(DataLock);
  for (const auto& s : lapsed) s->Swept = false;
}

void TDataServer::RemoveDeadSessions() {
  EndLapsedTransactions();
  std::vector<std::shared_ptr<TServerSession>> removed;
  {
    std::lock_guard guard(DataLock);
    const TConfigSettings settings = Configuration.GetSettings();
    const TDateTime now = LocalNow();
    // The newest dead sessions are the ones most likely to come back: keep
    // those within the limit, newest first.
    std::vector<TServerSession*> dead;
    for (const auto& s : DataSessions)
      if (!s->IsConnected()) dead.push_back(s.get());
    std::stable_sort(dead.begin(), dead.end(),
                     [](const TServerSession* a, const TServerSession* b) { return a->LastConnect > b->LastConnect; });
    std::unordered_set<const TServerSession*> drop;
    for (std::size_t i = 0; i < dead.size(); ++i) {
      const bool overLimit = i >= settings.DeadSessionLimit;
      const bool expired = settings.DeadSessionLifetime != 0 &&
                           DateTimeDiffSeconds(dead[i]->LastConnect, now) > settings.DeadSessionLifetime;
      if (overLimit || expired) drop.insert(dead[i]);
    }
    for (auto it = DataSessions.begin(); it != DataSessions.end();) {
      if (drop.count(it->get()) == 0) {
        ++it;
        continue;
      }
      --SessionCount;
      Owner.DoServerLogout((*it)->UserData);
      TLogEntry e = Entry(TLogType::Warning, CatDead, "Dead session removed");
      e.SessionId = (*it)->SessionId;
      e.UserName = (*it)->UserName;
      e.ClientAddress = (*it)->LastClientAddress;
      LogEvent(std::move(e));
      removed.push_back(std::move(*it));
      it = DataSessions.erase(it);
    }
  }
  // Freed outside the lock: freeing an engine session closes its files.
}

// --- admin sessions

std::shared_ptr<TAdminSession> TDataServer::AddAdminSession(TConnection& thread) {
  std::lock_guard data(DataLock);  // NewSessionId looks at both lists
  std::lock_guard guard(AdminLock);
  auto session = std::make_shared<TAdminSession>(NewSessionId());
  AdminSessions.push_back(session);
  Attach(*session, thread);
  thread.BindSession(session);
  return session;
}

void TDataServer::SetAdminSessionUser(TAdminSession& session, const std::string& userName,
                                      const std::optional<TProof>& secret) {
  std::lock_guard guard(AdminLock);
  session.UserName = userName;
  session.ReconnectProof = secret.value_or(NewRandomProof());
  session.BoundLogin = secret.has_value();
  session.SealForm = session.Thread != nullptr ? session.Thread->SealForm() : TSealForm::Plain;
}

std::shared_ptr<TAdminSession> TDataServer::ReattachAdminSession(TConnection& thread, std::uint32_t sessionId,
                                                                 const TReconnectClaim& claim, TReattach& result) {
  std::lock_guard guard(AdminLock);
  return Reattach(AdminSessions, thread, sessionId, claim, result);
}

void TDataServer::DisconnectAdminSession(TAdminSession& session, const TConnection* byThread) {
  std::lock_guard guard(AdminLock);
  if (byThread != nullptr && session.Thread != byThread) return;
  Detach(session);
  if (session.UserName.empty()) std::erase_if(AdminSessions, [&](const auto& s) { return s.get() == &session; });
}

void TDataServer::RemoveAdminSession(TAdminSession& session) {
  std::lock_guard guard(AdminLock);
  Detach(session);
  std::erase_if(AdminSessions, [&](const auto& s) { return s.get() == &session; });
}

// --- refused logins

int TDataServer::RefusedLogin(const std::string& address, const std::string& userName) {
  using namespace std::chrono;
  const TNetworkLimits limits = Configuration.NetworkLimits();
  const auto now = steady_clock::now();
  const auto forgetAfter = milliseconds(limits.LockoutMs);
  bool lockedOut = false;
  steady_clock::time_point answer = now;
  {
    std::lock_guard guard(PeerLock);
    if (Refused.size() > 4096)
      std::erase_if(Refused, [&](const auto& entry) {
        return now > entry.second.NextAnswer + forgetAfter && now > entry.second.LockedUntil;
      });
    auto count = [&](const std::string& key) -> TRefusals& {
      TRefusals& r = Refused[key];
      if (now > r.NextAnswer + forgetAfter && now > r.LockedUntil) r = {};
      ++r.Count;
      r.NextAnswer = std::max(r.NextAnswer, now);
      return r;
    };
    // The refusals of one address and user name are answered one after
    // another, each later than the one before: parallel connections wait
    // their turn. Guesses at a user name from other addresses do not delay
    // that user's own mistake; an address guessing many names meets its
    // lock-out.
    TRefusals& byAddress = count("a:" + address);
    TRefusals& byPair = count("p:" + address + '\n' + Utf8UpperCase(userName));
    byPair.NextAnswer += milliseconds(std::min<std::int64_t>(
        static_cast<std::int64_t>(limits.LoginDelayStepMs) << std::min(byPair.Count - 1, 20), limits.LoginDelayMaxMs));
    answer = byPair.NextAnswer;
    if (byAddress.Count >= limits.LockoutRefusals) {
      // Its refusals start afresh once the lock-out is over.
      byAddress.Count = 0;
      byAddress.LockedUntil = now + milliseconds(limits.LockoutMs);
      lockedOut = true;
    }
  }
  if (lockedOut) {
    TLogEntry e = Entry(TLogType::Warning, CatLimits,
                        "Logins from this address refused for " + std::to_string(limits.LockoutMs / 1000) +
                            " s after " + std::to_string(limits.LockoutRefusals) + " refused logins");
    e.ClientAddress = address;
    e.UserName = userName;
    LogEvent(std::move(e));
  }
  return static_cast<int>(duration_cast<milliseconds>(answer - now).count());
}

void TDataServer::AcceptedLogin(const std::string& address) {
  std::lock_guard guard(PeerLock);
  auto it = Refused.find("a:" + address);
  if (it != Refused.end() && it->second.LockedUntil <= std::chrono::steady_clock::now()) Refused.erase(it);
}

bool TDataServer::LockedOut(const std::string& address) {
  std::lock_guard guard(PeerLock);
  auto it = Refused.find("a:" + address);
  return it != Refused.end() && it->second.LockedUntil > std::chrono::steady_clock::now();
}

// --- scheduled events

void TDataServer::UpdateSweepInterval() {
  // Admin requests of several connections may change it at once; the timer
  // wants one caller at a time.
  std::lock_guard guard(TimerLock);
  if (!SweepTimer) return;
  const TConfigSettings settings = Configuration.GetSettings();
  int ms = settings.DeadSessionSweepSeconds * 1000;
  // A dead session's grace ends no more than a tenth of it late: what the
  // session holds goes back to the memory budgets then.
  if (const int grace = settings.Limits.TransactionGraceSeconds; grace != 0)
    ms = std::min(ms, std::max(1000, grace * 100));
  SweepTimer->SetInterval(Tuning.SweepIntervalMs > 0 ? Tuning.SweepIntervalMs : ms);
}

void TDataServer::CheckScheduledEvents() {
  ReapEventThreads(false);
  for (const std::string& name : Configuration.GetEventNames()) {
    TConfigEvent event;
    if (!Configuration.GetEvent(name, event) || event.Running) continue;
    if (IsEventDue(event, LocalNow())) StartScheduledEvent(name);
  }
}

void TDataServer::StartScheduledEvent(const std::string& eventName) {
  // Marked running before its thread exists, so that no later check can
  // start it a second time.
  const bool known = Configuration.SetEventRunning(eventName, true, LocalNow());
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(EventLock);
  EventThreads.emplace_back(std::thread([this, eventName, known, done] {
                              auto log = [&](TLogType type, const std::string& text) {
                                LogEvent(Entry(type, CatEvent, "Scheduled event " + eventName + text));
                              };
                              try {
                                log(TLogType::Information, " started");
                                bool completed = false;
                                Owner.DoServerScheduledEvent(eventName, completed);
                                if (completed) {
                                  if (known) Configuration.EventCompleted(eventName);
                                  log(TLogType::Information, " completed");
                                } else {
                                  log(TLogType::Warning, " did not complete");
                                }
                              } catch (const std::exception& e) {
                                log(TLogType::Error, std::string(" error [") + e.what() + "]");
                              }
                              if (known) Configuration.SetEventRunning(eventName, false, LocalNow());
                              *done = true;
                            }),
                            done);
}

void TDataServer::ReapEventThreads(bool all) {
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> finished;
  {
    std::lock_guard guard(EventLock);
    for (auto it = EventThreads.begin(); it != EventThreads.end();) {
      if (all || *it->second) {
        finished.splice(finished.end(), EventThreads, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& [thread, done] : finished)
    if (thread.joinable()) thread.join();
}

void InstallDataServer(TDataEngine& engine, const TServerLimits& limits) {
  engine.SetServerFactory([&engine, limits](const TServerSettings& settings) -> std::unique_ptr<TDataServerBase> {
    return std::make_unique<TDataServer>(engine, settings, limits);
  });
}

}  // namespace brisel

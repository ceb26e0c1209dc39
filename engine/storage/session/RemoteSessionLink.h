// The seam between a session's remote half and the server: the client
// side of the wire protocol (TRemoteConnection, engine/remote), which a
// remote session installs when it connects.
//
// The remote halves of the session and its directories (RemoteSession.cpp,
// RemoteDirectory.cpp) send every operation they have here and do nothing
// locally; a local session holds no link and never reaches a socket:
//
//   session.SetSessionType(TSessionType::Remote);
//   session.SetRemoteLink(std::move(connection));  // made by the remote session
//   session.AddPassword("secret");        // -> link.AddPassword: one request
//
// A link is used from its session's thread only; the remote half guards
// its own exchanges against its ping thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine/EngineEvents.h"

namespace brisel {

// The session's locking, flush and progress settings, as one request sends
// them to the server whenever a logged-in remote session changes one.
struct TSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  std::uint8_t LockRetryCount = 0;
  std::uint16_t LockWaitTime = 0;
  std::uint8_t LockProtocol = 0;
  std::uint16_t ProgressSteps = 0;
  bool operator==(const TSessionParams&) const = default;
};

// What a remote session's trace event is told: one record per connect,
// reconnect and disconnect, request sent and reply received. Fields that
// do not apply to the kind are 0 or empty.
enum class TTraceKind : std::uint8_t { Connect = 0, Reconnect = 1, Disconnect = 2, Request = 3, Reply = 4 };
struct TTraceRecord {
  double DateTime = 0;  // local time
  TTraceKind Kind = TTraceKind::Connect;
  std::int32_t ElapsedMs = 0;  // of a connect or reconnect
  bool Encryption = false;
  std::uint8_t Compression = 0;
  std::string Host{};
  std::string Address{};
  std::int32_t Port = 0;
  std::string Service{};
  std::string User{};
  std::uint16_t RequestCode = 0;
  std::string RequestName{};
  std::int32_t RequestSize = 0;  // the whole message, in bytes
  std::uint16_t ReplyCode = 0;
  std::string ReplyName{};  // the status's symbolic name
  std::int32_t ReplySize = 0;
};

class TRemoteSessionLink {
 public:
  virtual ~TRemoteSessionLink() = default;

  virtual bool Connected() const = 0;
  virtual bool LoggedIn() const = 0;

  // One exchange each; a failed exchange or an error reply raises.
  virtual void SendSessionParams(const TSessionParams& params) = 0;
  virtual void AddPassword(std::string_view text) = 0;
  virtual void RemovePassword(std::string_view text) = 0;
  virtual void RemoveAllPasswords() = 0;

  // --- databases on the server, by the handle the open returned
  //
  // A link without them (a test's stand-in) opens nothing: the handle is
  // 0, and the directory then raises 11280 for every operation; the other
  // defaults raise 11280 as well.

  struct TOpenedDatabase {
    std::uint32_t Handle = 0;
    bool ReadOnly = false;
  };
  // What a long request reports while it runs, as the server sends it.
  struct TRequestEvents {
    std::function<void(std::string_view text, std::uint16_t percent)> Progress;
    std::function<void(std::string_view message)> Log;
  };

  virtual TOpenedDatabase OpenDatabase(std::string_view databaseName, bool keepTablesOpen);
  virtual void CloseDatabase(std::uint32_t handle);
  virtual std::vector<std::string> TableNames(std::uint32_t handle);
  // Whether the database has a table of that name, as the server's
  // directory answers it.
  virtual bool TableExists(std::uint32_t handle, std::string_view tableName);
  virtual void StartTransaction(std::uint32_t handle, const std::vector<std::string>& tableNames);
  virtual void Commit(std::uint32_t handle, bool forceFlush);
  virtual void Rollback(std::uint32_t handle);
  virtual bool Backup(std::uint32_t handle, std::string_view fileName, std::string_view description,
                      std::uint8_t compressionLevel, const std::vector<std::string>& tableNames,
                      const TRequestEvents& events);
  virtual bool GetBackupInfo(std::uint32_t handle, std::string_view fileName, std::string& description,
                             double& backupTime, std::vector<std::string>& tableNames);
  virtual bool Restore(std::uint32_t handle, std::string_view fileName, const std::vector<std::string>& tableNames,
                       const TRequestEvents& events);

  // --- the requests of the session's cursors and statements
  //
  // One request of code, its payload already encoded in the message
  // format's fields, and the payload of its reply; an error reply raises
  // its code with the server's context. A request that changes data is
  // never sent again once it went out (a lost reply raises 11276 after the
  // connection was made again: whether it was applied is the caller's to
  // find out); a read is sent again once. The questions the server asks
  // while it works go to callbacks with their kind and fields; the answer's
  // fields go back when it gives one. A kind it does not know ends the
  // connection and the call (11285): the server would otherwise wait for an
  // answer that never comes. The default (a test's stand-in) raises 11280.

  struct TCallbackAnswer {
    bool Known = true;
    bool Answered = false;
    std::vector<std::uint8_t> Fields{};
  };
  using TCallbackHandler = std::function<TCallbackAnswer(std::uint16_t kind, std::span<const std::uint8_t> fields)>;
  virtual std::vector<std::uint8_t> Request(std::uint16_t code, std::span<const std::uint8_t> payload, bool changesData,
                                            const TCallbackHandler& callbacks);
  // A request whose reply the caller does not read (REQUEST_FREESTMT): it
  // goes at once, and its reply, whatever it says, is taken off the
  // connection after the next request has gone, so that nobody waits for
  // it; answered false: the server sends none (REQUEST_FREESTMTNOREPLY).
  // Only for a request the server answers without asking anything
  // meanwhile, whose failure the caller would ignore. The default sends an
  // answered one as Request does, waiting for its reply, and drops the
  // others.
  virtual void Post(std::uint16_t code, std::span<const std::uint8_t> payload, bool answered) {
    if (answered) Request(code, payload, true, {});
  }
  // Runs of statements whose replies nobody reads (the server says which
  // at their prepare), inside a transaction of the database of handle:
  // DeferRun keeps the run's REQUEST_EXECUTESTMT payload to go with the
  // others, in one request, before the next request that needs a reply,
  // which raises the first run's error that the server reports. That error
  // is raised again by the commit of the database, which then rolls the
  // transaction back as a failed commit does, unless a rollback (which
  // drops what was kept for the database) or a new transaction came first.
  // False (the default): not kept, the caller sends the run itself.
  virtual bool DeferRun(std::uint32_t /*handle*/, std::span<const std::uint8_t> /*payload*/) { return false; }
  // Before a commit (drop false) or a rollback (drop true) of the database
  // of handle: sends what was kept, or drops that database's runs; before a
  // commit, raises the error of a run of the transaction after rolling it
  // back.
  virtual void SettleDeferredRuns(std::uint32_t /*handle*/, bool /*drop*/) {}
  // Runs the server procedure of that name with the parameters and hands
  // back its results; its progress goes to the session's procedure
  // progress event, whose abort flag is the server's answer. Never sent
  // twice: a procedure may change data. The default raises 11280.
  virtual void CallProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                             TServerProcedureResult& result);
  // A database's description and folder as the server keeps them. The
  // default raises 11280.
  virtual void GetDatabaseInfo(std::string_view databaseName, std::string& description, std::string& directory);
  // The server's version from the connect reply; 0 before.
  virtual std::int64_t ServerVersion() const { return 0; }
  // The settings a session may change while connected, taken from the next
  // request on (the wait from the next wait; pinging restarts with its
  // interval). A link without them (a test's stand-in) ignores them.
  struct TLiveSettings {
    int TimeoutMs = 300000;
    std::uint8_t Compression = 0;
    bool Trace = false;
    bool Ping = false;
    int PingIntervalMs = 60000;
  };
  virtual void ChangeLiveSettings(const TLiveSettings& /*settings*/) {}

  // Ends the connection when the session is freed; swallows every error.
  virtual void Disconnect() noexcept = 0;
};

}  // namespace brisel

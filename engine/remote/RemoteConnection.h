// A remote session's connection to its database server: the link
// (RemoteSessionLink.h) a TDataSession of type Remote hands its work to.
//
//   TRemoteSettings settings{.Address = "10.0.0.5", .Port = 12005, .User = "bob", .Password = "pw"};
//   StartRemoteSession(session, settings);   // connects, logs in, installs the link
//   TDataDirectory& db = session.OpenDirectory("Sales", "", false);   // one request
//
// Each request is one message and waits for its reply, except the runs of
// statements whose replies nobody reads (DeferRun), which wait on this side
// and go to the server together before the next request, and the requests
// posted (Post), which go at once and whose replies are read, unlooked at,
// after the next request has gone; the server's
// callbacks in between (a table password, the progress of a backup) are
// answered through the session's and the directory's events. The login
// returns a proof that a later reconnect sends back, so a dropped
// connection is taken up again without a new login.
//
// A request is sent again only when that cannot apply it twice: after a
// send that failed (the server never had the whole message), or for a
// read. A request that changes data and whose reply does not come (time-out
// or lost connection) is never repeated: the connection is made again and
// the call raises 11276, for the caller to find out what happened. A reply
// that comes after its wait ended is never taken for a later one: the
// connection it would arrive on is closed first.
//
// The session's thread makes the calls; the keep-alive ping runs on a
// thread of its own, and one lock keeps it from any exchange in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/session/RemoteSessionLink.h"

namespace brisel {

class TDataSession;

struct TRemoteSettings {
  // The host name is used when not empty, else the address.
  std::string Host{};
  std::string Address = "127.0.0.1";
  std::uint16_t Port = 12005;
  // Asked from the session's login event when either is empty.
  std::string User{};
  std::string Password{};
  bool Encryption = false;
  // Its digest is the traffic key, and enciphers the login in any case.
  std::string EncryptionPassword = "quorndimple";
  // An enciphered connection asks the server to seal its traffic under keys
  // of its login, and by default ends with 11280 when the reply does not
  // agree, or comes from a server older than FirstWithBoundTranscript, whose
  // agreement its login cannot prove. True goes on without them, as the
  // server's reply has it (an older server): sealed under the encryption
  // password alone, or each message enciphered under it, which anyone who
  // holds that password reads. A session sealed under its login's keys is
  // taken up again in no other form, whatever this says.
  bool AcceptUnsealed = false;
  // zlib level 0-9 of request payloads (and asked for replies).
  std::uint8_t Compression = 0;
  // The wait for a reply to start, and for a connection to be made.
  int TimeoutMs = 300000;
  bool Ping = false;
  int PingIntervalMs = 60000;
  // A record to the session's trace event for every connect, reconnect,
  // disconnect, request and reply.
  bool Trace = false;
  // TLS, for a server port that has it switched on: the server's
  // certificate must come from an authority of TlsAuthorityFile (PEM; empty:
  // the system's authorities) and name the host, or the address, connected
  // to. A connection that fails that raises 11280 with the reason as its
  // detail.
  bool Tls = false;
  std::string TlsAuthorityFile{};
};

class TRemoteConnection;

// Makes the session a remote one with a connection of these settings,
// connected and logged in; raises (and leaves the session without a link)
// when that fails.
TRemoteConnection& StartRemoteSession(TDataSession& session, const TRemoteSettings& settings);

class TRemoteConnection final : public TRemoteSessionLink {
 public:
  TRemoteConnection(TDataSession& session, TRemoteSettings settings);
  ~TRemoteConnection() override;
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  // Nothing when connected; 11280 naming the server when no connection is
  // made, the server's code when it refuses.
  void Connect();
  // At most three attempts; 11287 after the third invalid login or when
  // the login event gives no user, the server's code for any other refusal.
  void Login();
  // Tells the server the session ends and disconnects; swallows every error.
  void Logout() noexcept;
  // A new connection that takes up the server's session by its number and
  // proof; the server's code when it refuses.
  void Reconnect();
  // Closes the connection without a word to the server, as a failing
  // network does; the next request reconnects.
  void DropConnection();

  void SetPing(bool enabled, int intervalMs);
  // Any positive time, unlike the session component's whole minutes and
  // more; a wait in progress keeps the time it started with.
  // Any positive wait, below what a session component allows (tests).
  void SetTimeout(int ms);
  void ChangeLiveSettings(const TLiveSettings& settings) override;
  bool Pinging() const;

  const TRemoteSettings& Settings() const;
  std::uint32_t ServerSessionId() const;
  std::int64_t ServerVersion() const override;

  // --- TRemoteSessionLink
  bool Connected() const override;
  bool LoggedIn() const override;
  void SendSessionParams(const TSessionParams& params) override;
  void AddPassword(std::string_view text) override;
  void RemovePassword(std::string_view text) override;
  void RemoveAllPasswords() override;
  TOpenedDatabase OpenDatabase(std::string_view databaseName, bool keepTablesOpen) override;
  void CloseDatabase(std::uint32_t handle) override;
  std::vector<std::string> TableNames(std::uint32_t handle) override;
  bool TableExists(std::uint32_t handle, std::string_view tableName) override;
  void StartTransaction(std::uint32_t handle, const std::vector<std::string>& tableNames) override;
  void Commit(std::uint32_t handle, bool forceFlush) override;
  void Rollback(std::uint32_t handle) override;
  bool Backup(std::uint32_t handle, std::string_view fileName, std::string_view description,
              std::uint8_t compressionLevel, const std::vector<std::string>& tableNames,
              const TRequestEvents& events) override;
  bool GetBackupInfo(std::uint32_t handle, std::string_view fileName, std::string& description, double& backupTime,
                     std::vector<std::string>& tableNames) override;
  bool Restore(std::uint32_t handle, std::string_view fileName, const std::vector<std::string>& tableNames,
               const TRequestEvents& events) override;
  std::vector<std::uint8_t> Request(std::uint16_t code, std::span<const std::uint8_t> payload, bool changesData,
                                    const TCallbackHandler& callbacks) override;
  void Post(std::uint16_t code, std::span<const std::uint8_t> payload, bool answered) override;
  bool DeferRun(std::uint32_t handle, std::span<const std::uint8_t> payload) override;
  void SettleDeferredRuns(std::uint32_t handle, bool drop) override;
  void CallProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                     TServerProcedureResult& result) override;
  // Sends REQUEST_GETDB, which a server's data port may refuse (11308).
  void GetDatabaseInfo(std::string_view databaseName, std::string& description, std::string& directory) override;
  void Disconnect() noexcept override;

 private:
  struct TState;
  std::unique_ptr<TState> State;
};

}  // namespace brisel

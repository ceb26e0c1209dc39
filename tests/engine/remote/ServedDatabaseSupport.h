// A database folder served by the database server in a process of its
// own, and a remote session on it whose link counts the requests it sends
// (a count of round trips, not a time).
//
//   TServedDatabase served(folder.Path);          // starts the server on folder
//   TDataDirectory& db = served.Open();           // a remote session's "Sales"
//   const auto before = served.Requests();
//   ... cursor work on db ...
//   EXPECT_EQ(served.Requests() - before, 1);
//
// The folder's tables are the server's: make them before, through a local
// session. Header-only; a test program that includes it links
// engine_remote and engine_server with the server test support.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/StatementKinds.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel::testing_support {

// Hands every call to the connection; a test's link overrides Request to
// count or change what passes.
class TForwardingLink : public TRemoteSessionLink {
 public:
  explicit TForwardingLink(std::unique_ptr<TRemoteConnection> connection) : Inner(std::move(connection)) {}

  bool Connected() const override { return Inner->Connected(); }
  bool LoggedIn() const override { return Inner->LoggedIn(); }
  void SendSessionParams(const TSessionParams& params) override { Inner->SendSessionParams(params); }
  void AddPassword(std::string_view text) override { Inner->AddPassword(text); }
  void RemovePassword(std::string_view text) override { Inner->RemovePassword(text); }
  void RemoveAllPasswords() override { Inner->RemoveAllPasswords(); }
  TOpenedDatabase OpenDatabase(std::string_view databaseName, bool keepTablesOpen) override {
    return Inner->OpenDatabase(databaseName, keepTablesOpen);
  }
  void CloseDatabase(std::uint32_t handle) override { Inner->CloseDatabase(handle); }
  std::vector<std::string> TableNames(std::uint32_t handle) override { return Inner->TableNames(handle); }
  bool TableExists(std::uint32_t handle, std::string_view tableName) override {
    return Inner->TableExists(handle, tableName);
  }
  void StartTransaction(std::uint32_t handle, const std::vector<std::string>& tableNames) override {
    Inner->StartTransaction(handle, tableNames);
  }
  void Commit(std::uint32_t handle, bool forceFlush) override { Inner->Commit(handle, forceFlush); }
  void Rollback(std::uint32_t handle) override { Inner->Rollback(handle); }
  bool Backup(std::uint32_t handle, std::string_view fileName, std::string_view description,
              std::uint8_t compressionLevel, const std::vector<std::string>& tableNames,
              const TRequestEvents& events) override {
    return Inner->Backup(handle, fileName, description, compressionLevel, tableNames, events);
  }
  bool GetBackupInfo(std::uint32_t handle, std::string_view fileName, std::string& description, double& backupTime,
                     std::vector<std::string>& tableNames) override {
    return Inner->GetBackupInfo(handle, fileName, description, backupTime, tableNames);
  }
  bool Restore(std::uint32_t handle, std::string_view fileName, const std::vector<std::string>& tableNames,
               const TRequestEvents& events) override {
    return Inner->Restore(handle, fileName, tableNames, events);
  }
  std::vector<std::uint8_t> Request(std::uint16_t code, std::span<const std::uint8_t> payload, bool changesData,
                                    const TCallbackHandler& callbacks) override {
    return Inner->Request(code, payload, changesData, callbacks);
  }
  void Post(std::uint16_t code, std::span<const std::uint8_t> payload, bool answered) override {
    Inner->Post(code, payload, answered);
  }
  bool DeferRun(std::uint32_t handle, std::span<const std::uint8_t> payload) override {
    return Inner->DeferRun(handle, payload);
  }
  void SettleDeferredRuns(std::uint32_t handle, bool drop) override { Inner->SettleDeferredRuns(handle, drop); }
  void CallProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                     TServerProcedureResult& result) override {
    Inner->CallProcedure(procedureName, params, result);
  }
  void GetDatabaseInfo(std::string_view databaseName, std::string& description, std::string& directory) override {
    Inner->GetDatabaseInfo(databaseName, description, directory);
  }
  std::int64_t ServerVersion() const override { return Inner->ServerVersion(); }
  void Disconnect() noexcept override { Inner->Disconnect(); }

  TRemoteConnection& Connection() { return *Inner; }

 private:
  std::unique_ptr<TRemoteConnection> Inner;
};

// Counts the cursor and statement requests, by code, and keeps the code
// and reply size of each; the requests posted without a wait for their
// replies are counted apart (Posted). AsOlderServer: the server answers as
// one from before SELECT runs brought rows: its prepare reply of a SELECT
// offers none (the last field, a Boolean, taken off), it refuses the
// requests for them and for a statement made by its prepare as codes it
// does not know (11308), answers every request, and its version is one
// from before compact rows (so the client asks for none).
class TCountingLink final : public TForwardingLink {
 public:
  using TForwardingLink::TForwardingLink;

  struct TExchange {
    std::uint16_t Code = 0;
    std::size_t ReplyBytes = 0;
  };
  std::int64_t Total = 0;
  std::map<std::uint16_t, std::int64_t> ByCode;
  std::vector<TExchange> Exchanges;
  std::map<std::uint16_t, std::int64_t> Posted;
  bool AsOlderServer = false;

  std::int64_t ServerVersion() const override {
    return AsOlderServer ? FirstWithCompactRows - 1 : TForwardingLink::ServerVersion();
  }

  std::vector<std::uint8_t> Request(std::uint16_t code, std::span<const std::uint8_t> payload, bool changesData,
                                    const TCallbackHandler& callbacks) override {
    ++Total;
    ++ByCode[code];
    if (AsOlderServer &&
        (code == REQUEST_EXECUTESTMTROWS || code == REQUEST_PREPARENEWSTMT || code == REQUEST_PREPARERUNSTMT))
      RaiseError(BRISEL_REMOTEINVREQUEST);
    std::vector<std::uint8_t> reply = TForwardingLink::Request(code, payload, changesData, callbacks);
    Exchanges.push_back({code, reply.size()});
    const std::size_t offer = 5;  // a Boolean field: its length and its byte
    if (AsOlderServer && code == REQUEST_PREPARESTMT && reply.size() > offer &&
        reply[4] == static_cast<std::uint8_t>(TStatementKind::Select))
      reply.resize(reply.size() - offer);
    return reply;
  }

  void Post(std::uint16_t code, std::span<const std::uint8_t> payload, bool answered) override {
    ++Posted[code];
    // Its refusal would stand, unread, before the next reply.
    if (AsOlderServer && !answered) ADD_FAILURE() << "a request without a reply posted to an older server";
    TForwardingLink::Post(code, payload, answered);
  }
};

class TServedDatabase {
 public:
  // Serves folder as the database "Sales" to the user "carol" with every
  // right; Started() says whether that worked.
  explicit TServedDatabase(const std::string& folder, const std::vector<std::string>& settings = {"loginstep=10"})
      : Server(folder, settings) {
    if (!Server.Started()) return;
    Ready = ServeFolderTo(Server.AdminPort, "Sales", folder, "carol").empty();
  }
  ~TServedDatabase() {
    if (Session != nullptr) Session->Engine().FreeSession(Session);
  }
  TServedDatabase(const TServedDatabase&) = delete;
  TServedDatabase& operator=(const TServedDatabase&) = delete;

  bool Started() const { return Ready; }
  std::string Errors() const { return Server.Errors(); }

  // The database through a remote session of engine (made on first use).
  TDataDirectory& Open(TDataEngine& engine) {
    if (Session == nullptr) {
      Session = &engine.CreateSession();
      auto connection = std::make_unique<TRemoteConnection>(
          *Session, TRemoteSettings{.Port = Server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000});
      connection->Connect();
      connection->Login();
      auto counting = std::make_unique<TCountingLink>(std::move(connection));
      Link = counting.get();
      Session->SetSessionType(TSessionType::Remote);
      Session->SetRemoteLink(std::move(counting));
    }
    return Session->OpenDirectory("Sales", "", false);
  }

  // The link's requests answer as an older server's (TCountingLink).
  void AsOlderServer(bool older) { Link->AsOlderServer = older; }
  // Each request sent so far: its code and the size of its reply.
  const std::vector<TCountingLink::TExchange>& Exchanges() const { return Link->Exchanges; }

  // Requests of code posted without a wait for their replies.
  std::int64_t Posted(std::uint16_t code) const {
    if (Link == nullptr) return 0;
    const auto found = Link->Posted.find(code);
    return found == Link->Posted.end() ? 0 : found->second;
  }
  // Cursor and statement requests sent so far (all codes, or one).
  std::int64_t Requests() const { return Link == nullptr ? 0 : Link->Total; }
  std::int64_t Requests(std::uint16_t code) const {
    if (Link == nullptr) return 0;
    const auto found = Link->ByCode.find(code);
    return found == Link->ByCode.end() ? 0 : found->second;
  }

  TServerProcess Server;

 private:
  bool Ready = false;
  TDataSession* Session = nullptr;
  TCountingLink* Link = nullptr;
};

// The IDs a SELECT of the box with this ID returns, the statement made, run,
// read to its end and let go as the data layer does with a one-off query
// (live: its rows asked for as a live result; runsAtOnce: prepared as a
// statement whose run follows at once).
inline std::vector<std::int32_t> OneOffBoxIds(TDataDirectory& db, std::int32_t id, bool live = false,
                                              bool runsAtOnce = false) {
  std::vector<std::int32_t> ids;
  TQueryStatement select(db);
  select.RequestLive = live;
  select.RunsAtOnce = runsAtOnce;
  select.Prepare("SELECT ID, Name FROM Box WHERE ID = " + std::to_string(id), 1, 1);
  std::string plan;
  TDataCursor* rows = select.Execute({}, false, plan);
  EXPECT_NE(rows, nullptr);
  if (rows == nullptr) return ids;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
  rows->SetToBegin();
  while (rows->GetNextRecord(record) == 0) {
    bool isNull = true;
    std::int32_t found = 0;
    rows->GetField(1, record, isNull, std::span(reinterpret_cast<std::uint8_t*>(&found), sizeof found));
    ids.push_back(isNull ? -1 : found);
  }
  return ids;
}

}  // namespace brisel::testing_support

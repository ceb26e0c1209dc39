// SQL statements of a remote session, prepared and run by the database
// server in a process of its own: what prepare learns, parameters,
// repeated runs, the server's progress and log reaching the statement's
// handlers, transactions seen by the directory, the server's errors, and
// the inserts of a transaction that travel together.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TStatementParams Params(const TTwoParams& params) { return {params.Descs, params.Data}; }

class RemoteStatement : public TServedSales {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
    Session = &GetDataEngine().CreateSession();
    Session->SetOnRemoteTrace([this](const TTraceRecord& record) {
      if (record.Kind == TTraceKind::Request) ++Requests;
    });
    Connection = &StartRemoteSession(
        *Session, {.Port = Server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000, .Trace = true});
    Db = &Session->OpenDirectory("Sales", "", false);
  }
  void TearDown() override {
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
    TServedSales::TearDown();
  }

  // Prepares and runs sql; the rows it affected.
  std::int32_t Run(const std::string& sql, const TStatementParams& params = {}) {
    TQueryStatement statement(*Db);
    statement.Prepare(sql, 1, 1);
    std::string plan;
    EXPECT_EQ(statement.Execute(params, false, plan), nullptr);
    return statement.RowsAffected;
  }

  // Runs the prepared INSERT of an ID and a name for each of ids.
  static void Insert(TQueryStatement& insert, const std::vector<std::int32_t>& ids) {
    for (const std::int32_t id : ids) {
      const TTwoParams params(id, "box " + std::to_string(id));
      std::string plan;
      EXPECT_EQ(insert.Execute(Params(params), false, plan), nullptr);
      EXPECT_EQ(insert.RowsAffected, 1);
    }
  }
  static std::vector<std::int32_t> Ids(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> ids;
    for (std::int32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }

  TDataSession* Session = nullptr;
  TRemoteConnection* Connection = nullptr;
  TDataDirectory* Db = nullptr;
  // Messages the session sent to the server.
  std::int64_t Requests = 0;
};

TEST_F(RemoteStatement, PreparesAndRunsOnTheServerWithParameters) {
  Run("CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))");
  EXPECT_TRUE(fs::exists(Root() / "sales" / "Item.dat"));

  TQueryStatement insert(*Db);
  insert.Prepare("INSERT INTO Item (ID, Name) VALUES (?, ?)", 1, 1);
  EXPECT_EQ(insert.StatementKind, TStatementKind::Insert);
  EXPECT_EQ(insert.ParamCount, 2);
  EXPECT_EQ(insert.TableName, "Item");
  for (std::int32_t id = 1; id <= 3; ++id) {
    const TTwoParams params(id, "box " + std::to_string(id));
    std::string plan;
    EXPECT_EQ(insert.Execute(Params(params), true, plan), nullptr);
    EXPECT_EQ(insert.RowsAffected, 1);
    EXPECT_FALSE(plan.empty());
  }

  TQueryStatement update(*Db);
  update.Prepare("UPDATE Item SET Name = 'x' WHERE ID >= 2", 1, 1);
  EXPECT_EQ(update.TableName, "Item");
  std::string plan;
  update.Execute({}, false, plan);
  EXPECT_EQ(update.RowsAffected, 2);
  EXPECT_TRUE(plan.empty());
  // The same prepared statement runs again: nothing left to change twice.
  update.Execute({}, false, plan);
  EXPECT_EQ(update.RowsAffected, 2);

  // The server's parse error keeps its line and column.
  TQueryStatement broken(*Db);
  const EBriselEngineError error = RaisedEngineError([&] { broken.Prepare("SELECT *\n  FROM", 4, 1); });
  EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE);
  EXPECT_EQ(error.Line, 5);
  EXPECT_EQ(Run("DELETE FROM Item"), 3);
}

TEST_F(RemoteStatement, TransactionsAreTheDirectorysAndReportsReachTheHandlers) {
  Run("CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))");
  Run("START TRANSACTION WITH Item");
  EXPECT_TRUE(Db->InTransaction());
  Run("INSERT INTO Item VALUES (1, 'gone')");
  Run("ROLLBACK");
  EXPECT_FALSE(Db->InTransaction());
  Run("START TRANSACTION");
  Run("INSERT INTO Item VALUES (2, 'kept')");
  Run("COMMIT");
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Run("DELETE FROM Item WHERE ID = 1"), 0);
  EXPECT_EQ(Run("DELETE FROM Item WHERE ID = 2"), 1);

  TQueryStatement verify(*Db);
  std::vector<std::string> steps, lines;
  verify.SetSteppedProgressHandler([&](std::string_view step, std::uint16_t) { steps.emplace_back(step); });
  verify.SetLogHandler([&](std::string_view line) { lines.emplace_back(line); });
  verify.Prepare("VERIFY TABLE Item", 1, 1);
  std::string plan;
  verify.Execute({}, false, plan);
  EXPECT_FALSE(steps.empty());

  for (int id = 10; id < 20; ++id) Run("INSERT INTO Item VALUES (" + std::to_string(id) + ", 'row')");
  TQueryStatement alter(*Db);
  std::vector<std::int32_t> percents;
  alter.SetProgressHandler([&](std::int32_t percent) { percents.push_back(percent); });
  alter.Prepare("ALTER TABLE Item ADD Note VARCHAR(10)", 1, 1);
  alter.Execute({}, false, plan);
  EXPECT_FALSE(percents.empty());
}

TEST_F(RemoteStatement, ResultsGoOnlyWhereTheUserMayCreate) {
  Run("CREATE TABLE Item (ID INTEGER)");
  TQueryStatement select(*Db);
  select.Prepare("SELECT * FROM Item", 1, 1);
  EXPECT_EQ(select.StatementKind, TStatementKind::Select);
  EXPECT_EQ(RaisedEngineError([&] { select.SaveResult("../Escape", "", false); }).ErrorCode, BRISEL_REMOTEINVREQUEST);
  EXPECT_EQ(RaisedEngineError([&] { select.SaveResult("Copy", (Root() / "transfer").string(), false); }).ErrorCode,
            BRISEL_REMOTENODB);
  EXPECT_FALSE(fs::exists(Root() / "Escape.dat"));
}

TEST_F(RemoteStatement, FilesNamedByExportAndImportStayInTheTransferFolder) {
  Run("CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))");
  Run("CREATE TABLE Copy (ID INTEGER, Name VARCHAR(20))");
  for (int id = 1; id <= 3; ++id) Run("INSERT INTO Item VALUES (" + std::to_string(id) + ", 'row')");
  const std::string outside = (Root() / "outside.txt").string();
  fs::create_directories(Root() / "transfer" / "sub");
  std::ofstream(outside) << "9,\"planted\"\n";

  // The server's error for a path out of the transfer folder, as its table
  // export and import requests give it.
  const std::string refused[] = {
      "EXPORT TABLE Item TO \"../outside.txt\"",
      "EXPORT TABLE Item TO \"" + outside + "\"",
      "EXPORT TABLE Item TO \"sub/../../outside.txt\"",
      "EXPORT TABLE Item TO \"" + (Root() / "transfer" / ".." / "outside.txt").string() + "\"",
      "IMPORT TABLE Copy FROM \"" + outside + "\"",
      "IMPORT TABLE Copy FROM \"../outside.txt\"",
  };
  for (const std::string& sql : refused) {
    TQueryStatement statement(*Db);
    statement.Prepare(sql, 1, 1);
    std::string plan;
    EXPECT_EQ(EngineErrorCode([&] { statement.Execute({}, false, plan); }), BRISEL_REMOTEINVREQUEST) << sql;
  }
  EXPECT_EQ(Run("DELETE FROM Copy"), 0) << "nothing was imported";
  std::ifstream planted(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "9,\"planted\"\n");

  // A bare name, or a path inside the folder, is a file of the folder; a
  // statement run again names the same file.
  TQueryStatement exported(*Db);
  exported.Prepare("EXPORT TABLE Item TO \"items.txt\"", 1, 1);
  std::string plan;
  for (int run = 0; run < 2; ++run) {
    exported.Execute({}, false, plan);
    EXPECT_EQ(exported.RowsAffected, 3);
  }
  EXPECT_TRUE(fs::exists(Root() / "transfer" / "items.txt"));
  EXPECT_EQ(Run("EXPORT TABLE Item TO \"sub/items.txt\""), 3);
  EXPECT_TRUE(fs::exists(Root() / "transfer" / "sub" / "items.txt"));
  EXPECT_EQ(Run("IMPORT TABLE Copy FROM \"items.txt\""), 3);
  EXPECT_EQ(Run("DELETE FROM Copy"), 3);

  // A session of this process still names any file.
  RunLocalSql(Root() / "sales", {"EXPORT TABLE Item TO \"" + (Root() / "local.txt").string() + "\""});
  EXPECT_TRUE(fs::exists(Root() / "local.txt"));
}

// A transaction's inserts wait on this side and reach the server in one
// request before the commit; outside a transaction each is a request of
// its own, and a row found by its key takes one request with nothing kept.
TEST_F(RemoteStatement, ATransactionsInsertsTravelTogetherAndAllLand) {
  Run("CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  {
    TQueryStatement insert(*Db);
    insert.Prepare("INSERT INTO Item (ID, Name) VALUES (?, ?)", 1, 1);
    const std::int64_t before = Requests;
    Db->StartTransaction(false, {});
    Insert(insert, Ids(1, 1000));
    Db->Commit({.ForceFlush = true});
    EXPECT_LE(Requests - before, 2 + 1000 / 100) << "the start, the commit, and the inserts by the hundred at least";

    const std::int64_t alone = Requests;
    Insert(insert, Ids(1001, 1010));
    EXPECT_EQ(Requests - alone, 10) << "outside a transaction each insert is answered";
  }

  // A row found by its key: one request of the cursor, or two with inserts
  // kept, which it finds.
  TDataCursor cursor(*Db, false);
  cursor.SetTableName("Item");
  cursor.OpenCursor(false, false);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(cursor.GetRecordSize()));
  std::vector<std::uint8_t> record(key.size());
  const auto find = [&](std::int32_t id) {
    cursor.ClearRecordBuffer(key);
    std::array<std::uint8_t, 4> bytes{};
    StoreInt32(bytes.data(), id);
    cursor.PutField(1, key, false, false, std::span<const std::uint8_t>(bytes));
    return cursor.FindKey(false, key.data(), record, 1, false, 0);
  };
  for (const std::int32_t id : {1, 500, 1000, 1010}) {
    const std::int64_t before = Requests;
    EXPECT_TRUE(find(id)) << id;
    EXPECT_EQ(Requests - before, 1) << id;
  }
  TQueryStatement insert(*Db);
  insert.Prepare("INSERT INTO Item (ID, Name) VALUES (?, ?)", 1, 1);
  Db->StartTransaction(false, {});
  Insert(insert, Ids(2001, 2005));
  const std::int64_t before = Requests;
  EXPECT_TRUE(find(2003));
  EXPECT_EQ(Requests - before, 2);
  Db->Rollback(false);
  EXPECT_FALSE(find(2003));

  EXPECT_EQ(Run("DELETE FROM Item WHERE ID BETWEEN 1 AND 1010"), 1010);
  EXPECT_EQ(Run("DELETE FROM Item"), 0);
}

// Kept inserts are the client's until they are sent: a connection that
// drops meanwhile is taken up again by the commit, which sends them first,
// and the server's transaction, which waited for the session, takes them.
TEST_F(RemoteStatement, KeptInsertsOutliveADroppedConnection) {
  Run("CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  TQueryStatement insert(*Db);
  insert.Prepare("INSERT INTO Item (ID, Name) VALUES (?, ?)", 1, 1);
  Db->StartTransaction(false, {});
  Insert(insert, Ids(1, 40));
  Connection->DropConnection();
  Insert(insert, Ids(41, 80));
  Db->Commit({.ForceFlush = true});
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Run("DELETE FROM Item WHERE ID BETWEEN 1 AND 80"), 80);
}

// A duplicate key among a transaction's kept inserts is raised by the next
// request that needs a reply, or in place of the commit, which then rolls
// the transaction back; nothing of it remains, and the session goes on.
TEST_F(RemoteStatement, AFailedInsertAmongTheKeptOnesUndoesTheTransaction) {
  Run("CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  for (int id = 1; id <= 3; ++id) Run("INSERT INTO Item VALUES (" + std::to_string(id) + ", 'kept')");
  // Each ends the transaction after the duplicate, giving the code raised.
  TQueryStatement commit(*Db);
  commit.Prepare("COMMIT", 1, 1);
  const auto update = [this] { return EngineErrorCode([this] { Run("UPDATE Item SET Name = 'x' WHERE ID = 1"); }); };
  struct TCase {
    const char* Name;
    std::function<int()> End;
  };
  const TCase cases[] = {
      {"commit", [this] { return EngineErrorCode([this] { Db->Commit({.ForceFlush = true}); }); }},
      {"prepared COMMIT statement",
       [&] {
         std::string plan;
         return EngineErrorCode([&] { commit.Execute({}, false, plan); });
       }},
      {"the next request, then a rollback",
       [&] {
         const int code = update();
         EXPECT_TRUE(Db->InTransaction());
         Db->Rollback(false);
         return code;
       }},
      {"the next request, then a commit",
       [&] {
         EXPECT_EQ(update(), BRISEL_KEYVIOL);
         EXPECT_TRUE(Db->InTransaction());
         return EngineErrorCode([this] { Db->Commit({.ForceFlush = true}); });
       }},
  };
  for (const TCase& c : cases) {
    TQueryStatement insert(*Db);
    insert.Prepare("INSERT INTO Item (ID, Name) VALUES (?, ?)", 1, 1);
    Db->StartTransaction(false, {});
    Insert(insert, Ids(10, 59));
    Insert(insert, {2});
    Insert(insert, Ids(60, 99));
    EXPECT_EQ(c.End(), BRISEL_KEYVIOL) << c.Name;
    EXPECT_FALSE(Db->InTransaction()) << c.Name;
    EXPECT_EQ(Run("UPDATE Item SET Name = 'kept' WHERE ID <= 3"), 3) << c.Name;
    EXPECT_EQ(Run("DELETE FROM Item WHERE ID >= 10"), 0) << c.Name;
  }
}

}  // namespace
}  // namespace brisel

// SELECT results of a remote session equal those of a local one: the same
// statements run on one folder, by a local session of this process and by
// a remote session of the database server in a process of its own, give the
// same rows and the same record counts, live and canned, with parameters,
// ordered, empty and joined; a prepared SELECT run again gives the rows of
// its new parameters and keeps to its new row limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// One integer parameter.
struct TIntParam {
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;
  // Builds a field list of one 4-byte integer and the buffer that goes with it, 5 bytes long: a
  // leading byte set to 1, then the value from byte 1 on. The two must stay in step, so another
  // field type means changing the size, the buffer and the store together.
  explicit TIntParam(std::int32_t value) {
    TFieldDefinition number;
    number.DataType = TDataType::Integer;
    number.PhysicalSize = 4;
    Descs = {number};
    Data.assign(5, 0);
    Data[0] = 1;
    StoreInt32(Data.data() + 1, value);
  }
  // A temporary TIntParam made in the argument of Execute lives until that whole expression ends,
  // so its vectors are there for the entire run.
  TStatementParams Params() const { return {Descs, Data}; }
};

// What one run gave, in values of its own that outlast the statement. RecordCount stays -1 when
// Execute returned no cursor, which tells that case from an empty result, whose Rows are empty
// too.
struct TResult {
  std::vector<std::string> Rows;
  std::int32_t RecordCount = -1;
  bool Live = false;
};

// Both sessions work on one folder: Local opens it by its path in this process, RemoteDb by its
// name through the server. Each test gets a new fixture, so it starts from the five boxes made
// here.
class RemoteSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() / "sales");
    ASSERT_TRUE(Server.Started()) << Server.Errors();
    // The folder has to exist and be served to the same user the remote session logs in as before
    // that session opens Sales by name.
    ASSERT_EQ(ServeFolderTo(Server.AdminPort, "Sales", (Root() / "sales").string(), "carol"), "");

    Engine.Activate("cartavelo.lck");
    LocalSession = &Engine.CreateSession();
    Local = &LocalSession->OpenDirectory("Sales", (Root() / "sales").string(), false);
    Remote = &Engine.CreateSession();
    StartRemoteSession(*Remote, {.Port = Server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000});
    RemoteDb = &Remote->OpenDirectory("Sales", "", false);
    // The data holds the awkward rows on purpose of the cases below: box 2 has no weight, box 4
    // has no number, and its location 30 is not in Location, so an inner join drops it and an
    // outer join keeps it.
    for (const char* sql :
         {"CREATE TABLE Location (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))",
          "CREATE TABLE Box (ID INTEGER, LocationID INTEGER, BoxNum VARCHAR(10), Weight FLOAT, "
          "PRIMARY KEY (ID))",
          "INSERT INTO Location VALUES (10, 'Basement')", "INSERT INTO Location VALUES (20, 'Attic')",
          "INSERT INTO Box VALUES (1, 10, 'B-01', 2.5)", "INSERT INTO Box VALUES (2, 20, 'A-02', NULL)",
          "INSERT INTO Box VALUES (3, 10, 'B-03', 7.25)", "INSERT INTO Box VALUES (4, 30, NULL, 1)",
          "INSERT INTO Box VALUES (5, 20, 'A-05', 4)"}) {
      TQueryStatement statement(*Local);
      statement.Prepare(sql, 1, 1);
      std::string plan;
      statement.Execute({}, false, plan);
    }
  }

  // Prepares and runs sql once in a statement of its own. The count is taken before the rows are
  // walked, and everything is copied out before the statement ends on return.
  static TResult Run(TDataDirectory& db, const std::string& sql, bool live, const std::optional<std::int32_t>& param) {
    TQueryStatement statement(db);
    statement.RequestLive = live;
    statement.Prepare(sql, 1, 1);
    std::string plan;
    // Made even when there is no parameter, with a 0 that is then not passed on; as a named local
    // it outlives the call of Execute.
    const TIntParam value(param.value_or(0));
    TDataCursor* cursor = statement.Execute(param ? value.Params() : TStatementParams{}, false, plan);
    TResult result;
    if (cursor == nullptr) return result;
    result.Live = statement.LiveResult;
    result.RecordCount = cursor->GetRecordCount();
    result.Rows = testing::ResultRows(*cursor);
    return result;
  }

  fs::path Root() const { return fs::path(Folder.Path); }

  // Declaration order matters: Server is started with Folder's path, and destruction runs
  // backwards, so the engine with its sessions ends first, then the server, then the folder.
  TTempFolder Folder;
  TServerProcess Server{Folder.Path, {"loginstep=10"}};
  TDataEngine Engine;
  TDataSession* LocalSession = nullptr;
  TDataDirectory* Local = nullptr;
  TDataSession* Remote = nullptr;
  TDataDirectory* RemoteDb = nullptr;
};

TEST_F(RemoteSelect, GivesTheRowsALocalSessionGives) {
  struct TCase {
    const char* Sql;
    bool Live;
    std::optional<std::int32_t> Param;
    std::size_t Rows;  // how many the local session finds, so no case is empty by mistake
  };
  // The counts follow from the five boxes: LocationID = 20 finds boxes 2 and 5, ID > 1 finds four,
  // the inner join loses box 4, and grouping by LocationID gives 10, 20 and 30.
  const TCase cases[] = {
      {"SELECT ID, BoxNum, Weight FROM Box", true, std::nullopt, 5},
      {"SELECT ID, BoxNum, Weight FROM Box", false, std::nullopt, 5},
      {"SELECT * FROM Box", true, std::nullopt, 5},
      {"SELECT * FROM Location", false, std::nullopt, 2},
      {"SELECT ID, Weight * 2 AS Twice, UPPER(BoxNum) AS Num FROM Box", true, std::nullopt, 5},
      {"SELECT ID, BoxNum FROM Box WHERE LocationID = ?", true, 20, 2},
      {"SELECT ID, BoxNum FROM Box WHERE ID > ? ORDER BY BoxNum DESC", false, 1, 4},
      {"SELECT ID, Weight, BoxNum FROM Box ORDER BY Weight, ID", true, std::nullopt, 5},
      {"SELECT ID FROM Box WHERE ID < 0", true, std::nullopt, 0},
      {"SELECT ID FROM Box WHERE ID < 0", false, std::nullopt, 0},
      {"SELECT b.ID, l.Name FROM Box b JOIN Location l ON l.ID = b.LocationID ORDER BY b.ID", true, std::nullopt, 4},
      // An average and a deviation keep their running sums in hidden columns.
      {"SELECT LocationID, AVG(Weight), STDDEV(ID) FROM Box GROUP BY LocationID", false, std::nullopt, 3},
      {"SELECT l.Name, COUNT(*) AS Boxes, SUM(b.Weight) AS Total FROM Box b LEFT OUTER JOIN Location l "
       "ON l.ID = b.LocationID GROUP BY l.Name ORDER BY l.Name",
       false, std::nullopt, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + (c.Live ? " (live)" : " (canned)"));
    const TResult local = Run(*Local, c.Sql, c.Live, c.Param);
    // Stops the test here, since two results that are equally wrong would pass the comparisons
    // below.
    ASSERT_EQ(local.Rows.size(), c.Rows);
    const TResult remote = Run(*RemoteDb, c.Sql, c.Live, c.Param);
    // Rows are compared in sequence, so the remote order must match the local one even without an
    // ORDER BY.
    EXPECT_EQ(remote.Rows, local.Rows);
    EXPECT_EQ(remote.RecordCount, local.RecordCount);
    // Live in the case is only what was asked for; the remote side must come to the same answer as
    // the local one.
    EXPECT_EQ(remote.Live, local.Live);
  }
}

TEST_F(RemoteSelect, APreparedSelectRunAgainGivesItsNewRows) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TQueryStatement statement(*RemoteDb);
    statement.RequestLive = live;
    statement.Prepare("SELECT ID FROM Box WHERE LocationID = ? ORDER BY ID", 1, 1);
    EXPECT_EQ(statement.StatementKind, TStatementKind::Select);
    EXPECT_EQ(statement.ParamCount, 1);
    std::string plan;
    // Location 10 holds boxes 1 and 3, location 20 boxes 2 and 5. The first cursor's rows are read
    // before the statement runs again, and that cursor is not used afterwards.
    TDataCursor* first = statement.Execute(TIntParam(10).Params(), false, plan);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, statement.GetResultCursor());
    EXPECT_EQ(testing::ResultRows(*first), (std::vector<std::string>{"1", "3"}));
    TDataCursor* second = statement.Execute(TIntParam(20).Params(), false, plan);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(testing::ResultRows(*second), (std::vector<std::string>{"2", "5"}));
    EXPECT_EQ(second->GetRecordCount(), 2);
    // Another statement's change is seen by the next run.
    TQueryStatement insert(*RemoteDb);
    insert.Prepare("INSERT INTO Box VALUES (6, 20, 'A-06', 3)", 1, 1);
    insert.Execute({}, false, plan);
    EXPECT_EQ(testing::ResultRows(*statement.Execute(TIntParam(20).Params(), false, plan)),
              (std::vector<std::string>{"2", "5", "6"}));
    TQueryStatement remove(*RemoteDb);
    // Both passes share one fixture: without this the canned pass would find box 6 already there
    // and its own insert would repeat a primary key.
    remove.Prepare("DELETE FROM Box WHERE ID = 6", 1, 1);
    remove.Execute({}, false, plan);
  }
}

// A row limit set after the statement was prepared is the limit of its
// next run, as it is locally.
TEST_F(RemoteSelect, ARowLimitSetAfterPrepareLimitsTheNextRun) {
  // The repeated 2 checks that a limit holds on a second run; -1 then lifts it and gives all five
  // rows, while 0 gives none.
  const std::vector<std::int32_t> limits = {2, 2, -1, 0, 4};
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    // One list of rows per limit, local in seen[0] and remote in seen[1].
    std::vector<std::vector<std::string>> seen[2];
    for (int side = 0; side < 2; ++side) {
      // A single statement per side serves all the limits, so each run also has to shed the limit
      // of the run before.
      TQueryStatement statement(side == 0 ? *Local : *RemoteDb);
      statement.RequestLive = live;
      statement.Prepare("SELECT ID FROM Box ORDER BY ID", 1, 1);
      std::string plan;
      for (const std::int32_t limit : limits) {
        statement.SetMaxRowCount(limit);
        TDataCursor* cursor = statement.Execute({}, false, plan);
        ASSERT_NE(cursor, nullptr);
        seen[side].push_back(testing::ResultRows(*cursor));
      }
    }
    EXPECT_EQ(seen[1], seen[0]);
    // Exact rows are checked for canned results alone; for live ones the two sides just have to
    // agree.
    if (!live) {
      EXPECT_EQ(seen[0], (std::vector<std::vector<std::string>>{
                             {"1", "2"}, {"1", "2"}, {"1", "2", "3", "4", "5"}, {}, {"1", "2", "3", "4"}}));
    }
  }
}

}  // namespace
}  // namespace brisel

// INSERT, UPDATE and DELETE from text to stored rows: the rows each
// statement leaves, the rows it reports, the chunks in which its own
// transaction commits, what a stop, an error or the caller's transaction
// leaves, and a change by another process in the middle of an UPDATE.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/server/rerun/RemoteRerun.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using testing::SelectRows;
using testing_support::EngineErrorCode;
using testing_support::Field;
using testing_support::RaisedEngineError;

using TRows = std::vector<std::string>;

const TRows BoxRows = {"1 | 'Red' | 1", "2 | 'Blue' | 1", "3 | 'Green' | 2", "4 | 'Grey' | 2", "5 | 'Black' | 3"};

// A table Name (ID Integer, N Integer, and padCount text columns Pad1 ...
// of padSize that pad the record to the size a test needs) with unique
// primary key ID and an index ByN on N, holding rows ID = N = 1 ... count.
void MakeNumbers(TDataDirectory& database, const std::string& name, std::int32_t count, std::uint16_t padSize = 10,
                 std::int16_t padCount = 1) {
  TTableDefinition definition;
  definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "N", TDataType::Integer)};
  for (std::int16_t i = 1; i <= padCount; ++i) {
    definition.Fields.push_back(
        Field(static_cast<std::int16_t>(2 + i), "Pad" + std::to_string(i), TDataType::String, TSubType::None, padSize));
  }
  definition.Indexes[0] = testing_support::Index("", {1});
  definition.Indexes[1] = testing_support::Index("ByN", {2}, false);
  definition.SecondaryIndexCount = 1;
  TDataCursor cursor(database, false);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.CreateTable({.StayOpen = true}, definition);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  for (std::int32_t id = 1; id <= count; ++id) {
    cursor.InitRecordDefaults(record);
    testing::TSqlTables::PutInteger(cursor, 1, record, id);
    testing::TSqlTables::PutInteger(cursor, 2, record, id);
    cursor.AppendRecord(record, {.ComputeHash = true});
  }
}

std::int32_t RecordSize(TDataDirectory& database, const std::string& name) {
  TDataCursor cursor(database, false);
  cursor.SetTableName(name);
  cursor.OpenCursor(false, false);
  return cursor.GetRecordSize();
}

// Runs text as a statement of database; its RowsAffected.
std::int32_t RunStatement(TDataDirectory& database, const std::string& text,
                          const std::function<void(TQueryStatement&)>& setUp = {}) {
  TQueryStatement statement(database);
  statement.Prepare(text, 1, 1);
  if (setUp) setUp(statement);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// The commits a writer makes, each with the rows written up to it.
std::vector<std::int32_t> WriterCommits(TDataDirectory& database, const std::string& text,
                                        std::int32_t* rowsAffected = nullptr) {
  std::vector<std::int32_t> commits;
  const std::int32_t rows = RunStatement(database, text, [&](TQueryStatement& statement) {
    statement.Query()->OnWriterCommit = [&](std::int32_t count) { commits.push_back(count); };
  });
  if (rowsAffected != nullptr) *rowsAffected = rows;
  return commits;
}

std::string RowCount(TDataDirectory& database, const std::string& from) {
  const TRows rows = SelectRows(database, "SELECT COUNT(*) FROM " + from);
  return rows.empty() ? "none" : rows.front();
}

// The database of tables as a caller's statements see it: the tables' own
// directory, or with CARTAVELO_REMOTE=1 the same folder served by the test
// program's database server, opened by another session of the tables'
// engine made a remote one (tests/engine/server/rerun/RemoteRerun.h).
TDataDirectory& StatementDb(testing::TSqlTables& tables) {
  if (!testing_support::RemoteRerun()) return *tables.Db;
  return testing_support::OpenServedDirectory(tables.Engine.CreateSession(), "Archive", tables.Folder.Path);
}

// The shared Box, Folder and Label tables (SqlTableFixture.h). The fixture
// makes further tables through SetupDb; the statements run on Db.
class DataChangeExecutionTest : public ::testing::Test {
 protected:
  testing::TSqlTables Tables;
  TDataDirectory& SetupDb = *Tables.Db;
  TDataDirectory& Db = StatementDb(Tables);
  TDataSession& Session = Db.Session();

  std::int32_t Run(const std::string& text, const std::function<void(TQueryStatement&)>& setUp = {}) {
    return RunStatement(Db, text, setUp);
  }
  std::vector<std::int32_t> Commits(const std::string& text, std::int32_t* rowsAffected = nullptr) {
    return WriterCommits(Db, text, rowsAffected);
  }
  TRows Rows(const std::string& text) { return SelectRows(Db, text); }
  std::string Count(const std::string& from) { return RowCount(Db, from); }
};

// A database whose engine has the smallest table data buffer, and a table
// Wide of five rows whose record is larger than twice that buffer.
struct TSmallBufferDatabase {
  TSmallBufferDatabase() { MakeNumbers(Db, "Wide", 5, 500, 40); }
  testing_support::TTempFolder Folder;
  TDataEngine Engine;
  bool Configured = (Engine.SetMaxTableDataBufferSize(1), testing_support::ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
};

// The commits of a writer with interval over total rows: every interval
// rows, then the final one.
std::vector<std::int32_t> ChunkCommits(std::int32_t total, std::int32_t interval) {
  std::vector<std::int32_t> commits;
  for (std::int32_t count = interval; count <= total; count += interval) commits.push_back(count);
  commits.push_back(total);
  return commits;
}

TEST_F(DataChangeExecutionTest, StatementsLeaveTheRowsTheyReport) {
  struct TCase {
    const char* Statement;
    std::int32_t RowsAffected;
    const char* Query;
    TRows Expected;
  };
  const TCase cases[] = {
      {"INSERT INTO Box VALUES (6, 'White', 4)",
       1,
       "SELECT * FROM Box WHERE ID > 4",
       {"5 | 'Black' | 3", "6 | 'White' | 4"}},
      {"INSERT INTO Box (Shelf, ID) VALUES (2 + 3, 7)", 1, "SELECT * FROM Box WHERE ID = 7", {"7 | NULL | 5"}},
      {"INSERT INTO Box (ID, Name, Shelf) VALUES (8, UPPER('ab'), NULL)",
       1,
       "SELECT * FROM Box WHERE ID = 8",
       {"8 | 'AB' | NULL"}},
      {"INSERT INTO Box SELECT ID + 100, Title, BoxID FROM Folder WHERE BoxID = 1",
       2,
       "SELECT * FROM Box WHERE ID > 100",
       {"110 | 'Tax' | 1", "111 | 'Bank' | 1"}},
      // Appended in the order of the SELECT.
      {"INSERT INTO Box (ID, Name) SELECT ID + 100, Title FROM Folder WHERE BoxID = 9 ORDER BY Title",
       2,
       "SELECT * FROM Box WHERE ID > 100",
       {"117 | 'Found' | NULL", "116 | 'Lost' | NULL"}},
      {"INSERT INTO Box SELECT * FROM Box WHERE ID = 99", 0, "SELECT COUNT(*) FROM Box", {"5"}},
      {"UPDATE Box SET Shelf = Shelf + 1", 5, "SELECT Shelf FROM Box", {"2", "2", "3", "3", "4"}},
      {"UPDATE Box SET Name = 'X', Shelf = ID * 10 WHERE Shelf = 2",
       2,
       "SELECT * FROM Box WHERE Name = 'X'",
       {"3 | 'X' | 30", "4 | 'X' | 40"}},
      {"UPDATE Box SET Name = NULL WHERE ID = 1", 1, "SELECT * FROM Box WHERE Name IS NULL", {"1 | NULL | 1"}},
      {"UPDATE Box SET Shelf = 9 WHERE ID > 100", 0, "SELECT * FROM Box", BoxRows},
      {"UPDATE Box SET Name = Name + '!' WHERE UPPER(Name) LIKE 'G%'",
       2,
       "SELECT Name FROM Box WHERE ID IN (3, 4)",
       {"'Green!'", "'Grey!'"}},
      {"UPDATE Folder SET Title = b.Name FROM Folder, Box b WHERE Folder.BoxID = b.ID AND b.Shelf = 1",
       5,
       "SELECT ID, Title FROM Folder WHERE ID < 16",
       {"10 | 'Red'", "11 | 'Red'", "12 | 'Blue'", "13 | 'Blue'", "14 | 'Blue'", "15 | 'Misc'"}},
      {"DELETE FROM Box", 5, "SELECT * FROM Box", {}},
      {"DELETE FROM Box WHERE Shelf = 1 OR ID = 5", 3, "SELECT * FROM Box", {"3 | 'Green' | 2", "4 | 'Grey' | 2"}},
      {"DELETE FROM Folder WHERE BoxID = 2", 3, "SELECT ID FROM Folder", {"10", "11", "15", "16", "17"}},
      {"DELETE FROM Folder f, Box b WHERE f.BoxID = b.ID AND b.Shelf = 1",
       5,
       "SELECT ID FROM Folder",
       {"15", "16", "17"}},
      {"DELETE FROM Label WHERE ID = 7", 0, "SELECT ID FROM Label", {"100", "101"}},
  };
  for (const TCase& c : cases) {
    testing::TSqlTables tables;
    TDataDirectory& db = StatementDb(tables);
    TQueryStatement statement(db);
    std::string plan;
    try {
      statement.Prepare(c.Statement, 1, 1);
      EXPECT_EQ(statement.Execute({}, false, plan), nullptr) << c.Statement;
    } catch (const EBriselEngineError& e) {
      ADD_FAILURE() << c.Statement << " raised " << e.ErrorCode << " " << e.Detail;
      continue;
    }
    EXPECT_EQ(statement.RowsAffected, c.RowsAffected) << c.Statement;
    EXPECT_EQ(SelectRows(db, c.Query), c.Expected) << c.Statement;
  }
}

TEST_F(DataChangeExecutionTest, AStatementRunAgainWorksOnTheRowsAsTheyAreThen) {
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Box SET Shelf = Shelf * 2 WHERE Shelf < 3", 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  EXPECT_EQ(statement.RowsAffected, 4);
  statement.Execute({}, false, plan);
  EXPECT_EQ(statement.RowsAffected, 2);
  EXPECT_EQ(Rows("SELECT Shelf FROM Box"), (TRows{"4", "4", "4", "4", "3"}));
}

TEST_F(DataChangeExecutionTest, AFailedWriterUndoesItsOwnRows) {
  struct TCase {
    const char* Statement;
    int Code;
    bool InCallersTransaction;  // also undone there
  };
  // The first rows are written before the failing one. A single row fails
  // whole anyway (through a remote statement in a transaction its error
  // comes with the commit).
  const TCase cases[] = {
      {"INSERT INTO Box VALUES (1, 'Dup', 1)", BRISEL_KEYVIOL, false},
      {"INSERT INTO Box SELECT 16 - ID AS NewID, Title, BoxID FROM Folder WHERE ID < 13 ORDER BY NewID DESC",
       BRISEL_KEYVIOL, true},
      {"UPDATE Box SET ID = 8 - ID", BRISEL_KEYVIOL, true},
  };
  for (const TCase& c : cases) {
    testing::TSqlTables tables;
    TDataDirectory& db = StatementDb(tables);
    const int code = EngineErrorCode([&] {
      TQueryStatement statement(db);
      statement.Prepare(c.Statement, 1, 1);
      std::string plan;
      statement.Execute({}, false, plan);
    });
    EXPECT_EQ(code, c.Code) << c.Statement;
    EXPECT_EQ(SelectRows(db, "SELECT * FROM Box"), BoxRows) << c.Statement;
    EXPECT_FALSE(db.InTransaction()) << c.Statement;
    if (!c.InCallersTransaction) continue;
    // In the caller's transaction the statement's rows go as well, and the
    // caller's own work before it stays for its COMMIT.
    const auto run = [&](const std::string& text) {
      TQueryStatement statement(db);
      statement.Prepare(text, 1, 1);
      std::string plan;
      statement.Execute({}, false, plan);
    };
    run("START TRANSACTION");
    run("INSERT INTO Box VALUES (9, 'Mine', 9)");
    EXPECT_EQ(EngineErrorCode([&] { run(c.Statement); }), c.Code) << c.Statement;
    EXPECT_TRUE(db.InTransaction()) << c.Statement;
    run("COMMIT");
    TRows committed = BoxRows;
    committed.push_back("9 | 'Mine' | 9");
    EXPECT_EQ(SelectRows(db, "SELECT * FROM Box"), committed) << c.Statement;
  }
}

// A value that does not fit its column is refused naming both, and the
// table is left as it was: cases/DataChangeRefusals.sqlcases.

TEST_F(DataChangeExecutionTest, InsertSelectCommitsInChunksOfTheRecordBufferOrTheGivenInterval) {
  constexpr std::int32_t total = 25000;
  MakeNumbers(SetupDb, "Source", total);
  struct TCase {
    const char* Options;
    std::int32_t Interval;
  };
  // The target's records are 104 bytes: twice the 32768-byte table data
  // buffer holds 630 of them.
  const TCase cases[] = {{"", 630}, {" COMMIT INTERVAL 1000", 1000}, {" COMMIT INTERVAL 7000 FLUSH", 7000}};
  for (const TCase& c : cases) {
    const std::string target = "Target" + std::to_string(c.Interval);
    MakeNumbers(SetupDb, target, 0, 61);
    ASSERT_EQ(RecordSize(Db, target), 104);
    std::int32_t rows = 0;
    EXPECT_EQ(Commits("INSERT INTO " + target + " SELECT * FROM Source" + c.Options, &rows),
              ChunkCommits(total, c.Interval))
        << c.Options;
    EXPECT_EQ(rows, total);
    EXPECT_EQ(Count(target), std::to_string(total));
    EXPECT_EQ(Count(target + " WHERE ID = N"), std::to_string(total));
  }
}

// INSERT ... SELECT writes a memo into any number of rows, far more than a
// cursor holds BLOB openings, from a memo column, a computed string and a
// constant, on disk and in memory.
TEST_F(DataChangeExecutionTest, InsertSelectWritesMemosIntoAnyNumberOfRows) {
  constexpr auto Count = static_cast<std::int32_t>(3 * TCursorBlobs::MaxOpenBlobs);
  const std::string count = std::to_string(Count);
  for (TDataDirectory* database : {&SetupDb, &Session.OpenDirectory("Memory", "", false)}) {
    MakeNumbers(*database, "Numbers", Count);
    RunStatement(*database, "CREATE TABLE Notes (ID INTEGER, Body MEMO)");
    EXPECT_EQ(RunStatement(*database, "INSERT INTO Notes SELECT ID, 'note ' || CAST(ID AS VARCHAR(10)) FROM Numbers"),
              Count);
    EXPECT_EQ(RunStatement(*database, "INSERT INTO Notes SELECT ID + 1000, Body FROM Notes"), Count);
    EXPECT_EQ(RunStatement(*database, "INSERT INTO Notes SELECT ID + 2000, 'constant' FROM Numbers"), Count);
    EXPECT_EQ(RowCount(*database, "Notes"), std::to_string(3 * Count));
    EXPECT_EQ(
        SelectRows(*database, "SELECT ID, Body FROM Notes WHERE ID IN (" + count + ", 1" + count + ", 2" + count + ")"),
        (TRows{count + " | 'note " + count + "'", "1" + count + " | 'note " + count + "'",
               "2" + count + " | 'constant'"}));
    EXPECT_FALSE(database->InTransaction());
  }
}

TEST(DataChangeExecution, ARecordLargerThanTheBufferStillCommitsRowByRow) {
  TSmallBufferDatabase small;
  TDataDirectory& db = small.Db;
  ASSERT_GT(RecordSize(db, "Wide"), 2 * small.Engine.Settings().MaxTableDataBufferSize);
  MakeNumbers(db, "Source", 3);
  EXPECT_EQ(WriterCommits(db, "INSERT INTO Wide (ID, N) SELECT ID + 10, N FROM Source"), ChunkCommits(3, 1));
  EXPECT_EQ(WriterCommits(db, "UPDATE Wide SET N = N + 1 WHERE ID > 2 AND ID < 10"), ChunkCommits(3, 1));
  EXPECT_EQ(WriterCommits(db, "DELETE FROM Wide WHERE ID < 3 OR ID > 11"), ChunkCommits(4, 1));
  EXPECT_EQ(SelectRows(db, "SELECT ID, N FROM Wide"), (TRows{"3 | 4", "4 | 5", "5 | 6", "11 | 1"}));
}

TEST_F(DataChangeExecutionTest, AStoppedUpdateKeepsOnlyTheCommittedChunks) {
  MakeNumbers(SetupDb, "Items", 100);
  Session.SetProgressSteps(100);
  std::vector<std::int32_t> commits;
  std::int32_t rows = -1;
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Items SET N = N + 1000 COMMIT INTERVAL 10", 1, 1);
  statement.Query()->OnWriterCommit = [&](std::int32_t count) { commits.push_back(count); };
  statement.SetQueryProgressHandler([](std::int32_t percent, bool& abort) { abort = percent >= 55; });
  std::string plan;
  statement.Execute({}, false, plan);
  rows = statement.RowsAffected;
  ASSERT_FALSE(commits.empty());
  // Only the intermediate commits: the stop rolled the last chunk back.
  const std::int32_t kept = commits.back();
  std::vector<std::int32_t> chunks;
  for (std::int32_t count = 10; count <= kept; count += 10) chunks.push_back(count);
  EXPECT_EQ(commits, chunks);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 100);
  EXPECT_EQ(rows, kept);
  // The rows of the unfinished chunk went back; the committed ones stay.
  EXPECT_EQ(Count("Items WHERE N > 1000"), std::to_string(kept));
  EXPECT_EQ(Count("Items WHERE N = ID + 1000"), std::to_string(kept));
  EXPECT_FALSE(Db.InTransaction());
}

TEST(DataChangeExecution, InsideTheCallersTransactionNothingIsCommittedUntilItEnds) {
  // Row by row outside a transaction, so that any commit would show.
  TSmallBufferDatabase small;
  TDataDirectory& db = small.Db;
  struct TCase {
    const char* Statement;
    std::int32_t RowsAffected;
  };
  const TCase cases[] = {
      {"UPDATE Wide SET N = N + 10", 5},
      {"INSERT INTO Wide (ID, N) SELECT ID + 10, N FROM Wide", 5},
      {"DELETE FROM Wide WHERE ID > 2", 3},
  };
  const TRows unchanged = {"1 | 1", "2 | 2", "3 | 3", "4 | 4", "5 | 5"};
  for (const TCase& c : cases) {
    RunStatement(db, "START TRANSACTION");
    std::int32_t rows = 0;
    EXPECT_TRUE(WriterCommits(db, c.Statement, &rows).empty()) << c.Statement;
    EXPECT_EQ(rows, c.RowsAffected) << c.Statement;
    EXPECT_TRUE(db.InTransaction()) << c.Statement;
    RunStatement(db, "ROLLBACK");
    EXPECT_EQ(SelectRows(db, "SELECT ID, N FROM Wide"), unchanged) << c.Statement;
  }
  RunStatement(db, "START TRANSACTION");
  RunStatement(db, "UPDATE Wide SET N = 0 WHERE ID = 1");
  RunStatement(db, "COMMIT");
  EXPECT_EQ(SelectRows(db, "SELECT N FROM Wide WHERE ID = 1"), (TRows{"0"}));
}

TEST_F(DataChangeExecutionTest, CommitIntervalInsideTheCallersTransactionIsRefused) {
  Run("START TRANSACTION");
  EXPECT_EQ(Run("INSERT INTO Box VALUES (6, 'White', 4)"), 1);
  for (const char* text : {"UPDATE Box SET Shelf = 0 COMMIT INTERVAL 2", "DELETE FROM Box COMMIT INTERVAL 1",
                           "INSERT INTO Box SELECT ID + 10, Title, BoxID FROM Folder COMMIT INTERVAL 3"}) {
    const EBriselEngineError error = RaisedEngineError([&] { Run(text); });
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLEXEC) << text;
    EXPECT_NE(error.Detail.find("COMMIT INTERVAL cannot be used while a transaction is already in progress"),
              std::string::npos)
        << error.Detail;
  }
  // Nothing of the caller's work was committed on its behalf.
  Run("ROLLBACK");
  EXPECT_EQ(Rows("SELECT * FROM Box"), BoxRows);
}

TEST_F(DataChangeExecutionTest, AnUpdateOfAnIndexedColumnChangesEachRowOnce) {
  MakeNumbers(SetupDb, "Items", 50);
  struct TCase {
    const char* Statement;
    std::int32_t RowsAffected;
    const char* Check;
  };
  // Each row moves forward in the index the condition is served by.
  const TCase cases[] = {
      {"UPDATE Items SET N = N + 100 WHERE N > 0", 50, "Items WHERE N = ID + 100"},
      {"UPDATE Items SET N = N + 1 WHERE N >= 100", 50, "Items WHERE N = ID + 101"},
      {"UPDATE Items SET ID = ID + 1000 WHERE ID < 1000", 50, "Items WHERE ID = N + 899"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Run(c.Statement), c.RowsAffected) << c.Statement;
    EXPECT_EQ(Count(c.Check), "50") << c.Statement;
  }
}

TEST_F(DataChangeExecutionTest, AnUpdateOfABlobToNullEmptiesIt) {
  TTableDefinition definition;
  definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "Notes", TDataType::Blob, TSubType::Memo)};
  testing_support::CreateWithCursor(SetupDb, "Notes", {}, definition);
  EXPECT_EQ(Run("INSERT INTO Notes VALUES (1, 'first note')"), 1);
  EXPECT_EQ(Run("INSERT INTO Notes VALUES (2, 'second')"), 1);
  EXPECT_EQ(Rows("SELECT * FROM Notes"), (TRows{"1 | 'first note'", "2 | 'second'"}));
  EXPECT_EQ(Run("UPDATE Notes SET Notes = 'short' WHERE ID = 1"), 1);
  EXPECT_EQ(Run("UPDATE Notes SET Notes = NULL WHERE ID = 2"), 1);
  // The shorter text replaced the whole BLOB; NULL left it empty, which
  // reads as NULL.
  EXPECT_EQ(Rows("SELECT ID, Notes FROM Notes"), (TRows{"1 | 'short'", "2 | NULL"}));
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Notes");
  cursor.OpenCursor(false, false);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  std::vector<std::int32_t> sizes;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    sizes.push_back(cursor.OpenBlob(2, record, {.Physical = true}, TCursorBlobs::ReadMode));
  }
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{5, 0}));
}

// A table Keyed (ID, A, B, Code, N, Notes) with the unique primary key ID,
// an index ByA on A, unique indexes ByAB on (A, B) and ByCode on Code, and
// the text index on the memo Notes, holding three rows.
void MakeKeyed(TDataDirectory& database) {
  for (const char* text :
       {"CREATE TABLE Keyed (ID INTEGER, A INTEGER, B INTEGER, Code VARCHAR(10), N INTEGER, Notes MEMO, "
        "PRIMARY KEY (ID) TEXT INDEX (Notes))",
        "CREATE INDEX ByA ON Keyed (A)", "CREATE UNIQUE INDEX ByAB ON Keyed (A, B)",
        "CREATE UNIQUE INDEX ByCode ON Keyed (Code)", "INSERT INTO Keyed VALUES (1, 1, 1, 'one', 0, 'red box')",
        "INSERT INTO Keyed VALUES (2, 1, 2, 'two', 0, 'blue folder')",
        "INSERT INTO Keyed VALUES (3, 2, 1, 'three', 0, 'green label')"})
    RunStatement(database, text);
}

const TRows KeyedRows = {"1 | 1 | 1 | 'one' | 0", "2 | 1 | 2 | 'two' | 0", "3 | 2 | 1 | 'three' | 0"};

// A post looks up a unique key only when the change gave it other bytes:
// a key that takes another row's value is refused whichever of its fields
// changed (one shared with another index, one of its own, or both), also
// after earlier rows were written, and leaves every row as it was; one set
// to its own value, or left alone, passes; and the indexes whose keys
// changed find the rows by their new keys.
TEST_F(DataChangeExecutionTest, AnUpdatedKeyIsRefusedOnlyWhenItTakesAnotherRowsValue) {
  struct TCase {
    const char* Statement;
    int Code;
    const char* Query;
    TRows Expected;
  };
  const TCase cases[] = {
      {"UPDATE Keyed SET Code = 'two' WHERE ID = 1", BRISEL_KEYVIOL, "", {}},
      {"UPDATE Keyed SET B = 2 WHERE ID = 1", BRISEL_KEYVIOL, "", {}},
      {"UPDATE Keyed SET A = 1 WHERE ID = 3", BRISEL_KEYVIOL, "", {}},
      {"UPDATE Keyed SET A = 2, B = 1 WHERE ID = 2", BRISEL_KEYVIOL, "", {}},
      {"UPDATE Keyed SET ID = 1 WHERE ID = 2", BRISEL_KEYVIOL, "", {}},
      // Rows 1 and 2 keep their keys and are written; row 3 is refused.
      {"UPDATE Keyed SET N = 7, A = 1", BRISEL_KEYVIOL, "", {}},
      {"UPDATE Keyed SET ID = ID, A = A, B = B, Code = Code, N = N + 1",
       0,
       "SELECT ID, N FROM Keyed",
       {"1 | 1", "2 | 1", "3 | 1"}},
      {"UPDATE Keyed SET Code = UPPER(Code) WHERE ID > 1",
       0,
       "SELECT ID FROM Keyed WHERE Code = 'TWO' OR Code = 'THREE'",
       {"2", "3"}},
      {"UPDATE Keyed SET B = B + 10, A = 5 WHERE ID < 3", 0, "SELECT ID FROM Keyed WHERE A = 5 AND B = 12", {"2"}},
  };
  for (const TCase& c : cases) {
    testing::TSqlTables tables;
    MakeKeyed(*tables.Db);
    TDataDirectory& db = StatementDb(tables);
    const int code = EngineErrorCode([&] { RunStatement(db, c.Statement); });
    EXPECT_EQ(code, c.Code) << c.Statement;
    if (c.Code != 0) {
      EXPECT_EQ(SelectRows(db, "SELECT ID, A, B, Code, N FROM Keyed"), KeyedRows) << c.Statement;
      continue;
    }
    EXPECT_EQ(SelectRows(db, c.Query), c.Expected) << c.Statement;
    // Through each index, every row once.
    for (const char* query : {"SELECT COUNT(*) FROM Keyed WHERE A > 0", "SELECT COUNT(*) FROM Keyed WHERE Code > ''",
                              "SELECT COUNT(*) FROM Keyed WHERE ID > 0"})
      EXPECT_EQ(SelectRows(db, query), TRows{"3"}) << c.Statement << ": " << query;
  }
}

// The text index follows a memo an UPDATE writes: its new words are found
// and its old ones no longer; a change that leaves the memo alone, or
// gives it its own text, leaves its words as they were.
TEST_F(DataChangeExecutionTest, AnUpdatedMemoIsFoundByItsNewWordsOnly) {
  MakeKeyed(SetupDb);
  const auto found = [&](const std::string& word) {
    return Rows("SELECT ID FROM Keyed WHERE TEXTSEARCH('" + word + "', Notes)");
  };
  EXPECT_EQ(Run("UPDATE Keyed SET N = N + 1"), 3);
  EXPECT_EQ(found("box"), TRows{"1"});
  EXPECT_EQ(Run("UPDATE Keyed SET Notes = 'yellow crate' WHERE ID = 1"), 1);
  EXPECT_EQ(Run("UPDATE Keyed SET Notes = Notes, N = 5 WHERE ID = 2"), 1);
  EXPECT_EQ(found("crate"), TRows{"1"});
  EXPECT_EQ(found("box"), TRows{});
  EXPECT_EQ(found("folder"), TRows{"2"});
  EXPECT_EQ(found("label"), TRows{"3"});
}

// With a join, one row of the target joined to two rows is updated for
// each, the second time from the row as the first update stored it.
TEST_F(DataChangeExecutionTest, ARowJoinedTwiceIsUpdatedFromItsStoredValue) {
  Run("INSERT INTO Label VALUES (102, 12, 'Late')");
  EXPECT_EQ(Run("UPDATE Folder SET BoxID = BoxID + 10 FROM Folder, Label l WHERE l.FolderID = Folder.ID"), 3);
  EXPECT_EQ(Rows("SELECT ID, BoxID FROM Folder WHERE ID IN (12, 16)"), (TRows{"12 | 22", "16 | 19"}));
}

// The bytes of the memo in field 2 of each row of table, in record order,
// as a BLOB opening reads them.
std::vector<std::string> MemoBytes(TDataDirectory& database, const std::string& table) {
  TDataCursor cursor(database, false);
  cursor.SetTableName(table);
  cursor.OpenCursor(false, false);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  std::vector<std::string> memos;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    const std::int32_t size = cursor.OpenBlob(2, record, {.Physical = true}, TCursorBlobs::ReadMode);
    std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
    std::int32_t read = 0;
    if (size > 0)
      cursor.GetBlob(2, record, true, read, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, 0);
    memos.push_back(bytes.substr(0, static_cast<std::size_t>(std::max(read, 0))));
    cursor.FreeBlob(2, record, false, true);
  }
  return memos;
}

// A memo given a string holds the string's own bytes, however the string
// was made: not the zeros that pad a computed one to its declared size.
TEST_F(DataChangeExecutionTest, AMemoGivenAStringHoldsTheStringsOwnBytes) {
  TTableDefinition definition;
  definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "Notes", TDataType::Blob, TSubType::Memo)};
  testing_support::CreateWithCursor(SetupDb, "Notes", {}, definition);
  const std::string statements[] = {
      "INSERT INTO Notes VALUES (1, 'plain')",
      "INSERT INTO Notes VALUES (2, CAST(2 AS VARCHAR(10)))",
      "INSERT INTO Notes VALUES (3, 'x' || CAST(3 AS VARCHAR(10)) || 'y')",
      "INSERT INTO Notes SELECT ID + 10, 'copy ' || CAST(ID AS VARCHAR(10)) FROM Notes WHERE ID = 1",
      "INSERT INTO Notes VALUES (5, NULL)",
      "UPDATE Notes SET Notes = 'memo ' || CAST(ID AS VARCHAR(10)) WHERE ID = 5",
      "UPDATE Notes SET Notes = UPPER(Notes) WHERE ID = 1",
  };
  for (const std::string& text : statements) Run(text);
  EXPECT_EQ(MemoBytes(SetupDb, "Notes"), (std::vector<std::string>{"PLAIN", "2", "x3y", "copy 1", "memo 5"}));
}

TEST_F(DataChangeExecutionTest, ARowChangedByAnotherProcessDuringAnUpdateIsRefused) {
  Session.SetProgressSteps(200);
  const std::string folder = Tables.Folder.Path;
  // The caller's transaction leaves Box to other processes, and the
  // statement starts none of its own inside it.
  Run("START TRANSACTION WITH Label");
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Box SET Shelf = Shelf + 10", 1, 1);
  bool changed = false;
  // Once the update stands on its second row, another process changes it.
  statement.SetQueryProgressHandler([&](std::int32_t, bool&) {
    if (changed) return;
    changed = true;
    EXPECT_EQ(testing_support::InChildProcess([&] {
                TQueryStatement theirs(testing_support::DirectoryOfNewProcess(folder));
                theirs.Prepare("UPDATE Box SET Name = 'Theirs' WHERE ID = 2", 1, 1);
                std::string plan;
                theirs.Execute({}, false, plan);
                return theirs.RowsAffected;
              }),
              1);
  });
  std::string plan;
  EXPECT_EQ(EngineErrorCode([&] { statement.Execute({}, false, plan); }), BRISEL_KEYORRECDELETED);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(Db.InTransaction());
  Run("ROLLBACK");
  // The first row was written before; the second is the other process's.
  EXPECT_EQ(Rows("SELECT * FROM Box WHERE ID < 4"), (TRows{"1 | 'Red' | 11", "2 | 'Theirs' | 1", "3 | 'Green' | 2"}));
}

TEST_F(DataChangeExecutionTest, UpdateAndDeleteWriteTheirScanConditionIntoThePlan) {
  // A condition that mixes the two tables under OR is tested on every
  // joined row.
  for (const char* text : {"UPDATE Folder SET Title = 'x' FROM Folder, Box b "
                           "WHERE Folder.BoxID = b.ID AND (b.Shelf = 2 OR Folder.ID = 10)",
                           "DELETE FROM Folder f, Box b WHERE f.BoxID = b.ID AND (b.Shelf = 2 OR f.ID = 10)"}) {
    testing::TSqlTables tables;
    TQueryStatement statement(StatementDb(tables));
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, true, plan);
    EXPECT_EQ(statement.RowsAffected, 2) << text;
    EXPECT_NE(plan.find("Scan Expression Execution"), std::string::npos) << plan;
    EXPECT_NE(plan.find(">>>>> 2 rows affected in "), std::string::npos) << plan;
  }
}

// Parameter values of an Integer and a String(10): a presence byte, then
// the value.
struct TTwoParams {
  TTwoParams(std::int32_t number, const std::string& text) {
    Descs[0].DataType = TDataType::Integer;
    Descs[0].PhysicalSize = 4;
    Descs[0].Offset = 0;
    Descs[1].DataType = TDataType::String;
    Descs[1].PhysicalSize = 11;
    Descs[1].Offset = 5;
    Data[0] = 1;
    StoreInt32(Data.data() + 1, number);
    Data[5] = 1;
    text.copy(reinterpret_cast<char*>(Data.data() + 6), 10);
  }
  TStatementParams Params() const { return {Descs, Data}; }
  std::array<TFieldDefinition, 2> Descs{};
  std::array<std::uint8_t, 5 + 12> Data{};
};

TEST_F(DataChangeExecutionTest, EachRunTakesTheParametersValues) {
  TQueryStatement insert(Db);
  insert.Prepare("INSERT INTO Box VALUES (?, ?, 7)", 1, 1);
  TQueryStatement update(Db);
  update.Prepare("UPDATE Box SET Shelf = ? WHERE Name = ?", 1, 1);
  TQueryStatement remove(Db);
  remove.Prepare("DELETE FROM Box WHERE Shelf = ? OR Name = ?", 1, 1);
  std::string plan;
  for (const auto& [id, name] : {std::pair{6, "Six"}, std::pair{7, "Seven"}}) {
    insert.Execute(TTwoParams(id, name).Params(), false, plan);
    EXPECT_EQ(insert.RowsAffected, 1) << name;
  }
  update.Execute(TTwoParams(9, "Seven").Params(), false, plan);
  EXPECT_EQ(update.RowsAffected, 1);
  update.Execute(TTwoParams(8, "Red").Params(), false, plan);
  EXPECT_EQ(update.RowsAffected, 1);
  EXPECT_EQ(Rows("SELECT * FROM Box WHERE Shelf > 3"), (TRows{"1 | 'Red' | 8", "6 | 'Six' | 7", "7 | 'Seven' | 9"}));
  remove.Execute(TTwoParams(1, "Six").Params(), false, plan);
  EXPECT_EQ(remove.RowsAffected, 2);
  EXPECT_EQ(Rows("SELECT ID FROM Box"), (TRows{"1", "3", "4", "5", "7"}));
}

TEST_F(DataChangeExecutionTest, AnInsertOfATablesOwnRowsCopiesEachOnce) {
  // The rows appended while the statement runs are not read back as more
  // rows of its SELECT.
  std::int32_t reports = 0;
  const std::int32_t rows = Run("INSERT INTO Label SELECT * FROM Label", [&](TQueryStatement& statement) {
    statement.SetQueryProgressHandler([&](std::int32_t, bool& abort) { abort = ++reports > 100; });
  });
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Rows("SELECT * FROM Label"),
            (TRows{"100 | 12 | 'Urgent'", "101 | 16 | 'Old'", "100 | 12 | 'Urgent'", "101 | 16 | 'Old'"}));
}

TEST_F(DataChangeExecutionTest, ThePlanOfAnUpdateShowsItsTablesConditionsAndRows) {
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Box SET Shelf = 0 WHERE ID > 3", 1, 1);
  std::string plan;
  statement.Execute({}, true, plan);
  for (const char* line :
       {"UPDATE Box SET Shelf = 0 WHERE ID > 3", "Tables Involved", "Box (Box) table opened shared, has 5 rows",
        "WHERE Clause Execution", ">>>>> 2 rows affected in "}) {
    EXPECT_NE(plan.find(line), std::string::npos) << line << " in\n" << plan;
  }
  EXPECT_EQ(plan.find("Scan Expression Execution"), std::string::npos) << plan;
}

}  // namespace
}  // namespace brisel

// A table whose last statement closed stays kept in the process (its files
// parked, its header and definitions decoded) for the next statement. What
// another process does meanwhile must show in full at the next open, and
// the kept table must keep no one from doing it: rows written in place,
// the table emptied, fields and indexes changed, the files replaced by an
// optimize, the table dropped and made again, renamed. Locks another
// session of the process holds outlive the kept files, and the kept tables
// stay few.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace brisel {
namespace {

using TRows = std::vector<std::string>;

// Runs the statements in a new process on folder: 1 when all ran, 0 when
// one raised an engine error.
int RunInOtherProcess(const std::string& folder, const std::vector<std::string>& statements) {
  return testing_support::InChildProcess([&] {
    try {
      TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(folder);
      for (const std::string& text : statements) {
        TQueryStatement statement(theirs);
        statement.Prepare(text, 1, 1);
        std::string plan;
        statement.Execute({}, false, plan);
      }
      return 1;
    } catch (const EBriselEngineError&) {
      return 0;
    }
  });
}

// The rows, or the engine error's code as text when the query fails.
TRows RowsOrError(TDataDirectory& db, const std::string& text) {
  try {
    return testing::SelectRows(db, text);
  } catch (const EBriselEngineError& error) {
    return {"error " + std::to_string(error.ErrorCode)};
  }
}

bool HasIndex(TDataDirectory& db, const std::string& table, const std::string& index) {
  TDataTable& open = db.OpenTable(table, table, {.CheckHeaders = true});
  const bool found = open.IndexNameExists(index);
  db.CloseTable(open, {});
  return found;
}

struct TOtherProcessCase {
  const char* Name;
  std::vector<std::string> Statements;
  const char* Query;
  TRows Rows;
  // An index the table must have afterwards ("" for none to check), and one
  // it must not have.
  const char* IndexThere;
  const char* IndexGone;
};

class KeptTableTest : public ::testing::Test {
 protected:
  testing::TSqlTables Tables;
};

TEST_F(KeptTableTest, AnotherProcessesChangeShowsInFullAtTheNextOpen) {
  const std::vector<TOtherProcessCase> cases = {
      {"rows appended",
       {"INSERT INTO Box VALUES (6, 'White', 4)", "INSERT INTO Box VALUES (7, 'Pink', 4)"},
       "SELECT ID, Name FROM Box WHERE Shelf >= 3",
       {"5 | 'Black'", "6 | 'White'", "7 | 'Pink'"},
       "ById",
       ""},
      {"a row changed and one deleted in place",
       {"UPDATE Box SET Name = 'Navy' WHERE ID = 2", "DELETE FROM Box WHERE ID = 1"},
       "SELECT ID, Name FROM Box WHERE Shelf = 1",
       {"2 | 'Navy'"},
       "ById",
       ""},
      {"emptied and filled again to the same count",
       {"EMPTY TABLE Box", "INSERT INTO Box VALUES (1, 'One', 1)", "INSERT INTO Box VALUES (2, 'Two', 1)",
        "INSERT INTO Box VALUES (3, 'Three', 2)", "INSERT INTO Box VALUES (4, 'Four', 2)",
        "INSERT INTO Box VALUES (5, 'Five', 3)"},
       "SELECT ID, Name FROM Box WHERE ID <= 2",
       {"1 | 'One'", "2 | 'Two'"},
       "ById",
       ""},
      {"a field added",
       {"ALTER TABLE Box ADD Weight INTEGER", "UPDATE Box SET Weight = ID * 10"},
       "SELECT * FROM Box WHERE ID = 3",
       {"3 | 'Green' | 2 | 30"},
       "ById",
       ""},
      {"an index made and one dropped",
       {"CREATE INDEX ByName ON Box (Name)", "DROP INDEX Box.ById"},
       "SELECT ID FROM Box WHERE Name = 'Grey'",
       {"4"},
       "ByName",
       "ById"},
      {"optimized: the files replaced",
       {"DELETE FROM Box WHERE ID < 4", "OPTIMIZE TABLE Box"},
       "SELECT ID, Name FROM Box",
       {"4 | 'Grey'", "5 | 'Black'"},
       "ById",
       ""},
      {"dropped and made again",
       {"DROP TABLE Box", "CREATE TABLE Box (Code INTEGER, Label VARCHAR(8))", "INSERT INTO Box VALUES (9, 'Nine')"},
       "SELECT * FROM Box",
       {"9 | 'Nine'"},
       "",
       "ById"},
      {"renamed, another table made under the name",
       {"RENAME TABLE Box TO Crate", "CREATE TABLE Box (Code INTEGER)", "INSERT INTO Box VALUES (8)"},
       "SELECT * FROM Box",
       {"8"},
       "",
       "ById"},
  };
  for (const TOtherProcessCase& each : cases) {
    SCOPED_TRACE(each.Name);
    testing::TSqlTables tables;
    TDataDirectory& db = *tables.Db;
    // Read twice: the first open after the fixture's writes starts afresh,
    // and the table is kept from the close after it.
    ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"5"});
    ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"5"});
    ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
    ASSERT_EQ(RunInOtherProcess(tables.Folder.Path, each.Statements), 1) << "the kept table keeps no one out";
    EXPECT_EQ(RowsOrError(db, each.Query), each.Rows);
    if (*each.IndexThere != 0) {
      EXPECT_TRUE(HasIndex(db, "Box", each.IndexThere));
    }
    if (*each.IndexGone != 0) {
      EXPECT_FALSE(HasIndex(db, "Box", each.IndexGone));
    }
  }
}

// An optimize in another process killed at each of its renames leaves its
// replacement marker, the files half put in place; the table kept here
// takes up its parked files before the look for the marker, and must still
// find it, complete the replacement and read the optimized table.
TEST_F(KeptTableTest, AReplacementLeftHalfDoneIsCompletedByTheKeptTablesNextOpen) {
  int killed = 0;
  for (int skip = 0; skip < 6; ++skip) {
    SCOPED_TRACE("killed at rename " + std::to_string(skip));
    testing::TSqlTables tables;
    TDataDirectory& db = *tables.Db;
    ASSERT_EQ(RunInOtherProcess(tables.Folder.Path, {"DELETE FROM Box WHERE ID < 4"}), 1);
    // Kept as the optimize finds it: until a rename moves the data file,
    // its parked files take up again, and only the marker tells.
    ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"2"});
    ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"2"});
    ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
    const testing_support::TChildEnd end = testing_support::RunKillableChild([&] {
      TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(tables.Folder.Path);
      OsInjectFault(TOsCall::Rename, OsFaultKillsProcess, 1, skip);
      TQueryStatement statement(theirs);
      statement.Prepare("OPTIMIZE TABLE Box", 1, 1);
      std::string plan;
      statement.Execute({}, false, plan);
    });
    ASSERT_NE(end, testing_support::TChildEnd::Failed);
    if (end == testing_support::TChildEnd::Killed) ++killed;
    EXPECT_EQ(RowsOrError(db, "SELECT ID, Name FROM Box"), (TRows{"4 | 'Grey'", "5 | 'Black'"}));
    EXPECT_FALSE(testing_support::PathExists(tables.Folder / "Box.rpl")) << "the replacement is completed";
    EXPECT_EQ(RowsOrError(db, "SELECT ID FROM Box WHERE Shelf >= 2"), (TRows{"4", "5"}));
  }
  EXPECT_GT(killed, 0) << "some rename was cut short";
}

// A kept table whose headers passed the checks once does not check them
// again while they read as kept; a file grown or cut behind the engine's
// back, its header untouched, must still be refused as a fresh open
// refuses it.
TEST_F(KeptTableTest, AFileResizedBehindTheEnginesBackIsRefusedThoughItsHeaderIsKept) {
  struct TResizeCase {
    const char* Name;
    const char* File;
    // Bytes added to the file's end (or, below zero, cut from it).
    int Change;
  };
  const std::vector<TResizeCase> cases = {
      {"data file grown by part of a record", "Box.dat", 3},
      {"index file cut short of its last page", "Box.idx", -1},
  };
  for (const TResizeCase& each : cases) {
    SCOPED_TRACE(each.Name);
    testing::TSqlTables tables;
    TDataDirectory& db = *tables.Db;
    // Opened afresh, then taken up twice: checked at the first take-up,
    // not at the second.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"5"});
    ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
    const std::string name = tables.Folder / each.File;
    testing_support::TBytes bytes = testing_support::ReadWholeFile(name);
    ASSERT_GT(bytes.size(), 1u);
    if (each.Change > 0)
      bytes.insert(bytes.end(), static_cast<std::size_t>(each.Change), std::uint8_t{0});
    else
      bytes.resize(bytes.size() - static_cast<std::size_t>(-each.Change));
    testing_support::WriteWholeFile(name, bytes);
    EXPECT_EQ(RowsOrError(db, "SELECT COUNT(*) FROM Box"), TRows{"error " + std::to_string(BRISEL_HEADERCORRUPT)});
  }
}

// Taken up again, a kept table holds the sharing lock of its data file
// alone, and that must keep every other process's work on any of its files
// out: each of these is refused before it changes a byte or a file of the
// folder, and the table reads as before.
TEST_F(KeptTableTest, ATakenUpTableKeepsOtherProcessesFromEachOfItsFiles) {
  const std::vector<std::vector<std::string>> refused = {
      {"DROP TABLE Box"},      {"RENAME TABLE Box TO Crate"},          {"OPTIMIZE TABLE Box"},
      {"EMPTY TABLE Box"},     {"ALTER TABLE Box ADD Weight INTEGER"}, {"CREATE INDEX ByName ON Box (Name)"},
      {"DROP INDEX Box.ById"},
  };
  TDataDirectory& db = *Tables.Db;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"5"});
  ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
  TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
  // The folder's file names, and the bytes of the table's own files.
  const auto folder = [&] {
    std::map<std::string, testing_support::TBytes> files = testing_support::FolderBytes(Tables.Folder.Path);
    for (auto& [name, bytes] : files)
      if (!name.starts_with("Box.")) bytes.clear();
    return files;
  };
  const auto before = folder();
  ASSERT_EQ(before.count("Box.idx"), 1u);
  for (const std::vector<std::string>& statements : refused) {
    SCOPED_TRACE(statements.front());
    EXPECT_EQ(RunInOtherProcess(Tables.Folder.Path, statements), 0);
    EXPECT_TRUE(folder() == before) << "the folder changed";
  }
  db.CloseTable(table, {});
  EXPECT_EQ(testing::SelectRows(db, "SELECT ID FROM Box WHERE ID >= 4"), (TRows{"4", "5"}));
}

// The in-memory database keeps its tables between statements as a folder's
// are kept, and another session of the process may do to them what another
// process does to a folder's tables: each change shows in full at the next
// statement, and a table held exclusively meanwhile is refused.
TEST_F(KeptTableTest, AMemoryTableKeptInOneSessionShowsAnotherSessionsWork) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Statements;
    const char* Query;
    TRows Rows;
  };
  const std::vector<TCase> cases = {
      {"nothing", {}, "SELECT ID, Name FROM MBox WHERE ID >= 2", {"2 | 'Blue'", "3 | 'Green'"}},
      {"rows written",
       {"INSERT INTO MBox VALUES (4, 'Grey')", "UPDATE MBox SET Name = 'Navy' WHERE ID = 2",
        "DELETE FROM MBox WHERE ID = 1"},
       "SELECT ID, Name FROM MBox",
       {"2 | 'Navy'", "3 | 'Green'", "4 | 'Grey'"}},
      {"emptied and filled again to the same count",
       {"EMPTY TABLE MBox", "INSERT INTO MBox VALUES (1, 'One')", "INSERT INTO MBox VALUES (2, 'Two')",
        "INSERT INTO MBox VALUES (3, 'Three')"},
       "SELECT ID, Name FROM MBox WHERE ID <= 2",
       {"1 | 'One'", "2 | 'Two'"}},
      {"a field added",
       {"ALTER TABLE MBox ADD Weight INTEGER", "UPDATE MBox SET Weight = ID * 10"},
       "SELECT * FROM MBox WHERE ID = 3",
       {"3 | 'Green' | 30"}},
      {"an index made", {"CREATE INDEX ByName ON MBox (Name)"}, "SELECT ID FROM MBox WHERE Name = 'Blue'", {"2"}},
      {"dropped and made again",
       {"DROP TABLE MBox", "CREATE TABLE MBox (Code INTEGER)", "INSERT INTO MBox VALUES (9)"},
       "SELECT * FROM MBox",
       {"9"}},
      {"renamed, another table made under the name",
       {"RENAME TABLE MBox TO MCrate", "CREATE TABLE MBox (Code INTEGER)", "INSERT INTO MBox VALUES (8)"},
       "SELECT * FROM MBox",
       {"8"}},
      {"dropped", {"DROP TABLE MBox"}, "SELECT * FROM MBox", {"error " + std::to_string(BRISEL_OSENOENT)}},
  };
  TDataSession& theirs = Tables.Engine.CreateSession();
  TDataDirectory& db = Tables.Session->OpenDirectory("Memory", {}, false);
  TDataDirectory& other = theirs.OpenDirectory("Memory", {}, false);
  const auto run = [](TDataDirectory& directory, const std::string& text) {
    TQueryStatement statement(directory);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  };
  const auto dropIfThere = [&](const char* table) {
    if (db.TableExists(table, false, false)) run(db, std::string("DROP TABLE ") + table);
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Name);
    run(db, "CREATE TABLE MBox (ID INTEGER, Name VARCHAR(10), PRIMARY KEY (ID))");
    run(db, "INSERT INTO MBox VALUES (1, 'Red')");
    run(db, "INSERT INTO MBox VALUES (2, 'Blue')");
    run(db, "INSERT INTO MBox VALUES (3, 'Green')");
    for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM MBox"), TRows{"3"});
    ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
    for (const std::string& text : each.Statements) run(other, text);
    EXPECT_EQ(RowsOrError(db, each.Query), each.Rows);
    dropIfThere("MBox");
    dropIfThere("MCrate");
  }

  // Held exclusively by the other session, the kept table is refused, and
  // taken up again once that ends.
  run(db, "CREATE TABLE MBox (ID INTEGER, Name VARCHAR(10), PRIMARY KEY (ID))");
  run(db, "INSERT INTO MBox VALUES (1, 'Red')");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM MBox"), TRows{"1"});
  TDataTable& held = other.OpenTable("MBox", "MBox", {.Exclusive = true, .CheckHeaders = true});
  EXPECT_EQ(RowsOrError(db, "SELECT COUNT(*) FROM MBox"), TRows{"error " + std::to_string(BRISEL_OSEACCES)});
  other.CloseTable(held, {});
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM MBox"), TRows{"1"});
  dropIfThere("MBox");
  theirs.CloseDirectory(other, false);
  Tables.Session->CloseDirectory(db, false);
}

// A writer that empties a table and fills it again to the same rows leaves
// every byte of its header as before but the change counter: the same row
// count, record numbers and IDs, and, within one tick of the clock, the same
// time of the last change. Kept in another session of the process (the
// in-memory database) or process (a folder), the table must still open anew
// at each round and show the round's row, and an UPDATE through it must
// change that row, not write back one it read before.
TEST_F(KeptTableTest, ATableEmptiedAndFilledAgainWithinOneClockTickIsReadAnew) {
  struct TCase {
    const char* Name;
    bool Memory;
  };
  const std::vector<TCase> cases = {{"in-memory database, another session", true}, {"folder, another process", false}};
  const auto run = [](TDataDirectory& directory, const std::string& text) {
    TQueryStatement statement(directory);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  };
  // The clock stands still for every writer here and in the children.
  const TTestClock clock(EncodeDate(2026, 3, 4) + 0.5);
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Name);
    testing::TSqlTables tables;
    TDataSession& theirs = tables.Engine.CreateSession();
    TDataDirectory& db = each.Memory ? tables.Session->OpenDirectory("Memory", {}, false) : *tables.Db;
    TDataDirectory* other = each.Memory ? &theirs.OpenDirectory("Memory", {}, false) : nullptr;
    // Runs statements as the other session or another process.
    const auto write = [&](const std::vector<std::string>& statements) {
      if (other == nullptr) return RunInOtherProcess(tables.Folder.Path, statements) == 1;
      for (const std::string& text : statements) run(*other, text);
      return true;
    };
    run(db, "CREATE TABLE T (K INTEGER, V VARCHAR(4))");
    run(db, "INSERT INTO T VALUES (5, 'e0')");
    for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT K, V FROM T"), TRows{"5 | 'e0'"});
    ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string value = "e" + std::to_string(round);
      ASSERT_TRUE(write({"EMPTY TABLE T", "INSERT INTO T VALUES (5, '" + value + "')"}));
      EXPECT_EQ(RowsOrError(db, "SELECT K, V FROM T"), TRows{"5 | '" + value + "'"});
    }
    run(db, "UPDATE T SET K = 50 WHERE K = 5");
    if (other != nullptr) {
      EXPECT_EQ(RowsOrError(*other, "SELECT K, V FROM T"), TRows{"50 | 'e3'"});
    } else {
      EXPECT_EQ(RunInOtherProcess(tables.Folder.Path, {"DELETE FROM T WHERE K = 50 AND V = 'e3'"}), 1);
      EXPECT_EQ(RowsOrError(db, "SELECT COUNT(*) FROM T"), TRows{"0"}) << "the row the update left is the last round's";
    }
    run(db, "DROP TABLE T");
    if (other != nullptr) theirs.CloseDirectory(*other, false);
    if (each.Memory) tables.Session->CloseDirectory(db, false);
  }
}

TEST_F(KeptTableTest, ARenamedTableIsFoundUnderItsNewNameOnly) {
  TDataDirectory& db = *Tables.Db;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"5"});
  ASSERT_EQ(RunInOtherProcess(Tables.Folder.Path, {"RENAME TABLE Box TO Crate"}), 1);
  EXPECT_EQ(RowsOrError(db, "SELECT COUNT(*) FROM Box"), TRows{"error " + std::to_string(BRISEL_OSENOENT)});
  EXPECT_EQ(RowsOrError(db, "SELECT COUNT(*) FROM Crate"), TRows{"5"});
}

TEST_F(KeptTableTest, ThisProcessesOwnChangesFreeOrRefreshTheKeptTable) {
  TDataDirectory& db = *Tables.Db;
  auto run = [&](const std::string& text) {
    TQueryStatement statement(db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Folder"), TRows{"8"});
  run("INSERT INTO Folder VALUES (18, 3, 'New')");
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Folder"), TRows{"9"});
  run("ALTER TABLE Folder DROP Title");
  EXPECT_EQ(testing::SelectRows(db, "SELECT * FROM Folder WHERE ID = 18"), TRows{"18 | 3"});
  run("DROP TABLE Folder");
  EXPECT_EQ(RowsOrError(db, "SELECT * FROM Folder"), TRows{"error " + std::to_string(BRISEL_OSENOENT)});
  run("CREATE TABLE Folder (Code INTEGER)");
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Folder"), TRows{"0"});
}

// A record lock one session of the process holds stays held for other
// processes whatever becomes of another session's kept files of the same
// table: kept, taken up again, or closed.
TEST_F(KeptTableTest, KeptFilesNeverLetGoOfAnotherSessionsLock) {
  TDataDirectory& kept = *Tables.Db;
  TDataSession& other = Tables.Engine.CreateSession();
  TDataDirectory& locking = other.OpenDirectory("Archive", Tables.Folder.Path, false);
  const std::string folder = Tables.Folder.Path;
  auto lockedElsewhere = [&] {
    return testing_support::InChildProcess([&] {
      TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(folder);
      TDataTable& table = theirs.OpenTable("Box", "Box", {.CheckHeaders = true});
      try {
        table.LockRecord(2);
        return 0;
      } catch (const EBriselEngineError&) {
        return 1;
      }
    });
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(kept, "SELECT COUNT(*) FROM Box"), TRows{"5"});
  ASSERT_EQ(kept.KeptTableCount(), 1u);
  TDataTable& table = locking.OpenTable("Box", "Box", {.CheckHeaders = true});
  table.LockRecord(2);
  EXPECT_EQ(lockedElsewhere(), 1) << "with the other session's files kept";
  // Taken up again: the name is open in the process, so the kept files are
  // closed and the table shares the open ones.
  EXPECT_EQ(testing::SelectRows(kept, "SELECT COUNT(*) FROM Box"), TRows{"5"});
  EXPECT_EQ(lockedElsewhere(), 1) << "after the kept files were closed";
  EXPECT_EQ(testing::SelectRows(kept, "SELECT COUNT(*) FROM Box"), TRows{"5"});
  EXPECT_EQ(lockedElsewhere(), 1) << "after another statement";
  table.UnlockRecord(2);
  locking.CloseTable(table, {});
  EXPECT_EQ(lockedElsewhere(), 0) << "the lock given back";
  other.CloseDirectory(locking, false);
}

TEST_F(KeptTableTest, AProcessKeepsFewTablesAndADirectoryFreesThemWhenItEnds) {
  TDataDirectory& db = *Tables.Db;
  auto run = [&](const std::string& text) {
    TQueryStatement statement(db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  };
  const int tableCount = TDataDirectory::MaxKeptTables + 4;
  for (int i = 0; i < tableCount; ++i) run("CREATE TABLE T" + std::to_string(i) + " (ID INTEGER)");
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < tableCount; ++i)
      ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM T" + std::to_string(i)), TRows{"0"});
  }
  EXPECT_EQ(db.KeptTableCount(), static_cast<std::size_t>(TDataDirectory::MaxKeptTables));
  EXPECT_EQ(Tables.Engine.KeptTableCount(), TDataDirectory::MaxKeptTables);
  // The least recently used went first: the last ones are kept.
  const std::string last = "T" + std::to_string(tableCount - 1);
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM " + last), TRows{"0"});
  Tables.Session->CloseDirectory(db, false);
  Tables.Db = nullptr;
  EXPECT_EQ(Tables.Engine.KeptTableCount(), 0);
}

// A kept table is taken up without its read byte while another process
// commits batches of rows: every count a statement reads is one that a
// commit left (the writer's batches add or take away four rows), and once
// the writer is done the count is its last.
TEST_F(KeptTableTest, TakenUpWhileAnotherProcessCommitsEveryCountIsACommittedOne) {
  TDataDirectory& db = *Tables.Db;
  constexpr int Batches = 60;
  constexpr int BatchRows = 4;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{"5"});
  ASSERT_GE(db.KeptTableCount(), 1u) << "the table is kept between statements";
  // Every third batch takes away the rows of the one before it.
  auto batchText = [&](int batch) {
    if (batch % 3 == 2) {
      const int first = 100 + (batch - 1) * BatchRows;
      return "DELETE FROM Box WHERE ID BETWEEN " + std::to_string(first) + " AND " +
             std::to_string(first + BatchRows - 1);
    }
    std::string text = "INSERT INTO Box SELECT ID + " + std::to_string(100 + batch * BatchRows - 1) +
                       ", 'Batch', 9 FROM Box WHERE ID <= " + std::to_string(BatchRows);
    return text;
  };
  const std::string folder = Tables.Folder.Path;
  testing_support::THeldChild writer([&] {
    TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(folder);
    for (int batch = 0; batch < Batches; ++batch) {
      // A batch that a lock wait stops is rolled back and tried again.
      for (int attempt = 0;; ++attempt) {
        try {
          theirs.StartTransaction(false, {"Box"});
          TQueryStatement statement(theirs);
          statement.Prepare(batchText(batch), 1, 1);
          std::string plan;
          statement.Execute({}, false, plan);
          if (statement.RowsAffected != BatchRows) return false;
          theirs.Commit({});
          break;
        } catch (const EBriselEngineError&) {
          if (theirs.InTransaction()) theirs.Rollback(false);
          if (attempt >= 1000) throw;
        }
      }
    }
    return true;
  });
  int counted = 0;
  for (int read = 0; read < 300; ++read) {
    const TRows rows = RowsOrError(db, "SELECT COUNT(*) FROM Box");
    ASSERT_EQ(rows.size(), 1u);
    // The writer's commit may keep the read lock out past the test's short
    // waits: that read is left out.
    if (rows[0].starts_with("error ")) {
      ASSERT_EQ(rows[0], "error " + std::to_string(BRISEL_READLOCK));
      continue;
    }
    const int count = std::stoi(rows[0]);
    EXPECT_TRUE(count >= 5 && (count - 5) % BatchRows == 0) << "read " << read << " counts " << count;
    ++counted;
  }
  ASSERT_TRUE(writer.Succeeded()) << "the writer committed every batch";
  EXPECT_GT(counted, 0);
  int rows = 5;
  for (int batch = 0; batch < Batches; ++batch) rows += batch % 3 == 2 ? -BatchRows : BatchRows;
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box"), TRows{std::to_string(rows)});
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Box WHERE Shelf = 9"), TRows{std::to_string(rows - 5)});
}

}  // namespace
}  // namespace brisel

// A statement's result table in the in-memory database is taken up again,
// emptied, by the next result of the same shape once its statement is gone
// (see TDataDirectory::CloseTable). Whatever the statement kind, each
// result holds its own rows only; a result still open is never the next
// one's; and statement after statement holds no more memory files than the
// few spares and leaves no file anywhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using TRows = std::vector<std::string>;

class ResultReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* text :
         {"CREATE TABLE Notes (ID INTEGER, Note MEMO)", "INSERT INTO Notes VALUES (1, 'first note')",
          "INSERT INTO Notes VALUES (2, 'second')", "INSERT INTO Notes VALUES (3, 'third, the longest of them')"})
      Run(text);
  }

  void Run(const std::string& text) {
    TQueryStatement statement(*Tables.Db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  }

  // The statement of text, run, its result open.
  std::unique_ptr<TQueryStatement> Opened(const std::string& text) {
    auto statement = std::make_unique<TQueryStatement>(*Tables.Db);
    statement->Prepare(text, 1, 1);
    std::string plan;
    Result = statement->Execute({}, false, plan);
    EXPECT_NE(Result, nullptr) << text;
    return statement;
  }

  std::size_t Spares() {
    TDataDirectory& memory = Tables.Session->OpenDirectory("Memory", {}, false);
    const std::size_t count = memory.SpareResultCount();
    Tables.Session->CloseDirectory(memory, false);
    return count;
  }

  testing::TSqlTables Tables;
  TDataCursor* Result = nullptr;
};

// The names of the files in folder.
std::set<std::string> FilesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct TShapeCase {
  const char* Kind;
  const char* First;
  TRows FirstRows;
  const char* Second;
  TRows SecondRows;
};

TEST_F(ResultReuseTest, EachResultOfAShapeHoldsItsOwnRowsOnly) {
  const std::vector<TShapeCase> cases = {
      {"plain",
       "SELECT ID, Name FROM Box WHERE Shelf = 1",
       {"1 | 'Red'", "2 | 'Blue'"},
       "SELECT ID, Name FROM Box WHERE Shelf = 3",
       {"5 | 'Black'"}},
      {"ORDER BY",
       "SELECT Name, ID FROM Box WHERE Shelf <= 2 ORDER BY Name DESC",
       {"'Red' | 1", "'Grey' | 4", "'Green' | 3", "'Blue' | 2"},
       "SELECT Name, ID FROM Box WHERE Shelf >= 2 ORDER BY Name DESC",
       {"'Grey' | 4", "'Green' | 3", "'Black' | 5"}},
      {"DISTINCT",
       "SELECT DISTINCT BoxID FROM Folder WHERE ID < 14",
       {"1", "2"},
       "SELECT DISTINCT BoxID FROM Folder WHERE ID > 13",
       {"2", "3", "9"}},
      {"GROUP BY",
       "SELECT BoxID, COUNT(*) FROM Folder WHERE ID < 15 GROUP BY BoxID",
       {"1 | 2", "2 | 3"},
       "SELECT BoxID, COUNT(*) FROM Folder WHERE ID > 12 GROUP BY BoxID",
       {"2 | 2", "3 | 1", "9 | 2"}},
      {"join",
       "SELECT b.Name, f.Title FROM Box b INNER JOIN Folder f ON f.BoxID = b.ID WHERE b.ID = 1",
       {"'Red' | 'Tax'", "'Red' | 'Bank'"},
       "SELECT b.Name, f.Title FROM Box b INNER JOIN Folder f ON f.BoxID = b.ID WHERE b.ID = 3",
       {"'Green' | 'Misc'"}},
      {"memo column",
       "SELECT ID, Note FROM Notes WHERE ID >= 2",
       {"2 | 'second'", "3 | 'third, the longest of them'"},
       "SELECT ID, Note FROM Notes WHERE ID < 2",
       {"1 | 'first note'"}},
  };
  for (const TShapeCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    EXPECT_EQ(testing::SelectRows(*Tables.Db, c.First), c.FirstRows);
    const std::size_t spares = Spares();
    ASSERT_GE(spares, 1u) << "the spent result is kept";
    {
      const auto second = Opened(c.Second);
      EXPECT_EQ(Spares(), spares - 1) << "the next result of its shape takes it up";
      EXPECT_EQ(testing::ResultRows(*Result), c.SecondRows);
    }
    EXPECT_EQ(testing::SelectRows(*Tables.Db, c.First), c.FirstRows);
    EXPECT_EQ(testing::SelectRows(*Tables.Db, c.Second), c.SecondRows);
  }
}

TEST_F(ResultReuseTest, AResultStillOpenIsNotTheNextOnesAndKeepsItsRows) {
  const std::string shape = "SELECT ID, Name FROM Box WHERE Shelf = ";
  auto first = Opened(shape + "1");
  TDataCursor* firstResult = Result;
  const TRows firstRows = {"1 | 'Red'", "2 | 'Blue'"};
  ASSERT_EQ(testing::ResultRows(*firstResult), firstRows);
  // Results of the same shape run and go while the first one is open.
  for (const char* shelf : {"2", "3", "2"}) {
    const auto next = Opened(shape + shelf);
    EXPECT_NE(Result->Table(), firstResult->Table());
    EXPECT_FALSE(testing::ResultRows(*Result).empty());
    EXPECT_EQ(testing::ResultRows(*firstResult), firstRows);
  }
  EXPECT_EQ(testing::ResultRows(*firstResult), firstRows);
  // Gone, the first result's table serves the next of its shape, empty.
  const TDataTable* firstTable = firstResult->Table();
  first.reset();
  const auto after = Opened(shape + "3");
  EXPECT_EQ(testing::ResultRows(*Result), TRows{"5 | 'Black'"});
  EXPECT_EQ(Result->Table(), firstTable);
}

TEST_F(ResultReuseTest, StatementAfterStatementHoldsFewMemoryFilesAndLeavesNoFile) {
  const std::set<std::string> folderBefore = FilesOf(Tables.Folder.Path);
  TDataEngine& engine = Tables.Engine;
  ASSERT_EQ(Spares(), 0u);
  const std::size_t before = engine.RegisteredFileCount(true);
  const std::vector<std::string> shapes = {
      "SELECT ID FROM Box WHERE ID > ",
      "SELECT ID, Name FROM Box WHERE ID > ",
      "SELECT Name FROM Box WHERE ID > ",
      "SELECT Name, ID FROM Box WHERE ID > ",
      "SELECT ID FROM Box WHERE Shelf > ",
      "SELECT DISTINCT Shelf FROM Box WHERE ID > ",
      "SELECT Shelf, COUNT(*) FROM Box WHERE ID > ",
      "SELECT ID, Note FROM Notes WHERE ID > ",
      "SELECT Title FROM Folder WHERE ID > ",
      "SELECT Title, BoxID FROM Folder WHERE ID > ",
      "SELECT COUNT(*), SUM(BoxID) FROM Folder WHERE ID > ",
      "SELECT f.Title, b.Name FROM Folder f INNER JOIN Box b ON b.ID = f.BoxID WHERE f.ID > ",
  };
  std::size_t most = 0;
  for (int i = 0; i < 240; ++i) {
    std::string text = shapes[static_cast<std::size_t>(i) % shapes.size()] + std::to_string(i % 7);
    if (text.find("COUNT(*) FROM Box") != std::string::npos) text += " GROUP BY Shelf";
    testing::SelectRows(*Tables.Db, text);
    most = std::max(most, engine.RegisteredFileCount(true));
  }
  // The spares' files (data, index, BLOB), none for anything else.
  EXPECT_LE(most, before + 3 * TDataDirectory::MaxSpareResults);
  EXPECT_EQ(Spares(), TDataDirectory::MaxSpareResults);
  EXPECT_EQ(FilesOf(Tables.Folder.Path), folderBefore);
  // The session's end takes them.
  engine.FreeSession(Tables.Session);
  EXPECT_EQ(engine.RegisteredFileCount(true), before);
  Tables.Session = nullptr;
}

// A process killed with results open and spent ones kept leaves nothing of
// them in the database's folder: they were in its memory only.
TEST_F(ResultReuseTest, AKilledProcessesResultsLeaveNoFile) {
  const std::set<std::string> before = FilesOf(Tables.Folder.Path);
  const testing_support::TChildEnd end = testing_support::RunKillableChild([&] {
    TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(Tables.Folder.Path);
    for (const char* shelf : {"1", "2", "3"})
      testing::SelectRows(theirs, std::string("SELECT ID FROM Box WHERE Shelf = ") + shelf);
    TQueryStatement open(theirs);
    open.Prepare("SELECT ID, Note FROM Notes ORDER BY ID DESC", 1, 1);
    std::string plan;
    open.Execute({}, false, plan);
    ::kill(::getpid(), SIGKILL);
  });
  EXPECT_EQ(end, testing_support::TChildEnd::Killed);
  EXPECT_EQ(FilesOf(Tables.Folder.Path), before);
  // The process's own results go on as before.
  EXPECT_EQ(testing::SelectRows(*Tables.Db, "SELECT ID FROM Box WHERE Shelf = 3"), TRows{"5"});
}

}  // namespace
}  // namespace brisel

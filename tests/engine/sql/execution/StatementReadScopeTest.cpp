// A prepared lookup run many times by one process while another process
// commits: without a read scope every execution sees the last commit; in a
// scope the executions read one committed state and the other process's
// write waits for the scope's end (and, with the short waits of the tests,
// gives up).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using TRows = std::vector<std::string>;

// One Integer parameter: a presence byte, then the value.
struct TIntegerParam {
  explicit TIntegerParam(std::int32_t value) {
    Descs[0].DataType = TDataType::Integer;
    Descs[0].PhysicalSize = 4;
    Descs[0].Offset = 0;
    Data[0] = 1;
    StoreInt32(Data.data() + 1, value);
  }
  TStatementParams Params() const { return {Descs, Data}; }
  std::array<TFieldDefinition, 1> Descs{};
  std::array<std::uint8_t, 5> Data{};
};

class StatementReadScopeTest : public ::testing::Test {
 protected:
  // The names of boxes 1 and 2 as the lookup finds them now, one lookup
  // each.
  TRows Names(TQueryStatement& lookup) {
    TRows names;
    for (const std::int32_t id : {1, 2}) {
      std::string plan;
      TDataCursor* cursor = lookup.Execute(TIntegerParam(id).Params(), false, plan);
      if (cursor == nullptr) return {};
      for (const std::string& row : testing::ResultRows(*cursor)) names.push_back(row);
    }
    return names;
  }

  // How another process commits its change.
  enum class TCommit { Statement, RestrictedTransaction, Transaction };

  // Another process renames box 2: 1 when it did, 0 when an engine error
  // (its write lock not had) stopped it.
  int RenameInOtherProcess(const std::string& name, TCommit commit = TCommit::Statement) {
    const std::string folder = Tables.Folder.Path;
    return testing_support::InChildProcess([&] {
      try {
        TDataDirectory& db = testing_support::DirectoryOfNewProcess(folder);
        if (commit != TCommit::Statement)
          db.StartTransaction(false, commit == TCommit::RestrictedTransaction ? std::vector<std::string>{"Box"}
                                                                              : std::vector<std::string>{});
        TQueryStatement theirs(db);
        theirs.Prepare("UPDATE Box SET Name = '" + name + "' WHERE ID = 2", 1, 1);
        std::string plan;
        theirs.Execute({}, false, plan);
        if (commit != TCommit::Statement) db.Commit({});
        return theirs.RowsAffected;
      } catch (const EBriselEngineError&) {
        return 0;
      }
    });
  }

  testing::TSqlTables Tables;
};

TEST_F(StatementReadScopeTest, ExecutionsSeeAnotherProcessCommitExceptInsideAScope) {
  TQueryStatement lookup(*Tables.Db);
  lookup.Prepare("SELECT Name FROM Box WHERE ID = ?", 1, 1);
  EXPECT_EQ(Names(lookup), (TRows{"'Red'", "'Blue'"}));
  ASSERT_EQ(RenameInOtherProcess("Mine"), 1);
  EXPECT_EQ(Names(lookup), (TRows{"'Red'", "'Mine'"})) << "a commit between two executions is seen";
  {
    const TStatementReadScope scope(lookup);
    const TStatementReadScope nested(lookup);
    EXPECT_EQ(Names(lookup), (TRows{"'Red'", "'Mine'"}));
    EXPECT_EQ(RenameInOtherProcess("Kept"), 0) << "the scope keeps the writer out";
    EXPECT_EQ(Names(lookup), (TRows{"'Red'", "'Mine'"}));
  }
  ASSERT_EQ(RenameInOtherProcess("Theirs"), 1) << "the scope's end lets the writer in";
  EXPECT_EQ(Names(lookup), (TRows{"'Red'", "'Theirs'"}));
}

// An execution without a scope reads the table again only when its change
// counter moved: each way of committing moves it, every time, so no
// execution reads a row as it was before the last commit.
TEST_F(StatementReadScopeTest, AnExecutionSeesEachWayAnotherProcessCommits) {
  struct TCase {
    const char* What;
    TCommit Commit;
  } cases[] = {{"a statement", TCommit::Statement},
               {"a transaction of the table", TCommit::RestrictedTransaction},
               {"a transaction of the database", TCommit::Transaction}};
  TQueryStatement lookup(*Tables.Db);
  lookup.Prepare("SELECT Name FROM Box WHERE ID = ?", 1, 1);
  int round = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const TCase& c : cases) {
      const std::string name = "Round" + std::to_string(++round);
      ASSERT_EQ(RenameInOtherProcess(name, c.Commit), 1) << c.What;
      EXPECT_EQ(Names(lookup), (TRows{"'Red'", "'" + name + "'"})) << c.What << ", pass " << pass;
    }
  }
}

TEST_F(StatementReadScopeTest, APrepareOrTheStatementsEndClosesItsScope) {
  // Each way of leaving a scope open: afterwards another process writes.
  struct TCase {
    const char* What;
    bool Reprepare;
  } cases[] = {{"prepared anew", true}, {"destroyed", false}};
  int round = 0;
  for (const TCase& c : cases) {
    {
      TQueryStatement lookup(*Tables.Db);
      lookup.Prepare("SELECT Name FROM Box WHERE ID = ?", 1, 1);
      lookup.BeginReadScope();
      EXPECT_EQ(Names(lookup).size(), 2U) << c.What;
      EXPECT_EQ(RenameInOtherProcess("Kept"), 0) << c.What;
      if (c.Reprepare) {
        lookup.Prepare("SELECT Name FROM Box WHERE ID = ?", 1, 1);
        const std::string name = "Round" + std::to_string(++round);
        EXPECT_EQ(RenameInOtherProcess(name), 1) << c.What;
      }
    }
    const std::string name = "Round" + std::to_string(++round);
    EXPECT_EQ(RenameInOtherProcess(name), 1) << c.What;
    EXPECT_EQ(testing::SelectRows(*Tables.Db, "SELECT Name FROM Box WHERE ID = 2"), (TRows{"'" + name + "'"}))
        << c.What;
  }
}

// However a statement reads a table (as its only table, joined, or in a
// sub-select alone), an execution lets its lock go when it ends, and inside
// a scope the scope keeps it, over every execution, until the scope's end.
TEST_F(StatementReadScopeTest, EveryTableReadIsHeldByTheScopeAndFreedAfterARun) {
  struct TCase {
    const char* What;
    const char* Text;
  } cases[] = {
      {"the only table", "SELECT Name FROM Box WHERE ID = ?"},
      {"joined", "SELECT f.Title FROM Folder f, Box b WHERE b.ID = f.BoxID AND f.BoxID = ?"},
      {"in a sub-select", "SELECT Title FROM Folder WHERE BoxID IN (SELECT ID FROM Box WHERE ID = ?)"},
  };
  int round = 0;
  for (const TCase& c : cases) {
    TQueryStatement lookup(*Tables.Db);
    lookup.Prepare(c.Text, 1, 1);
    const auto run = [&] {
      std::string plan;
      TDataCursor* cursor = lookup.Execute(TIntegerParam(2).Params(), false, plan);
      ASSERT_NE(cursor, nullptr) << c.What;
      EXPECT_FALSE(testing::ResultRows(*cursor).empty()) << c.What;
    };
    run();
    EXPECT_EQ(RenameInOtherProcess("Round" + std::to_string(++round)), 1) << c.What << ": after a run";
    {
      const TStatementReadScope scope(lookup);
      run();
      run();
      EXPECT_EQ(RenameInOtherProcess("Kept"), 0) << c.What << ": in the scope";
      run();
      EXPECT_EQ(RenameInOtherProcess("Kept"), 0) << c.What << ": in the scope, run again";
    }
    EXPECT_EQ(RenameInOtherProcess("Round" + std::to_string(++round)), 1) << c.What << ": after the scope";
    run();
    EXPECT_EQ(RenameInOtherProcess("Round" + std::to_string(++round)), 1) << c.What << ": after a run past the scope";
  }
}

TEST_F(StatementReadScopeTest, AStatementThatWritesTakesNoScope) {
  // Its own read locks would keep its write lock out.
  TQueryStatement update(*Tables.Db);
  update.Prepare("UPDATE Box SET Shelf = Shelf + 1 WHERE ID = 1", 1, 1);
  const TStatementReadScope scope(update);
  std::string plan;
  update.Execute({}, false, plan);
  EXPECT_EQ(update.RowsAffected, 1);
  EXPECT_EQ(RenameInOtherProcess("Other"), 1);
}

}  // namespace
}  // namespace brisel

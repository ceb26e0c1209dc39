/*
 * Drives one statement object through its whole life against a served test database: it is
 * prepared from text, executed one or more times, and then its kind, returned cursor, plan text,
 * bound parameters or raised error is checked. Prepare has to come before Execute, and the object
 * can then be executed again without a new Prepare, which several tests rely on. Parameter values
 * arrive as one block of bytes with field definitions saying where each value lies. Errors are
 * caught and compared by code, detail, position and database name.
 */
#include "engine/sql/QueryStatement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "tests/engine/sql/ServedDatabaseTest.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using testing_support::RaisedEngineError;

// Statements under test are made on Db, while sample tables are created through SetupDb. The
// helpers split the work: Prepared only parses, Run only executes, and ExecutionError expects that
// execution to fail.
class QueryStatementTest : public testing_support::TServedDatabaseTest {
 protected:
  // Prepares text in a new statement and runs it once.
  std::string Run(TQueryStatement& statement, bool plan = false) {
    // The statement must already be prepared by the caller, which lets a test run the same object
    // many times. The returned text stays empty unless plan is true, and the result cursor is
    // dropped.
    std::string text;
    statement.Execute({}, plan, text);
    return text;
  }

  // The caller owns the statement. The two ones are the line and column at which the text is taken
  // to start, so positions in errors count from there.
  std::unique_ptr<TQueryStatement> Prepared(const std::string& text) {
    auto statement = std::make_unique<TQueryStatement>(Db);
    statement->Prepare(text, 1, 1);
    return statement;
  }

  // Only the detail text goes back to the caller, since the error code is checked here for every
  // use.
  std::string ExecutionError(TQueryStatement& statement) {
    const EBriselEngineError error = RaisedEngineError([&] { Run(statement); });
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLEXEC);
    return error.Detail;
  }
};

// Splits at each CR LF and keeps empty lines, so "a\r\n" gives "a" and "" and an empty text gives
// one empty line. At the last piece end is npos, and substr cuts the oversized count down to what
// is left.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST_F(QueryStatementTest, RegistersWithItsDirectoryForItsLife) {
  // Comparing with a starting count keeps the test independent of statements registered earlier.
  // The inner block ends the statement's life before the last check.
  const std::size_t before = Db.StatementCount();
  {
    TQueryStatement statement(Db);
    EXPECT_EQ(Db.StatementCount(), before + 1);
    EXPECT_EQ(statement.StatementKind, TStatementKind::None);
    EXPECT_EQ(statement.GetResultCursor(), nullptr);
  }
  EXPECT_EQ(Db.StatementCount(), before);
}

TEST_F(QueryStatementTest, TransactionStatementsStartCommitAndRollBack) {
  auto start = Prepared("START TRANSACTION");
  auto commit = Prepared("COMMIT");
  auto rollback = Prepared("ROLLBACK");
  EXPECT_EQ(start->StatementKind, TStatementKind::StartTransaction);
  EXPECT_EQ(commit->StatementKind, TStatementKind::Commit);
  EXPECT_EQ(rollback->StatementKind, TStatementKind::Rollback);
  EXPECT_TRUE(start->TableName.empty());

  std::string plan;
  // A transaction statement has no rows to hand out, so the cursor is null.
  EXPECT_EQ(start->Execute({}, false, plan), nullptr);
  EXPECT_TRUE(Db.InTransaction());
  Run(*commit);
  EXPECT_FALSE(Db.InTransaction());
  // The same prepared object starts a second transaction, which shows that a run does not use it
  // up.
  Run(*start);
  Run(*rollback);
  EXPECT_FALSE(Db.InTransaction());
}

TEST_F(QueryStatementTest, TransactionStatementsOutOfTurnRaiseTheirMessages) {
  const std::string name = Db.GetDisplayName();
  auto start = Prepared("START TRANSACTION");
  auto commit = Prepared("COMMIT FLUSH");
  auto rollback = Prepared("ROLLBACK");
  // Both must run before the start below, while no transaction is open.
  EXPECT_EQ(ExecutionError(*commit), "No transaction in progress for " + name + " database");
  EXPECT_EQ(ExecutionError(*rollback), "No transaction in progress for " + name + " database");
  Run(*start);
  EXPECT_EQ(ExecutionError(*start), "Transaction already in progress for " + name + " database");
  // The refused second start must leave the first transaction open, and the commit below then ends
  // it.
  EXPECT_TRUE(Db.InTransaction());
  Run(*commit);
  EXPECT_FALSE(Db.InTransaction());
}

TEST_F(QueryStatementTest, StartTransactionWithTablesRestrictsTheTransaction) {
  testing_support::CreateSampleTable(SetupDb, "Box");
  auto start = Prepared("START TRANSACTION WITH Box");
  Run(*start);
  EXPECT_TRUE(Db.InTransaction());
  EXPECT_TRUE(Db.RestrictedTransaction());
  Run(*Prepared("ROLLBACK"));
}

TEST_F(QueryStatementTest, PlanOfAStatementHasHeaderTextAndFooter) {
  // The trailing blanks and line break are there on purpose: the plan must show the statement
  // without them.
  auto start = Prepared("START TRANSACTION  \n");
  const std::vector<std::string> lines = Lines(Run(*start, true));
  // An assertion that stops the test, because the lines below are indexed up to 8. The closing
  // ruler has no CR LF after it, or there would be a tenth, empty line.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], std::string(80, '='));
  EXPECT_EQ(lines[1], "SQL statement (Executed with 4.29 Build 2)");
  EXPECT_EQ(lines[2], std::string(80, '='));
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "START TRANSACTION");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], std::string(80, '='));
  // rfind with position 0 matches only at the start of the line. The elapsed time differs from run
  // to run, so just the text before and after it is compared.
  EXPECT_EQ(lines[7].rfind(">>>>> 0 rows affected in ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[7].substr(lines[7].size() - 8), " seconds");
  EXPECT_EQ(lines[8], std::string(80, '='));
  Run(*Prepared("ROLLBACK"));
}

TEST_F(QueryStatementTest, PlanDescribesTheLastExecutionOnly) {
  // Kept for the statement's life, the plan lines of a statement run in a
  // loop would grow without bound.
  auto start = Prepared("START TRANSACTION");
  auto rollback = Prepared("ROLLBACK");
  std::size_t firstLines = 0;
  for (int run = 0; run < 20; ++run) {
    const std::string plan = Run(*start, true);
    // Asks for a plan on even runs only, so the rollback is run both with and without one.
    Run(*rollback, run % 2 == 0);
    const std::vector<std::string> lines = Lines(plan);
    if (run == 0) firstLines = lines.size();
    EXPECT_EQ(lines.size(), firstLines) << "run " << run;
    // The lines kept in the context are counted too, since text returned at the right length would
    // not show that the stored lines were replaced.
    EXPECT_EQ(start->Context().PlanText.GetLines().size(), firstLines);
  }
  EXPECT_EQ(Run(*start, false), "");
  Run(*rollback);
}

TEST_F(QueryStatementTest, ATableStatementRunsThroughItsExecution) {
  testing_support::CreateSampleTable(SetupDb, "Box");
  EXPECT_TRUE(Db.TableExists("Box", false, false));
  auto drop = Prepared("DROP TABLE Box");
  EXPECT_EQ(drop->StatementKind, TStatementKind::DropTable);
  EXPECT_EQ(drop->TableName, "Box");
  std::string plan;
  EXPECT_EQ(drop->Execute({}, false, plan), nullptr);
  EXPECT_FALSE(Db.TableExists("Box", false, false));
}

TEST_F(QueryStatementTest, ParametersBindByPositionAndKeepTheirValues) {
  testing_support::CreateSampleTable(SetupDb, "Box");
  auto statement = Prepared("SELECT * FROM Box WHERE ID = ? AND Name = ? AND Amount = ?");
  ASSERT_EQ(statement->ParamCount, 3);
  // A reference to the context's own list, so the checks after each Execute see what that run
  // bound.
  std::vector<TExpToken*>& nodes = statement->Context().Params;

  // Integer 42, then a memo "hello" (length 5); the third is left alone.
  TFieldDefinition integer;
  integer.DataType = TDataType::Integer;
  integer.PhysicalSize = 4;
  integer.Offset = 0;
  TFieldDefinition memo;
  memo.DataType = TDataType::Blob;
  memo.SubType = TSubType::Memo;
  memo.Offset = 5;
  // Each value is a presence byte at its Offset followed by its data; a memo has a four-byte
  // length before its text. Here byte 0 and bytes 1 to 4 hold the integer, byte 5, bytes 6 to 9
  // and bytes 10 to 14 the memo, 15 bytes in all.
  std::vector<std::uint8_t> data(5 + 1 + 4 + 5, 0);
  data[0] = 1;
  StoreInt32(data.data() + 1, 42);
  data[5] = 1;
  StoreInt32(data.data() + 6, 5);
  std::memcpy(data.data() + 10, "hello", 5);
  // Two definitions for three parameters: the one without a definition must come out NULL.
  const TFieldDefinition descs[] = {integer, memo};
  std::string plan;
  try {
    statement->Execute({descs, data}, false, plan);
  } catch (const EBriselEngineError&) {
    // Running the SELECT is not what this test looks at.
  }
  EXPECT_EQ(nodes[0]->DataType, TDataType::Integer);
  EXPECT_FALSE(nodes[0]->IsNull);
  EXPECT_EQ(nodes[0]->GetInt32(), 42);
  EXPECT_EQ(nodes[1]->DataType, TDataType::Blob);
  // Five characters plus the terminating zero that binding adds, as the block itself holds none.
  EXPECT_EQ(nodes[1]->GetDataSize(), 6);
  EXPECT_EQ(std::memcmp(nodes[1]->GetValue(), "hello\0", 6), 0);
  EXPECT_TRUE(nodes[2]->IsNull);

  // A presence byte of 0 makes the parameter NULL; a value past the end of
  // the block is refused.
  data[0] = 0;
  try {
    // Only the binding matters here as well, so an error from running the SELECT is ignored.
    statement->Execute({std::span(descs, 1), data}, false, plan);
  } catch (const EBriselEngineError&) {}
  EXPECT_TRUE(nodes[0]->IsNull);
  TFieldDefinition beyond = integer;
  // The presence byte at 13 is still inside the block and is not 0, being a letter of "hello", but
  // the four data bytes would be 14 to 17 and the block ends at 14.
  beyond.Offset = 13;
  const EBriselEngineError error = RaisedEngineError([&] {
    statement->Execute({std::span(&beyond, 1), data}, false, plan);
  });
  EXPECT_EQ(error.ErrorCode, BRISEL_SQLEXEC);
  EXPECT_EQ(error.Detail, "Invalid value of parameter 1");
}

TEST_F(QueryStatementTest, HandlersRelayWhenSetAndNothingOtherwise) {
  TQueryStatement statement(Db);
  bool abort = false;
  // With no handler set these calls must simply return. They leave no trace in heard, whose first
  // entry is "query 10" and not "query 50".
  statement.DoQueryProgress(50, abort);
  statement.DoLog("nobody listens");
  std::vector<std::string> heard;
  statement.SetQueryProgressHandler([&](std::int32_t percent, bool& stop) {
    heard.push_back("query " + std::to_string(percent));
    stop = true;
  });
  statement.SetProgressHandler([&](std::int32_t percent) { heard.push_back("progress " + std::to_string(percent)); });
  statement.SetSteppedProgressHandler([&](std::string_view step, std::uint16_t percent) {
    heard.push_back(std::string(step) + std::to_string(percent));
  });
  statement.SetDataLostHandler([&](std::uint8_t cause, std::string_view context, bool& go, bool& stopAsking) {
    heard.push_back("lost " + std::to_string(cause) + std::string(context));
    go = true;
    stopAsking = true;
  });
  statement.SetLogHandler([&](std::string_view text) { heard.push_back(std::string(text)); });
  // The handler's answer comes back through the reference, which is how a listener stops a query.
  statement.DoQueryProgress(10, abort);
  EXPECT_TRUE(abort);
  statement.DoProgress(20);
  statement.DoSteppedProgress("step ", 30);
  bool go = false;
  bool stopAsking = false;
  statement.DoDataLost(2, " t", go, stopAsking);
  EXPECT_TRUE(go && stopAsking);
  statement.DoLog("line");
  EXPECT_EQ(heard, (std::vector<std::string>{"query 10", "progress 20", "step 30", "lost 2 t", "line"}));
}

TEST_F(QueryStatementTest, MaxRowCountIsKeptAndReachesASelect) {
  testing_support::CreateSampleTable(SetupDb, "Box");
  auto select = std::make_unique<TQueryStatement>(Db);
  EXPECT_EQ(select->GetMaxRowCount(), -1);
  select->SetMaxRowCount(10);
  select->Prepare("SELECT * FROM Box", 1, 1);
  EXPECT_EQ(select->Query()->MaxRowCount, 10);
  // Set before Prepare the limit is carried into the query, and set afterwards it must still reach
  // the query already made.
  select->SetMaxRowCount(3);
  EXPECT_EQ(select->Query()->MaxRowCount, 3);

  auto start = std::make_unique<TQueryStatement>(Db);
  start->SetMaxRowCount(5);
  start->RequestLive = false;
  start->Prepare("START TRANSACTION", 1, 1);
  // For a statement other than a SELECT the query keeps -1 and true, although the statement was
  // given 5 and false.
  EXPECT_EQ(start->Query()->MaxRowCount, -1);
  EXPECT_TRUE(start->Query()->RequestLive);
}

// A value list of IDs, padded with blanks to length bytes.
std::string PaddedSelect(std::size_t length) {
  // The margin of 16 leaves room for one more ", " and number and the closing bracket, so resize
  // only adds blanks and never cuts the list. For length 60 the text grows from 32 to 44
  // characters with IDs up to 5, the bracket makes 45, and 15 blanks follow.
  std::string text = "SELECT * FROM Box WHERE ID IN (1";
  for (int id = 2; text.size() + 16 < length; ++id) text += ", " + std::to_string(id);
  text += ")";
  text.resize(length, ' ');
  return text;
}

// The length of a statement is checked before its text is parsed: one of
// the longest length is prepared and run as any other, one byte more is
// refused at the statement's place, whatever the text holds.
TEST_F(QueryStatementTest, AFirstPrepareThatFailsLeavesNothingToTheNext) {
  // A new statement's first Prepare parses into the query the statement
  // was made with; one that fails part way, after a table, a column or a
  // parameter was taken in, must leave none of them to the next text.
  for (const char* setup : {"CREATE TABLE Shelf (ID INTEGER, Name VARCHAR(10))", "INSERT INTO Shelf VALUES (1, 'a')",
                            "INSERT INTO Shelf VALUES (2, 'b')"})
    Run(*Prepared(setup));
  // The texts break off at different depths: after the table, after a parameter, at an unknown
  // column, at an unknown table, and after a parameter in the select list.
  const char* const failing[] = {
      "SELECT ID FROM Shelf WHERE",       "SELECT ID FROM Shelf WHERE ID = ? AND Name =",
      "SELECT Nope FROM Shelf",           "SELECT ID FROM Nowhere",
      "SELECT ID, ? FROM Shelf ORDER BY",
  };
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    TQueryStatement statement(Db);
    const EBriselEngineError error = RaisedEngineError([&] { statement.Prepare(text, 1, 1); });
    EXPECT_NE(error.ErrorCode, 0);
    // Deliberately the same object that has just failed. A leftover parameter, column or table
    // would show in the counts below: no parameters, one row (ID 2) and one field.
    statement.Prepare("SELECT Name FROM Shelf WHERE ID > 1", 1, 1);
    EXPECT_EQ(statement.ParamCount, 0);
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    EXPECT_EQ(cursor->GetFieldCount(), 1);
  }
}

TEST_F(QueryStatementTest, StatementsLongerThanTheLimitAreRefusedBeforeTheyAreParsed) {
  constexpr std::size_t limit = TStatementContext::MaxStatementLength;
  testing_support::CreateSampleTable(SetupDb, "Box");

  auto longest = std::make_unique<TQueryStatement>(Db);
  longest->Prepare(PaddedSelect(limit), 1, 1);
  EXPECT_EQ(longest->StatementKind, TStatementKind::Select);
  Run(*longest);

  const std::string message =
      "Maximum SQL statement length (" + std::to_string(limit) + " bytes) exceeded in SQL statement";
  // One valid text a single byte too long, one that is no statement, one of nothing but quotes,
  // and a short command with a long tail of blanks. All must give the same message, which parsing
  // first would not.
  const std::string tooLong[] = {
      PaddedSelect(limit + 1),
      "NOT A STATEMENT" + std::string(limit, ' '),
      std::string(limit + 1, '\''),
      "COMMIT" + std::string(4 * limit, ' '),
  };
  for (const std::string& text : tooLong) {
    TQueryStatement statement(Db);
    const EBriselEngineError error = RaisedEngineError([&] { statement.Prepare(text, 3, 5); });
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE) << text.substr(0, 20);
    EXPECT_EQ(error.Detail, message) << text.substr(0, 20);
    EXPECT_EQ(error.Line, 3);
    EXPECT_EQ(error.Column, 5);
    EXPECT_EQ(statement.StatementKind, TStatementKind::None);
  }
}

// The database a statement's errors name is the statement's own, whether
// the parser refuses its text before or after its keywords or the
// verifier does.
TEST_F(QueryStatementTest, ErrorsOfTheTextNameTheStatementsDatabase) {
  testing_support::CreateSampleTable(SetupDb, "Box");
  const std::string database = Db.GetDisplayName();
  // An empty name would let the comparison below pass even if the errors named no database.
  ASSERT_FALSE(database.empty());
  const char* const refused[] = {
      "SELEKT ID FROM Box",
      "SELECT ID FROM Box WHERE",
      "SELECT Nope FROM Box",
      "SELECT ID FROM Box WHERE Amount",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    TQueryStatement statement(Db);
    const EBriselEngineError error = RaisedEngineError([&] { statement.Prepare(text, 1, 1); });
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE);
    EXPECT_EQ(error.DatabaseName, database);
  }
}

}  // namespace
}  // namespace brisel

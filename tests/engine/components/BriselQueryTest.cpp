// The query component on a database in a temporary folder: scripts run
// with Open and ExecuteStatement, the error actions of a script, row
// limits, parameters across SQL changes, master-driven re-execution, the
// database's one-statement Execute, and how long the statement and the
// database are held.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/execution/QueryRunner.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/components/ServedDatabaseSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

using testing_support::RaisedMessage;

// Boxes 1-4 at locations 10 and 20; folders in boxes 1 and 2.
class QueryTest : public ::testing::Test {
 protected:
  // The engine instance comes first because the default session, and the database created on it,
  // belong to that instance. The database name set here is the one every helper passes to
  // SetDatabaseName, so the queries find this database through the session by its name. A fatal
  // assertion in here makes GoogleTest skip the test body, while TearDown still runs.
  void SetUp() override {
    TBriselEngine::NewInstance();
    session = &GetDefaultSession();
    database = new TBriselDatabase(session);
    database->SetDatabaseName("QueryDb");
    testing_support::ServeDatabase(*session, *database, "QueryDb", folder.Path);
    database->Open();
    // Checks that the session is of the kind this run asks for, local or remote. Otherwise a
    // remote run could pass without ever having used a remote session.
    ASSERT_EQ(session->DataSession()->IsRemote(), testing_support::RemoteRerun());
    // One script makes the three tables and their rows. Many expectations count on these exact
    // rows: location 10 has boxes 1 and 3, location 20 has boxes 2 and 4, box 1 holds folders 100
    // and 101, and box 2 holds folder 102.
    Run("CREATE TABLE Location (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID));"
        "CREATE TABLE Box (ID INTEGER, LocationID INTEGER, BoxNum VARCHAR(10), PRIMARY KEY (ID));"
        "CREATE TABLE Folder (FolderID INTEGER, BoxID INTEGER, PRIMARY KEY (FolderID));"
        "INSERT INTO Location VALUES (10, 'Basement');"
        "INSERT INTO Location VALUES (20, 'Attic');"
        "INSERT INTO Box VALUES (1, 10, 'B-01');"
        "INSERT INTO Box VALUES (2, 20, 'A-02');"
        "INSERT INTO Box VALUES (3, 10, 'B-03');"
        "INSERT INTO Box VALUES (4, 20, 'A-04');"
        "INSERT INTO Folder VALUES (100, 1);"
        "INSERT INTO Folder VALUES (101, 1);"
        "INSERT INTO Folder VALUES (102, 2)");
  }
  // The queries go before the engine, since some tests leave theirs open or prepared and those
  // still hold the database. The temporary folder is a member, so it outlives this call and goes
  // only after the engine has been freed.
  void TearDown() override {
    queries.clear();
    TBriselEngine::FreeInstance();
  }

  // Gives a query that lives until TearDown. The vector holds pointers, so a reference handed out
  // earlier stays valid when later calls make the vector grow. With an empty text SetSQL is not
  // called at all, which the tests of a query without a statement rely on.
  TBriselQuery& NewQuery(std::string_view sql = "") {
    queries.push_back(std::make_unique<TBriselQuery>());
    TBriselQuery& query = *queries.back();
    query.SetDatabaseName("QueryDb");
    if (!sql.empty()) query.SetSQL(sql);
    return query;
  }

  // Runs a script that gives no dataset; the rows it affected.
  std::int32_t Run(std::string_view sql) {
    // The query is local, so whatever it holds is released on return and Run can be called between
    // the steps of a test, even from another query's handler. An error in the script passes
    // through to the caller. The count covers the whole script, not just its last statement.
    TBriselQuery query;
    query.SetDatabaseName("QueryDb");
    query.SetSQL(sql);
    query.ExecuteStatement();
    return query.RowsAffected();
  }

  // The values of column in the query's rows, from the first on, as text.
  static std::vector<std::string> Column(TBriselQuery& query, std::string_view column) {
    // Rewinds first, so it can be called several times on one open query, once for each column. It
    // leaves the query at its end: a caller that needs a current row afterwards must move there
    // itself.
    std::vector<std::string> values;
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.FieldByName(column)->AsString());
    return values;
  }

  // Reads through a query of its own, so a test can look at the stored rows without moving or
  // closing the query it is testing. The values are copied out before Close. The column must be
  // one that the SELECT returns, by its result name.
  std::vector<std::string> Select(std::string_view sql, std::string_view column) {
    TBriselQuery& query = NewQuery(sql);
    query.Open();
    std::vector<std::string> values = Column(query, column);
    query.Close();
    return values;
  }

  // Declared before the queries and therefore destroyed after them, as members go in reverse
  // order.
  TTempFolder folder;
  TBriselSession* session = nullptr;
  TBriselDatabase* database = nullptr;
  std::vector<std::unique_ptr<TBriselQuery>> queries;
};

// ---------------------------------------------------------------------------
// Scripts

// A SELECT's canned result is a copy: every kind of column, NULLs and the
// ends of each integer kind's range read from it as from the table.
TEST_F(QueryTest, ACannedResultReadsEveryKindAsTheTableDoes) {
  Run("CREATE TABLE Kinds (ID INTEGER, S SMALLINT, W WORD, L LARGEINT, B BOOLEAN, F FLOAT, M MONEY, "
      "N DECIMAL(10, 2), D DATE, T TIME, TS TIMESTAMP, C CHAR(6), V VARCHAR(300), BY BYTES(4), VB VARBYTES(6), "
      "Notes MEMO, Raw BLOB, PRIMARY KEY (ID))");
  // The rows are written through a table component, so that each value goes in as a Variant of its
  // own kind and no SQL literal has to be parsed. The table stays open to serve as the reference
  // for the comparison below.
  TBriselTable table;
  table.SetDatabaseName("QueryDb");
  table.SetTableName("Kinds");
  table.Open();
  // A leap day, 29 February 2024, so the date has to survive a calendar edge as well as the trip
  // into the record.
  const TDateTime day = EncodeDate(2024, 2, 29);
  const TDateTime time = EncodeTime(13, 5, 7, 0);
  auto set = [&](const char* name, const Variant& value) { table.FieldByName(name)->SetValue(value); };
  // The first row gives every column a value. W holds 40000, which is above the signed 16-bit
  // maximum of 32767, L holds 2 to the 40th, which needs more than 32 bits, and V holds 293
  // characters, more than a one-byte length could count.
  table.Append();
  set("ID", Variant(1));
  set("S", Variant(-7));
  set("W", Variant(40000));
  set("L", Variant(std::int64_t{1} << 40));
  set("B", Variant(true));
  set("F", Variant(1.5));
  set("M", Variant(2.25));
  set("N", Variant("12.34"));
  set("D", Variant::FromDate(day));
  set("T", Variant::FromDate(time));
  set("TS", Variant::FromDate(day + time));
  set("C", Variant("ab"));
  set("V", Variant(std::string(290, 'v') + "end"));
  set("BY", Variant::FromBytes({1, 2, 3, 4}));
  set("VB", Variant::FromBytes({5, 6}));
  set("Notes", Variant("a note"));
  set("Raw", Variant("raw bytes"));
  table.Post();
  table.Append();
  set("ID", Variant(2));  // every other column null
  table.Post();
  // The third row takes the lower end of S, the upper end of W and the lowest 32-bit number in L.
  // C is filled to its full six characters, so it has no blanks to drop, and V is an empty text
  // rather than a null.
  table.Append();
  set("ID", Variant(3));
  set("S", Variant(-32768));
  set("W", Variant(65535));
  set("L", Variant(std::numeric_limits<std::int32_t>::min()));
  set("B", Variant(false));
  set("F", Variant(0.0));
  set("C", Variant("abcdef"));
  set("V", Variant(""));
  table.Post();

  // RequestLive is not set here, so the result is the canned copy that the comparison is about.
  TBriselQuery& query = NewQuery("SELECT * FROM Kinds");
  query.Open();
  ASSERT_EQ(query.FieldCount(), table.FieldCount());
  table.First();
  std::int32_t rows = 0;
  // Both datasets move in step, so row n of the query is compared with row n of the table. The
  // SELECT has no ORDER BY: the comparison needs both to give the rows in the same order.
  for (query.First(); !query.Eof(); query.Next(), table.Next()) {
    ASSERT_FALSE(table.Eof());
    ++rows;
    for (std::int32_t i = 0; i < table.FieldCount(); ++i) {
      const TField* expected = table.Fields()[i];
      // Looked up by name, so the check does not depend on the position of the query's field. The
      // assertion below stops a missing field from being dereferenced.
      const TField* read = query.FieldByName(expected->FieldName());
      SCOPED_TRACE("row " + std::to_string(rows) + ", " + expected->FieldName());
      ASSERT_NE(read, nullptr);
      // Nullness is compared apart from the text, because a null and an empty text both read as
      // "". In row 3 V is empty but not null, while in row 2 it is null.
      EXPECT_EQ(read->IsNull(), expected->IsNull());
      EXPECT_EQ(read->AsString(), expected->AsString());
      EXPECT_EQ(read->Value().VarType(), expected->Value().VarType());
      // These columns are left out of the integer comparison. L holds 2 to the 40th in the first
      // row, which a 32-bit integer cannot carry, and the others hold text, bytes, memo and BLOB
      // values or a decimal number given as text.
      if (expected->FieldName() != "L" && expected->FieldName() != "V" && expected->FieldName() != "C" &&
          expected->FieldName() != "N" && expected->FieldName() != "BY" && expected->FieldName() != "VB" &&
          expected->FieldName() != "Notes" && expected->FieldName() != "Raw") {
        EXPECT_EQ(read->AsInteger(), expected->AsInteger());
      }
    }
  }
  // Without this count the loop would also pass on a query that returned no rows, since nothing in
  // it would have been compared.
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(query.FieldByName("V")->AsString().size(), 0u);  // the last row's empty text
  // The values are now checked against constants. The loop showed only that query and table agree,
  // which they would also do if both read a value wrongly in the same way.
  query.First();
  EXPECT_EQ(query.FieldByName("S")->AsInteger(), -7);
  EXPECT_EQ(query.FieldByName("W")->AsInteger(), 40000);
  EXPECT_EQ(query.FieldByName("L")->AsLargeInt(), std::int64_t{1} << 40);
  EXPECT_EQ(query.FieldByName("V")->AsString(), std::string(290, 'v') + "end");
  // A fixed-character value reads without the blanks that fill its column,
  // browsed as while the table's record is edited.
  EXPECT_EQ(query.FieldByName("C")->AsString(), "ab");
  table.First();
  EXPECT_EQ(table.FieldByName("C")->AsString(), "ab");
  // Editing puts the record into another buffer, so C and ID are read once more to show that the
  // values do not change with the state. Cancel then drops the edit, which has changed nothing.
  table.Edit();
  EXPECT_EQ(table.FieldByName("C")->AsString(), "ab");
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);
  table.Cancel();
  query.Last();
  EXPECT_EQ(query.FieldByName("C")->AsString(), "abcdef");
  EXPECT_EQ(query.FieldByName("S")->AsInteger(), -32768);
  EXPECT_EQ(query.FieldByName("W")->AsInteger(), 65535);
  EXPECT_EQ(query.FieldByName("L")->AsInteger(), std::numeric_limits<std::int32_t>::min());
  query.Close();
  table.Close();
}

// A query read forward only holds a window of its rows at a time, and the
// memo and BLOB values of a window in memory as far as they fit, the rest
// in its result's BLOB file: every value reads as the table holds it, in
// the first window (whose three large memos use up what it holds in
// memory) and in the second.
TEST_F(QueryTest, AForwardOnlyQueryReadsEveryMemoAndBlobValueOfEachWindow) {
  constexpr std::int32_t Window = TQueryRunner::StreamWindowRows;
  // More rows than one window holds, so reading to the end has to fetch at least a second window.
  constexpr std::int32_t Rows = Window + 300;
  // None, lengths about a BLOB block's, and three of 400,000 bytes.
  const auto body = [](std::int32_t id) -> std::optional<std::string> {
    // The expected value is computed from the ID alone, so the loop that writes and the loop that
    // checks call the same function and no copy of the rows is kept. For id 8 the remainder by 7
    // is 1, so the text is "8:" filled up with 'i' to 499 characters. Ids 3, 4 and 5 give the long
    // runs of 'd', 'e' and 'f'.
    if (id % 7 == 0) return std::nullopt;
    if (id >= 3 && id <= 5) return std::string(400'000, static_cast<char>('a' + id));
    static constexpr std::size_t Lengths[] = {1, 499, 500, 511, 512, 513, 1025};
    std::string text = std::to_string(id) + ":";
    text.resize(Lengths[static_cast<std::size_t>(id) % std::size(Lengths)], static_cast<char>('a' + id % 26));
    return text;
  };
  // None, or bytes with zeros among them.
  const auto raw = [](std::int32_t id) -> std::optional<std::vector<std::uint8_t>> {
    if (id % 5 == 0) return std::nullopt;
    // The product and the remainder are taken before the 1 is added, so the length lies between 1
    // and 1200 and is never zero. For id 33 it is 1221 % 1200 + 1 = 22 bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(1 + id * 37 % 1200));
    // For id 1 the bytes run 1, 2, 3, 4, 5, 6, 0, 8 and so on: a zero wherever i + id divides by
    // 7. A reader that took the value for zero-terminated text would stop at the seventh byte.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i + id) % 7 == 0 ? 0 : i + id);
    return bytes;
  };
  Run("CREATE TABLE Notes (ID INTEGER, Body MEMO, Raw BLOB, PRIMARY KEY (ID))");
  {
    TBriselTable table;
    table.SetDatabaseName("QueryDb");
    table.SetTableName("Notes");
    table.Open();
    // One transaction spans all the appends, so the rows are committed together instead of one by
    // one.
    database->StartTransaction();
    for (std::int32_t id = 1; id <= Rows; ++id) {
      table.Append();
      table.FieldByName("ID")->SetValue(Variant(id));
      // When body or raw gives nothing the field is not touched, and the appended row keeps its
      // null there.
      if (const auto text = body(id)) table.FieldByName("Body")->SetValue(Variant(*text));
      if (const auto bytes = raw(id)) table.FieldByName("Raw")->SetValue(Variant::FromBytes(*bytes));
      table.Post();
    }
    database->Commit();
    table.Close();
  }
  TBriselQuery& query = NewQuery("SELECT ID * 1 AS ID, Body, Raw FROM Notes");
  // Must be set before Open, because the mode decides how the result is fetched.
  query.SetForwardOnly(true);
  query.Open();
  std::int32_t id = 0;
  std::int32_t mostHeld = 0;
  for (query.First(); !query.Eof(); query.Next()) {
    ++id;
    SCOPED_TRACE("row " + std::to_string(id));
    // Fatal on purpose: each expected value below is derived from id, so once a row is out of step
    // every later comparison would fail as well and hide the first cause.
    ASSERT_EQ(query.FieldByName("ID")->AsInteger(), id);
    // Keeps the largest number of rows the cursor held at any moment. Looking only once at the end
    // would show just the last window.
    mostHeld = std::max(mostHeld, query.Cursor()->GetRecordCount());
    TField& bodyField = *query.FieldByName("Body");
    const std::optional<std::string> text = body(id);
    // A null memo also reads as "", so only this check tells it from an empty one.
    EXPECT_EQ(bodyField.IsNull(), !text.has_value());
    EXPECT_EQ(bodyField.AsString(), text.value_or(""));
    // The bytes are read through TBlobField rather than as text, which keeps the zeros inside the
    // value part of the comparison. The cast relies on Raw being a BLOB column.
    const auto& rawField = static_cast<const TBlobField&>(*query.FieldByName("Raw"));
    EXPECT_EQ(rawField.AsBytes(), raw(id).value_or(std::vector<std::uint8_t>{}));
  }
  EXPECT_EQ(id, Rows);
  // The limit on held rows is asserted for local runs only. A remote run still checks every value
  // above, but makes no statement about how many rows the cursor holds.
  if (!testing_support::RemoteRerun()) {
    EXPECT_LE(mostHeld, Window);
  }
  query.Close();
}

// An integer column's text is made straight from the record's bytes: every
// width of number, both signs and both ends of the range read as the
// decimal text of the value, a null as "".
TEST_F(QueryTest, AnIntegerColumnReadsAsTheDecimalTextOfEveryValue) {
  Run("CREATE TABLE Numbers (ID INTEGER, I INTEGER, PRIMARY KEY (ID))");
  // The numbers vary in digit count and sign. The lowest 32-bit value, -2147483648, matters most:
  // its positive counterpart does not fit in 32 bits, so a conversion that simply negates the
  // number first would go wrong there.
  const std::vector<std::int64_t> values = {0,
                                            7,
                                            -7,
                                            10,
                                            -99,
                                            123456789,
                                            -1000000000,
                                            std::numeric_limits<std::int32_t>::max(),
                                            std::numeric_limits<std::int32_t>::min()};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // IDs start at 1 and follow the order of the vector, so ORDER BY ID below returns the rows in
    // the order of the expected texts.
    Run("INSERT INTO Numbers VALUES (" + std::to_string(i + 1) + ", " + std::to_string(values[i]) + ")");
    expected.push_back(std::to_string(values[i]));
  }
  Run("INSERT INTO Numbers (ID) VALUES (" + std::to_string(values.size() + 1) + ")");
  expected.push_back("");
  EXPECT_EQ(Select("SELECT ID, I FROM Numbers ORDER BY ID", "I"), expected);
}

TEST_F(QueryTest, OpenRunsEveryStatementOfAScriptAndOpensOnTheLastSelect) {
  TBriselQuery& query = NewQuery(
      "UPDATE Box SET BoxNum = 'X' WHERE LocationID = 10;\n"
      "DELETE FROM Folder WHERE BoxID = 2;\n"
      "SELECT ID, BoxNum FROM Box WHERE BoxNum = 'X' ORDER BY ID");
  query.Open();
  EXPECT_EQ(Column(query, "ID"), (std::vector<std::string>{"1", "3"}));
  // The count adds up over the script: two boxes updated at location 10, one folder deleted from
  // box 2, and the two rows the SELECT returned.
  EXPECT_EQ(query.RowsAffected(), 2 + 1 + 2);
  query.Close();
  EXPECT_EQ(Select("SELECT FolderID FROM Folder ORDER BY FolderID", "FolderID"),
            (std::vector<std::string>{"100", "101"}));
}

TEST_F(QueryTest, AScriptStartsFromItsFirstStatementAtEveryExecution) {
  TBriselQuery& query = NewQuery(
      "UPDATE Box SET LocationID = LocationID + 1 WHERE ID = 1;\n"
      "SELECT LocationID FROM Box WHERE ID = 1");
  // Each execution runs the UPDATE again before the SELECT, so the location climbs from 10 to 11,
  // 12 and 13. A run that resumed at the SELECT would show the same number twice.
  query.Open();
  EXPECT_EQ(Column(query, "LocationID"), std::vector<std::string>{"11"});
  query.Close();
  // After Close the query stands at the first statement of the script again, not at the SELECT it
  // last ran.
  EXPECT_EQ(query.StatementText().rfind("UPDATE", 0), 0u);
  query.Open();
  EXPECT_EQ(Column(query, "LocationID"), std::vector<std::string>{"12"});
  query.Close();
  // The script ends in a SELECT, so ExecuteStatement leaves the query open on its result, just as
  // Open does.
  query.ExecuteStatement();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(Column(query, "LocationID"), std::vector<std::string>{"13"});
}

TEST_F(QueryTest, AScriptWithoutAResultRunsButOnlyExecuteStatementSucceeds) {
  struct TCase {
    bool WithOpen;
    std::string Expected;  // error message, "" for none
  };
  for (const TCase& c : std::vector<TCase>{{true, "Error creating table handle"}, {false, ""}}) {
    SCOPED_TRACE(c.WithOpen ? "Open" : "ExecuteStatement");
    TBriselQuery& query = NewQuery(
        "UPDATE Box SET BoxNum = 'Y' WHERE ID = 1;\n"
        "UPDATE Box SET BoxNum = 'Z' WHERE ID = 2");
    // Open fails only after both updates have run, because it finds no result to open on. That is
    // why the row count and the stored values below are the same in both cases, error or not.
    const std::string message = RaisedMessage([&] { c.WithOpen ? query.Open() : query.ExecuteStatement(); });
    EXPECT_EQ(message, c.Expected);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.RowsAffected(), 2);
    EXPECT_EQ(Select("SELECT ID, BoxNum FROM Box WHERE ID <= 2 ORDER BY ID", "BoxNum"),
              (std::vector<std::string>{"Y", "Z"}));
    // Puts other texts back, so the next case cannot pass on what this one left in the table.
    Run("UPDATE Box SET BoxNum = 'old' WHERE ID <= 2");
    // Nothing is held once the run is over.
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.Database(), nullptr);
  }
}

TEST_F(QueryTest, NoStatementIsReportedByEveryWayOfRunning) {
  const std::vector<std::pair<std::string, std::function<void(TBriselQuery&)>>> ways = {
      {"Open", [](TBriselQuery& q) { q.Open(); }},
      {"ExecuteStatement", [](TBriselQuery& q) { q.ExecuteStatement(); }},
      {"PrepareStatement", [](TBriselQuery& q) { q.PrepareStatement(); }},
  };
  for (const auto& [name, run] : ways) {
    SCOPED_TRACE(name);
    TBriselQuery& query = NewQuery();
    // The init capture makes a plain variable of run, since a structured binding cannot be
    // captured by a lambda directly before C++20.
    EXPECT_EQ(RaisedMessage([&, run = run] { run(query); }), "No SQL statement available");
    EXPECT_FALSE(query.Active());
    // Called after a failed attempt, and for Open and ExecuteStatement without any prepare before
    // it. It must raise nothing and leave the query holding no database.
    query.UnprepareStatement();
    EXPECT_EQ(query.Database(), nullptr);
  }
}

TEST_F(QueryTest, ParseErrorsGiveTheLineAndColumnOfTheWholeScript) {
  struct TCase {
    std::string Sql;
    std::int32_t Line;
    std::int32_t Column;
  };
  const std::vector<TCase> cases = {
      {"SELEKT * FROM Box", 1, 1},
      {"SELECT * FROM Box;\n  SELEKT * FROM Box", 2, 3},
      {"SELECT * FROM Box; SELEKT * FROM Box", 1, 20},
      {"UPDATE Box SET BoxNum = 'a' WHERE ID = 9;\n-- note\n\n   SELEKT 1", 4, 4},
      {"UPDATE Box SET BoxNum = 'a' WHERE ID = 9;\r\n/* a\r\nb */ SELEKT 1", 3, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TBriselQuery& query = NewQuery(c.Sql);
    try {
      query.Open();
      // Without this the test would pass when Open raised nothing, since the checks sit in the
      // catch block.
      ADD_FAILURE() << "no error";
    } catch (const EBriselEngineError& error) {
      EXPECT_EQ(error.ErrorCode, 11949);
      EXPECT_EQ(error.Line, c.Line);
      EXPECT_EQ(error.Column, c.Column);
    }
  }
}

// ---------------------------------------------------------------------------
// Errors inside a script

struct TErrorCase {
  std::string Name;
  // Whether a handler is assigned at all. When it is false, Action is never applied and only fills
  // its place in the row.
  bool Handled;
  TAbortAction Action;
  bool Raises;
  std::vector<std::string> BoxesAfter;  // IDs of boxes 5 and up
};

TEST_F(QueryTest, EachErrorActionDecidesHowTheScriptGoesOn) {
  const std::vector<TErrorCase> cases = {
      {"no handler", false, TAbortAction::aaContinue, true, {"5"}},
      {"continue", true, TAbortAction::aaContinue, false, {"5", "7"}},
      {"abort", true, TAbortAction::aaAbort, true, {"5"}},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The middle statement names a table that does not exist. Box 5 before it and box 7 after it
    // therefore show how far the script got.
    TBriselQuery& query = NewQuery(
        "INSERT INTO Box VALUES (5, 10, 'five');\n"
        "INSERT INTO Nowhere VALUES (6);\n"
        "INSERT INTO Box VALUES (7, 10, 'seven')");
    int errors = 0;
    int afterExecute = 0;
    if (c.Handled) {
      query.OnQueryError = [&](TObject* sender, const std::exception&, TAbortAction& action) {
        EXPECT_EQ(sender, &query);
        // The action comes in as aaContinue, so a handler that leaves it alone lets the script go
        // on.
        EXPECT_EQ(action, TAbortAction::aaContinue);
        ++errors;
        action = c.Action;
      };
    }
    query.AfterExecute = [&](TObject*) { ++afterExecute; };
    bool raised = false;
    try {
      // The two exception types tell the outcomes apart: aaAbort ends the script with EAbort,
      // while without a handler the database error itself reaches the caller.
      query.ExecuteStatement();
    } catch (const EAbort&) {
      raised = true;
      EXPECT_EQ(c.Action, TAbortAction::aaAbort);
    } catch (const EDatabaseError&) {
      raised = true;
      EXPECT_FALSE(c.Handled);
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(errors, c.Handled ? 1 : 0);
    // When the script goes on, AfterExecute runs for all three statements, the failed one
    // included. When the error ends the script it has run only once, for the insert of box 5.
    EXPECT_EQ(afterExecute, c.Raises ? 1 : 3);
    EXPECT_EQ(Select("SELECT ID FROM Box WHERE ID >= 5 ORDER BY ID", "ID"), c.BoxesAfter);
    EXPECT_EQ(query.Database(), nullptr);
    // Removes boxes 5 and 7, as the next case inserts box 5 again and ID is the primary key.
    Run("DELETE FROM Box WHERE ID >= 5");
  }
}

TEST_F(QueryTest, RetryRunsTheFailedStatementAgain) {
  TBriselQuery& query = NewQuery(
      "INSERT INTO Box VALUES (5, 10, 'five');\n"
      "INSERT INTO Shelf VALUES (1);\n"
      "INSERT INTO Box VALUES (7, 10, 'seven')");
  int errors = 0;
  query.OnQueryError = [&](TObject*, const std::exception&, TAbortAction& action) {
    ++errors;
    // The failing statement can succeed once its table exists.
    Run("CREATE TABLE Shelf (ID INTEGER)");
    action = TAbortAction::aaRetry;
  };
  query.ExecuteStatement();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Select("SELECT ID FROM Shelf", "ID"), std::vector<std::string>{"1"});
  // Box 5 is there once and box 7 follows: the retry repeats the failed statement only and then
  // carries on, instead of starting the script again.
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE ID >= 5 ORDER BY ID", "ID"), (std::vector<std::string>{"5", "7"}));
}

TEST_F(QueryTest, AFailedScriptRollsBackOnlyATransactionItStarted) {
  struct TCase {
    std::string Name;
    bool ProgramTransaction;
    bool ScriptStarts;  // the script begins with START TRANSACTION
    bool Handled;       // answering aaAbort
    bool FiveRemains;
  };
  // FiveRemains tells whether box 5 can still be read once the script has failed. In the last two
  // cases START TRANSACTION is itself the failing statement, so the insert of box 5 is never
  // reached and there is nothing to remain.
  const std::vector<TCase> cases = {
      {"unhandled, script's transaction", false, true, false, false},
      {"abort, script's transaction", false, true, true, false},
      {"unhandled, program's transaction", true, false, false, true},
      {"abort, program's transaction", true, false, true, true},
      // The engine refuses the script's START TRANSACTION: the program's
      // transaction is not the script's to roll back.
      {"unhandled, refused start inside the program's", true, true, false, false},
      {"abort, refused start inside the program's", true, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Box 9 stands for the program's own uncommitted work. It must still be there after the script
    // fails, which shows that the failure did not roll back the transaction around it.
    if (c.ProgramTransaction) {
      database->StartTransaction();
      Run("INSERT INTO Box VALUES (9, 90, 'program')");
    }
    // The closing COMMIT is not reached in any of the cases, because an earlier statement ends the
    // script first. A transaction that the script started is therefore still open when the error
    // comes.
    TBriselQuery& query = NewQuery(std::string(c.ScriptStarts ? "START TRANSACTION;\n" : "") +
                                   "INSERT INTO Box VALUES (5, 10, 'five');\n"
                                   "INSERT INTO Nowhere VALUES (6);\n"
                                   "COMMIT");
    if (c.Handled) {
      query.OnQueryError = [](TObject*, const std::exception&, TAbortAction& action) {
        action = TAbortAction::aaAbort;
      };
    }
    EXPECT_ANY_THROW(query.ExecuteStatement());
    // True only where the program opened the transaction. One started by the script must be gone
    // by now.
    EXPECT_EQ(database->InTransaction(), c.ProgramTransaction);
    EXPECT_EQ(Select("SELECT ID FROM Box WHERE ID = 5", "ID").size(), c.FiveRemains ? 1u : 0u);
    EXPECT_EQ(Select("SELECT ID FROM Box WHERE ID = 9", "ID").size(), c.ProgramTransaction ? 1u : 0u);
    // The program can still end its own transaction, and doing so takes box 9 away, and box 5 with
    // it where that one had remained.
    if (c.ProgramTransaction) database->Rollback();
    EXPECT_TRUE(Select("SELECT ID FROM Box WHERE ID = 9", "ID").empty());
    Run("DELETE FROM Box WHERE ID >= 5");
  }
}

TEST_F(QueryTest, ACommittedScriptTransactionIsNotRolledBackByALaterError) {
  TBriselQuery& query = NewQuery(
      "START TRANSACTION;\n"
      "INSERT INTO Box VALUES (5, 10, 'five');\n"
      "COMMIT;\n"
      "INSERT INTO Nowhere VALUES (6)");
  // The script's COMMIT has already ended its transaction when the last insert fails, so box 5 is
  // stored for good and no rollback may touch it.
  EXPECT_ANY_THROW(query.ExecuteStatement());
  EXPECT_FALSE(database->InTransaction());
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE ID = 5", "ID"), std::vector<std::string>{"5"});
}

// ---------------------------------------------------------------------------
// Results

TEST_F(QueryTest, MaxRowCountLimitsTheRowsOfASelect) {
  struct TCase {
    std::int32_t MaxRows;
    std::vector<std::string> Ids;
  };
  // A limit of -1 means no limit, while 0 is a real limit that gives an empty result. A limit
  // above the four stored rows changes nothing.
  const std::vector<TCase> cases = {
      {-1, {"1", "2", "3", "4"}}, {0, {}}, {1, {"1"}}, {3, {"1", "2", "3"}}, {10, {"1", "2", "3", "4"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.MaxRows);
    TBriselQuery& query = NewQuery("SELECT ID FROM Box ORDER BY ID");
    query.SetMaxRowCount(c.MaxRows);
    query.Open();
    EXPECT_EQ(Column(query, "ID"), c.Ids);
  }
}

TEST_F(QueryTest, MaxRowCountReachesAPreparedStatement) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box ORDER BY ID");
  query.PrepareStatement();
  // Set after the prepare on purpose: the statement already exists then, so the query has to pass
  // the new limit on to it rather than apply it only when it makes a statement.
  query.SetMaxRowCount(2);
  EXPECT_EQ(query.Statement()->GetMaxRowCount(), 2);
  query.Open();
  EXPECT_EQ(Column(query, "ID"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(QueryTest, AParameterisedTwoTableQueryListsTheBoxesOfALocation) {
  TBriselQuery& query = NewQuery(
      "SELECT b.ID, b.BoxNum, l.Name FROM Box b\n"
      "INNER JOIN Location l ON l.ID = b.LocationID\n"
      "WHERE b.LocationID = :LocationID\n"
      "ORDER BY b.BoxNum");
  ASSERT_EQ(query.Params().Count(), 1);
  struct TCase {
    std::int32_t Location;
    std::vector<std::string> Boxes;
    std::vector<std::string> Names;
  };
  const std::vector<TCase> cases = {
      {10, {"B-01", "B-03"}, {"Basement", "Basement"}},
      {20, {"A-02", "A-04"}, {"Attic", "Attic"}},
      {30, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Location);
    // The same query runs three times and only the parameter's value changes; the SQL text is not
    // set again. Location 30 does not exist, so the inner join gives no rows and the result opens
    // empty.
    query.Params().Items(0)->SetAsInteger(c.Location);
    query.Open();
    EXPECT_EQ(Column(query, "BoxNum"), c.Boxes);
    EXPECT_EQ(Column(query, "Name"), c.Names);
    query.Close();
  }
}

TEST_F(QueryTest, ALiveResultWritesToItsTable) {
  TBriselQuery& query = NewQuery("SELECT * FROM Box WHERE LocationID = :Loc");
  query.SetRequestLive(true);
  query.ParamByName("Loc")->SetAsInteger(20);
  query.Open();
  // Asserted before the edit because RequestLive is a request: the rest of the test means
  // something only if the result really is live.
  ASSERT_TRUE(query.CanModify());
  // Of the boxes at location 20 the first is box 2, the row that is read back at the end.
  query.First();
  query.Edit();
  query.FieldByName("BoxNum")->SetAsString("live");
  query.Post();
  query.Close();
  EXPECT_EQ(Select("SELECT BoxNum FROM Box WHERE ID = 2", "BoxNum"), std::vector<std::string>{"live"});
}

TEST_F(QueryTest, ALiveResultOfSomeColumnsShowsThoseColumnsInTheirOrder) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Names;
    // Each row's values joined by ",".
    std::vector<std::string> Rows;
  };
  // The selections drop, reorder and rename columns of the table, so a field's place in the result
  // often differs from its place in the record. A reader that confused the two would show, say, a
  // location in place of a box number.
  const TCase cases[] = {
      {"SELECT ID, BoxNum FROM Box WHERE LocationID = 10", {"ID", "BoxNum"}, {"1,B-01", "3,B-03"}},
      {"SELECT BoxNum, ID FROM Box WHERE LocationID = 10", {"BoxNum", "ID"}, {"B-01,1", "B-03,3"}},
      {"SELECT LocationID FROM Box WHERE ID > 2", {"LocationID"}, {"10", "20"}},
      {"SELECT BoxNum AS Label, LocationID FROM Box WHERE ID = 2", {"Label", "LocationID"}, {"A-02,20"}},
      {"SELECT * FROM Box WHERE LocationID = 20", {"ID", "LocationID", "BoxNum"}, {"2,20,A-02", "4,20,A-04"}},
      // A computed column lives in the record beyond the table's fields.
      {"SELECT BoxNum + '!' AS Tag, ID FROM Box WHERE ID < 3", {"Tag", "ID"}, {"B-01!,1", "A-02!,2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TBriselQuery& query = NewQuery(c.Sql);
    query.SetRequestLive(true);
    query.Open();
    EXPECT_TRUE(query.CanModify());
    std::vector<std::string> names;
    for (int i = 0; i < query.FieldCount(); ++i) names.push_back(query.Fields().Fields(i)->FieldName());
    EXPECT_EQ(names, c.Names);
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (const std::string& name : c.Names) row += (row.empty() ? "" : ",") + query.FieldByName(name)->AsString();
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.Rows);
    query.Close();
  }
}

TEST_F(QueryTest, ALiveResultOfSomeColumnsEditsAndAddsRowsThroughThem) {
  TBriselQuery& query = NewQuery("SELECT BoxNum, ID FROM Box");
  query.SetRequestLive(true);
  query.Open();
  // The result shows BoxNum before ID, yet Locate takes the ID by name and must find it at its
  // place in the table's record.
  ASSERT_TRUE(query.Locate("ID", Variant(3), {}));
  query.Edit();
  query.FieldByName("BoxNum")->SetAsString("edited");
  query.Post();
  EXPECT_EQ(query.FieldByName("BoxNum")->AsString(), "edited");
  query.Append();
  query.FieldByName("ID")->SetAsInteger(5);
  query.FieldByName("BoxNum")->SetAsString("added");
  query.Post();
  EXPECT_EQ(query.FieldByName("ID")->AsInteger(), 5);
  ASSERT_TRUE(query.Locate("ID", Variant(1), {}));
  // Deletes box 1, the row just located. With box 5 added, the table ends with IDs 2 to 5.
  query.Delete();
  query.Close();
  // The column left out keeps its values; the new row has none there.
  EXPECT_EQ(Select("SELECT ID FROM Box ORDER BY ID", "ID"), (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_EQ(Select("SELECT ID, BoxNum FROM Box ORDER BY ID", "BoxNum"),
            (std::vector<std::string>{"A-02", "edited", "A-04", "added"}));
  // LocationID is not in the result. Box 3 keeps its 10 although its row was edited, and box 5 has
  // a null there, which reads as "".
  EXPECT_EQ(Select("SELECT ID, LocationID FROM Box ORDER BY ID", "LocationID"),
            (std::vector<std::string>{"20", "10", "20", ""}));
}

TEST_F(QueryTest, ALiveResultOfSomeColumnsExportsThoseColumns) {
  // Exports the same SELECT once as a copy and once live, to different files, and returns the
  // file's text. The copy holds just the two selected columns, which makes its export the measure
  // for the live one.
  const auto exported = [&](bool live) {
    TBriselQuery& query = NewQuery("SELECT BoxNum, ID FROM Box");
    query.SetRequestLive(live);
    query.Open();
    if (live) {
      EXPECT_TRUE(query.CanModify());
    }
    const std::string file = folder.Path + (live ? "/live.txt" : "/canned.txt");
    query.ExportTable(file, ',', true, "", "yyyy-mm-dd", "hh:nn:ss", '.');
    query.Close();
    return testing_support::ReadWholeFile(file);
  };
  const auto canned = exported(false);
  // Two empty files would be equal as well, so the reference must first be shown to hold
  // something.
  ASSERT_FALSE(canned.empty());
  EXPECT_EQ(exported(true), canned);
}

TEST_F(QueryTest, ALiveResultOfSomeColumnsImportsIntoThoseColumns) {
  const std::string file = folder.Path + "/boxes.txt";
  {
    // The inner block closes the stream, so the line is written out to the file before the import
    // opens it.
    std::ofstream text(file);
    text << "\"Z-7\",7\r\n";
  }
  TBriselQuery& query = NewQuery("SELECT BoxNum, ID FROM Box");
  query.SetRequestLive(true);
  query.Open();
  // The fields of the line go to the result's columns in the order of the SELECT, so "Z-7" lands
  // in BoxNum and 7 in ID. By the order of the table, "Z-7" would have met the integer column ID.
  query.ImportTable(file, ',', false, "", "yyyy-mm-dd", "hh:nn:ss", '.');
  query.Close();
  EXPECT_EQ(Select("SELECT ID, BoxNum FROM Box WHERE ID = 7", "BoxNum"), std::vector<std::string>{"Z-7"});
  EXPECT_EQ(Select("SELECT ID, LocationID FROM Box WHERE ID = 7", "LocationID"), std::vector<std::string>{""});
}

TEST_F(QueryTest, ReadOnlyKeepsAnOpenQueryFromChanging) {
  TBriselQuery& query = NewQuery("SELECT * FROM Box");
  query.SetRequestLive(true);
  query.SetReadOnly(true);
  query.Open();
  // ReadOnly wins over RequestLive: the query would give a live result, but may not be changed
  // through it.
  EXPECT_FALSE(query.CanModify());
  EXPECT_EQ(RaisedMessage([&] { query.SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
}

// First right after Open may keep the records the open read. Whatever came
// between the two, First shows what reading from the first row shows: a
// live result sees its table's changes, a copy stays the copy it was, and a
// move, a filter or a handler's move is undone.
TEST_F(QueryTest, FirstAfterOpenShowsTheRowsAReadFromTheFirstWouldShow) {
  struct TCase {
    const char* Name;
    bool Live;
    std::function<void(TBriselQuery&)> Between;
    std::vector<std::string> Rows;
  };
  std::string table;
  // Takes table by reference because the cases are built before any table name has been chosen.
  // The name is read when the case runs and is by then the current one.
  const auto deleteFirstBox = [this, &table](TBriselQuery&) { Run("DELETE FROM " + table + " WHERE ID = 1"); };
  const TCase cases[] = {
      {"copy, nothing between", false, nullptr, {"B-01", "A-02", "B-03", "A-04"}},
      {"live, nothing between", true, nullptr, {"B-01", "A-02", "B-03", "A-04"}},
      {"copy, a step forward", false, [](TBriselQuery& q) { q.Next(); }, {"B-01", "A-02", "B-03", "A-04"}},
      {"copy, to the end", false, [](TBriselQuery& q) { q.Last(); }, {"B-01", "A-02", "B-03", "A-04"}},
      {"copy, a filter put in force",
       false,
       [](TBriselQuery& q) {
         q.SetFilter("LocationID = 20");
         q.SetFilteredValue(true);
       },
       {"A-02", "A-04"}},
      {"live, a filter put in force",
       true,
       [](TBriselQuery& q) {
         q.SetFilter("LocationID = 20");
         q.SetFilteredValue(true);
       },
       {"A-02", "A-04"}},
      {"copy, its first row deleted from the table", false, deleteFirstBox, {"B-01", "A-02", "B-03", "A-04"}},
      {"live, its first row deleted from the table", true, deleteFirstBox, {"A-02", "B-03", "A-04"}},
  };
  int tableNo = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A table of its own for each case: the rows as the fixture's boxes.
    table = "Shelf" + std::to_string(++tableNo);
    Run("CREATE TABLE " + table + " (ID INTEGER, LocationID INTEGER, BoxNum VARCHAR(10), PRIMARY KEY (ID));" +
        "INSERT INTO " + table + " VALUES (1, 10, 'B-01');" + "INSERT INTO " + table + " VALUES (2, 20, 'A-02');" +
        "INSERT INTO " + table + " VALUES (3, 10, 'B-03');" + "INSERT INTO " + table + " VALUES (4, 20, 'A-04')");
    TBriselQuery& query = NewQuery("SELECT * FROM " + table);
    query.SetRequestLive(c.Live);
    query.Open();
    if (c.Between) c.Between(query);
    int scrolls = 0;
    // Assigned after Open and after the step in between, so only the scroll made by First is
    // counted. It must be exactly one, even if First keeps the records it already has.
    query.AfterScroll = [&scrolls](TDataSet*) { ++scrolls; };
    query.First();
    EXPECT_EQ(scrolls, 1);
    EXPECT_TRUE(query.Bof());
    ASSERT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldByName("BoxNum")->AsString(), c.Rows.front());
    std::vector<std::string> rows;
    // Reads on from where First left the query and does not use Column, which would call First a
    // second time and hide a wrong position after the first call.
    for (; !query.Eof(); query.Next()) rows.push_back(query.FieldByName("BoxNum")->AsString());
    EXPECT_EQ(rows, c.Rows);
    // The handler refers to the local scrolls, while the query lives on until TearDown. It has to
    // be taken off before the variable goes out of scope.
    query.AfterScroll = nullptr;
    query.Close();
  }
}

// A move made by AfterOpen is no read of the first rows: First goes back.
TEST_F(QueryTest, FirstAfterAMoveInAfterOpenGoesBackToTheFirstRow) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box");
  query.AfterOpen = [](TDataSet* dataSet) { dataSet->Last(); };
  query.Open();
  EXPECT_EQ(query.FieldByName("ID")->AsInteger(), 4);
  query.First();
  EXPECT_TRUE(query.Bof());
  EXPECT_EQ(query.FieldByName("ID")->AsInteger(), 1);
  // Box 2 after box 1 shows that the rows behind the first were read again as well, not just the
  // one that First stands on.
  query.Next();
  EXPECT_EQ(query.FieldByName("ID")->AsInteger(), 2);
}

// ---------------------------------------------------------------------------
// Parameters

// A statement stores no NaN or infinity in a float column, whether it comes
// as a parameter or from a text cast to a float.
TEST_F(QueryTest, AFloatColumnTakesNoNaNOrInfinityFromAStatement) {
  Run("CREATE TABLE Reading (ID INTEGER, Amount FLOAT, PRIMARY KEY (ID))");
  TBriselQuery& insert = NewQuery("INSERT INTO Reading VALUES (1, :Amount)");
  // Gives the message of whatever standard exception the body raises, or "" when it raises none,
  // so a value accepted by mistake shows up as an unequal text.
  const auto raised = [](const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  const std::pair<double, std::string> refused[] = {
      {std::numeric_limits<double>::quiet_NaN(), "'NAN' is not a valid floating point value"},
      {std::numeric_limits<double>::infinity(), "'INF' is not a valid floating point value"},
      {-std::numeric_limits<double>::infinity(), "'-INF' is not a valid floating point value"},
  };
  // One insert query is used for all the values. Each must fail without storing row 1, since a
  // stored row would make the later valid insert collide on the primary key.
  for (const auto& [value, message] : refused) {
    insert.ParamByName("Amount")->SetAsFloat(value);
    EXPECT_EQ(raised([&] { insert.ExecuteStatement(); }), message);
  }
  EXPECT_EQ(raised([&] { Run("INSERT INTO Reading VALUES (2, CAST('nan' AS FLOAT))"); }),
            "'NAN' is not a valid floating point value");
  EXPECT_TRUE(Select("SELECT Amount FROM Reading", "Amount").empty());
  // An ordinary value then goes through on the same query, which shows that the three refusals
  // have not left it unusable.
  insert.ParamByName("Amount")->SetAsFloat(1.5);
  insert.ExecuteStatement();
  EXPECT_EQ(Select("SELECT Amount FROM Reading", "Amount"), (std::vector<std::string>{"1.5"}));
}

TEST_F(QueryTest, ParametersFollowTheFirstStatementAndKeepValuesByName) {
  // Other appears only in the second statement, so it is not among the two parameters. The list
  // shows the statement the query stands at, here the first one.
  TBriselQuery& query = NewQuery("SELECT * FROM Box WHERE ID = :ID AND LocationID = :Loc; SELECT :Other FROM Box");
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.Params().Item(0)->Name(), "ID");
  EXPECT_EQ(query.Params().Item(1)->Name(), "Loc");
  TBriselParams& params = query.Params();
  query.ParamByName("ID")->SetAsInteger(3);
  query.ParamByName("Loc")->SetAsInteger(10);

  // Values carry over by name without regard to case: :id keeps the 3 that was set for ID. Loc is
  // no longer named and drops out, and Name is new and starts as null.
  query.SetSQL("SELECT ID, BoxNum FROM Box WHERE ID = :id OR BoxNum = :Name ORDER BY ID");
  // The parameter list is the same object after the change of text, so a reference to it remains
  // good. Only its items are made anew.
  ASSERT_EQ(&query.Params(), &params);
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.ParamByName("ID")->AsInteger(), 3);
  EXPECT_TRUE(query.ParamByName("Name")->IsNull());
  query.ParamByName("Name")->SetAsString("A-04");
  query.Open();
  EXPECT_EQ(Column(query, "BoxNum"), (std::vector<std::string>{"B-03", "A-04"}));
  // StatementText is the form that gets run, with a question mark for each named parameter and a
  // line end after the text.
  EXPECT_EQ(query.StatementText(), "SELECT ID, BoxNum FROM Box WHERE ID = ? OR BoxNum = ? ORDER BY ID\n");
}

TEST_F(QueryTest, EachNewSQLTextGivesTheParametersItNames) {
  struct TStep {
    std::string SQL;
    std::vector<std::string> Names;
  };
  // The steps go from no parameters to one, to two and back to none, so a name left over from the
  // text before would show at once.
  const std::vector<TStep> steps = {
      {"SELECT ID FROM Box", {}},
      {"SELECT ID FROM Box WHERE ID = 1", {}},
      {"SELECT ID FROM Box WHERE ID = :ID", {"ID"}},
      {"SELECT ID FROM Box WHERE ID = :ID AND LocationID = :Loc", {"ID", "Loc"}},
      {"SELECT ID FROM Box WHERE ID = 2", {}},
      {"SELECT ID FROM Box WHERE LocationID = :Loc", {"Loc"}},
      {"SELECT ID FROM Box", {}},
  };
  TBriselQuery& query = NewQuery();
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.SQL);
    query.SetSQL(step.SQL);
    std::vector<std::string> names;
    for (int i = 0; i < query.Params().Count(); ++i) names.push_back(query.Params().Item(i)->Name());
    EXPECT_EQ(names, step.Names);
    EXPECT_EQ(query.SQL().Text(), step.SQL + "\n");
  }
}

TEST_F(QueryTest, WithoutParamCheckSettingSQLMakesNoParameters) {
  TBriselQuery& query = NewQuery();
  query.SetParamCheck(false);
  query.SetSQL("SELECT * FROM Box WHERE ID = :ID");
  EXPECT_EQ(query.Params().Count(), 0);
  // Switching ParamCheck off only keeps the list from being filled. The marker in the text is
  // still replaced by a question mark.
  EXPECT_EQ(query.StatementText(), "SELECT * FROM Box WHERE ID = ?\n");
}

TEST_F(QueryTest, SettingTheSameSQLKeepsAnOpenQueryOpen) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box");
  query.Open();
  // The same text counts as no change, so the open result stays. The different text further down
  // closes the query and drops its statement.
  query.SetSQL("SELECT ID FROM Box");
  EXPECT_TRUE(query.Active());
  query.SetSQL("SELECT ID FROM Box WHERE ID = 1");
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
}

TEST_F(QueryTest, AQueryReopenedOnRecordsOfOtherSizesReadsAsANewQuery) {
  // One query's record buffers serve its next opens: records wider and
  // narrower than the last, an empty result and a live one each read as a
  // query made for them reads them, and an appended row starts empty.
  const std::vector<std::string> texts = {
      "SELECT ID FROM Box WHERE ID = 1",
      "SELECT B.ID, B.BoxNum, L.Name FROM Box B INNER JOIN Location L ON B.LocationID = L.ID ORDER BY B.ID",
      "SELECT ID, BoxNum FROM Box WHERE ID = 99",
      "SELECT * FROM Box ORDER BY ID DESC",
      "SELECT COUNT(*), MAX(BoxNum) FROM Box",
      "SELECT Name FROM Location ORDER BY Name"};
  // A null is written as "<null>" to keep it apart from an empty text, which would otherwise look
  // the same in the joined row.
  const auto rows = [](TBriselQuery& query) {
    std::vector<std::string> values;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i) {
        const TField* field = query.Fields()[i];
        row += (field->IsNull() ? std::string("<null>") : field->AsString()) + "|";
      }
      values.push_back(row);
    }
    return values;
  };
  TBriselQuery& reused = NewQuery();
  // The second round puts the first text behind the last one, and every text is then read by
  // buffers that have already served all the others.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      TBriselQuery& fresh = NewQuery(text);
      fresh.Open();
      reused.SetSQL(text);
      reused.Open();
      EXPECT_EQ(rows(reused), rows(fresh));
      reused.Close();
      fresh.Close();
    }
  }
  reused.SetRequestLive(true);
  reused.SetSQL("SELECT ID, LocationID, BoxNum FROM Box");
  reused.Open();
  reused.Append();
  // The buffers have held many other rows by now. An appended row that was not cleared would show
  // remains of one of them here instead of nulls.
  for (int i = 0; i < reused.FieldCount(); ++i) EXPECT_TRUE(reused.Fields()[i]->IsNull()) << i;
  reused.Cancel();
  reused.Close();
}

TEST_F(QueryTest, EveryStatementOfAScriptGetsItsOwnParameters) {
  TBriselQuery& query = NewQuery(
      "UPDATE Box SET BoxNum = :Num WHERE ID = :ID;\n"
      "SELECT BoxNum FROM Box WHERE ID = :ID");
  query.ParamByName("Num")->SetAsString("new");
  query.ParamByName("ID")->SetAsInteger(4);
  std::vector<std::vector<std::string>> seen;
  // Notes the parameter names at the moment each statement is about to run. The handler sees the
  // list of that statement, not that of the whole script.
  query.BeforeExecute = [&](TObject*) {
    std::vector<std::string> names;
    for (int i = 0; i < query.Params().Count(); ++i) names.push_back(query.Params().Item(i)->Name());
    seen.push_back(names);
  };
  query.Open();
  // The second statement has only ID, and its value 4 came over by name from the first. Without
  // that the SELECT would have a parameter with no type and could not run.
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"Num", "ID"}, {"ID"}}));
  EXPECT_EQ(Column(query, "BoxNum"), std::vector<std::string>{"new"});
  // Back at the first statement; the last statement's values stay.
  EXPECT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.ParamByName("ID")->AsInteger(), 4);
}

TEST_F(QueryTest, AParameterWithoutATypeCannotRun) {
  TBriselQuery& query = NewQuery("SELECT * FROM Box WHERE ID = :ID");
  EXPECT_EQ(RaisedMessage([&] { query.Open(); }), "No parameter type for parameter 'ID'");
  // The failed Open must let go of the database again, although the query had already begun to
  // run.
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, OnGetParamsGivesValuesJustBeforeEachRun) {
  TBriselQuery& query = NewQuery("SELECT BoxNum FROM Box WHERE ID = :ID");
  std::int32_t next = 1;
  // Assigned before Open, and the query relies on it: the parameter gets both its type and its
  // value in here. The counter goes 1, 2, so the second Open reads box 2 although nothing else has
  // changed.
  query.OnGetParams = [&](TObject*) { query.ParamByName("ID")->SetAsInteger(next++); };
  query.Open();
  EXPECT_EQ(Column(query, "BoxNum"), std::vector<std::string>{"B-01"});
  query.Close();
  query.Open();
  EXPECT_EQ(Column(query, "BoxNum"), std::vector<std::string>{"A-02"});
}

// ---------------------------------------------------------------------------
// Master

TEST_F(QueryTest, AQueryWithADataSourceRunsAgainWhenTheMasterMoves) {
  TBriselQuery& locations = NewQuery("SELECT ID FROM Location ORDER BY ID");
  TDataSource source;
  source.SetDataSet(&locations);
  TBriselQuery& boxes = NewQuery("SELECT BoxNum FROM Box WHERE LocationID = :ID ORDER BY BoxNum");
  // The parameter gets no value from the program. It takes its value from the master's field of
  // the same name, ID, and so the master is opened first.
  boxes.SetDataSource(&source);
  locations.Open();
  boxes.Open();
  EXPECT_EQ(Column(boxes, "BoxNum"), (std::vector<std::string>{"B-01", "B-03"}));
  // A value taken from the master does not count as bound. If it did, it would stick and the query
  // would no longer follow when the master moves.
  EXPECT_FALSE(boxes.ParamByName("ID")->Bound());
  locations.Next();
  EXPECT_TRUE(boxes.Active());
  EXPECT_EQ(Column(boxes, "BoxNum"), (std::vector<std::string>{"A-02", "A-04"}));
  locations.First();
  EXPECT_EQ(Column(boxes, "BoxNum"), (std::vector<std::string>{"B-01", "B-03"}));

  // A value the program binds wins over the master's.
  boxes.ParamByName("ID")->SetAsInteger(20);
  locations.First();
  boxes.Close();
  boxes.Open();
  EXPECT_EQ(Column(boxes, "BoxNum"), (std::vector<std::string>{"A-02", "A-04"}));

  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  boxes.GetDetailLinkFields(masterFields, detailFields);
  // Only the master's side of the link is known, through the parameter's name. No field of the
  // detail is named, so that list stays empty.
  EXPECT_EQ(masterFields, std::vector<TField*>{locations.FieldByName("ID")});
  EXPECT_TRUE(detailFields.empty());
  // The source is a local of this test, while the query lives until TearDown, so the link is taken
  // off before the source is destroyed.
  boxes.SetDataSource(nullptr);
}

TEST_F(QueryTest, ADataSourceMayNotLeadBackToTheQuery) {
  TBriselQuery& first = NewQuery("SELECT ID FROM Location");
  TBriselQuery& second = NewQuery("SELECT LocationID AS ID FROM Box WHERE LocationID = :ID");
  TDataSource ofFirst;
  ofFirst.SetDataSet(&first);
  TDataSource ofSecond;
  ofSecond.SetDataSet(&second);
  second.SetDataSource(&ofFirst);
  // The second query already takes its values from the first. The reverse link would make each
  // wait for the other, so it is refused, and the first query keeps no data source at all.
  EXPECT_EQ(RaisedMessage([&] { first.SetDataSource(&ofSecond); }), "Circular data links are not allowed");
  EXPECT_EQ(first.DataSource(), nullptr);
  second.SetDataSource(nullptr);
}

// ---------------------------------------------------------------------------
// Holding the statement and the database

TEST_F(QueryTest, PrepareStatementHoldsTheStatementAcrossOpenAndClose) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box");
  query.PrepareStatement();
  TQueryStatement* statement = query.Statement();
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(query.Database(), database);
  query.Open();
  query.Close();
  // The same pointer, so opening and closing used the prepared statement and made no new one. A
  // query that was not prepared by hand gives its statement up on Close.
  EXPECT_EQ(query.Statement(), statement);
  query.UnprepareStatement();
  EXPECT_EQ(query.Statement(), nullptr);
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, ChangingTheDatabaseOrSessionUnpreparesTheQuery) {
  // Neither change has to lead to a usable connection: OtherDb is never opened here. Setting the
  // name is enough to make the query drop the statement and the database it holds.
  const std::vector<std::pair<std::string, std::function<void(TBriselQuery&)>>> changes = {
      {"DatabaseName", [](TBriselQuery& q) { q.SetDatabaseName("OtherDb"); }},
      {"SessionName", [](TBriselQuery& q) { q.SetSessionName("Default"); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TBriselQuery& query = NewQuery("SELECT ID FROM Box");
    query.PrepareStatement();
    change(query);
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.Database(), nullptr);
  }
}

TEST_F(QueryTest, DisconnectingTheDatabaseClosesAndUnpreparesItsQueries) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box");
  query.PrepareStatement();
  query.Open();
  // The query is open and prepared by hand, the strongest hold it can have, and still lets go of
  // both when the database closes.
  database->Close();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, ExecuteStatementOnASelectLeavesTheQueryOpenUntilClosed) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box WHERE LocationID = 20 ORDER BY ID");
  query.ExecuteStatement();
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(Column(query, "ID"), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(query.Database(), database);
  // Nobody called PrepareStatement, so the hold on statement and database lasts just as long as
  // the result is open, and Close ends it.
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, AQueryOnAFolderPathUsesATemporaryDatabase) {
  TBriselQuery query;
  // A folder path in place of a database name. The query reads the same files, but through a
  // database object other than the fixture's, which it no longer holds after Close.
  query.SetDatabaseName(folder.Path);
  query.SetSQL("SELECT ID FROM Box WHERE ID = 3");
  query.Open();
  EXPECT_EQ(Column(query, "ID"), std::vector<std::string>{"3"});
  EXPECT_NE(query.Database(), database);
  query.Close();
  EXPECT_EQ(query.Database(), nullptr);
}

// ---------------------------------------------------------------------------
// The database's one-statement Execute

TEST_F(QueryTest, DatabaseExecuteAnswersTheRowsAffected) {
  TBriselParams params;
  params.AddParam("Loc")->SetAsInteger(20);
  // The statement does not name this parameter. Parameters are matched by name, so the extra one
  // must do no harm.
  params.AddParam("Unused")->SetAsInteger(1);
  EXPECT_EQ(database->Execute("UPDATE Box SET BoxNum = 'moved' WHERE LocationID = :Loc", &params), 2);
  EXPECT_EQ(database->Execute("DELETE FROM Folder WHERE BoxID = 1"), 2);
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE BoxNum = 'moved' ORDER BY ID", "ID"),
            (std::vector<std::string>{"2", "4"}));

  TBriselQuery given;
  given.SetDatabaseName("Elsewhere");
  // The caller's query is used for the run: Execute puts its own database name in place of the one
  // set before and leaves the query open on the result, for the caller to read.
  database->Execute("SELECT ID FROM Box", nullptr, &given);
  EXPECT_EQ(given.DatabaseName(), "QueryDb");
  EXPECT_TRUE(given.Active());
  EXPECT_EQ(Column(given, "ID").size(), 4u);
}

TEST_F(QueryTest, DatabaseExecuteConnectsFirst) {
  // Closed on purpose, so that Execute has to open the database itself. It stays connected
  // afterwards.
  database->Close();
  EXPECT_EQ(database->Execute("UPDATE Box SET LocationID = 30 WHERE ID = 1"), 1);
  EXPECT_TRUE(database->Connected());
}

// ---------------------------------------------------------------------------
// Events

TEST_F(QueryTest, EventsFrameEachStatement) {
  TBriselQuery& query = NewQuery("UPDATE Box SET BoxNum = 'a' WHERE ID = 1; SELECT ID FROM Box");
  std::vector<std::string> events;
  // The first six characters are enough to tell the two statements apart. They show that the text
  // is already that of the statement about to run, and that the events come in a pair for each
  // statement, not once for the script.
  query.BeforeExecute = [&](TObject*) { events.push_back("before " + query.StatementText().substr(0, 6)); };
  query.AfterExecute = [&](TObject*) { events.push_back("after"); };
  query.Open();
  EXPECT_EQ(events, (std::vector<std::string>{"before UPDATE", "after", "before SELECT", "after"}));
}

}  // namespace
}  // namespace brisel

// The SQL statement requests, spoken as raw messages to a server in a
// process of its own: what prepare and execute answer per statement kind
// and client version, parameter blocks, the callbacks a statement sends,
// and what a client may not do with a statement (another session's handle,
// oversized blocks, names and databases out of its reach).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/StatementKinds.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/RecordMessages.h"
#include "engine/wire/StatementMessages.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class StatementRequests : public TServedSales {
 protected:
  // Logs carol in as a client of that version and opens Sales with a table
  // Item of three rows (IDs 1 to 3); the database's handle.
  std::uint32_t SalesWithThreeItems(TTestClient& carol, std::int64_t version) {
    LogIn(carol, "carol", {.Version = version});
    const std::uint32_t sales = OpenDatabase(carol, "Sales");
    EXPECT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))").Code, 0);
    for (int id = 1; id <= 3; ++id)
      EXPECT_EQ(RunStatement(carol, sales, "INSERT INTO Item VALUES (" + std::to_string(id) + ", 'item')").Code, 0);
    return sales;
  }
};

struct TPrepared {
  std::uint8_t Kind = 0;
  bool Live = false;
  std::int32_t ParamCount = -1;
  std::string TableName;
};

TPrepared ReadPrepareReply(const TReply& reply) {
  TPrepared p;
  TFieldReader f = reply.Fields();
  p.Kind = f.Byte();
  p.Live = f.Boolean();
  f.Boolean();
  f.Boolean();
  p.ParamCount = f.Int();
  p.TableName = f.Text();
  EXPECT_TRUE(f.AtEnd());
  return p;
}

TEST_F(StatementRequests, PrepareTellsTheKindParametersAndTableAndExecuteRunsWithValues) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))").Code, 0);

  struct TCase {
    std::string Sql;
    std::uint8_t Kind;
    std::int32_t Params;
    std::string TableName;
  };
  const TCase cases[] = {
      {"INSERT INTO Item (ID, Name) VALUES (?, ?)", 2, 2, "Item"},
      {"UPDATE Item SET Name = ? WHERE ID = ?", 3, 2, "Item"},
      {"DELETE FROM Item WHERE ID = 99", 4, 0, "Item"},
      {"CREATE INDEX ByName ON Item (Name)", 16, 0, "Item"},
      {"START TRANSACTION", 18, 0, ""},
  };
  for (const TCase& c : cases) {
    const std::uint32_t statement = NewStatement(carol, sales);
    TReply reply = carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, c.Sql));
    ASSERT_EQ(reply.Code, 0) << c.Sql;
    const TPrepared p = ReadPrepareReply(reply);
    EXPECT_EQ(p.Kind, c.Kind) << c.Sql;
    EXPECT_EQ(p.ParamCount, c.Params) << c.Sql;
    EXPECT_EQ(p.TableName, c.TableName) << c.Sql;
    EXPECT_EQ(carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
  }

  // One prepared insert runs three times with other values.
  const std::uint32_t insert = NewStatement(carol, sales);
  ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(insert, cases[0].Sql)).Code, 0);
  for (std::int32_t id = 1; id <= 3; ++id) {
    const TTwoParams params(id, "box " + std::to_string(id));
    TReply reply = carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(insert, params.Descs, params.Data));
    ASSERT_EQ(reply.Code, 0);
    TFieldReader f = reply.Fields();
    EXPECT_GE(f.Double(), 0.0);
    EXPECT_EQ(f.Int(), 1);
    EXPECT_TRUE(f.AtEnd());
  }
  TReply updated = RunStatement(carol, sales, "UPDATE Item SET Name = 'x' WHERE ID >= 2");
  ASSERT_EQ(updated.Code, 0);
  TFieldReader f = updated.Fields();
  f.Double();
  EXPECT_EQ(f.Int(), 2);

  // A parse error carries its line and column.
  const std::uint32_t broken = NewStatement(carol, sales);
  TReply parse = carol.Call(REQUEST_PREPARESTMT, PrepareFields(broken, "SELECT FROM"));
  EXPECT_EQ(parse.Code, 11949);
}

TEST_F(StatementRequests, ASelectHandsOutItsResultCursorUntilTheStatementGoes) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))").Code, 0);
  for (const char* sql :
       {"INSERT INTO Item VALUES (1, 'a')", "INSERT INTO Item VALUES (2, 'b')", "INSERT INTO Item VALUES (3, 'c')"})
    ASSERT_EQ(RunStatement(carol, sales, sql).Code, 0);

  struct TCase {
    std::string Sql;
    bool Live;
    std::int32_t Rows;
  };
  const TCase cases[] = {
      {"SELECT * FROM Item", true, 3},
      {"SELECT ID, Name FROM Item WHERE ID > 1", true, 2},
      // Fewer columns than the table: the reply describes the result's.
      {"SELECT Name FROM Item WHERE ID < 3", true, 2},
      {"SELECT Name, COUNT(*) AS N FROM Item GROUP BY Name", false, 3},
  };
  for (const TCase& c : cases) {
    const std::uint32_t statement = NewStatement(carol, sales);
    TFieldWriter prepare = Handle(statement);
    prepare.Int(static_cast<std::int32_t>(c.Sql.size()));
    prepare.Field(c.Sql.data(), c.Sql.size());
    prepare.Boolean(true);  // live wanted
    prepare.Int(-1);
    prepare.Int(1);
    prepare.Int(1);
    TReply prepared = carol.Call(REQUEST_PREPARESTMT, prepare);
    ASSERT_EQ(prepared.Code, 0) << c.Sql;
    TFieldReader f = prepared.Fields();
    EXPECT_EQ(f.Byte(), 1) << c.Sql;
    EXPECT_EQ(f.Boolean(), c.Live) << c.Sql;
    f.Boolean();
    f.Boolean();
    EXPECT_EQ(f.Int(), 0);
    std::uint32_t directory = 0;
    if (c.Live) {
      EXPECT_EQ(f.Text(), "Sales");
      directory = f.UInt();
      // The client holds the database already: its own handle, and no
      // reference the prepare would take for it.
      EXPECT_EQ(directory, sales) << c.Sql;
      EXPECT_EQ(carol.Call(REQUEST_GETTABLENAMES, Handle(directory)).Code, 0) << c.Sql;
    }
    const std::uint32_t cursor = f.UInt();
    EXPECT_FALSE(f.Text().empty()) << c.Sql;

    TReply executed = carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement));
    ASSERT_EQ(executed.Code, 0) << c.Sql;
    TFieldReader e = executed.Fields();
    e.Double();
    e.Int();
    EXPECT_EQ(e.UInt(), 0x7FFu) << c.Sql;  // every right of the user
    e.Int();
    e.Int();
    EXPECT_EQ(e.Int(), c.Rows) << c.Sql;  // the state's record count

    // The result cursor is one of the session's cursors until the
    // statement is freed.
    EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(cursor)).Code, 0) << c.Sql;
    ASSERT_EQ(carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
    EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(cursor)).Code, 11308) << c.Sql;
  }
  // The database stays open for its own handle.
  EXPECT_EQ(carol.Call(REQUEST_GETTABLENAMES, Handle(sales)).Code, 0);
}

TEST_F(StatementRequests, StartTransactionListsItsTablesOnlyForClientsThatReadThem) {
  for (const std::int64_t version : {42900, 40500}) {
    TTestClient carol;
    LogIn(carol, "carol", {.Version = version});
    const std::uint32_t sales = OpenDatabase(carol, "Sales");
    if (version == 42900) {
      ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER)").Code, 0);
    }
    const std::uint32_t statement = NewStatement(carol, sales);
    ASSERT_EQ(
        carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, "START TRANSACTION WITH Item", version >= 40900)).Code,
        0);
    TFieldWriter w = Handle(statement);
    WriteParamBlock(w, {}, {});
    if (version >= 41100) w.Boolean(false);
    w.Boolean(false);
    w.Boolean(false);
    w.Boolean(false);
    TReply reply = carol.Call(REQUEST_EXECUTESTMT, w);
    ASSERT_EQ(reply.Code, 0) << version;
    TFieldReader f = reply.Fields();
    f.Double();
    f.Int();
    if (version == 42900) {
      EXPECT_EQ(f.List(), std::vector<std::string>{"Item"});
    }
    EXPECT_TRUE(f.AtEnd()) << version;
    ASSERT_EQ(RunStatement(carol, sales, "ROLLBACK").Code, 0);
  }
}

// The prepare reply's last field, for a client that reads it, says whether
// the statement's runs may wait on the client for a request of them all.
TEST_F(StatementRequests, OnlySingleRowInsertsAreOfferedRunsWithoutReplyAndOnlyToClientsThatReadIt) {
  struct TCase {
    std::string Sql;
    bool Offered;
  };
  const TCase cases[] = {
      {"INSERT INTO Item (ID, Name) VALUES (?, ?)", true},
      {"INSERT INTO Item VALUES (7, 'seven')", true},
      {"INSERT INTO Item SELECT ID + 100, Name FROM Item", false},
      {"UPDATE Item SET Name = ? WHERE ID = ?", false},
      {"DELETE FROM Item WHERE ID = 99", false},
      {"COMMIT", false},
  };
  for (const std::int64_t version : {FirstWithDeferredRuns, std::int64_t{42900}}) {
    TTestClient carol;
    LogIn(carol, "carol", {.Version = version});
    const std::uint32_t sales = OpenDatabase(carol, "Sales");
    if (version == FirstWithDeferredRuns) {
      ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))").Code, 0);
    }
    for (const TCase& c : cases) {
      const std::uint32_t statement = NewStatement(carol, sales);
      TReply reply = carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, c.Sql));
      ASSERT_EQ(reply.Code, 0) << c.Sql;
      TFieldReader f = reply.Fields();
      for (int field = 0; field < 5; ++field) f.Field(8);
      f.Text();
      if (version == FirstWithDeferredRuns) {
        EXPECT_EQ(f.Boolean(), c.Offered) << c.Sql;
      }
      EXPECT_TRUE(f.AtEnd()) << c.Sql << " " << version;
      EXPECT_EQ(carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
    }
  }
}

// A SELECT's prepare reply ends, for a client that reads it, with the offer
// of runs that bring rows. Such a run answers as REQUEST_EXECUTESTMT does,
// with the result before its first row, then the rows from there in one
// field: entries as a next-record reply has them (compact rows for a client
// that asks for those), up to the bytes asked for, the end's entry last
// when all fit. A client of the version before is offered nothing, and its
// runs answer as they always did. A newer client's flag must be there and
// be one.
TEST_F(StatementRequests, ASelectsRunBringsItsRowsWhenAskedAndOnlyNewClientsAreOfferedThat) {
  struct TRun {
    std::int32_t Rows = 0;
    bool End = false;
    bool BeforeFirst = false;
  };
  auto readRun = [](const TReply& reply, bool withRows, bool compact = false) {
    TRun run;
    TFieldReader f = reply.Fields();
    EXPECT_EQ(ReadMessage<TExecuteStatementReply>(f, false).RowsAffected, 5);
    f.UInt();  // the result database's rights
    run.BeforeFirst = ReadMessage<TCursorStateBlock>(f, MaxStateBookmark).Position.BeforeFirst;
    if (withRows) {
      const std::span<const std::uint8_t> rows = f.Field(MaxMessageSize);
      TFieldReader entries(rows);
      TRowCounts counts;
      while (compact && !entries.AtEnd()) {
        const TCompactRow row = ReadCompactRow(entries.Field(4096), MaxStateBookmark, 4096, counts);
        if (row.Head.Result != 0) {
          run.End = true;
          EXPECT_TRUE(row.Record.empty()) << "the end has no record";
          EXPECT_TRUE(entries.AtEnd()) << "the end's row is the last";
          break;
        }
        EXPECT_EQ(row.Head.RecNo, ++run.Rows) << "the rows from the first, in order";
      }
      while (!compact && !entries.AtEnd()) {
        const auto entry = ReadMessage<TRecordReply>(entries, std::size_t{4096});
        if (entry.Result != 0) {
          run.End = true;
          EXPECT_TRUE(entries.AtEnd()) << "the end's entry is the last";
          break;
        }
        EXPECT_EQ(entry.State.RecNo, ++run.Rows) << "the rows from the first, in order";
      }
    }
    EXPECT_TRUE(f.AtEnd());
    return run;
  };
  for (const std::int64_t version : {FirstWithRunRows, FirstWithCompactRows, FirstWithDeferredRuns}) {
    SCOPED_TRACE(version);
    const bool compact = version >= FirstWithCompactRows;
    TTestClient carol;
    LogIn(carol, "carol", {.Version = version});
    const std::uint32_t sales = OpenDatabase(carol, "Sales");
    if (version == FirstWithRunRows) {
      ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))").Code,
                0);
      for (int id = 1; id <= 5; ++id)
        ASSERT_EQ(RunStatement(carol, sales, "INSERT INTO Item VALUES (" + std::to_string(id) + ", 'item')").Code, 0);
    }
    const std::uint32_t statement = NewStatement(carol, sales);
    const TReply prepared = carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, "SELECT ID, Name FROM Item"));
    ASSERT_EQ(prepared.Code, 0);
    TFieldReader f = prepared.Fields();
    EXPECT_EQ(ReadMessage<TPrepareStatementReply>(f, version).StatementKind,
              static_cast<std::uint8_t>(TStatementKind::Select));
    ReadMessage<TResultCursorHeader>(f);
    ReadMessage<TTableDescriptionReply>(f, true);
    ReadMessage<TCursorStateBlock>(f, MaxStateBookmark);
    f.Byte();  // the active index
    if (version >= FirstWithRunRows) {
      EXPECT_TRUE(f.Boolean()) << "the offer";
    }
    EXPECT_TRUE(f.AtEnd());

    EXPECT_FALSE(readRun(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)), false).End);
    // One byte brings one row; enough bytes bring them all and the end.
    for (const auto& [bytes, rows, end] : {std::tuple{1, 1, false}, std::tuple{MaxRunRowBytes, 5, true}}) {
      SCOPED_TRACE(bytes);
      const TReply reply =
          carol.Call(REQUEST_EXECUTESTMTROWS,
                     ExecuteWithRowsFields(statement, bytes, compact ? std::optional<bool>(true) : std::nullopt));
      ASSERT_EQ(reply.Code, 0);
      const TRun run = readRun(reply, true, compact);
      EXPECT_TRUE(run.BeforeFirst);
      EXPECT_EQ(run.Rows, rows);
      EXPECT_EQ(run.End, end);
    }
    if (!compact) continue;
    // The flag not sent (the run's next field read in its place), or sent
    // as four bytes: refused before the run.
    TFieldWriter wide = Handle(statement);
    wide.Int(4096);
    wide.Int(1);
    for (const auto& [what, fields] :
         {std::pair{"no flag", ExecuteWithRowsFields(statement, 4096)}, std::pair{"a flag of four bytes", wide}}) {
      EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMTROWS, fields).Code, 11308) << what;
    }
  }
}

// Runs sent together are done in order up to the first that fails, whose
// error is the reply; a batch holding a run that must be answered is
// refused before anything runs.
TEST_F(StatementRequests, RunsSentTogetherStopAtTheFirstThatFails) {
  TTestClient carol;
  LogIn(carol, "carol", {.Version = FirstWithDeferredRuns});
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))").Code, 0);
  const std::uint32_t insert = NewStatement(carol, sales);
  ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(insert, "INSERT INTO Item (ID, Name) VALUES (?, ?)")).Code,
            0);
  const std::uint32_t update = NewStatement(carol, sales);
  ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(update, "UPDATE Item SET Name = ? WHERE ID = ?")).Code, 0);
  const auto runs = [&](const std::vector<std::pair<std::uint32_t, std::int32_t>>& each) {
    TFieldWriter w;
    w.Int(static_cast<std::int32_t>(each.size()));
    for (const auto& [statement, id] : each) {
      const TTwoParams params(id, "box " + std::to_string(id));
      w.Field(ExecuteFields(statement, params.Descs, params.Data).Payload());
    }
    return carol.Call(REQUEST_EXECUTESTMTRUNS, w);
  };
  const auto rows = [&](const std::string& where) {
    TReply deleted = RunStatement(carol, sales, "DELETE FROM Item WHERE " + where);
    EXPECT_EQ(deleted.Code, 0) << where;
    TFieldReader f = deleted.Fields();
    f.Double();
    return f.Int();
  };

  EXPECT_EQ(runs({{insert, 1}, {insert, 2}, {insert, 3}}).Code, 0);
  EXPECT_EQ(runs({{insert, 4}, {insert, 2}, {insert, 5}}).Code, BRISEL_KEYVIOL);
  EXPECT_EQ(runs({{insert, 6}, {update, 1}}).Code, BRISEL_REMOTEINVREQUEST);
  EXPECT_EQ(rows("ID IN (1, 2, 3, 4)"), 4);
  EXPECT_EQ(rows("ID >= 5"), 0) << "nothing after the failed run, nothing of the refused batch";
  EXPECT_EQ(runs({}).Code, 0);
}

TEST_F(StatementRequests, VerifyReportsItsStepsAndLogAsCallbacks) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  ASSERT_EQ(RunStatement(carol, sales, "CREATE TABLE Item (ID INTEGER)").Code, 0);
  const std::uint32_t verify = NewStatement(carol, sales);
  ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(verify, "VERIFY TABLE Item")).Code, 0);
  TReply reply = carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(verify, {}, {}, true, true));
  ASSERT_EQ(reply.Code, 0);
  bool stepped = false;
  for (const TReply& callback : carol.Callbacks) {
    const std::uint16_t kind = callback.Fields().Word();
    EXPECT_TRUE(kind == 4 || kind == 5) << kind;
    stepped = stepped || kind == 4;
  }
  EXPECT_TRUE(stepped);
  // Without the flags the same statement runs silently.
  ASSERT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(verify)).Code, 0);
  EXPECT_TRUE(carol.Callbacks.empty());
}

// A statement made and prepared in one request answers with its handle,
// then as a made statement's prepare does (a SELECT with a result cursor of
// its own), and runs alike; a prepare that fails answers with the same
// error and place. A statement freed by the request without a reply is
// gone, and neither it nor one naming no statement is answered: the next
// reply is the next request's.
TEST_F(StatementRequests, AStatementMadeByItsPrepareAnswersAsAMadeOneAndOneFreedWithoutAReplyIsGone) {
  TTestClient carol;
  const std::uint32_t sales = SalesWithThreeItems(carol, FirstWithPrepareNew);
  ASSERT_FALSE(HasFailure());
  auto fieldsOf = [](const TReply& reply) {
    std::vector<std::vector<std::uint8_t>> fields;
    for (TFieldReader f = reply.Fields(); !f.AtEnd();) {
      const std::span<const std::uint8_t> field = f.Field(MaxMessageSize);
      fields.emplace_back(field.begin(), field.end());
    }
    return fields;
  };
  // The prepare reply's fields before a SELECT's result cursor handle; its
  // result table's name and its state (the time of its last change) follow.
  constexpr std::size_t CursorHandleField = 5;
  // The records of a run's rows, and the result's count.
  auto rowsOf = [](const TReply& reply) {
    std::pair<std::vector<std::vector<std::uint8_t>>, std::int32_t> rows;
    TFieldReader f = reply.Fields();
    ReadMessage<TExecuteStatementReply>(f, false);
    f.UInt();  // the result database's rights
    rows.second = ReadMessage<TCursorStateBlock>(f, MaxStateBookmark).RecordCount;
    TFieldReader entries(f.Field(MaxMessageSize));
    TRowCounts counts;
    while (!entries.AtEnd()) {
      const TCompactRow row = ReadCompactRow(entries.Field(4096), MaxStateBookmark, 4096, counts);
      if (row.Head.Result == 0) rows.first.emplace_back(row.Record.begin(), row.Record.end());
    }
    return rows;
  };
  for (const std::string sql :
       {"SELECT ID, Name FROM Item", "UPDATE Item SET Name = 'x' WHERE ID = 2", "SELEC 1", "SELECT * FROM Nowhere"}) {
    SCOPED_TRACE(sql);
    const std::uint32_t made = NewStatement(carol, sales);
    const TReply expected = carol.Call(REQUEST_PREPARESTMT, PrepareFields(made, sql));
    // The database's handle stands where the statement's would.
    const TReply got = carol.Call(REQUEST_PREPARENEWSTMT, PrepareFields(sales, sql));
    ASSERT_EQ(got.Code, expected.Code);
    if (expected.Code != 0) {
      EXPECT_EQ(got.Payload, expected.Payload) << "the same error, names and place";
      continue;
    }
    auto want = fieldsOf(expected);
    auto have = fieldsOf(got);
    ASSERT_FALSE(have.empty());
    TFieldReader handleField(got.Payload);
    const std::uint32_t statement = handleField.UInt();
    EXPECT_NE(statement, made);
    have.erase(have.begin());
    const bool select = want[0] == std::vector<std::uint8_t>{static_cast<std::uint8_t>(TStatementKind::Select)};
    ASSERT_EQ(have.size(), want.size());
    if (select) {
      EXPECT_NE(have[CursorHandleField], want[CursorHandleField]) << "a result cursor of its own";
      have.resize(CursorHandleField);
      want.resize(CursorHandleField);
    }
    EXPECT_EQ(have, want);
    if (!select) continue;
    auto run = [&](std::uint32_t handle) {
      return rowsOf(carol.Call(REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(handle, 4096, true)));
    };
    const auto rows = run(statement);
    EXPECT_EQ(rows.first.size(), 3u);
    EXPECT_EQ(rows, run(made));
    carol.Send(REQUEST_FREESTMTNOREPLY, Handle(statement));
    carol.Send(REQUEST_FREESTMTNOREPLY, Handle(statement + 1000));
    EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, BRISEL_REMOTEINVREQUEST);
    EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(made)).Code, 0) << "the other one stays";
  }
}

// A statement made, prepared and run in one request answers as its prepare
// and its run would, one after the other, with a flag between them: a
// SELECT runs and brings its rows, any other statement is only prepared
// (the client runs it on its own), and a prepare that fails answers with
// the same error and place.
TEST_F(StatementRequests, AStatementMadePreparedAndRunInOneRequestAnswersAsItsPrepareAndItsRun) {
  TTestClient carol;
  const std::uint32_t sales = SalesWithThreeItems(carol, ClientVersion);
  ASSERT_FALSE(HasFailure());
  // The fields of a reply from the reader's place on.
  auto fieldsOf = [](TFieldReader f) {
    std::vector<std::vector<std::uint8_t>> fields;
    while (!f.AtEnd()) {
      const std::span<const std::uint8_t> field = f.Field(MaxMessageSize);
      fields.emplace_back(field.begin(), field.end());
    }
    return fields;
  };
  // The prepare reply's fields before a SELECT's result cursor handle.
  constexpr std::size_t CursorHandleField = 5;
  constexpr std::int32_t RowBytes = 4096;
  for (const std::string sql : {"SELECT ID, Name FROM Item WHERE ID >= 2", "UPDATE Item SET Name = 'x' WHERE ID = 2",
                                "SELEC 1", "SELECT * FROM Nowhere"}) {
    SCOPED_TRACE(sql);
    const TReply prepared = carol.Call(REQUEST_PREPARENEWSTMT, PrepareFields(sales, sql));
    TFieldWriter w = PrepareFields(sales, sql);
    TRunRowsRequest{.RowBytes = RowBytes, .CompactRows = true}.Write(w, ServerVersion);
    TExecuteStatementRequest{}.Write(w, ServerVersion);
    const TReply got = carol.Call(REQUEST_PREPARERUNSTMT, w);
    ASSERT_EQ(got.Code, prepared.Code);
    if (prepared.Code != 0) {
      EXPECT_EQ(got.Payload, prepared.Payload) << "the same error, names and place";
      continue;
    }
    auto want = fieldsOf(prepared.Fields());
    auto have = fieldsOf(got.Fields());
    const bool select = want[1] == std::vector<std::uint8_t>{static_cast<std::uint8_t>(TStatementKind::Select)};
    ASSERT_GT(have.size(), want.size());
    EXPECT_NE(have[0], want[0]) << "a statement of its own";
    const std::vector<std::uint8_t> ran = have[want.size()];
    EXPECT_EQ(ran, std::vector<std::uint8_t>{select ? std::uint8_t{1} : std::uint8_t{0}});
    const std::vector<std::vector<std::uint8_t>> runFields(have.begin() + static_cast<std::ptrdiff_t>(want.size()) + 1,
                                                           have.end());
    have.resize(want.size());
    if (select) {
      EXPECT_NE(have[CursorHandleField + 1], want[CursorHandleField + 1]) << "a result cursor of its own";
      have.resize(CursorHandleField + 1);
      want.resize(CursorHandleField + 1);
    }
    have.erase(have.begin());
    want.erase(want.begin());
    EXPECT_EQ(have, want);
    TFieldReader handleField(got.Payload);
    const std::uint32_t statement = handleField.UInt();
    if (!select) {
      EXPECT_TRUE(runFields.empty()) << "not run";
      const TReply run = carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement));
      ASSERT_EQ(run.Code, 0);
      TFieldReader f = run.Fields();
      EXPECT_EQ(ReadMessage<TExecuteStatementReply>(f, false).RowsAffected, 1) << "prepared, and run now";
      continue;
    }
    // The run's reply as the run of the statement prepared alone gives it.
    TFieldReader handleOfPrepared(prepared.Payload);
    const TReply alone =
        carol.Call(REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(handleOfPrepared.UInt(), RowBytes, true));
    ASSERT_EQ(alone.Code, 0);
    auto aloneFields = fieldsOf(alone.Fields());
    ASSERT_EQ(runFields.size(), aloneFields.size());
    // The rows affected, and the rows (the times of the run and of its
    // result's state aside).
    auto recordsOf = [](const std::vector<std::uint8_t>& rowsField) {
      std::vector<std::vector<std::uint8_t>> records;
      TFieldReader entries(rowsField);
      TRowCounts counts;
      while (!entries.AtEnd()) {
        const TCompactRow row = ReadCompactRow(entries.Field(4096), MaxStateBookmark, 4096, counts);
        if (row.Head.Result == 0) records.emplace_back(row.Record.begin(), row.Record.end());
      }
      return records;
    };
    EXPECT_EQ(runFields[1], aloneFields[1]);
    const auto records = recordsOf(runFields.back());
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(records, recordsOf(aloneFields.back()));
    EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 0) << "it stays, prepared";
  }
}

// A SELECT freed without a reply whose free comes in one send with the
// next request may keep its tables open for that request; none of that
// shows: whatever the freed statement held (a table named EXCLUSIVE, one
// it made INTO), and whatever the next request wants alone (a table it
// names EXCLUSIVE, a table it drops), the next request does as it would
// after a free served on its own.
TEST_F(StatementRequests, ASelectFreedInOneSendWithTheNextRequestLeavesThatRequestEveryTable) {
  TTestClient carol;
  LogIn(carol, "carol", {.Version = ClientVersion});
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  // Each statement freed, so that none but the case's holds a table.
  for (const std::string sql :
       {"CREATE TABLE Item (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))", "INSERT INTO Item VALUES (1, 'one')",
        "INSERT INTO Item VALUES (2, 'two')", "CREATE TABLE Other (ID INTEGER)"}) {
    const std::uint32_t statement = NewStatement(carol, sales);
    ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0);
    ASSERT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 0);
    ASSERT_EQ(carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
  }
  // The request that makes, prepares and runs a SELECT.
  auto selectRun = [&](const std::string& sql) {
    TFieldWriter w = PrepareFields(sales, sql);
    TRunRowsRequest{.RowBytes = 4096, .CompactRows = true}.Write(w, ServerVersion);
    TExecuteStatementRequest{}.Write(w, ServerVersion);
    return w;
  };
  std::uint32_t dropped = 0;
  struct TCase {
    const char* What;
    std::string Freed;
    std::uint16_t NextCode;
    std::function<TFieldWriter()> Next;
  };
  const TCase cases[] = {
      {"a SELECT that names the table EXCLUSIVE", "SELECT ID, Name FROM Item WHERE ID = 1", REQUEST_PREPARERUNSTMT,
       [&] { return selectRun("SELECT ID FROM Item EXCLUSIVE WHERE ID = 2"); }},
      {"a SELECT after one that named the table EXCLUSIVE", "SELECT ID FROM Item EXCLUSIVE WHERE ID = 1",
       REQUEST_PREPARERUNSTMT, [&] { return selectRun("SELECT ID FROM Item WHERE ID = 2"); }},
      {"a SELECT of the table the freed one made INTO", "SELECT ID, Name INTO Copied FROM Item", REQUEST_PREPARERUNSTMT,
       [&] { return selectRun("SELECT ID FROM Copied WHERE ID = 2"); }},
      {"a DROP TABLE of the freed one's table", "SELECT ID FROM Other", REQUEST_EXECUTESTMT,
       [&] {
         const TReply drop = carol.Call(REQUEST_PREPARENEWSTMT, PrepareFields(sales, "DROP TABLE Other"));
         TFieldReader f = drop.Fields();
         dropped = drop.Code == 0 ? f.UInt() : 0;
         return ExecuteFields(dropped);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TReply made = carol.Call(REQUEST_PREPARERUNSTMT, selectRun(c.Freed));
    ASSERT_EQ(made.Code, 0);
    const std::uint32_t freed = made.Fields().UInt();
    const TFieldWriter next = c.Next();
    std::vector<std::uint8_t> bytes = carol.Pack(REQUEST_FREESTMTNOREPLY, Handle(freed));
    const std::vector<std::uint8_t> nextBytes = carol.Pack(c.NextCode, next);
    bytes.insert(bytes.end(), nextBytes.begin(), nextBytes.end());
    ASSERT_TRUE(carol.SendRaw(bytes));
    const TReply got = carol.Receive();
    ASSERT_TRUE(got.Received);
    ASSERT_EQ(got.Code, 0);
    // The next statement goes too, before the next case.
    const std::uint32_t nextStatement = c.NextCode == REQUEST_EXECUTESTMT ? dropped : got.Fields().UInt();
    EXPECT_EQ(carol.Call(REQUEST_FREESTMT, Handle(nextStatement)).Code, 0);
  }
}

TEST_F(StatementRequests, HandlesBlocksAndTargetsOutOfReachAreRefused) {
  TTestClient bob, carol;
  LogIn(bob, "bob");
  LogIn(carol, "carol");
  const std::uint32_t carols = OpenDatabase(carol, "Sales");
  ASSERT_EQ(RunStatement(carol, carols, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))").Code, 0);
  const std::uint32_t insert = NewStatement(carol, carols);
  ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(insert, "INSERT INTO Item VALUES (?, ?)")).Code, 0);
  const std::uint32_t select = NewStatement(carol, carols);
  ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(select, "SELECT ID FROM Item")).Code, 0);
  const std::uint32_t bobs = OpenDatabase(bob, "Sales");
  const std::uint32_t bobStatement = NewStatement(bob, bobs);

  const TTwoParams good(7, "seven");
  // Blocks a client may build by hand.
  TFieldWriter tooMany = Handle(insert);
  tooMany.Word(1024);
  TFieldWriter shortDefinition = Handle(insert);
  shortDefinition.Word(1);
  shortDefinition.Field(std::vector<std::uint8_t>(700, 0));
  TFieldWriter wrongSize = Handle(insert);
  {
    TFieldDefinition number;
    number.DataType = TDataType::Integer;
    number.PhysicalSize = 2;  // an integer's value is 4 bytes
    wrongSize.Word(1);
    WriteFieldDefinition(wrongSize, number);
    wrongSize.Field(std::vector<std::uint8_t>(3, 1));
  }
  TFieldWriter noType = Handle(insert);
  {
    std::vector<std::uint8_t> definition(FieldDefinitionSize, 0);
    definition[164] = 77;  // no data type has this number
    noType.Word(1);
    noType.Field(definition);
  }
  TFieldWriter negativeBlob = Handle(insert);
  {
    TFieldDefinition blob;
    blob.DataType = TDataType::Blob;
    blob.PhysicalSize = 8;
    negativeBlob.Word(1);
    WriteFieldDefinition(negativeBlob, blob);
    std::vector<std::uint8_t> head(9, 0);
    head[0] = 1;
    StoreInt32(head.data() + 1, -5);
    negativeBlob.Field(head);
    negativeBlob.Field(std::vector<std::uint8_t>{});
  }
  TFieldWriter textLength = Handle(insert);
  textLength.Int(500);
  textLength.Field(std::string("SELECT 1").data(), 8);
  auto saveTo = [&](std::uint32_t statement, const std::string& database, const std::string& table) {
    TFieldWriter w = Handle(statement);
    w.Text(database);
    w.Text(table);
    w.Boolean(false);
    return w;
  };

  using TCase = TRequestCase;
  const TCase cases[] = {
      {"another session's statement", bob, REQUEST_EXECUTESTMT, ExecuteFields(insert, good.Descs, good.Data), 11308},
      {"another session's statement freed", bob, REQUEST_FREESTMT, Handle(insert), 11308},
      {"a statement on another session's database", bob, REQUEST_CREATESTMT, Handle(carols), 11308},
      {"a made-up statement", carol, REQUEST_PREPARESTMT, PrepareFields(4242, "SELECT 1"), 11308},
      {"1024 parameters", carol, REQUEST_EXECUTESTMT, std::move(tooMany), 11308},
      {"a definition of 700 bytes", carol, REQUEST_EXECUTESTMT, std::move(shortDefinition), 11308},
      {"an integer of two bytes", carol, REQUEST_EXECUTESTMT, std::move(wrongSize), 11308},
      {"a type that does not exist", carol, REQUEST_EXECUTESTMT, std::move(noType), 11308},
      {"a BLOB of negative length", carol, REQUEST_EXECUTESTMT, std::move(negativeBlob), 11308},
      {"a text longer than its length", carol, REQUEST_PREPARESTMT, std::move(textLength), 11308},
      {"a result saved outside the database", carol, REQUEST_SAVERESULT, saveTo(insert, "", "../x"), 11308},
      {"a result saved under a drive name", carol, REQUEST_SAVERESULT, saveTo(insert, "", "c:x"), 11308},
      {"a result saved to a folder path", carol, REQUEST_SAVERESULT,
       saveTo(insert, (Root() / "transfer").string(), "x"), 11294},
      {"a result saved without the create right", bob, REQUEST_SAVERESULT, saveTo(bobStatement, "Sales", "x"), 11288},
      {"a result saved in own database without the right", bob, REQUEST_SAVERESULT, saveTo(bobStatement, "", "x"),
       11288},
      {"rows of another session's SELECT", bob, REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(select, 4096), 11308},
      {"rows of an INSERT", carol, REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(insert, 4096), 11308},
      {"rows of no bytes", carol, REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(select, 0), 11308},
      {"rows of a negative size", carol, REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(select, -1), 11308},
      {"rows of the most negative size", carol, REQUEST_EXECUTESTMTROWS,
       ExecuteWithRowsFields(select, std::numeric_limits<std::int32_t>::min()), 11308},
      {"rows past what a reply brings", carol, REQUEST_EXECUTESTMTROWS,
       ExecuteWithRowsFields(select, MaxRunRowBytes + 1), 11308},
      {"rows of the largest size", carol, REQUEST_EXECUTESTMTROWS,
       ExecuteWithRowsFields(select, std::numeric_limits<std::int32_t>::max()), 11308},
      {"rows of a statement never prepared", carol, REQUEST_EXECUTESTMTROWS,
       ExecuteWithRowsFields(NewStatement(carol, carols), 4096), 11308},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;
  EXPECT_FALSE(fs::exists(Root() / "x.dat"));
  EXPECT_FALSE(fs::exists(Root() / "transfer" / "x.dat"));

  // Nothing above reached the table; the statements still work for their
  // own session.
  EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(insert, good.Descs, good.Data)).Code, 0);
  EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMTROWS, ExecuteWithRowsFields(select, 4096)).Code, 0);
  TReply count = RunStatement(carol, carols, "DELETE FROM Item");
  ASSERT_EQ(count.Code, 0);
  TFieldReader f = count.Fields();
  f.Double();
  EXPECT_EQ(f.Int(), 1);

  // A statement ends with the database handle it was made on.
  EXPECT_EQ(carol.Call(REQUEST_CLOSEDATADIR, Handle(carols)).Code, 0);
  EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(insert, good.Descs, good.Data)).Code, 11308);
}

// Two sessions of one server on one database: while one optimizes and
// alters a table again and again, the other's inserts, each tried again
// while refused, are all there afterwards.
TEST_F(StatementRequests, InsertsAcknowledgedWhileAnotherSessionRebuildsTheTableAreAllKept) {
  {
    // Made by a session that ends: its statements hold nothing afterwards.
    TTestClient maker;
    LogIn(maker, "carol");
    const std::uint32_t db = OpenDatabase(maker, "Sales");
    ASSERT_EQ(RunStatement(maker, db, "CREATE TABLE M (ID INTEGER, V INTEGER, PRIMARY KEY (ID))").Code, 0);
    for (int id = 1; id <= 100; ++id)
      ASSERT_EQ(RunStatement(maker, db, "INSERT INTO M (ID, V) VALUES (" + std::to_string(id) + ", 0)").Code, 0);
    maker.Logout();
  }
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  // Refused while the other session holds the table: tried again.
  const auto untilDone = [](TTestClient& client, std::uint32_t database, const std::string& sql) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      const std::uint32_t statement = NewStatement(client, database);
      std::uint16_t code = client.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code;
      if (code == 0) code = client.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code;
      client.Call(REQUEST_FREESTMT, Handle(statement));
      if (code != BRISEL_OSEACCES) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::uint16_t{BRISEL_OSEACCES};
  };
  int acknowledged = 0;
  std::thread writer([&] {
    TTestClient other;
    LogIn(other, "carol");
    const std::uint32_t db = OpenDatabase(other, "Sales");
    for (int id = 1001; id <= 1040; ++id)
      if (untilDone(other, db, "INSERT INTO M (ID, V) VALUES (" + std::to_string(id) + ", 1)") == 0) ++acknowledged;
  });
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(untilDone(carol, sales, "OPTIMIZE TABLE M"), 0);
    EXPECT_EQ(untilDone(carol, sales, "ALTER TABLE M ADD COLUMN X INTEGER"), 0);
    EXPECT_EQ(untilDone(carol, sales, "ALTER TABLE M DROP X"), 0);
  }
  writer.join();
  EXPECT_GT(acknowledged, 0);
  const TReply kept = RunStatement(carol, sales, "DELETE FROM M WHERE ID > 1000");
  ASSERT_EQ(kept.Code, 0);
  TFieldReader f = kept.Fields();
  f.Double();
  EXPECT_EQ(f.Int(), acknowledged);
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

// A prepare that fails leaves nothing to run: executing or saving the
// statement then is refused, and the server goes on serving.
TEST_F(StatementRequests, AStatementWhosePrepareFailedIsNotRun) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  int made = 0;
  for (const char* sql : {"CREATE TABLE Bulk (Note VARCHAR(1000))", "SELECT FROM", "INSERT INTO Nowhere VALUES (1)"}) {
    const std::uint32_t statement = NewStatement(carol, sales);
    ASSERT_NE(carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0) << sql;
    EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 11308) << sql;
    TFieldWriter save = Handle(statement);
    save.Text("");
    save.Text("Copy");
    save.Boolean(false);
    EXPECT_EQ(carol.Call(REQUEST_SAVERESULT, save).Code, 11308) << sql;
    // Prepared anew, it runs.
    const std::string create = "CREATE TABLE Made" + std::to_string(++made) + " (ID INTEGER)";
    ASSERT_EQ(carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, create)).Code, 0);
    EXPECT_EQ(carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 0) << sql;
  }
  EXPECT_EQ(carol.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
}

}  // namespace
}  // namespace brisel

// What one logged-in session may hold on the server: open handles, SQL
// statements and bytes of its in-memory database, each refused at the
// configuration's limit with a reply that names it, and room again once
// something is given back. Spoken as raw messages to a server in a process
// of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/StatementMessages.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

class SessionLimits : public TServedSales {
 protected:
  void SetUp() override {
    TServedSales::SetUp();
    if (HasFatalFailure()) return;
    SetSessionLimits(Admin, {.MaxHandles = 10, .MaxStatements = 5, .MaxMemoryMB = 1, .TransactionGraceSeconds = 60});
    if (HasFatalFailure()) return;
    LogIn(Carol, "carol");
  }

  // The refusal's code and its message, the sixth text of the reply.
  static void ExpectLimitReply(const TReply& reply, const std::string& what) {
    EXPECT_EQ(reply.Code, BRISEL_REMOTEUNKNOWN) << what;
    TFieldReader fields = reply.Fields();
    for (int i = 0; i < 5; ++i) fields.Text();
    const std::string message = fields.Text();
    EXPECT_NE(message.find(what), std::string::npos) << message;
    EXPECT_NE(message.find("the most the server allows"), std::string::npos) << message;
  }

  TTestClient Carol;
};

// A statement made by its prepare (REQUEST_PREPARENEWSTMT) takes the room
// of one when the prepare succeeds; one whose prepare fails goes with its
// error, and leaves the room as it was.
TEST_F(SessionLimits, AStatementMadeByItsPrepareKeepsItsRoomOnlyWhenThePrepareSucceeds) {
  const std::uint32_t sales = OpenDatabase(Carol, "Sales");
  auto prepareNew = [&](const std::string& sql) {
    TFieldWriter w = Handle(sales);
    TPrepareStatementRequest{.Text = sql}.Write(w, ServerVersion);
    return Carol.Call(REQUEST_PREPARENEWSTMT, w);
  };
  for (int i = 0; i < 8; ++i) EXPECT_EQ(prepareNew("SELEC 1").Code, BRISEL_SQLPARSE) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(prepareNew("CREATE TABLE T" + std::to_string(i) + " (A INTEGER)").Code, 0) << i;
  ExpectLimitReply(prepareNew("CREATE TABLE Tx (A INTEGER)"), "5 SQL statements");
}

TEST_F(SessionLimits, HandlesAndStatementsStopAtTheirLimitAndComeBackWhenFreed) {
  const std::uint32_t sales = OpenDatabase(Carol, "Sales");
  std::vector<std::uint32_t> cursors;
  for (int i = 1; i < 10; ++i) cursors.push_back(NewCursor(Carol, sales));
  ExpectLimitReply(Carol.Call(REQUEST_CREATECURSOR, Handle(sales)), "10 open databases, cursors and filters");
  ExpectLimitReply(Carol.Call(REQUEST_OPENDATADIR, Texts({"Sales"})), "10 open databases, cursors and filters");
  ASSERT_EQ(Carol.Call(REQUEST_FREECURSOR, Handle(cursors.back())).Code, 0);
  EXPECT_EQ(Carol.Call(REQUEST_CREATECURSOR, Handle(sales)).Code, 0);

  for (int i = 0; i < 5; ++i) NewStatement(Carol, sales);
  ExpectLimitReply(Carol.Call(REQUEST_CREATESTMT, Handle(sales)), "5 SQL statements");
  // Another session has its own room.
  TTestClient other;
  LogIn(other, "carol");
  const std::uint32_t its = OpenDatabase(other, "Sales");
  EXPECT_NE(NewStatement(other, its), 0u);
}

TEST_F(SessionLimits, TheInMemoryDatabaseStopsGrowingAtItsLimit) {
  const std::uint32_t memory = OpenDatabase(Carol, "Memory");
  ASSERT_EQ(RunStatement(Carol, memory, "CREATE TABLE Bulk (Name VARCHAR(250))").Code, 0);
  ASSERT_EQ(RunStatement(Carol, memory, "INSERT INTO Bulk VALUES ('" + std::string(240, 'x') + "')").Code, 0);
  const std::uint32_t doubling = NewStatement(Carol, memory);
  ASSERT_EQ(Carol.Call(REQUEST_PREPARESTMT, PrepareFields(doubling, "INSERT INTO Bulk SELECT Name FROM Bulk")).Code, 0);
  // Each run doubles the table: past 1 MB within a few runs, and then
  // refused however often the client asks.
  int rows = 1;
  TReply last;
  for (int run = 0; run < 16; ++run) {
    last = Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(doubling));
    if (last.Code != 0) break;
    rows *= 2;
  }
  // Refused while the run grows memory, or before it when the table alone
  // holds the limit.
  ExpectLimitReply(last, "1 MB of");
  EXPECT_LE(rows, 8192);
  // What frees room still runs over the limit, the rows' changed copies
  // held meanwhile: a DELETE of every row, then the statement that holds
  // the last result; another session has its own room.
  const TReply deleted = RunStatement(Carol, memory, "DELETE FROM Bulk");
  ASSERT_EQ(deleted.Code, 0);
  TFieldReader fields = deleted.Fields();
  TExecuteStatementReply executed;
  executed.Read(fields, false);
  // Every row of the runs served, and any a refused run left.
  EXPECT_GE(executed.RowsAffected, rows);
  TFieldWriter free;
  free.UInt(doubling);
  EXPECT_EQ(Carol.Call(REQUEST_FREESTMT, free).Code, 0);
  TTestClient other;
  LogIn(other, "carol");
  EXPECT_EQ(RunStatement(other, OpenDatabase(other, "Memory"), "CREATE TABLE Bulk (Name VARCHAR(250))").Code, 0);
}

}  // namespace
}  // namespace brisel

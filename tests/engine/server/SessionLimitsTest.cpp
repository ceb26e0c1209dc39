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

// A statement made by its prepare (REQUEST_PREPARENEWSTMT), or made,
// prepared and run (REQUEST_PREPARERUNSTMT), takes the room of one when
// that succeeds; one whose prepare or run fails goes with its error, and
// leaves the room as it was.
TEST_F(SessionLimits, AStatementMadeByItsPrepareKeepsItsRoomOnlyWhenThePrepareSucceeds) {
  ASSERT_EQ(RunStatement(Carol, OpenDatabase(Carol, "Sales"), "CREATE TABLE Item (A INTEGER)").Code, 0);
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "made, prepared and run" : "made and prepared");
    TTestClient carol;
    LogIn(carol, "carol", {.Version = ClientVersion});
    const std::uint32_t sales = OpenDatabase(carol, "Sales");
    const std::string table = run ? "Ran" : "Prepared";
    auto prepareNew = [&](const std::string& sql, std::int32_t rowBytes = 4096) {
      TFieldWriter w = Handle(sales);
      TPrepareStatementRequest{.Text = sql}.Write(w, ClientVersion);
      if (!run) return carol.Call(REQUEST_PREPARENEWSTMT, w);
      TRunRowsRequest{.RowBytes = rowBytes, .CompactRows = true}.Write(w, ClientVersion);
      TExecuteStatementRequest{}.Write(w, ClientVersion);
      return carol.Call(REQUEST_PREPARERUNSTMT, w);
    };
    for (int i = 0; i < 8; ++i) EXPECT_EQ(prepareNew("SELEC 1").Code, BRISEL_SQLPARSE) << i;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(prepareNew("CREATE TABLE " + table + std::to_string(i) + " (A INTEGER)").Code, 0) << i;
    if (run) {
      // Prepared, and refused at its run: it goes as well.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(prepareNew("SELECT A FROM Item", 0).Code, BRISEL_REMOTEINVREQUEST) << i;
    }
    EXPECT_EQ(prepareNew("SELECT A FROM Item").Code, 0);
    ExpectLimitReply(prepareNew("CREATE TABLE " + table + "x (A INTEGER)"), "5 SQL statements");
  }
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

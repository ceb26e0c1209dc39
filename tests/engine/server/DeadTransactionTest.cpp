// A client that dies inside its transaction, or with its tables open: its
// session stays for a reconnect, but once the configuration's grace has
// passed its transaction is rolled back, its locks freed and its tables
// closed, so the other writers of the table and exclusive work on it go
// on; the client that comes back later is told. Against a server in a
// process of its own, with table locks that give up after a few tries.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using namespace testing_support;

class DeadTransaction : public TServedSales {
 protected:
  DeadTransaction() : TServedSales({"sweep=100", "locktries=20"}) {}
};

// The record count of a SELECT's result, from its execute reply.
std::int32_t RowsOf(const TReply& executed) {
  TFieldReader r = executed.Fields();
  r.Double();
  r.Int();
  r.UInt();
  r.Int();
  r.Int();
  return r.Int();
}

// The message of an error reply.
std::string ErrorMessageOf(const TReply& reply) {
  TFieldReader fields = reply.Fields();
  for (int i = 0; i < 5; ++i) fields.Text();
  return fields.Text();
}

TEST_F(DeadTransaction, IsRolledBackAfterItsGraceAndItsClientIsToldWhenItComesBack) {
  SetSessionLimits(Admin, {.TransactionGraceSeconds = 1});
  TTestClient dying;
  LogIn(dying, "carol");
  const std::uint32_t sales = OpenDatabase(dying, "Sales");
  ASSERT_EQ(RunStatement(dying, sales, "CREATE TABLE Item (ID INTEGER)").Code, 0);
  ASSERT_EQ(RunStatement(dying, sales, "START TRANSACTION").Code, 0);
  ASSERT_EQ(RunStatement(dying, sales, "INSERT INTO Item VALUES (1)").Code, 0);
  const std::uint32_t id = dying.SessionId;
  const TProof proof = dying.Proof;
  dying.Drop();

  TTestClient writer;
  LogIn(writer, "carol");
  const std::uint32_t its = OpenDatabase(writer, "Sales");
  // Within the grace the transaction holds the table for its client.
  EXPECT_NE(RunStatement(writer, its, "INSERT INTO Item VALUES (2)").Code, 0);
  int code = -1;
  for (int attempt = 0; attempt < 60 && code != 0; ++attempt) {
    code = RunStatement(writer, its, "INSERT INTO Item VALUES (2)").Code;
    if (code != 0) usleep(100000);
  }
  ASSERT_EQ(code, 0) << "the dead session still blocks the table";
  EXPECT_EQ(RowsOf(RunStatement(writer, its, "SELECT ID FROM Item WHERE ID = 1")), 0);

  // The client comes back to its session: its next request hears of the
  // rollback, once.
  TTestClient back;
  ASSERT_EQ(back.Reconnect(Server.MainPort, id, proof), 0);
  const TReply told = back.Call(REQUEST_GETTABLENAMES, Handle(sales));
  EXPECT_EQ(told.Code, BRISEL_REMOTEUNKNOWN);
  EXPECT_NE(ErrorMessageOf(told).find("transaction was rolled back"), std::string::npos);
  EXPECT_EQ(back.Call(REQUEST_GETTABLENAMES, Handle(sales)).Code, 0);
  EXPECT_EQ(RunStatement(back, sales, "INSERT INTO Item VALUES (3)").Code, 0);
}

TEST_F(DeadTransaction, AKilledClientsTablesAreClosedAfterItsGraceAndItIsToldWhenItComesBack) {
  SetSessionLimits(Admin, {.TransactionGraceSeconds = 1});
  RunLocalSql(Root() / "sales", {"CREATE TABLE Item (ID INTEGER)", "INSERT INTO Item VALUES (1)"});
  // The client holds the table through a cursor and a prepared statement,
  // tells its session, and is killed.
  const std::string told = (Root() / "session").string();
  struct TLeft {
    std::uint32_t SessionId;
    TProof Proof;
    std::uint32_t Sales, Cursor, Statement;
  };
  const TChildEnd end = RunKillableChild([&] {
    TTestClient client;
    LogIn(client, "carol");
    TLeft left{.SessionId = client.SessionId,
               .Proof = client.Proof,
               .Sales = OpenDatabase(client, "Sales"),
               .Cursor = 0,
               .Statement = 0};
    left.Cursor = NewCursor(client, left.Sales);
    left.Statement = NewStatement(client, left.Sales);
    if (OpenCursor(client, left.Cursor, "Item").Code != 0) return;
    if (client.Call(REQUEST_PREPARESTMT, PrepareFields(left.Statement, "SELECT ID FROM Item")).Code != 0) return;
    std::ofstream(told, std::ios::binary).write(reinterpret_cast<const char*>(&left), sizeof left);
    ::raise(SIGKILL);
  });
  ASSERT_EQ(end, TChildEnd::Killed);
  TLeft left{};
  ASSERT_TRUE(std::ifstream(told, std::ios::binary).read(reinterpret_cast<char*>(&left), sizeof left));

  TTestClient maintainer;
  LogIn(maintainer, "carol");
  const std::uint32_t sales = OpenDatabase(maintainer, "Sales");
  // Within the grace the dead session's opens keep the table from
  // exclusive work; after it, they no longer do.
  EXPECT_EQ(RunStatement(maintainer, sales, "VERIFY TABLE Item").Code, 11013);
  int code = -1;
  for (int attempt = 0; attempt < 60 && code != 0; ++attempt) {
    code = RunStatement(maintainer, sales, "VERIFY TABLE Item").Code;
    if (code != 0) usleep(100000);
  }
  ASSERT_EQ(code, 0) << "the dead session's opens still hold the table";

  // The client comes back: its first request hears that its tables were
  // closed; its cursor and statement then work only once opened and
  // prepared again.
  TTestClient back;
  ASSERT_EQ(back.Reconnect(Server.MainPort, left.SessionId, left.Proof), 0);
  const TReply first = back.Call(REQUEST_GETTABLENAMES, Handle(left.Sales));
  EXPECT_EQ(first.Code, BRISEL_REMOTEUNKNOWN);
  EXPECT_NE(ErrorMessageOf(first).find("tables were closed"), std::string::npos) << ErrorMessageOf(first);
  EXPECT_EQ(back.Call(REQUEST_SETTOBEGIN, Handle(left.Cursor)).Code, 11308);
  EXPECT_EQ(back.Call(REQUEST_EXECUTESTMT, ExecuteFields(left.Statement)).Code, 11308);
  EXPECT_EQ(OpenCursor(back, left.Cursor, "Item").Code, 0);
  EXPECT_EQ(back.Call(REQUEST_PREPARESTMT, PrepareFields(left.Statement, "SELECT ID FROM Item")).Code, 0);
  const TReply rows = back.Call(REQUEST_EXECUTESTMT, ExecuteFields(left.Statement));
  ASSERT_EQ(rows.Code, 0);
  EXPECT_EQ(RowsOf(rows), 1);
}

}  // namespace
}  // namespace brisel

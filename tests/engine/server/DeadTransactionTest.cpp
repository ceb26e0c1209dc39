// A client that dies inside its transaction: its session stays for a
// reconnect, but once the configuration's grace has passed its transaction
// is rolled back and its locks freed, so the other writers of the table go
// on; the client that comes back later is told. Against a server in a
// process of its own, with table locks that give up after a few tries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"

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
  TFieldReader fields = told.Fields();
  for (int i = 0; i < 5; ++i) fields.Text();
  EXPECT_NE(fields.Text().find("transaction was rolled back"), std::string::npos);
  EXPECT_EQ(back.Call(REQUEST_GETTABLENAMES, Handle(sales)).Code, 0);
  EXPECT_EQ(RunStatement(back, sales, "INSERT INTO Item VALUES (3)").Code, 0);
}

}  // namespace
}  // namespace brisel

// A handler that waits for the answer to its callback serves the client's
// other requests meanwhile. None of them may free, replace or run again what
// the waiting handler works on, and the waits nest only a few levels deep.
// Spoken as raw messages to a server in a process of its own, which must
// survive every case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr std::uint16_t QueryProgressKind = 3;
constexpr const char* UnionSelect = "SELECT ID FROM Item UNION SELECT ID + 1000 FROM Item";

class CallbackWaits : public TServedSales {
 protected:
  void SetUp() override {
    TServedSales::SetUp();
    if (HasFatalFailure()) return;
    LogIn(Carol, "carol");
    if (HasFatalFailure()) return;
    Sales = OpenDatabase(Carol, "Sales");
    ASSERT_EQ(RunStatement(Carol, Sales, "CREATE TABLE Item (ID INTEGER, Name VARCHAR(20))").Code, 0);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(RunStatement(Carol, Sales,
                             "INSERT INTO Item VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')")
                    .Code,
                0);
    }
  }

  // A prepared statement of sql, its handle.
  std::uint32_t Prepared(const std::string& sql) {
    const std::uint32_t statement = NewStatement(Carol, Sales);
    EXPECT_EQ(Carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0) << sql;
    return statement;
  }

  // Sends an execute with progress on; the server's first message, which
  // is a progress question that waits for its answer.
  void StartWaiting(std::uint32_t statement) {
    Carol.Send(REQUEST_EXECUTESTMT, ExecuteFields(statement, {}, {}, true));
    const TReply question = Carol.Receive();
    ASSERT_TRUE(question.Received);
    ASSERT_EQ(question.Code, ReplyCallback);
    ASSERT_EQ(question.Fields().Word(), QueryProgressKind);
  }

  // Answers "go on" to every question until the waiting execute replies.
  TReply AnswerUntilReply() {
    for (;;) {
      TFieldWriter goOn;
      goOn.Boolean(false);
      Carol.Send(REQUEST_CALLBACKRESPONSE, goOn);
      TReply next = Carol.Receive();
      if (!next.Received || next.Code != ReplyCallback) return next;
    }
  }

  TTestClient Carol;
  std::uint32_t Sales = 0;
};

TEST_F(CallbackWaits, NothingTheWaitingStatementWorksOnCanBeReplacedOrFreed) {
  const std::uint32_t statement = Prepared(UnionSelect);
  ASSERT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 0);
  TFieldWriter result = Handle(statement);
  result.Text("");
  result.Text("Copy");
  result.Boolean(false);
  const std::uint32_t other = Prepared("SELECT Name FROM Item WHERE ID < 5");
  const std::uint32_t rollback = Prepared("ROLLBACK");

  ASSERT_NO_FATAL_FAILURE(StartWaiting(statement));
  const struct {
    const char* What;
    std::uint16_t Code;
    TFieldWriter Fields;
  } refused[] = {
      {"preparing it again", REQUEST_PREPARESTMT, PrepareFields(statement, "SELECT ID FROM Item")},
      {"executing it again", REQUEST_EXECUTESTMT, ExecuteFields(statement)},
      {"saving its result", REQUEST_SAVERESULT, result},
      {"freeing it", REQUEST_FREESTMT, Handle(statement)},
      {"closing its database", REQUEST_CLOSEDATADIR, Handle(Sales)},
      {"committing in its database", REQUEST_COMMITTRANS, Handle(Sales)},
      {"rolling back in its database", REQUEST_ROLLBACKTRANS, Handle(Sales)},
      {"rolling back through SQL", REQUEST_EXECUTESTMT, ExecuteFields(rollback)},
      {"logging out", REQUEST_LOGOUT, {}},
  };
  for (const auto& r : refused) EXPECT_EQ(Carol.Call(r.Code, r.Fields).Code, 11308) << r.What;
  // Another statement of the same database runs meanwhile.
  EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(other)).Code, 0);

  EXPECT_EQ(AnswerUntilReply().Code, 0);
  // Once it has ended, the statement is the client's again.
  EXPECT_EQ(Carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, UnionSelect)).Code, 0);
  EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 0);
  EXPECT_EQ(Carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
}

// A free without a reply that comes while a handler waits, of the waiting
// statement or of another, is served once the wait has ended: the waiting
// statement works on to its reply, the replies of the requests between
// stay in turn, and afterwards both statements are gone; one whose fields
// are no handle is dropped.
TEST_F(CallbackWaits, AFreeWithoutAReplyIsServedOnceTheWaitHasEnded) {
  const std::uint32_t statement = Prepared(UnionSelect);
  const std::uint32_t other = Prepared("SELECT Name FROM Item WHERE ID < 5");
  const std::uint32_t third = Prepared("SELECT ID FROM Item WHERE ID = 7");
  ASSERT_NO_FATAL_FAILURE(StartWaiting(statement));
  Carol.Send(REQUEST_FREESTMTNOREPLY, Handle(statement));
  Carol.Send(REQUEST_FREESTMTNOREPLY, Handle(other));
  // Fields that are no handle are dropped, as the free would refuse them.
  TFieldWriter noHandle;
  noHandle.Text(std::string(64, 'x'));
  Carol.Send(REQUEST_FREESTMTNOREPLY, noHandle);
  EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(third)).Code, 0);
  EXPECT_EQ(AnswerUntilReply().Code, 0);
  EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 11308) << "freed after its wait";
  EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(other)).Code, 11308);
  EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(third)).Code, 0);
}

TEST_F(CallbackWaits, NestUpToTheirBoundAndNoDeeper) {
  // One statement more than the waits may nest: each execute starts while
  // the one before waits for its answer.
  std::vector<std::uint32_t> statements;
  for (int i = 0; i <= MaxCallbackWaits; ++i) statements.push_back(Prepared(UnionSelect));
  for (int i = 0; i < MaxCallbackWaits; ++i) ASSERT_NO_FATAL_FAILURE(StartWaiting(statements[i])) << i;
  // The one beyond the bound is refused at its first question, with the
  // reason; the waiting ones are still served.
  const TReply refused = Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statements.back(), {}, {}, true));
  EXPECT_EQ(refused.Code, BRISEL_REMOTECALLBACKERR);
  TFieldReader fields = refused.Fields();
  for (int i = 0; i < 5; ++i) fields.Text();
  EXPECT_NE(fields.Text().find("callbacks nested"), std::string::npos);
  for (int i = 0; i < MaxCallbackWaits; ++i) EXPECT_EQ(AnswerUntilReply().Code, 0) << i;
  // Unwound, the same depth is served again.
  ASSERT_NO_FATAL_FAILURE(StartWaiting(statements.back()));
  EXPECT_EQ(AnswerUntilReply().Code, 0);
  EXPECT_EQ(Carol.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
}

}  // namespace
}  // namespace brisel

// A statement of a database on a server, before the remote half exists:
// it holds no parser or query of its own, and preparing, running and
// saving its result raise 11280 naming the database.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/storage/session/RemoteSessionTestSupport.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class RemoteStatements : public TRemoteDatabaseTest {
 protected:
  TDataDirectory& Db = OpenRemoteDatabase();
};

}  // namespace

TEST_F(RemoteStatements, AreLeftToTheServer) {
  auto statement = std::make_unique<TQueryStatement>(Db);
  EXPECT_TRUE(statement->IsRemote());
  EXPECT_EQ(statement->Query(), nullptr);
  EXPECT_EQ(Db.StatementCount(), 1u);

  TStatementParams params;
  std::string plan = "kept";
  struct TCall {
    const char* Name;
    std::function<void()> Run;
  };
  const TCall calls[] = {
      {"Prepare", [&] { statement->Prepare("SELECT * FROM Box", 1, 1); }},
      {"Execute", [&] { statement->Execute(params, true, plan); }},
      {"GetResultCursor", [&] { statement->GetResultCursor(); }},
      {"SaveResult", [&] { statement->SaveResult("BoxCopy", "Archive", false); }},
  };
  for (const TCall& call : calls) {
    const EBriselEngineError error = RaisedEngineError(call.Run);
    EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT) << call.Name;
    EXPECT_EQ(error.DatabaseName, "Archive") << call.Name;
  }
  EXPECT_EQ(plan, "kept");
  EXPECT_EQ(statement->StatementKind, TStatementKind::None);
  statement.reset();
  EXPECT_EQ(Db.StatementCount(), 0u);
}

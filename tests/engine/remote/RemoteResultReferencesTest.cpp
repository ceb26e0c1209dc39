// A remote session's live SELECTs against a server in this process, whose
// session the test looks at: preparing, running and freeing them again and
// again leaves the server's session with the databases and handles it had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/OsLayer.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/server/DataServer.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

TEST(RemoteResultReferences, LiveResultsPreparedAndFreedLeaveTheServersSessionAsItWas) {
  constexpr int Rounds = 50;
  TTempFolder folder;
  TServerInThisProcess served(folder.Path);
  if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
  TDataSession& session = GetDataEngine().CreateSession();
  TRemoteConnection& link =
      StartRemoteSession(session, {.Port = served.Port(), .User = "carol", .Password = "pw", .TimeoutMs = 60000});
  TDataDirectory& sales = session.OpenDirectory("Sales", "", false);
  const auto server = served.Server().FindSession(link.ServerSessionId());
  ASSERT_NE(server, nullptr);
  const auto counts = [&] { return std::pair(server->Directories.Size(), server->EngineSession().DirectoryCount()); };

  struct TCase {
    const char* What;
    const char* Sql;
    bool OneStatement;  // prepared again each round, else a new one each round
  };
  const TCase cases[] = {
      {"in the statement's database", "SELECT * FROM Box WHERE ID > 1", false},
      {"in the statement's database, prepared again", "SELECT * FROM Box WHERE ID > 1", true},
      {"in a database this side has not opened", "SELECT * FROM Other\\Crate", false},
      {"in a database this side has not opened, prepared again", "SELECT * FROM Other\\Crate", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const auto before = counts();
    std::unique_ptr<TQueryStatement> statement;
    for (int round = 0; round < Rounds; ++round) {
      if (!statement || !c.OneStatement) statement = std::make_unique<TQueryStatement>(sales);
      statement->RequestLive = true;
      statement->Prepare(c.Sql, 1, 1);
      ASSERT_TRUE(statement->LiveResult);
      std::string plan;
      statement->Execute({}, false, plan);
    }
    statement.reset();
    // The free goes without a reply: the server has served it once it
    // answers a request sent after it.
    link.TableExists(sales.RemoteHandle(), "Box");
    EXPECT_EQ(counts(), before);
  }
  session.CloseDirectory(sales, false);
  GetDataEngine().FreeSession(&session);
}

// The process's working folder for the scope.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::string& path) : Before(OsCurrentDirectory()) {
    if (::chdir(path.c_str()) != 0) ADD_FAILURE() << "no working folder " << path;
  }
  ~TWorkingFolder() {
    if (::chdir(Before.c_str()) != 0) ADD_FAILURE() << "the working folder was not set back";
  }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  const std::string Before;
};

// A database opened by its name stands for the same server database
// whatever folder the process works in later: a result in it, live or
// not, made after the working folder changed, leaves the database and its
// handle in use once the statement is freed.
TEST(RemoteResultReferences, ResultsAfterTheWorkingFolderChangedLeaveTheDatabaseInUse) {
  TTempFolder folder;
  TTempFolder elsewhere;
  TServerInThisProcess served(folder.Path);
  if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
  TDataSession& session = GetDataEngine().CreateSession();
  TRemoteConnection& link =
      StartRemoteSession(session, {.Port = served.Port(), .User = "carol", .Password = "pw", .TimeoutMs = 60000});
  TDataDirectory& sales = session.OpenDirectory("Sales", "", false);
  const auto server = served.Server().FindSession(link.ServerSessionId());
  ASSERT_NE(server, nullptr);
  const std::size_t directories = session.DirectoryCount();
  {
    const TWorkingFolder moved(elsewhere.Path);
    for (const bool live : {true, false}) {
      SCOPED_TRACE(live ? "live" : "not live");
      for (int round = 0; round < 2; ++round) {
        TQueryStatement statement(sales);
        statement.RequestLive = live;
        statement.Prepare("SELECT * FROM Box WHERE ID > 1", 1, 1);
        ASSERT_EQ(statement.LiveResult, live);
        std::string plan;
        statement.Execute({}, false, plan);
        if (live) EXPECT_EQ(&statement.GetResultCursor()->Directory(), &sales);
      }
      EXPECT_TRUE(link.TableExists(sales.RemoteHandle(), "Box"));
      EXPECT_EQ(session.DirectoryCount(), directories);
    }
  }
  EXPECT_TRUE(link.TableExists(sales.RemoteHandle(), "Box"));
  session.CloseDirectory(sales, false);
  GetDataEngine().FreeSession(&session);
}

}  // namespace
}  // namespace brisel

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

// A server in this process, a remote session of this side with the
// database Sales open, and the server's session of it.
class RemoteResultReferences : public testing::Test {
 protected:
  void SetUp() override {
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
    Session = &GetDataEngine().CreateSession();
    Link =
        &StartRemoteSession(*Session, {.Port = Served.Port(), .User = "carol", .Password = "pw", .TimeoutMs = 60000});
    Sales = &Session->OpenDirectory("Sales", "", false);
    Server = Served.Server().FindSession(Link->ServerSessionId());
    ASSERT_NE(Server, nullptr);
  }
  void TearDown() override {
    if (Sales != nullptr) Session->CloseDirectory(*Sales, false);
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
  }

  TTempFolder Folder;
  TServerInThisProcess Served{Folder.Path};
  TDataSession* Session = nullptr;
  TRemoteConnection* Link = nullptr;
  TDataDirectory* Sales = nullptr;
  std::shared_ptr<TServerSession> Server;
};

TEST_F(RemoteResultReferences, LiveResultsPreparedAndFreedLeaveTheServersSessionAsItWas) {
  constexpr int Rounds = 50;
  const auto counts = [&] { return std::pair(Server->Directories.Size(), Server->EngineSession().DirectoryCount()); };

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
      if (!statement || !c.OneStatement) statement = std::make_unique<TQueryStatement>(*Sales);
      statement->RequestLive = true;
      statement->Prepare(c.Sql, 1, 1);
      ASSERT_TRUE(statement->LiveResult);
      std::string plan;
      statement->Execute({}, false, plan);
    }
    statement.reset();
    // The free goes without a reply: the server has served it once it
    // answers a request sent after it.
    Link->TableExists(Sales->RemoteHandle(), "Box");
    EXPECT_EQ(counts(), before);
  }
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
TEST_F(RemoteResultReferences, ResultsAfterTheWorkingFolderChangedLeaveTheDatabaseInUse) {
  TTempFolder elsewhere;
  const std::size_t directories = Session->DirectoryCount();
  {
    const TWorkingFolder moved(elsewhere.Path);
    for (const bool live : {true, false}) {
      SCOPED_TRACE(live ? "live" : "not live");
      for (int round = 0; round < 2; ++round) {
        TQueryStatement statement(*Sales);
        statement.RequestLive = live;
        statement.Prepare("SELECT * FROM Box WHERE ID > 1", 1, 1);
        ASSERT_EQ(statement.LiveResult, live);
        std::string plan;
        statement.Execute({}, false, plan);
        if (live) {
          EXPECT_EQ(&statement.GetResultCursor()->Directory(), Sales);
        }
      }
      EXPECT_TRUE(Link->TableExists(Sales->RemoteHandle(), "Box"));
      EXPECT_EQ(Session->DirectoryCount(), directories);
    }
  }
  EXPECT_TRUE(Link->TableExists(Sales->RemoteHandle(), "Box"));
}

}  // namespace
}  // namespace brisel

// A database on a server as its directory sees it through a link that
// carries no databases: no lock file, the database's name where a folder
// would show, and 11280 naming the database from every operation that
// needs the server (making a table's files too), after the checks the
// directory makes on its own; the folder's table markers are none of its
// business. A directory keeps the kind it was made with.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/files/EngineFile.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/engine/storage/session/RemoteSessionTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class RemoteDirectories : public TRemoteDatabaseTest {
 protected:
  // The folder the remote database names holds a table "Box" of this
  // process too: a local half working by mistake would find it.
  void SetUp() override {
    TDataSession& local = Engine.CreateSession();
    CreateSampleTable(local.OpenDirectory("Archive", Folder.Path, false), "Box");
    Engine.FreeSession(&local);
  }

  TDataDirectory& Db = OpenRemoteDatabase();
};

}  // namespace

TEST_F(RemoteDirectories, HaveNoLockFileAndShowTheirDatabaseName) {
  EXPECT_TRUE(Db.IsRemote());
  EXPECT_EQ(Db.DirectoryLocks(), nullptr);
  EXPECT_FALSE(Db.ReadOnly());
  EXPECT_EQ(Db.GetDisplayName(), "Archive");
  EXPECT_EQ(Session.DirectoryCount(), 1u);
  Session.CloseDirectory(Db, false);
  EXPECT_EQ(Session.DirectoryCount(), 0u);
}

TEST_F(RemoteDirectories, AskTheServerForEveryOperationWithARemoteHalf) {
  std::vector<std::string> names{"kept"};
  std::string description;
  double time = 0;
  const std::string backup = Folder / "Archive.bkp";
  struct TCall {
    const char* Name;
    std::function<void()> Run;
  };
  const TCall calls[] = {
      {"TableExists", [&] { Db.TableExists("Box", false, false); }},
      {"GetTableNames", [&] { Db.GetTableNames(names); }},
      {"StartTransaction", [&] { Db.StartTransaction(false, {}); }},
      {"StartTransaction of tables", [&] { Db.StartTransaction(false, {"Box"}); }},
      {"Backup", [&] { Db.Backup(backup, "", 1, {"Box"}, false, false); }},
      {"GetBackupInfo", [&] { Db.GetBackupInfo(backup, description, time, names); }},
      {"Restore", [&] { Db.Restore(backup, {"Box"}, false, false); }},
  };
  for (const TCall& call : calls) {
    names = {"kept"};
    const EBriselEngineError error = RaisedEngineError(call.Run);
    EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT) << call.Name;
    EXPECT_EQ(error.DatabaseName, "Archive") << call.Name;
    EXPECT_EQ(error.TableName, "") << call.Name;
  }
  // The lists a caller gets are emptied before the server is asked.
  names = {"kept"};
  RaisedEngineError([&] { Db.GetTableNames(names); });
  EXPECT_TRUE(names.empty());
  names = {"kept"};
  RaisedEngineError([&] { Db.GetBackupInfo(backup, description, time, names); });
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_EQ(Db.TableCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(RemoteDirectories, MakeTheirOwnChecksFirst) {
  EXPECT_NO_THROW(Db.Commit({.ForceFlush = true})) << "no transaction to commit";
  EXPECT_NO_THROW(Db.Rollback(false)) << "no transaction to roll back";
  EXPECT_NO_THROW(Db.CommitActiveTransaction());
  EXPECT_FALSE(Db.TableExists("Box", true, false)) << "the open tables are the client's";
  EXPECT_EQ(EngineErrorCode([&] { Db.TableExists("../Box", false, false); }), BRISEL_OSEACCES)
      << "a name is checked before anything is asked";
}

// Tables of a database on a server are made through a cursor, which asks
// the server: the directory makes no files and keeps no table object that
// would pass for a table.
TEST_F(RemoteDirectories, MakeNoTablesOfTheirOwn) {
  struct TCase {
    const char* Name;
    bool Temporary;
  };
  for (const TCase& c : {TCase{"Made", false}, TCase{"Box", false}, TCase{"Scratch", true}}) {
    const EBriselEngineError error =
        RaisedEngineError([&] { Db.CreateTable(c.Name, c.Temporary, SampleTableParams()); });
    EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT) << c.Name;
    EXPECT_EQ(error.DatabaseName, "Archive") << c.Name;
    EXPECT_EQ(Db.TableCount(), 0u) << c.Name;
    EXPECT_FALSE(Db.TableExists(c.Name, true, false)) << c.Name;
  }
  EXPECT_FALSE(std::filesystem::exists(Folder / "Made.dat"));
}

// The markers of a table's replacement or change in place are the server's
// to make and to complete: a marker a process of the folder holds is not
// seen, and none is made or completed beside it.
TEST_F(RemoteDirectories, LeaveTheTableMarkersToTheServer) {
  TDataSession& local = Engine.CreateSession();
  TDataDirectory& folder = local.OpenDirectory("Archive", Folder.Path, false);
  const std::string rebuilt = folder.MakeTempTableName();
  std::unique_ptr<TEngineFile> build = folder.MarkTableBuild("Box", rebuilt);
  ASSERT_NE(build, nullptr);
  ASSERT_TRUE(folder.ReplacementPending("Box"));
  const std::set<std::string> files = FolderFiles(Folder.Path);

  EXPECT_FALSE(Db.ReplacementPending("Box"));
  EXPECT_EQ(Db.MarkTableBuild("Other", "Rebuilt"), nullptr);
  EXPECT_EQ(Db.MarkTableRestore("Other", {{'d', Db.GetPath() + "Other.dat.dbk"}}), nullptr);
  EXPECT_EQ(Db.MarkTableRestore("Box", {}), nullptr);
  EXPECT_EQ(FolderFiles(Folder.Path), files);
  EXPECT_TRUE(folder.ReplacementPending("Box"));

  folder.AbandonTableBuild(std::move(build), rebuilt);
  EXPECT_FALSE(folder.ReplacementPending("Box"));
  Engine.FreeSession(&local);
}

TEST_F(RemoteDirectories, PassProgressOnAsTheServerNamesIt) {
  std::vector<std::string> shown;
  Db.DoProgress("/srv/Box.dat", 10);  // no handler: nothing
  Db.SetOnProgress([&](std::string_view text, std::uint16_t) { shown.emplace_back(text); });
  Db.DoProgress("/srv/Box.dat", 50);
  Db.DoProgress("Box.txt", 60);
  EXPECT_EQ(shown, (std::vector<std::string>{"/srv/Box.dat", "Box.txt"}));
}

TEST_F(RemoteDirectories, OpenOnlyThroughTheSessionsLink) {
  TDataSession& unlinked = Engine.CreateSession();
  unlinked.SetSessionType(TSessionType::Remote);
  EXPECT_EQ(EngineErrorCode([&] { unlinked.OpenDirectory("Archive", Folder.Path, false); }), BRISEL_REMOTECONNECT);
  EXPECT_EQ(unlinked.DirectoryCount(), 0u);
  Engine.FreeSession(&unlinked);
}

// The kind is the session's when the directory is made: a directory with a
// lock file stays a local one, whatever the session's type turns to later.
TEST_F(RemoteDirectories, KeepTheKindTheyWereMadeWith) {
  TDataSession& other = Engine.CreateSession();
  TDataDirectory& local = other.OpenDirectory("Archive", Folder.Path, false);
  local.StartTransaction(false, {});
  other.SetSessionType(TSessionType::Remote);
  EXPECT_FALSE(local.IsRemote());
  EXPECT_NE(local.DirectoryLocks(), nullptr);
  EXPECT_TRUE(local.TableExists("Box", false, false));
  std::vector<std::string> names;
  local.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Box"});
  local.Rollback(false);
  EXPECT_FALSE(local.InTransaction());
  EXPECT_EQ(EngineErrorCode([&] { other.OpenDirectory("Other", Folder.Path + "other", false); }), BRISEL_REMOTECONNECT)
      << "a directory made now is a remote one";
  Engine.FreeSession(&other);
}

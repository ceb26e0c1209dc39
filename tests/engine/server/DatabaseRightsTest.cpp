// The rights of a server's client inside the engine: SQL run on a
// server-side session resolves database names through the server's
// configuration and checks the user's right for every statement and every
// whole-table operation, while the same engine outside a server (or a
// server session running unrestricted) is allowed everything; the
// existing suites show the engine outside a server unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/server/DataServer.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

constexpr std::uint16_t NotAuthorized = 11288;
constexpr std::uint16_t NoSuchDatabase = 11294;

// The engine error code a call raised; 0 when it ran.
template <class TCall>
std::uint16_t CodeOf(TCall&& call) {
  try {
    call();
  } catch (const EBriselEngineError& e) {
    return static_cast<std::uint16_t>(e.ErrorCode);
  }
  return 0;
}

void RunSql(TDataDirectory& directory, const std::string& text) {
  TQueryStatement statement(directory);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
}

std::int32_t CountRows(TDataDirectory& directory, const std::string& table) {
  TQueryStatement statement(directory);
  statement.Prepare("SELECT * FROM " + table, 1, 1);
  std::string plan;
  return statement.Execute({}, false, plan)->GetRecordCount();
}

// A server over its own engine (so that server mode stays this test's),
// its configuration holding the database Sales with a table Box of two
// rows, a read-only user and a user with every right.
class DatabaseRights : public ::testing::Test {
 protected:
  void SetUp() override {
    TServerSettings settings;
    settings.ServerName = "DAROZI";
    settings.MainAddress = settings.AdminAddress = "127.0.0.1";
    settings.ConfigFileName = Folder / "darozi.scf";
    Engine.SetServerMode(true);
    Engine.SetServerFactory([this](const TServerSettings& s) { return std::make_unique<TDataServer>(Engine, s); });
    Engine.Activate("cartavelo.lck", settings);
    Server = static_cast<TDataServer*>(Engine.Server());
    std::filesystem::create_directories(Folder / "private");
    std::filesystem::create_directories(Folder / "sales");
    std::filesystem::create_directories(Folder / "other");
    {
      // The engine's own session, with no server handlers: it names no
      // database.
      TDataSession& local = Engine.CreateSession();
      TDataDirectory& sales = local.OpenDirectory("", Folder / "sales", false);
      RunSql(sales, "CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
      RunSql(sales, "INSERT INTO Box VALUES (1, 'one')");
      RunSql(sales, "INSERT INTO Box VALUES (2, 'two')");
      TDataDirectory& other = local.OpenDirectory("", Folder / "other", false);
      RunSql(other, "CREATE TABLE Box (ID INTEGER)");
      local.CloseDirectory(other, false);
      local.CloseDirectory(sales, false);
      Engine.FreeSession(&local);
    }
    TConfiguration& config = Server->Config();
    bool pathInvalid = false;
    ASSERT_TRUE(config.AddDatabase("Sales", "", Folder / "sales", pathInvalid));
    ASSERT_TRUE(config.AddDatabase("Other", "", Folder / "other", pathInvalid));
    ASSERT_TRUE(config.AddUser("reader", "pw", "", false, 10));
    ASSERT_TRUE(config.AddUser("writer", "pw", "", false, 10));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", "reader", RightBit(TDatabaseRight::Read)));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", "writer", AllRights));
  }

  // A server-side session of the user with the server's handlers, and the
  // database Sales opened in it as the client's open request does.
  struct TClient {
    std::unique_ptr<TServerSession> Session;
    TDataDirectory* Sales = nullptr;
    TDataSession& Engine() const { return Session->EngineSession(); }
    ~TClient() {
      if (Sales != nullptr) Engine().CloseDirectory(*Sales, true);
    }
  };
  std::unique_ptr<TClient> Connect(const std::string& user) {
    auto client = std::make_unique<TClient>();
    client->Session = std::make_unique<TServerSession>(++LastId, Engine, Folder / "private");
    client->Session->UserName = user;
    client->Session->ClientIdentity = "HOST" + std::to_string(LastId);
    Server->InstallSessionHandlers(*client->Session);
    client->Sales = &client->Engine().OpenNamedDirectory("Sales", false);
    return client;
  }

  TTempFolder Folder;
  TDataEngine Engine;
  TDataServer* Server = nullptr;  // the engine's
  std::uint32_t LastId = 0;
};

TEST_F(DatabaseRights, AReadOnlyUserReadsButEveryChangeIsRefusedWithTheRightsError) {
  auto reader = Connect("reader");
  TDataDirectory& sales = *reader->Sales;
  EXPECT_EQ(CountRows(sales, "Box"), 2);
  EXPECT_EQ(CountRows(sales, "Sales\\Box"), 2) << "the database by its configured name";

  struct TCase {
    const char* Sql;
    std::uint16_t Code;
  };
  const TCase cases[] = {
      {"SELECT * FROM Box WHERE ID > 1", 0},
      {"INSERT INTO Box VALUES (3, 'three')", NotAuthorized},
      {"INSERT INTO Sales\\Box VALUES (3, 'three')", NotAuthorized},
      {"UPDATE Box SET Name = 'x'", NotAuthorized},
      {"DELETE FROM Box", NotAuthorized},
      {"CREATE TABLE Crate (ID INTEGER)", NotAuthorized},
      {"ALTER TABLE Box ADD Shelf INTEGER", NotAuthorized},
      {"CREATE INDEX ByName ON Box (Name)", NotAuthorized},
      {"DROP INDEX Box.PRIMARY", NotAuthorized},
      {"DROP TABLE Box", NotAuthorized},
      {"RENAME TABLE Box TO Crate", NotAuthorized},
      {"EMPTY TABLE Box", NotAuthorized},
      {"OPTIMIZE TABLE Box", NotAuthorized},
      {"REPAIR TABLE Box", NotAuthorized},
      {"VERIFY TABLE Box", NotAuthorized},
      {"SELECT * INTO Copy FROM Box", NotAuthorized},
      // Databases the user may not read, and folders, are not there.
      {"SELECT * FROM Other\\Box", NoSuchDatabase},
      {"INSERT INTO Other\\Box VALUES (1)", NoSuchDatabase},
      {"SELECT * FROM Nowhere\\Box", NoSuchDatabase},
  };
  for (const TCase& c : cases) EXPECT_EQ(CodeOf([&] { RunSql(sales, c.Sql); }), c.Code) << c.Sql;

  // Folder paths of the server's machine, however written.
  const std::string folder = Folder / "sales";
  for (const std::string& path :
       {"\"" + folder + "/Box\"", "\"" + folder + "\\Box\"", "\"" + Folder.Path + "other/Box\""})
    EXPECT_EQ(CodeOf([&] { RunSql(sales, "SELECT * FROM " + path); }), NoSuchDatabase) << path;

  // Saving a result makes a table: the create right.
  {
    TQueryStatement statement(sales);
    statement.Prepare("SELECT * FROM Box", 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
    EXPECT_EQ(CodeOf([&] { statement.SaveResult("Saved", "Sales", false); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { statement.SaveResult("Saved", folder, false); }), NoSuchDatabase);
  }

  // The table operations of a cursor check the same rights.
  {
    TDataCursor cursor(sales, false);
    cursor.SetTableName("Box");
    cursor.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { cursor.DeleteTable(); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.RenameTable("Crate"); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.OptimizeTable("", false, false); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.RepairTable({.VerifyOnly = true}); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.UpgradeTable(false, false); }), NotAuthorized);
    cursor.OpenCursor(false, false);
    EXPECT_EQ(CodeOf([&] { cursor.EmptyTable(); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.DeleteAllIndexes(); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.CopyTable("Sales", "Copy", true, false); }), NotAuthorized);
    EXPECT_EQ(CodeOf([&] { cursor.CopyTable(Folder / "other", "Copy", true, false); }), NoSuchDatabase);
    EXPECT_EQ(CodeOf([&] { cursor.LoadFromStream(cursor.SaveToStream(false, {}), false, false, {}); }), NotAuthorized);
    cursor.CloseCursor(0);
  }

  EXPECT_EQ(CountRows(sales, "Box"), 2) << "nothing changed";
  EXPECT_FALSE(std::filesystem::exists(Folder / "sales/Crate.dat"));
  EXPECT_FALSE(std::filesystem::exists(Folder / "sales/Copy.dat"));
}

TEST_F(DatabaseRights, AUserWithTheRightsChangesTablesByTheDatabaseName) {
  auto writer = Connect("writer");
  TDataDirectory& sales = *writer->Sales;
  const char* statements[] = {
      "INSERT INTO Box VALUES (3, 'three')",
      "INSERT INTO Sales\\Box VALUES (4, 'four')",
      "UPDATE Box SET Name = 'x' WHERE ID = 1",
      "DELETE FROM Box WHERE ID = 2",
      "CREATE TABLE Crate (ID INTEGER)",
      "ALTER TABLE Crate ADD Shelf INTEGER",
      "CREATE INDEX ByName ON Box (Name)",
      "OPTIMIZE TABLE Box",
      "REPAIR TABLE Box",
      "SELECT * INTO Copy FROM Box",
      "RENAME TABLE Crate TO Bin",
      "EMPTY TABLE Bin",
      "DROP TABLE Bin",
  };
  for (const char* sql : statements) EXPECT_EQ(CodeOf([&] { RunSql(sales, sql); }), 0) << sql;
  EXPECT_EQ(CountRows(sales, "Box"), 3);
  EXPECT_EQ(CountRows(sales, "Copy"), 3);
  // The rights are the configuration's, also through a name: a folder
  // path is refused for this user as well.
  EXPECT_EQ(CodeOf([&] { RunSql(sales, "SELECT * FROM Other\\Box"); }), NoSuchDatabase);
  EXPECT_EQ(CodeOf([&] { RunSql(sales, "SELECT * FROM \"" + (Folder / "other") + "\\Box\""); }), NoSuchDatabase);
}

TEST_F(DatabaseRights, EngineWorkRunsUnrestricted) {
  auto reader = Connect("reader");
  TDataDirectory& sales = *reader->Sales;
  // Events and server procedures run unrestricted: no right is asked.
  reader->Engine().SetUnrestricted(true);
  EXPECT_EQ(CodeOf([&] { RunSql(sales, "INSERT INTO Box VALUES (5, 'five')"); }), 0);
  reader->Engine().SetUnrestricted(false);
  EXPECT_EQ(CodeOf([&] { RunSql(sales, "INSERT INTO Box VALUES (6, 'six')"); }), NotAuthorized);
  EXPECT_EQ(CountRows(sales, "Box"), 3);
}

}  // namespace
}  // namespace brisel

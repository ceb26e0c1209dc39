// The data port's requests on a logged-in session, spoken to through the
// message format from this process while the server runs in a process of
// its own: databases and their handles, rights, transactions, backups with
// their callbacks, and the paths a client may name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/lib/RemoteRequests.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class DataRequests : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() / "sales");
    fs::create_directories(Root() / "transfer");
    CreateTable(Root() / "sales", "CREATE TABLE Box (ID INTEGER, Name VARCHAR(20))");
    ASSERT_TRUE(Server.Started()) << Server.Errors();
    ASSERT_EQ(Admin.Connect(Server.AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(Admin.Login("Tovel", "PVOrbek"), 0);
    for (const char* user : {"bob", "carol"}) {
      TFieldWriter add = Texts({user, "pw", ""});
      add.Boolean(false);
      add.Word(100);
      ASSERT_EQ(Admin.Call(REQUEST_ADDUSER, add).Code, 0);
    }
    ASSERT_EQ(Admin.Call(REQUEST_ADDDB, Texts({"Sales", "", (Root() / "sales").string()})).Code, 0);
    ASSERT_EQ(Admin.Call(REQUEST_ADDDB, Texts({"Secret", "", (Root() / "sales").string()})).Code, 0);
    Grant("Sales", "bob", ReadRight);
    Grant("Sales", "carol", EveryRight);
  }
  void TearDown() override {
    Admin.Drop();
    EXPECT_EQ(Server.Stop(), 0) << Server.Errors();
  }

  static void CreateTable(const fs::path& folder, const std::string& sql) {
    TDataSession& session = GetDataEngine().CreateSession();
    TDataDirectory& directory = session.OpenDirectory("Local", folder.string(), false);
    {
      TQueryStatement create(directory);
      create.Prepare(sql, 1, 1);
      std::string plan;
      create.Execute({}, false, plan);
    }
    session.CloseDirectory(directory, true);
    GetDataEngine().FreeSession(&session);
  }
  void Grant(const std::string& database, const std::string& user, std::uint32_t rights) {
    TFieldWriter w = Texts({database, user});
    w.UInt(rights);
    ASSERT_EQ(Admin.Call(REQUEST_ADDDBUSER, w).Code, 0);
  }
  void LogIn(TTestClient& client, const std::string& user, const std::string& password = "pw") {
    ASSERT_EQ(client.Connect(Server.MainPort), 0);
    ASSERT_EQ(client.Login(user, password), 0);
  }
  // The handle of an opened database, 0 when the open was refused (its code
  // in code).
  static std::uint32_t Open(TTestClient& client, const std::string& name, int* code = nullptr) {
    TFieldWriter w = Texts({name});
    w.Boolean(false);
    TReply r = client.Call(REQUEST_OPENDATADIR, w);
    if (code) *code = r.Code;
    if (r.Code != 0) return 0;
    TFieldReader f = r.Fields();
    const std::uint32_t handle = f.UInt();
    EXPECT_FALSE(f.Boolean()) << name << " opened read-only";
    return handle;
  }
  static TFieldWriter Handle(std::uint32_t handle) {
    TFieldWriter w;
    w.UInt(handle);
    return w;
  }
  static TFieldWriter Backup(std::uint32_t handle, const std::string& file, bool progress,
                             const std::vector<std::string>& tables = {}) {
    TFieldWriter w = Handle(handle);
    w.Text(file);
    w.Text("nightly");
    w.Byte(6);
    w.List(tables);
    w.Boolean(progress);
    w.Boolean(progress);
    return w;
  }

  fs::path Root() const { return fs::path(Folder.Path); }

  TTempFolder Folder;
  TServerProcess Server{Folder.Path, {"loginstep=10", "transfer=" + Folder.Path + "transfer"}};
  TTestClient Admin;
};

TEST_F(DataRequests, HandlesRightsAndNamesAreCheckedForEachRequest) {
  TTestClient bob, carol;
  LogIn(bob, "bob");
  LogIn(carol, "carol");
  const std::uint32_t sales = Open(bob, "Sales");
  ASSERT_NE(sales, 0u);
  const std::uint32_t carols = Open(carol, "sales");
  ASSERT_NE(carols, 0u);
  const std::uint32_t memory = Open(bob, "MEMORY");
  ASSERT_NE(memory, 0u);

  TReply names = bob.Call(REQUEST_GETTABLENAMES, Handle(sales));
  ASSERT_EQ(names.Code, 0);
  EXPECT_EQ(names.Fields().List(), std::vector<std::string>{"Box"});

  struct TCase {
    const char* What;
    std::uint16_t Code;
    TFieldWriter Fields;
    int Reply;
  };
  const TCase cases[] = {
      {"tables of another session's database", REQUEST_GETTABLENAMES, Handle(carols), 11308},
      {"a made-up handle", REQUEST_GETTABLENAMES, Handle(12345), 11308},
      {"backup without the right", REQUEST_BACKUP, Backup(sales, "bob.bkp", false), 11288},
      {"restore information without the right", REQUEST_BACKUPINFO,
       [&] {
         TFieldWriter w = Handle(sales);
         w.Text("bob.bkp");
         return w;
       }(),
       11288},
      {"backup of the in-memory database", REQUEST_BACKUP, Backup(memory, "memory.bkp", false), 0},
      {"own rights", REQUEST_GETDBUSER, Texts({"Sales", "BOB"}), 0},
      {"another user's rights", REQUEST_GETDBUSER, Texts({"Sales", "carol"}), 11297},
      {"rights on a missing database", REQUEST_GETDBUSER, Texts({"Nope", "bob"}), 11294},
      {"rights without an entry", REQUEST_GETDBUSER, Texts({"Secret", "bob"}), 11297},
      {"another user's password", REQUEST_CHANGEPASSWORD, Texts({"carol", "mine"}), 11291},
  };
  for (const TCase& c : cases) EXPECT_EQ(bob.Call(c.Code, c.Fields).Code, c.Reply) << c.What;
  // A callback answer out of turn gets no reply, so the next request's reply
  // is its own.
  TFieldWriter late;
  late.Boolean(true);
  bob.Send(REQUEST_CALLBACKRESPONSE, late);
  TReply rights = bob.Call(REQUEST_GETDBUSER, Texts({"Sales", "bob"}));
  ASSERT_EQ(rights.Code, 0);
  EXPECT_EQ(rights.Fields().UInt(), ReadRight);

  int code = 0;
  EXPECT_EQ(Open(bob, "Nope", &code), 0u);
  EXPECT_EQ(code, 11294);
  EXPECT_EQ(Open(bob, "Secret", &code), 0u);  // no read right: as if missing
  EXPECT_EQ(code, 11294);

  // A closed handle is dead; the other session's stays alive.
  EXPECT_EQ(bob.Call(REQUEST_CLOSEDATADIR, Handle(sales)).Code, 0);
  EXPECT_EQ(bob.Call(REQUEST_CLOSEDATADIR, Handle(sales)).Code, 11308);
  EXPECT_EQ(bob.Call(REQUEST_GETTABLENAMES, Handle(sales)).Code, 11308);
  EXPECT_EQ(carol.Call(REQUEST_GETTABLENAMES, Handle(carols)).Code, 0);
}

TEST_F(DataRequests, ABackupStaysInTheTransferFolderAndReportsItsProgress) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = Open(carol, "Sales");
  ASSERT_NE(sales, 0u);

  for (const std::string& outside :
       std::vector<std::string>{"../escape.bkp", (Root() / "escape.bkp").string(), "sub/../../escape.bkp", ""})
    EXPECT_EQ(carol.Call(REQUEST_BACKUP, Backup(sales, outside, false)).Code, 11308) << outside;
  EXPECT_FALSE(fs::exists(Root() / "escape.bkp"));

  TReply backup = carol.Call(REQUEST_BACKUP, Backup(sales, "box.bkp", true, {"Box"}));
  ASSERT_EQ(backup.Code, 0);
  EXPECT_TRUE(backup.Fields().Boolean());
  EXPECT_TRUE(fs::exists(Root() / "transfer" / "box.bkp"));
  bool progress = false;
  for (const TReply& callback : carol.Callbacks) {
    TFieldReader f = callback.Fields();
    const std::uint16_t kind = f.Word();
    EXPECT_TRUE(kind == 4 || kind == 5) << kind;
    progress = progress || kind == 4;
  }
  EXPECT_TRUE(progress);

  TFieldWriter info = Handle(sales);
  info.Text((Root() / "transfer" / "box.bkp").string());  // absolute, inside
  TReply read = carol.Call(REQUEST_BACKUPINFO, info);
  ASSERT_EQ(read.Code, 0);
  TFieldReader f = read.Fields();
  EXPECT_TRUE(f.Boolean());
  EXPECT_EQ(f.Text(), "nightly");
  f.Double();
  EXPECT_EQ(f.List(), std::vector<std::string>{"Box"});

  TFieldWriter restore = Handle(sales);
  restore.Text("box.bkp");
  restore.List({"Box"});
  restore.Boolean(false);
  restore.Boolean(true);
  TReply restored = carol.Call(REQUEST_RESTORE, restore);
  ASSERT_EQ(restored.Code, 0);
  std::string lines;
  for (const TReply& callback : carol.Callbacks) {
    TFieldReader line = callback.Fields();
    EXPECT_EQ(line.Word(), 5);
    lines += line.Text() + "\n";
  }
  EXPECT_TRUE(restored.Fields().Boolean()) << lines;
}

TEST_F(DataRequests, TransactionsSettingsAndOwnPassword) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = Open(carol, "Sales");
  ASSERT_NE(sales, 0u);

  auto params = [](std::uint8_t protocol) {
    TFieldWriter w;
    w.Boolean(true);
    w.Boolean(false);
    w.Byte(1);   // one retry,
    w.Word(10);  // 10 ms apart
    w.Byte(protocol);
    w.Word(10);
    return w;
  };
  EXPECT_EQ(carol.Call(REQUEST_SESSIONPARAMS, params(0)).Code, 0);
  EXPECT_EQ(carol.Call(REQUEST_SESSIONPARAMS, params(9)).Code, 11308);

  // A commit that asks not to end its transaction ends it all the same.
  TTestClient other;
  LogIn(other, "carol");
  ASSERT_EQ(other.Call(REQUEST_SESSIONPARAMS, params(0)).Code, 0);
  const std::uint32_t otherSales = Open(other, "Sales");
  TFieldWriter start = Handle(sales);
  start.List({"Box"});
  TFieldWriter otherStart = Handle(otherSales);
  otherStart.List({"Box"});
  ASSERT_EQ(carol.Call(REQUEST_STARTTRANS, start).Code, 0);
  TFieldWriter commit = Handle(sales);
  commit.Boolean(false);  // "do not end"
  commit.Boolean(false);
  EXPECT_EQ(carol.Call(REQUEST_COMMITTRANS, commit).Code, 0);
  // Were the first still open, this start would wait for its table.
  TReply joined = other.Call(REQUEST_STARTTRANS, otherStart);
  EXPECT_TRUE(joined.Received);
  EXPECT_EQ(joined.Code, 0);
  EXPECT_EQ(other.Call(REQUEST_ROLLBACKTRANS, Handle(otherSales)).Code, 0);
  TFieldWriter tables = Handle(sales);
  tables.List({"Box"});
  EXPECT_EQ(carol.Call(REQUEST_STARTTRANS, tables).Code, 0);
  EXPECT_EQ(carol.Call(REQUEST_ROLLBACKTRANS, Handle(sales)).Code, 0);
  TFieldWriter huge = Handle(sales);
  huge.Int(1 << 30);
  EXPECT_EQ(carol.Call(REQUEST_STARTTRANS, huge).Code, 11308);

  EXPECT_EQ(carol.Call(REQUEST_CHANGEPASSWORD, Texts({"CAROL", "fresh"})).Code, 0);
  TTestClient again;
  ASSERT_EQ(again.Connect(Server.MainPort), 0);
  EXPECT_EQ(again.Login("carol", "pw"), 11287);
  EXPECT_EQ(again.Login("carol", "fresh"), 0);
}

}  // namespace
}  // namespace brisel

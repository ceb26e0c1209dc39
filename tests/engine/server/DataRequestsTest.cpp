// The data port's requests on a logged-in session, spoken to through the
// message format from this process while the server runs in a process of
// its own: databases and their handles, rights, transactions, backups with
// their callbacks, and the paths a client may name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class DataRequests : public TServedSales {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    RunLocalSql(Root() / "sales", {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20))"});
    ASSERT_NO_FATAL_FAILURE(AddDatabase("Secret", "sales"));
  }
};

TEST_F(DataRequests, HandlesRightsAndNamesAreCheckedForEachRequest) {
  TTestClient bob, carol;
  LogIn(bob, "bob");
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(bob, "Sales");
  ASSERT_NE(sales, 0u);
  const std::uint32_t carols = OpenDatabase(carol, "sales");
  ASSERT_NE(carols, 0u);
  const std::uint32_t memory = OpenDatabase(bob, "MEMORY");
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
      {"backup without the right", REQUEST_BACKUP, BackupFields(sales, "bob.bkp", false), 11288},
      {"restore information without the right", REQUEST_BACKUPINFO,
       [&] {
         TFieldWriter w = Handle(sales);
         w.Text("bob.bkp");
         return w;
       }(),
       11288},
      {"backup of the in-memory database", REQUEST_BACKUP, BackupFields(memory, "memory.bkp", false), 0},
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
  EXPECT_EQ(OpenDatabase(bob, "Nope", &code), 0u);
  EXPECT_EQ(code, 11294);
  EXPECT_EQ(OpenDatabase(bob, "Secret", &code), 0u);  // no read right: as if missing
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
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  ASSERT_NE(sales, 0u);

  for (const std::string& outside :
       std::vector<std::string>{"../escape.bkp", (Root() / "escape.bkp").string(), "sub/../../escape.bkp", ""})
    EXPECT_EQ(carol.Call(REQUEST_BACKUP, BackupFields(sales, outside, false)).Code, 11308) << outside;
  EXPECT_FALSE(fs::exists(Root() / "escape.bkp"));

  TReply backup = carol.Call(REQUEST_BACKUP, BackupFields(sales, "box.bkp", true, {"Box"}));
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
  info.Text("box.bkp");
  TReply read = carol.Call(REQUEST_BACKUPINFO, info);
  ASSERT_EQ(read.Code, 0);
  TFieldReader f = read.Fields();
  EXPECT_TRUE(f.Boolean());
  EXPECT_EQ(f.Text(), "nightly");
  f.Double();
  EXPECT_EQ(f.List(), std::vector<std::string>{"Box"});

  TReply restored = carol.Call(REQUEST_RESTORE, RestoreFields(sales, "box.bkp", {"Box"}));
  ASSERT_EQ(restored.Code, 0);
  std::string lines;
  for (const TReply& callback : carol.Callbacks) {
    TFieldReader line = callback.Fields();
    EXPECT_EQ(line.Word(), 5);
    lines += line.Text() + "\n";
  }
  EXPECT_TRUE(restored.Fields().Boolean()) << lines;
}

// The file layer opens a name without the blanks at its ends: the check
// of a transfer file's name looks at that file, and a link in the folder to
// a backup outside it is refused under every name that opens it.
TEST_F(DataRequests, ALinkOutOfTheTransferFolderIsRefusedUnderEveryNameThatOpensIt) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
  ASSERT_NE(sales, 0u);
  const fs::path transfer = Root() / "transfer";
  ASSERT_EQ(carol.Call(REQUEST_BACKUP, BackupFields(sales, "outside.bkp", false, {"Box"})).Code, 0);
  fs::rename(transfer / "outside.bkp", Root() / "outside.bkp");
  fs::create_symlink(Root() / "outside.bkp", transfer / "baklink.bak");

  for (const std::string name : {"baklink.bak", "baklink.bak ", "BAKLINK.BAK  ", " baklink.bak", "baklink.bak\t"}) {
    SCOPED_TRACE(name);
    TFieldWriter info = Handle(sales);
    info.Text(name);
    EXPECT_EQ(carol.Call(REQUEST_BACKUPINFO, info).Code, 11308);
    EXPECT_EQ(carol.Call(REQUEST_RESTORE, RestoreFields(sales, name, {"Box"})).Code, 11308);
  }
  EXPECT_TRUE(fs::is_symlink(transfer / "baklink.bak"));
}

TEST_F(DataRequests, TransactionsSettingsAndOwnPassword) {
  TTestClient carol;
  LogIn(carol, "carol");
  const std::uint32_t sales = OpenDatabase(carol, "Sales");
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
  const std::uint32_t otherSales = OpenDatabase(other, "Sales");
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

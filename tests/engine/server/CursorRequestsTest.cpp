// The data port's cursor requests spoken to through the message format
// while the server runs in a process of its own: cursors and their handles,
// the table description, positions, record reading and writing, BLOBs,
// filters and record blocks, each under the caller's rights.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/RemoteRequests.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr std::uint32_t ReadRight = 1;
constexpr std::uint32_t EveryRight = 0x7FF;
constexpr int BoxRows = 12;

TFieldWriter Texts(std::initializer_list<std::string> texts) {
  TFieldWriter w;
  for (const std::string& t : texts) w.Text(t);
  return w;
}

TFieldWriter Handle(std::uint32_t handle) {
  TFieldWriter w;
  w.UInt(handle);
  return w;
}

// The cursor state block of a reply.
struct TState {
  std::int32_t RecNo = 0;
  std::int32_t PhysicalRecNo = 0;
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordCount = 0;
  std::int32_t LastAutoInc = 0;
  double LastUpdated = 0;
  std::int32_t TotalRecordCount = 0;
  std::vector<std::uint8_t> Bookmark;
  bool BeforeFirst = false;
  bool AfterLast = false;
};

TState ReadState(TFieldReader& r) {
  TState s;
  s.RecNo = r.Int();
  s.PhysicalRecNo = r.Int();
  s.RecordCount = r.Int();
  s.PhysicalRecordCount = r.Int();
  s.LastAutoInc = r.Int();
  s.LastUpdated = r.Double();
  s.TotalRecordCount = r.Int();
  const auto bookmark = r.Field(MaxKeyLength + 16);
  s.Bookmark.assign(bookmark.begin(), bookmark.end());
  s.BeforeFirst = r.Boolean();
  s.AfterLast = r.Boolean();
  return s;
}

// What an open reply told about the table.
struct TDescription {
  bool ReadOnly = false;
  std::vector<TFieldDefinition> Fields;
  std::int32_t RecordSize = 0;
  std::int32_t IndexCount = 0;
};

TDescription ReadDescription(TFieldReader& r, bool withPassword) {
  TDescription d;
  d.ReadOnly = r.Boolean();
  r.Boolean();
  TTableHeader header{};
  r.Fixed(header.data(), header.size());
  if (withPassword) r.Text();
  d.RecordSize = LoadUInt16(header.data() + DataHeaderOffsets::RecordSize);
  const std::uint16_t fieldCount = LoadUInt16(header.data() + DataHeaderOffsets::FieldCount);
  for (std::uint16_t i = 0; i < fieldCount; ++i) {
    std::array<std::uint8_t, FieldDefinitionSize> definition{};
    r.Fixed(definition.data(), definition.size());
    d.Fields.push_back(DecodeFieldDefinition(definition));
  }
  r.Fixed(header.data(), header.size());
  d.IndexCount = header[IndexHeaderOffsets::IndexCount];
  for (std::int32_t i = 0; i <= d.IndexCount + 1; ++i) {
    std::array<std::uint8_t, IndexDefinitionSize> definition{};
    r.Fixed(definition.data(), definition.size());
  }
  r.Fixed(header.data(), header.size());
  return d;
}

class CursorRequests : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() / "sales");
    std::vector<std::string> inserts = {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), Note BLOB, PRIMARY KEY (ID))",
                                        "CREATE INDEX ByName ON Box (Name)"};
    for (int id = 1; id <= BoxRows; ++id)
      inserts.push_back("INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box" +
                        std::to_string(100 + id) + "')");
    RunSql(Root() / "sales", inserts);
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
    Grant("Sales", "bob", ReadRight);
    Grant("Sales", "carol", EveryRight);
  }
  void TearDown() override {
    Admin.Drop();
    EXPECT_EQ(Server.Stop(), 0) << Server.Errors();
  }

  static void RunSql(const fs::path& folder, const std::vector<std::string>& statements) {
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
    TDataSession& session = GetDataEngine().CreateSession();
    TDataDirectory& directory = session.OpenDirectory("Local", folder.string(), false);
    for (const std::string& sql : statements) {
      TQueryStatement statement(directory);
      statement.Prepare(sql, 1, 1);
      std::string plan;
      statement.Execute({}, false, plan);
    }
    session.CloseDirectory(directory, true);
    GetDataEngine().FreeSession(&session);
  }
  void Grant(const std::string& database, const std::string& user, std::uint32_t rights) {
    TFieldWriter w = Texts({database, user});
    w.UInt(rights);
    ASSERT_EQ(Admin.Call(REQUEST_ADDDBUSER, w).Code, 0);
  }
  void LogIn(TTestClient& client, const std::string& user, const TConnectOptions& options = {}) {
    ASSERT_EQ(client.Connect(Server.MainPort, options), 0);
    ASSERT_EQ(client.Login(user, "pw"), 0);
  }
  static std::uint32_t OpenDatabase(TTestClient& client) {
    TFieldWriter w = Texts({"Sales"});
    w.Boolean(false);
    TReply r = client.Call(REQUEST_OPENDATADIR, w);
    EXPECT_EQ(r.Code, 0);
    return r.Code == 0 ? r.Fields().UInt() : 0;
  }
  static std::uint32_t MakeCursor(TTestClient& client, std::uint32_t database) {
    TReply r = client.Call(REQUEST_CREATECURSOR, Handle(database));
    EXPECT_EQ(r.Code, 0);
    return r.Code == 0 ? r.Fields().UInt() : 0;
  }
  static TReply OpenCursor(TTestClient& client, std::uint32_t cursor, const std::string& table = "Box") {
    TFieldWriter w = Handle(cursor);
    w.Text(table);
    w.Boolean(false);
    w.Boolean(false);
    return client.Call(REQUEST_OPENCURSOR, w);
  }

  fs::path Root() const { return fs::path(Folder.Path); }

  TTempFolder Folder;
  TServerProcess Server{Folder.Path, {"loginstep=10"}};
  TTestClient Admin;
};

TEST_F(CursorRequests, OpeningDescribesTheTableOncePerSessionWithTheUsersRights) {
  struct TCase {
    const char* User;
    std::int64_t Version;
    bool ReadOnly;
  };
  for (const TCase& c : {TCase{"carol", 42900, false}, TCase{"bob", 42900, true}, TCase{"carol", 41500, false}}) {
    SCOPED_TRACE(std::string(c.User) + " " + std::to_string(c.Version));
    TTestClient client;
    LogIn(client, c.User, {.Version = c.Version});
    const std::uint32_t database = OpenDatabase(client);
    const std::uint32_t first = MakeCursor(client, database);
    const std::uint32_t second = MakeCursor(client, database);
    ASSERT_NE(first, second);

    TReply opened = OpenCursor(client, first);
    ASSERT_EQ(opened.Code, 0);
    TFieldReader r = opened.Fields();
    const TDescription description = ReadDescription(r, c.Version >= 41600);
    EXPECT_EQ(description.ReadOnly, c.ReadOnly);
    ASSERT_EQ(description.Fields.size(), 3u);
    EXPECT_EQ(description.Fields[1].FieldName, "Name");
    EXPECT_EQ(description.IndexCount, 1);
    const TState state = ReadState(r);
    EXPECT_EQ(state.RecordCount, BoxRows);
    EXPECT_TRUE(state.BeforeFirst);
    EXPECT_EQ(state.Bookmark.size(), 5u);  // the primary key: an integer with its null flag
    EXPECT_EQ(r.Byte(), 0);                // the primary index is active
    EXPECT_TRUE(r.AtEnd());

    // The same table again in this session: state and index only.
    TReply again = OpenCursor(client, second);
    ASSERT_EQ(again.Code, 0);
    TFieldReader a = again.Fields();
    EXPECT_EQ(ReadState(a).RecordCount, BoxRows);
    a.Byte();
    EXPECT_TRUE(a.AtEnd());
  }
}

TEST_F(CursorRequests, CursorHandlesAreTheSessionsOwnAndDieWithTheirDatabase) {
  TTestClient bob, carol;
  LogIn(bob, "bob");
  LogIn(carol, "carol");
  const std::uint32_t bobs = OpenDatabase(bob);
  const std::uint32_t carols = OpenDatabase(carol);
  const std::uint32_t carolsCursor = MakeCursor(carol, carols);
  ASSERT_EQ(OpenCursor(carol, carolsCursor).Code, 0);
  const std::uint32_t bobsCursor = MakeCursor(bob, bobs);

  struct TCase {
    const char* What;
    TTestClient& Client;
    std::uint16_t Code;
    TFieldWriter Fields;
    int Reply;
  };
  TFieldWriter escape = Handle(bobsCursor);
  escape.Text("../sales/Box");
  escape.Boolean(false);
  escape.Boolean(false);
  TFieldWriter drive = Handle(bobsCursor);
  drive.Text("c:Box");
  drive.Boolean(false);
  drive.Boolean(false);
  const TCase cases[] = {
      {"a cursor on another session's database", bob, REQUEST_CREATECURSOR, Handle(carols), 11308},
      {"closing another session's cursor", bob, REQUEST_CLOSECURSOR, Handle(carolsCursor), 11308},
      {"freeing another session's cursor", bob, REQUEST_FREECURSOR, Handle(carolsCursor), 11308},
      {"a database handle as a cursor", bob, REQUEST_CLOSECURSOR, Handle(bobs), 11308},
      {"a table name leaving the folder", bob, REQUEST_OPENCURSOR, std::move(escape), 11308},
      {"a table name with a drive", bob, REQUEST_OPENCURSOR, std::move(drive), 11308},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;

  // Carol's cursor is untouched and still answers.
  EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(carolsCursor)).Code, 0);
  EXPECT_EQ(OpenCursor(carol, carolsCursor).Code, 0);

  // A freed cursor's handle is dead; so are the cursors of a closed
  // database.
  ASSERT_EQ(bob.Call(REQUEST_FREECURSOR, Handle(bobsCursor)).Code, 0);
  EXPECT_EQ(bob.Call(REQUEST_CLOSECURSOR, Handle(bobsCursor)).Code, 11308);
  ASSERT_EQ(carol.Call(REQUEST_CLOSEDATADIR, Handle(carols)).Code, 0);
  EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(carolsCursor)).Code, 11308);
  // The session ends with cursors still open on its databases.
  const std::uint32_t left = MakeCursor(bob, bobs);
  ASSERT_EQ(OpenCursor(bob, left).Code, 0);
  bob.Logout();
}

}  // namespace
}  // namespace brisel

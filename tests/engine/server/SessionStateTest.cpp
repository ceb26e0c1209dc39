// What the server keeps for a session alone: its in-memory tables, which
// belong to the session the server made (not to the identity a client
// claims), outlive a reconnect with proof and go with the session; and the
// database references its requests take, which go back when the request's
// object does. Clients in forked processes against the server in a process
// of its own, and, where the server's own counts are looked at, a server in
// this process over an engine of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/DataServer.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Every client of these tests says it is the same program on the same
// computer.
const TConnectOptions SameIdentity{.Identity = "SHAREDHOST4242"};

std::vector<std::string> TableNames(TTestClient& client, std::uint32_t database) {
  TReply r = client.Call(REQUEST_GETTABLENAMES, Handle(database));
  EXPECT_EQ(r.Code, 0);
  return r.Code == 0 ? r.Fields().List() : std::vector<std::string>{};
}

// Runs sql on a new statement of the database and frees the statement
// again (a statement keeps its tables open); the execute reply.
TReply RunFreed(TTestClient& client, std::uint32_t database, const std::string& sql) {
  const std::uint32_t statement = NewStatement(client, database);
  TReply prepared = client.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql));
  TReply executed = prepared.Code == 0 ? client.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)) : prepared;
  EXPECT_EQ(client.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
  return executed;
}

// The rows of Shelf that the condition selects, counted by an update that
// changes nothing; minus the error code when the statement fails.
std::int32_t ShelfRows(TTestClient& client, std::uint32_t memory, const std::string& where = "") {
  TReply r = RunFreed(client, memory, "UPDATE Shelf SET Tag = Tag" + where);
  if (r.Code != 0) return -r.Code;
  TFieldReader f = r.Fields();
  f.Double();
  return f.Int();
}

// A client's session and proof, handed from the process that logged in to
// the ones that take the session up again.
void SaveTicket(const fs::path& file, const TTestClient& client) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&client.SessionId), sizeof client.SessionId);
  out.write(reinterpret_cast<const char*>(client.Proof.data()), static_cast<std::streamsize>(client.Proof.size()));
}

void TakeUp(TTestClient& client, std::uint16_t port, const fs::path& ticket) {
  std::uint32_t sessionId = 0;
  TProof proof{};
  std::ifstream in(ticket, std::ios::binary);
  in.read(reinterpret_cast<char*>(&sessionId), sizeof sessionId);
  in.read(reinterpret_cast<char*>(proof.data()), static_cast<std::streamsize>(proof.size()));
  ASSERT_TRUE(in.good()) << ticket;
  ASSERT_EQ(client.Reconnect(port, sessionId, proof, SameIdentity), 0);
}

class MemoryTablesOfOneIdentity : public TServedSales {};

TEST_F(MemoryTablesOfOneIdentity, EachSessionHasItsOwnTablesWhateverIdentityItsClientClaims) {
  struct TClient {
    const char* Tag;
    int Rows;
  };
  const TClient clients[] = {{"A", 2}, {"B", 3}};
  // Each client process makes Shelf in its in-memory database and fills
  // it; the second one finds no Shelf of the first. Each leaves its
  // session behind, as a dropped connection does.
  for (const TClient& c : clients) {
    SCOPED_TRACE(c.Tag);
    EXPECT_EQ(InChildProcess([&] {
                TTestClient client;
                LogIn(client, "carol", SameIdentity);
                const std::uint32_t memory = OpenDatabase(client, "Memory");
                EXPECT_EQ(TableNames(client, memory), std::vector<std::string>{});
                EXPECT_EQ(RunFreed(client, memory, "CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(10))").Code, 0);
                for (int row = 1; row <= c.Rows; ++row)
                  EXPECT_EQ(RunFreed(client, memory,
                                     "INSERT INTO Shelf VALUES (" + std::to_string(row) + ", '" + c.Tag + "')")
                                .Code,
                            0);
                EXPECT_EQ(ShelfRows(client, memory), c.Rows);
                SaveTicket(Root() / c.Tag, client);
                client.Drop();
              }),
              0);
  }
  // Taken up again with its proof, a session finds its table as it left
  // it; deleting B's tables leaves A's.
  EXPECT_EQ(InChildProcess([&] {
              TTestClient b;
              TakeUp(b, Server.MainPort, Root() / "B");
              const std::uint32_t memory = OpenDatabase(b, "Memory");
              EXPECT_EQ(ShelfRows(b, memory, " WHERE Tag = 'B'"), 3);
              EXPECT_EQ(ShelfRows(b, memory), 3);
              EXPECT_EQ(RunFreed(b, memory, "DROP TABLE Shelf").Code, 0);
              EXPECT_EQ(RunFreed(b, memory, "CREATE TABLE Crate (ID INTEGER)").Code, 0);
              EXPECT_EQ(TableNames(b, memory), std::vector<std::string>{"Crate"});
              // The request that deletes a client's in-memory tables, named
              // by the identity the client claims, deletes this session's.
              EXPECT_EQ(b.Call(REQUEST_DELALLMEMTABLES, Texts({SameIdentity.Identity})).Code, 0);
              EXPECT_EQ(TableNames(b, memory), std::vector<std::string>{});
              b.Drop();
            }),
            0);
  EXPECT_EQ(InChildProcess([&] {
              TTestClient a;
              TakeUp(a, Server.MainPort, Root() / "A");
              const std::uint32_t memory = OpenDatabase(a, "Memory");
              EXPECT_EQ(TableNames(a, memory), std::vector<std::string>{"Shelf"});
              EXPECT_EQ(ShelfRows(a, memory, " WHERE Tag = 'A'"), 2);
              EXPECT_EQ(ShelfRows(a, memory), 2);
              a.Drop();
            }),
            0);
}

// A client of a server in this process, whose objects the tests look at.
class SessionState : public ::testing::Test {
 protected:
  void LogIn(TTestClient& client) {
    ASSERT_EQ(client.Connect(Served.Port(), SameIdentity), 0);
    ASSERT_EQ(client.Login("carol", "pw"), 0);
  }
  // The server's object for the client's session.
  std::shared_ptr<TServerSession> SessionOf(const TTestClient& client) {
    auto session = Server->FindSession(client.SessionId);
    EXPECT_NE(session, nullptr);
    return session;
  }
  std::size_t MemoryFiles() { return Served.Engine().RegisteredFileCount(true); }

  TTempFolder Folder;
  TServerInThisProcess Served{Folder.Path};
  TDataServer* Server = &Served.Server();
};

TEST_F(SessionState, ASessionsInMemoryTablesGoWithTheSession) {
  struct TCase {
    const char* What;
    // Ends the client's session, whose connection is still up.
    std::function<void(TTestClient&)> End;
  };
  const TCase cases[] = {
      {"the client logs out", [](TTestClient& client) { client.Logout(); }},
      {"an administrator removes it",
       [this](TTestClient& client) { EXPECT_TRUE(Server->RemoveSession(client.SessionId)); }},
      {"the sweep removes it once its connection is gone",
       [this](TTestClient& client) {
         client.Drop();
         for (int i = 0; i < 500 && SessionOf(client)->IsConnected(); ++i) usleep(10000);
         TConfigSettings settings = Server->Config().GetSettings();
         settings.DeadSessionLimit = 0;
         Server->Config().SetSettings(settings);
         Server->RemoveDeadSessions();
       }},
  };
  const std::size_t before = MemoryFiles();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTestClient client;
    ASSERT_NO_FATAL_FAILURE(LogIn(client));
    const std::uint32_t memory = OpenDatabase(client, "Memory");
    ASSERT_EQ(RunFreed(client, memory, "CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(10))").Code, 0);
    ASSERT_EQ(RunFreed(client, memory, "INSERT INTO Shelf VALUES (1, 'x')").Code, 0);
    ASSERT_GT(MemoryFiles(), before);
    c.End(client);
    // The session is freed on the thread that served it, once it lets go.
    std::size_t left = MemoryFiles();
    for (int i = 0; i < 500 && (left != before || Server->FindSession(client.SessionId)); ++i) {
      usleep(10000);
      left = MemoryFiles();
    }
    EXPECT_EQ(Server->FindSession(client.SessionId), nullptr);
    EXPECT_EQ(left, before);
  }
}

// A client prepares live SELECTs and frees them, again and again, as the
// remote statement does: it takes the result's database handle only when it
// holds none for that database, and gives back one it took when it is done
// with the result. The server's session ends with the references it had.
TEST_F(SessionState, LiveResultsLeaveNoDatabaseReferencesBehind) {
  constexpr int Rounds = 50;
  struct TCase {
    const char* What;
    const char* Sql;
    bool OtherOpen;      // the client has opened Other itself
    bool SameStatement;  // one statement prepared again each round
  };
  const TCase cases[] = {
      {"in the statement's database", "SELECT * FROM Box", false, false},
      {"in the statement's database, prepared again", "SELECT * FROM Box WHERE ID > 1", false, true},
      {"in another database the client holds", "SELECT * FROM Other\\Crate", true, false},
      {"in another database the client does not hold", "SELECT * FROM Other\\Crate", false, false},
      {"in another database the client does not hold, prepared again", "SELECT * FROM Other\\Crate", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTestClient client;
    ASSERT_NO_FATAL_FAILURE(LogIn(client));
    const std::uint32_t sales = OpenDatabase(client, "Sales");
    const std::uint32_t other = c.OtherOpen ? OpenDatabase(client, "Other") : 0;
    const auto session = SessionOf(client);
    ASSERT_NE(session, nullptr);
    struct TCounts {
      std::size_t Handles, Directories;
      std::int32_t SalesReferences;
      bool operator==(const TCounts&) const = default;
    };
    const auto counts = [&] {
      return TCounts{session->Directories.Size(), session->EngineSession().DirectoryCount(),
                     session->Directories.Get(sales).RefCount()};
    };
    const TCounts before = counts();
    std::uint32_t statement = 0;
    int otherHandles = 0;
    for (int round = 0; round < Rounds; ++round) {
      if (statement == 0) statement = NewStatement(client, sales);
      TFieldWriter prepare = Handle(statement);
      const std::string sql = c.Sql;
      prepare.Int(static_cast<std::int32_t>(sql.size()));
      prepare.Field(sql.data(), sql.size());
      prepare.Boolean(true);  // live
      prepare.Int(-1);
      prepare.Int(1);
      prepare.Int(1);
      TReply prepared = client.Call(REQUEST_PREPARESTMT, prepare);
      ASSERT_EQ(prepared.Code, 0) << round;
      TFieldReader f = prepared.Fields();
      f.Byte();
      ASSERT_TRUE(f.Boolean()) << "a live result";
      f.Boolean();
      f.Boolean();
      f.Int();
      const std::string database = f.Text();
      const std::uint32_t handle = f.UInt();
      const bool held = database == "Sales" || (database == "Other" && c.OtherOpen);
      // A held database comes back under the client's own handle.
      if (held && handle != (database == "Sales" ? sales : other)) ++otherHandles;
      if (c.SameStatement && round + 1 < Rounds) {
        // The client keeps the result's database while its statement does.
        if (!held && round == 0) {
          EXPECT_NE(handle, 0u);
        }
        continue;
      }
      EXPECT_EQ(client.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0) << round;
      statement = 0;
      if (!held) {
        EXPECT_EQ(client.Call(REQUEST_CLOSEDATADIR, Handle(handle)).Code, 0) << round;
      }
    }
    EXPECT_EQ(otherHandles, 0);
    const TCounts after = counts();
    EXPECT_EQ(after.Handles, before.Handles);
    EXPECT_EQ(after.Directories, before.Directories);
    EXPECT_EQ(after.SalesReferences, before.SalesReferences);
    client.Logout();
  }
}

}  // namespace
}  // namespace brisel

// Statements let go without a wait for the server (their free posted)
// through a relay between the client and a server in a process of its own
// that cuts the connection as a free passes or before it does, splits the
// messages into pieces or joins them into one send. Whatever the wire does,
// the server ends up with each statement freed once (the session's room for
// statements, kept small, is never used up), and the rows read are right:
// against this server, whose frees go without a reply, and against one
// that answers each free (an older server, whose answers the link reads
// after the next request).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"
#include "tests/engine/remote/ServedDatabaseSupport.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr int BoxRows = 12;
constexpr int Rounds = 3;
// Fewer than a round's statements times the rounds: frees that never
// reach the server use the room up within two rounds.
constexpr std::uint32_t RoomForStatements = 3;

std::int32_t RunSql(TDataDirectory& db, const std::string& sql) {
  TQueryStatement statement(db);
  statement.Prepare(sql, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

struct TWire {
  const char* What;
  TWireRelay::TPacing Pacing;
  // What becomes of a free's first copy (a free sent again passes).
  TWireRelay::TFate FirstFree;
};

// Serves the folder as "Sales" to carol, with room for RoomForStatements
// statements a session, and readies this process's engine as a client.
void ServeWithRoomForStatements(const TServerProcess& server, const std::string& folder) {
  ASSERT_EQ(ServeFolderTo(server.AdminPort, "Sales", folder, "carol"), "");
  TTestClient admin;
  ASSERT_EQ(admin.Connect(server.AdminPort, {.Encrypted = true}), 0);
  ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
  ASSERT_NO_FATAL_FAILURE(SetSessionLimits(
      admin, {.MaxHandles = 50, .MaxStatements = RoomForStatements, .MaxMemoryMB = 16, .TransactionGraceSeconds = 60}));
  if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
}

TEST(RemotePostedFree, EachStatementIsFreedOnceWhateverTheWireDoes) {
  const TWire wires[] = {
      {"each free lost with its connection", TWireRelay::TPacing::Whole, TWireRelay::TFate::DropAndCut},
      {"the connection cut once a free has passed", TWireRelay::TPacing::Whole, TWireRelay::TFate::PassAndCut},
      {"messages split into pieces", TWireRelay::TPacing::Pieces, TWireRelay::TFate::Pass},
      {"messages joined into one send", TWireRelay::TPacing::Joined, TWireRelay::TFate::Pass},
  };
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginstep=10", "reconnectwait=2000"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  ASSERT_NO_FATAL_FAILURE(ServeWithRoomForStatements(server, folder.Path));

  bool made = false;
  for (const bool older : {false, true}) {
    for (const TWire& wire : wires) {
      SCOPED_TRACE(std::string(wire.What) + (older ? ", an older server" : ""));
      std::mutex lock;
      std::set<std::vector<std::uint8_t>> seen;
      std::atomic<bool> armed{false};
      TWireRelay relay(
          server.MainPort,
          [&](TWireRelay::TDirection direction, const std::vector<std::uint8_t>& message) {
            if (!armed || direction != TWireRelay::ToServer) return TWireRelay::TFate::Pass;
            const TDecodedMessage decoded = DecodeMessage(GetDataEngine(), message, nullptr);
            const std::uint16_t code = decoded.Header.Code;
            if (code != REQUEST_FREESTMT && code != REQUEST_FREESTMTNOREPLY) return TWireRelay::TFate::Pass;
            std::lock_guard guard(lock);
            if (!seen.insert(decoded.Payload).second || wire.FirstFree == TWireRelay::TFate::Pass)
              return TWireRelay::TFate::Pass;
            return wire.FirstFree;
          },
          wire.Pacing);

      // Each statement let go cuts a connection; the client idles until
      // the relay has ended it, so that the next request finds it closed
      // (a request that went into it would be lost with it).
      int letGo = 0;
      const auto idle = [&] {
        if (wire.FirstFree == TWireRelay::TFate::Pass) return;
        ++letGo;
        for (int wait = 0; wait < 500 && relay.Ended() < letGo; ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(relay.Ended(), letGo);
      };
      TDataSession& session = GetDataEngine().CreateSession();
      auto connection = std::make_unique<TRemoteConnection>(
          session, TRemoteSettings{.Port = relay.Port(), .User = "carol", .Password = "pw", .TimeoutMs = 20000});
      connection->Connect();
      connection->Login();
      auto counting = std::make_unique<TCountingLink>(std::move(connection));
      counting->AsOlderServer = older;
      session.SetSessionType(TSessionType::Remote);
      session.SetRemoteLink(std::move(counting));
      {
        TDataDirectory& db = session.OpenDirectory("Sales", "", false);
        if (!made) {
          RunSql(db, "CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
          for (int id = 1; id <= BoxRows; ++id)
            RunSql(db, "INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box')");
          made = true;
        }
        // A reply shows the relay has passed the frees before it.
        ASSERT_TRUE(session.RemoteLink()->TableExists(db.RemoteHandle(), "Box"));
        armed = true;
        for (int round = 0; round < Rounds; ++round) {
          SCOPED_TRACE(round);
          const std::int32_t id = round + 1;
          EXPECT_EQ(OneOffBoxIds(db, id), std::vector<std::int32_t>{id});
          idle();
          // One made, prepared and run by one request.
          EXPECT_EQ(OneOffBoxIds(db, id, false, true), std::vector<std::int32_t>{id});
          idle();
          EXPECT_EQ(RunSql(db, "UPDATE Box SET Name = 'round " + std::to_string(round) +
                                   "' WHERE ID = " + std::to_string(id)),
                    1);
          idle();
          TDataCursor cursor(db, false);
          cursor.SetTableName("Box");
          cursor.OpenCursor(false, false);
          std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
          std::int32_t count = 0;
          cursor.SetToBegin();
          while (cursor.GetNextRecord(record) == 0) ++count;
          EXPECT_EQ(count, BoxRows);
        }
        session.CloseDirectory(db, false);
      }
      GetDataEngine().FreeSession(&session);
    }
  }
}

// A free is posted without a look at the connection first: one posted on
// a connection that has ended unseen (cut as its statement's reply passed)
// goes into it and is lost with it, and the next request, which looks,
// takes the session up again on a new connection and sends the free once
// more, so that the server frees every statement and its room is never
// used up.
TEST(RemotePostedFree, AFreePostedOnAConnectionThatEndedGoesAgainWithTheNextRequest) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginstep=10", "reconnectwait=2000"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  ASSERT_NO_FATAL_FAILURE(ServeWithRoomForStatements(server, folder.Path));

  // The reply to a statement made, prepared and run by one request ends
  // its connection.
  std::atomic<bool> cutAtReply{false};
  TWireRelay relay(
      server.MainPort,
      [&](TWireRelay::TDirection direction, const std::vector<std::uint8_t>& message) {
        if (direction == TWireRelay::ToServer) {
          if (DecodeMessage(GetDataEngine(), message, nullptr).Header.Code == REQUEST_PREPARERUNSTMT) cutAtReply = true;
          return TWireRelay::TFate::Pass;
        }
        return cutAtReply.exchange(false) ? TWireRelay::TFate::PassAndCut : TWireRelay::TFate::Pass;
      },
      TWireRelay::TPacing::Whole);
  TDataSession& session = GetDataEngine().CreateSession();
  StartRemoteSession(session, {.Port = relay.Port(), .User = "carol", .Password = "pw", .TimeoutMs = 20000});
  {
    TDataDirectory& db = session.OpenDirectory("Sales", "", false);
    RunSql(db, "CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    for (int id = 1; id <= BoxRows; ++id)
      RunSql(db, "INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box')");
    // Three times the room and one more: frees lost for good would use it
    // up. Each connection has ended before the next request goes.
    for (int i = 0; i <= 3 * static_cast<int>(RoomForStatements); ++i) {
      SCOPED_TRACE(i);
      const std::int32_t id = i % BoxRows + 1;
      // Its reply ends the connection; its free follows.
      EXPECT_EQ(OneOffBoxIds(db, id, false, true), std::vector<std::int32_t>{id});
      for (int wait = 0; wait < 500 && relay.Ended() < i + 1; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(relay.Ended(), i + 1);
    }
    session.CloseDirectory(db, false);
  }
  GetDataEngine().FreeSession(&session);
}

// A free without a reply waits a moment for the client's next request, to
// go in its send; a client that sends nothing more does not keep the
// statement alive on the server: another client can soon open its table
// alone (here within seconds, where the wait is milliseconds).
TEST(RemotePostedFree, AFreeThatWaitsForTheNextRequestGoesWithoutOneWhenTheClientIdles) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginstep=10"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  ASSERT_NO_FATAL_FAILURE(ServeWithRoomForStatements(server, folder.Path));
  TDataSession& reader = GetDataEngine().CreateSession();
  TDataSession& other = GetDataEngine().CreateSession();
  for (TDataSession* session : {&reader, &other})
    StartRemoteSession(*session, {.Port = server.MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000});
  {
    TDataDirectory& db = reader.OpenDirectory("Sales", "", false);
    TDataDirectory& elsewhere = other.OpenDirectory("Sales", "", false);
    RunSql(db, "CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    RunSql(db, "INSERT INTO Box (ID, Name) VALUES (1, 'box')");
    for (const bool runsAtOnce : {false, true}) {
      SCOPED_TRACE(runsAtOnce ? "made, prepared and run by one request" : "prepared, then run");
      EXPECT_EQ(OneOffBoxIds(db, 1, false, runsAtOnce), std::vector<std::int32_t>{1});
      // The reader sends nothing more; its statement held the table open.
      bool alone = false;
      for (int attempt = 0; attempt < 300 && !alone; ++attempt) {
        TDataCursor cursor(elsewhere, false);
        cursor.SetTableName("Box");
        cursor.SetExclusive(true);
        try {
          cursor.OpenCursor(false, false);
          alone = true;
          cursor.CloseCursor(0);
        } catch (const EBriselEngineError&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      EXPECT_TRUE(alone) << "the reader's statement still holds the table";
    }
    other.CloseDirectory(elsewhere, false);
    reader.CloseDirectory(db, false);
  }
  GetDataEngine().FreeSession(&other);
  GetDataEngine().FreeSession(&reader);
}

}  // namespace
}  // namespace brisel

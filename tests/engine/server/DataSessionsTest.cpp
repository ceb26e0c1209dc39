// Sessions of the data port, with the server in a process of its own and
// clients in this process and in forked ones: login and logout, sessions
// that outlive their connection, reconnects with proof, the connection
// limit under concurrent connects, and the dead-session sweep.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/server/LogRecord.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

class DataSessions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.Started()) << Server.Errors();
    ASSERT_EQ(Admin.Connect(Server.AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(Admin.Login("Tovel", "PVOrbek"), 0);
    TFieldWriter add;
    add.Text("bob");
    add.Text("pw");
    add.Text("");
    add.Boolean(false);
    add.Word(100);
    ASSERT_EQ(Admin.Call(REQUEST_ADDUSER, add).Code, 0);
  }
  void TearDown() override {
    Admin.Drop();
    EXPECT_EQ(Server.Stop(), 0) << Server.Errors();
  }

  std::int32_t Count(std::uint16_t code) { return Admin.Call(code).Fields().Int(); }
  std::int32_t Sessions() { return Count(REQUEST_GETSESSIONS); }
  std::int32_t Connected() { return Count(REQUEST_GETCONNECTEDSESSIONS); }
  // Asks until the server's count settles at want (the server notices a
  // dropped connection on its own thread); the last count seen.
  std::int32_t Await(std::uint16_t code, std::int32_t want) {
    std::int32_t seen = -1;
    for (int i = 0; i < 500 && (seen = Count(code)) != want; ++i) usleep(10000);
    return seen;
  }
  void SetConfig(std::uint16_t connectionLimit, std::uint16_t deadLimit, std::uint16_t lifetime = 0) {
    TFieldWriter w;
    w.Boolean(false);
    w.Word(connectionLimit);
    w.Word(300);
    w.Word(30);
    w.Word(lifetime);
    w.Word(deadLimit);
    w.Text(Folder.Path);
    w.List({"*"});
    w.List({});
    ASSERT_EQ(Admin.Call(REQUEST_MODIFYCONFIG, w).Code, 0);
  }
  std::vector<std::uint32_t> SessionIds() {
    std::vector<std::uint32_t> ids;
    for (std::int32_t i = 1;; ++i) {
      TFieldWriter w;
      w.Int(i);
      TReply r = Admin.Call(REQUEST_GETSESSIONINFO, w);
      TFieldReader f = r.Fields();
      if (!f.Boolean()) return ids;
      ids.push_back(f.UInt());
    }
  }

  TTempFolder Folder;
  TServerProcess Server{Folder.Path, {"sweep=100", "loginstep=10"}};
  TTestClient Admin;
};

TEST_F(DataSessions, ASessionWithoutLoginEndsWithItsConnectionAndALoggedInOneSurvivesIt) {
  TTestClient anonymous;
  ASSERT_EQ(anonymous.Connect(Server.MainPort), 0);
  EXPECT_EQ(Sessions(), 1);
  EXPECT_EQ(anonymous.Call(REQUEST_GETSERVERNAME).Code, 11308);  // not logged in
  anonymous.Drop();
  EXPECT_EQ(Await(REQUEST_GETSESSIONS, 0), 0);

  TTestClient bob;
  ASSERT_EQ(bob.Connect(Server.MainPort), 0);
  EXPECT_EQ(bob.Login("bob", "wrong"), 11287);
  ASSERT_EQ(bob.Login("bob", "pw"), 0);
  EXPECT_EQ(bob.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  EXPECT_EQ(Connected(), 1);
  bob.Drop();
  EXPECT_EQ(Await(REQUEST_GETCONNECTEDSESSIONS, 0), 0);
  EXPECT_EQ(Sessions(), 1);  // dead, kept for its client

  // Disconnecting a dead session changes no count.
  TFieldWriter id;
  id.UInt(bob.SessionId);
  EXPECT_TRUE(Admin.Call(REQUEST_DISCONNECTSESSION, id).Fields().Boolean());
  EXPECT_EQ(Connected(), 0);
  EXPECT_EQ(Sessions(), 1);

  // Its client takes it up again with its proof, and logs out.
  TTestClient back;
  ASSERT_EQ(back.Reconnect(Server.MainPort, bob.SessionId, bob.Proof), 0);
  EXPECT_EQ(Connected(), 1);
  EXPECT_EQ(back.Call(REQUEST_GETSERVERNAME).Code, 0);
  back.Logout();
  EXPECT_TRUE(back.ClosedByServer(5000));
  EXPECT_EQ(Await(REQUEST_GETSESSIONS, 0), 0);
  EXPECT_EQ(Connected(), 0);
}

// The administrator's session list names a logged-in session after its user
// and number, as its engine session is named; the log entry of the login
// carries the same two.
TEST_F(DataSessions, TheSessionListAndTheLogNameALoggedInSessionByUserAndNumber) {
  TTestClient anonymous, bob;
  ASSERT_EQ(anonymous.Connect(Server.MainPort), 0);
  ASSERT_EQ(bob.Connect(Server.MainPort), 0);
  ASSERT_EQ(bob.Login("bob", "pw"), 0);
  const std::string bobName = "bob_" + std::to_string(bob.SessionId);

  struct TListed {
    std::string User;
    std::string Address;
    std::string SessionName;
  };
  std::map<std::uint32_t, TListed> listed;
  for (std::int32_t i = 1;; ++i) {
    TFieldWriter w;
    w.Int(i);
    const TReply reply = Admin.Call(REQUEST_GETSESSIONINFO, w);
    TFieldReader f = reply.Fields();
    if (!f.Boolean()) break;
    const std::uint32_t id = f.UInt();
    f.Double();
    f.Double();
    TListed& entry = listed[id];
    entry.User = f.Text();
    entry.Address = f.Text();
    f.Boolean();
    f.Text();
    entry.SessionName = f.Text();  // after the fields older administrators read
    EXPECT_TRUE(f.AtEnd());
  }
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[bob.SessionId].User, "bob");
  EXPECT_EQ(listed[bob.SessionId].Address, "127.0.0.1");
  EXPECT_EQ(listed[bob.SessionId].SessionName, bobName);
  EXPECT_EQ(listed[anonymous.SessionId].User, "");
  EXPECT_EQ(listed[anonymous.SessionId].SessionName, "") << "named at login";

  bool loginLogged = false;
  const std::int32_t count = Count(REQUEST_GETLOGCOUNT);
  for (std::int32_t n = 1; n <= count; ++n) {
    TFieldWriter w;
    w.Int(n);
    const TReply reply = Admin.Call(REQUEST_GETLOGRECORD, w);
    const auto bytes = reply.Fields().Field(416);
    ASSERT_EQ(bytes.size(), 416u);
    TLogRecord record;
    std::copy(bytes.begin(), bytes.end(), record.begin());
    const TLogEntry entry = DecodeLogRecord(record);
    if (entry.Message != "Login") continue;
    loginLogged = true;
    EXPECT_EQ(entry.UserName + "_" + std::to_string(entry.SessionId), bobName);
  }
  EXPECT_TRUE(loginLogged);
}

TEST_F(DataSessions, AReconnectNeedsTheSameProcessThreadAndProof) {
  TTestClient bob;
  ASSERT_EQ(bob.Connect(Server.MainPort), 0);
  ASSERT_EQ(bob.Login("bob", "pw"), 0);
  const std::uint32_t id = bob.SessionId;
  const TProof proof = bob.Proof;
  TProof wrong = proof;
  wrong[15] ^= 0x80;
  struct TCase {
    const char* What;
    std::uint32_t Id;
    TProof Proof;
    TConnectOptions Options;
    int Code;
  };
  const TCase refused[] = {
      {"no proof", id, TProof{}, {}, 11280},
      {"wrong proof", id, wrong, {}, 11280},
      {"another process", id, proof, {.Identity = "ELSEWHERE42"}, 11280},
      {"another thread", id, proof, {.ThreadId = 99}, 11280},
      {"made-up session", id ^ 0x5A5A, proof, {}, 11280},
  };
  for (const TCase& c : refused) {
    TTestClient thief;
    EXPECT_EQ(thief.Reconnect(Server.MainPort, c.Id, c.Proof, c.Options), c.Code) << c.What;
    EXPECT_TRUE(thief.ClosedByServer(5000)) << c.What;
  }
  // The owner is still connected: its reconnect closes the old connection
  // and takes the session over once it is free.
  EXPECT_EQ(bob.Call(REQUEST_GETSERVERNAME).Code, 0);
  TTestClient again;
  ASSERT_EQ(again.Reconnect(Server.MainPort, id, proof), 0);
  EXPECT_TRUE(bob.ClosedByServer(5000));
  EXPECT_EQ(again.Call(REQUEST_GETSERVERNAME).Code, 0);
  EXPECT_EQ(Connected(), 1);
  EXPECT_EQ(Sessions(), 1);

  // Removed by the administrator while connected: the connection closes.
  TFieldWriter w;
  w.UInt(id);
  EXPECT_TRUE(Admin.Call(REQUEST_REMOVESESSION, w).Fields().Boolean());
  EXPECT_TRUE(again.ClosedByServer(5000));
  EXPECT_EQ(Sessions(), 0);
  EXPECT_FALSE(Admin.Call(REQUEST_REMOVESESSION, w).Fields().Boolean());
}

TEST_F(DataSessions, AUsersLoginCountStaysRightThroughRefusedReconnects) {
  // A user of one login at a time.
  TFieldWriter modify;
  modify.Text("bob");
  modify.Text("pw");
  modify.Text("");
  modify.Boolean(false);
  modify.Word(1);
  ASSERT_EQ(Admin.Call(REQUEST_MODIFYUSER, modify).Code, 0);
  TTestClient first;
  ASSERT_EQ(first.Connect(Server.MainPort), 0);
  ASSERT_EQ(first.Login("bob", "pw"), 0);
  first.Drop();  // dead: its login is given back
  EXPECT_EQ(Await(REQUEST_GETCONNECTEDSESSIONS, 0), 0);
  TTestClient second;
  ASSERT_EQ(second.Connect(Server.MainPort), 0);
  ASSERT_EQ(second.Login("bob", "pw"), 0);
  // The first one's reconnect is refused: the user has no login left.
  TTestClient back;
  EXPECT_EQ(back.Reconnect(Server.MainPort, first.SessionId, first.Proof), 11282);
  EXPECT_TRUE(back.ClosedByServer(5000));
  // The refusal took nothing: once the second logs out, the reconnect
  // succeeds, and then a new login is the one too many.
  second.Logout();
  EXPECT_TRUE(second.ClosedByServer(5000));
  TTestClient retry;
  ASSERT_EQ(retry.Reconnect(Server.MainPort, first.SessionId, first.Proof), 0);
  TTestClient third;
  ASSERT_EQ(third.Connect(Server.MainPort), 0);
  EXPECT_EQ(third.Login("bob", "pw"), 11282);
}

// Real processes connect and log in at once; each accepted one holds its
// connection until all have answered, so the limit is met exactly, never
// passed. The limit is the logged-in sessions': connections that have not
// logged in do not take their room.
TEST_F(DataSessions, SixtyFourConcurrentLoginsGetExactlyTheConnectionLimit) {
  SetConfig(10, 64);
  constexpr int Clients = 64;
  int start[2], release[2], answers[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(answers), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < Clients; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      close(release[1]);
      close(answers[0]);
      char c;
      if (read(start[0], &c, 1) != 0) _exit(3);  // the gate opens when the parent closes it
      TTestClient client;
      int code = client.Connect(Server.MainPort, {.ThreadId = static_cast<std::uint32_t>(i)});
      if (code == 0) code = client.Login("bob", "pw");
      const char answer = code == 0 ? 'A' : code == 11282 ? 'R' : 'X';
      if (write(answers[1], &answer, 1) != 1) _exit(4);
      if (read(release[0], &c, 1) != 0) _exit(5);  // held until released
      _exit(0);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(release[0]);
  close(answers[1]);
  close(start[1]);
  int accepted = 0, refused = 0, other = 0;
  for (int i = 0; i < Clients; ++i) {
    char answer = 0;
    ASSERT_EQ(read(answers[0], &answer, 1), 1);
    (answer == 'A' ? accepted : answer == 'R' ? refused : other)++;
  }
  EXPECT_EQ(Await(REQUEST_GETCONNECTEDSESSIONS, 10), 10);  // the refused logins' connections close
  close(release[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(answers[0]);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(accepted, 10);
  EXPECT_EQ(refused, Clients - 10);
  EXPECT_EQ(Await(REQUEST_GETCONNECTEDSESSIONS, 0), 0);
  EXPECT_EQ(Sessions(), 10);  // logged in: kept for their clients
}

TEST_F(DataSessions, TheSweepKeepsTheNewestDeadSessionsWithinTheLimit) {
  SetConfig(100, 1);
  std::vector<std::uint32_t> dropped;
  for (int i = 0; i < 3; ++i) {
    TTestClient client;
    ASSERT_EQ(client.Connect(Server.MainPort, {.ThreadId = static_cast<std::uint32_t>(100 + i)}), 0);
    ASSERT_EQ(client.Login("bob", "pw"), 0);
    dropped.push_back(client.SessionId);
    client.Drop();
    ASSERT_EQ(Await(REQUEST_GETCONNECTEDSESSIONS, 0), 0);
    usleep(20000);  // distinct disconnect times
  }
  TTestClient live;
  ASSERT_EQ(live.Connect(Server.MainPort), 0);
  ASSERT_EQ(live.Login("bob", "pw"), 0);
  EXPECT_EQ(Await(REQUEST_GETSESSIONS, 2), 2);
  EXPECT_EQ(SessionIds(), (std::vector<std::uint32_t>{dropped[2], live.SessionId}));
  int removed = 0;
  for (const std::string& line : Server.LogLines()) removed += line == "1 8 Dead session removed";
  EXPECT_EQ(removed, 2);
}

TEST_F(DataSessions, ADeadSessionOutlivingItsLifetimeIsRemovedAndAnAttachedOneNever) {
  SetConfig(100, 64, 1);
  TTestClient dead, live;
  ASSERT_EQ(dead.Connect(Server.MainPort, {.ThreadId = 1}), 0);
  ASSERT_EQ(dead.Login("bob", "pw"), 0);
  ASSERT_EQ(live.Connect(Server.MainPort, {.ThreadId = 2}), 0);
  ASSERT_EQ(live.Login("bob", "pw"), 0);
  dead.Drop();
  // More than a second after its disconnect the sweep takes it.
  EXPECT_EQ(Await(REQUEST_GETSESSIONS, 1), 1);
  EXPECT_EQ(SessionIds(), std::vector<std::uint32_t>{live.SessionId});
  usleep(1500000);
  EXPECT_EQ(Sessions(), 1);
  EXPECT_EQ(live.Call(REQUEST_GETSERVERNAME).Code, 0);
  TTestClient back;
  EXPECT_EQ(back.Reconnect(Server.MainPort, dead.SessionId, dead.Proof, {.ThreadId = 1}), 11280);
}

}  // namespace
}  // namespace brisel

// The admin port, spoken to through the message format from this process
// while the server runs in a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/server/LogRecord.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

// Checks a running server's admin port by the numeric code of its replies, where 0 is success, and
// then by the fields read back. GoogleTest builds a new fixture for each test, so a test starts
// with its own temporary folder and server and sees no users, databases or settings from another.
// A test connects a client, logs it in and then sends requests whose fields are written and read
// strictly in order. Clients are locals of the test body, so they are gone before TearDown stops
// the server.
class AdminRequests : public testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_TRUE(Server.Started()) << Server.Errors(); }
  // A clean stop: every thread ends, nothing leaks (the sanitizers fail
  // the process otherwise).
  void TearDown() override { EXPECT_EQ(Server.Stop(), 0) << Server.Errors(); }

  // A logged-in administrator.
  void LogIn(TTestClient& client) {
    // Encryption is required before the login: a plain connection to this port is refused with
    // 11277.
    ASSERT_EQ(client.Connect(Server.AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(client.Login("Tovel", "PVOrbek"), 0);
  }

  // Writes only the leading text fields; callers append the Boolean, Word or Int fields that
  // follow them in the request.
  static TFieldWriter Texts(std::initializer_list<std::string> texts) {
    TFieldWriter w;
    for (const std::string& t : texts) w.Text(t);
    return w;
  }

  // Must stay declared before Server, whose initializer reads Folder.Path. Members are destroyed
  // in reverse order, so the server object also goes before the folder.
  TTempFolder Folder;
  TServerProcess Server{Folder.Path, {"loginstep=10"}};
};

TEST_F(AdminRequests, TheHandshakeRefusesPlainConnectionsAndOtherMajorVersions) {
  struct TCase {
    TConnectOptions Options;
    int Code;
  };
  // The leading digit of the version decides: 50100 and 39900 are refused, 40800 is accepted. The
  // first row leaves the version at its default, so only the missing encryption can refuse it.
  const TCase cases[] = {
      {{.Encrypted = false}, 11277},
      {{.Version = 50100, .Encrypted = true}, 11286},
      {{.Version = 39900, .Encrypted = true}, 11286},
      {{.Version = 40800, .Encrypted = true}, 0},
      {{.Encrypted = true}, 0},
  };
  for (const TCase& c : cases) {
    TTestClient client;
    EXPECT_EQ(client.Connect(Server.AdminPort, c.Options), c.Code) << c.Options.Version;
    // A refused handshake also costs the connection, unlike a refused login, which can be tried
    // again on the same one.
    if (c.Code != 0) {
      EXPECT_TRUE(client.ClosedByServer(5000));
    }
  }
  // A request before connect or login: the invalid-request reply.
  TTestClient early;
  ASSERT_EQ(early.Connect(Server.AdminPort, {.Encrypted = true}), 0);
  EXPECT_EQ(early.Call(REQUEST_GETUSERNAMES).Code, 11308);
  // The same client logs in after its refusal and repeats the same request, which shows that 11308
  // came from the missing login and not from the request code.
  EXPECT_EQ(early.Login("Tovel", "PVOrbek"), 0);
  EXPECT_EQ(early.Call(REQUEST_GETUSERNAMES).Code, 0);
  EXPECT_EQ(early.Call(1171).Code, 11308);  // known name, not served here
}

TEST_F(AdminRequests, RefusedLoginsKeepTheConnectionAndCountNoLogin) {
  TTestClient admin;
  LogIn(admin);
  // The fields of a new user are name, password, description, whether it is an administrator, and
  // how many logins it may hold at once.
  TFieldWriter add = Texts({"bob", "pw", "Bob"});
  add.Boolean(false);
  add.Word(1);
  ASSERT_EQ(admin.Call(REQUEST_ADDUSER, add).Code, 0);
  TFieldWriter add2 = Texts({"root2", "pw2", ""});
  add2.Boolean(true);
  add2.Word(1);
  ASSERT_EQ(admin.Call(REQUEST_ADDUSER, add2).Code, 0);

  TTestClient client;
  ASSERT_EQ(client.Connect(Server.AdminPort, {.Encrypted = true}), 0);
  EXPECT_EQ(client.Login("bob", "pw"), 11289);  // valid, but no administrator
  // Passwords are compared with case, so PW2 does not pass for pw2. If either refusal counted as a
  // login, root2's limit of one would already be used up and the correct password would get 11282.
  EXPECT_EQ(client.Login("root2", "wrong"), 11287);
  EXPECT_EQ(client.Login("root2", "PW2"), 11287);
  EXPECT_EQ(client.Login("root2", "pw2"), 0);
  // The user's limit of one login is taken by exactly that one.
  TTestClient second;
  ASSERT_EQ(second.Connect(Server.AdminPort, {.Encrypted = true}), 0);
  EXPECT_EQ(second.Login("root2", "pw2"), 11282);
  // Logging out gives the login back. Waiting for the server to close the connection keeps the
  // second client from trying again while the logout is still being handled.
  client.Logout();
  EXPECT_TRUE(client.ClosedByServer(5000));
  EXPECT_EQ(second.Login("root2", "pw2"), 0);
}

TEST_F(AdminRequests, UsersDatabasesProceduresAndEventsAreKeptAndRefusedByTheirErrors) {
  TTestClient admin;
  LogIn(admin);
  TFieldWriter add = Texts({"bob", "secret", "Bob"});
  add.Boolean(false);
  add.Word(3);
  struct TCase {
    const char* What;
    std::uint16_t Code;
    TFieldWriter Fields;
    std::uint16_t Reply;
  };
  auto rights = [&](std::initializer_list<std::string> texts, std::int32_t value) {
    TFieldWriter w = Texts(texts);
    w.Int(value);
    return w;
  };
  // A name of one space counts as blank, just as an empty one would not be the only blank form.
  TFieldWriter blankUser = Texts({" ", "x", ""});
  blankUser.Boolean(false);
  blankUser.Word(1);
  // Seven and twelve raw bytes carry the weekdays and months, each array as a single field; the
  // order of the writes is the layout of the request.
  TFieldWriter event = Texts({"Nightly", "d"});
  event.Byte(2);
  for (double d : {46000.0, 47000.0, 0.1, 0.2}) event.Double(d);
  event.Word(1);
  const std::uint8_t weekdays[7] = {1, 0, 0, 0, 0, 0, 0};
  event.Field(weekdays, 7);
  event.Byte(0);
  event.Byte(0);
  const std::uint8_t months[12] = {};
  event.Field(months, 12);
  // The rows run in order against one server and build on each other: bob and Sales must exist
  // before bob gets rights on Sales, and a repeated row expects the duplicate error. SALES after
  // Sales and report after Report show that names are matched without regard to case.
  const TCase cases[] = {
      {"add user", REQUEST_ADDUSER, add, 0},
      {"add user again", REQUEST_ADDUSER, add, 11292},
      {"blank user", REQUEST_ADDUSER, blankUser, 11290},
      {"delete missing user", REQUEST_DELETEUSER, Texts({"nobody"}), 11291},
      {"add database", REQUEST_ADDDB, Texts({"Sales", "Money", Folder / "sales"}), 0},
      {"add SALES", REQUEST_ADDDB, Texts({"SALES", "", ""}), 11295},
      {"add memory", REQUEST_ADDDB, Texts({"memory", "", ""}), 11293},
      {"add REMOTE_QUERY", REQUEST_ADDDB, Texts({"REMOTE_QUERY", "", ""}), 11293},
      {"database user", REQUEST_ADDDBUSER, rights({"Sales", "bob"}, 15), 0},
      {"database user again", REQUEST_ADDDBUSER, rights({"Sales", "bob"}, 15), 11298},
      {"user of a missing database", REQUEST_ADDDBUSER, rights({"Nope", "bob"}, 1), 11294},
      {"blank database user", REQUEST_ADDDBUSER, rights({"Sales", ""}, 1), 11296},
      {"modify missing database user", REQUEST_MODIFYDBUSER, rights({"Sales", "carol"}, 1), 11297},
      {"procedure", REQUEST_ADDPROC, Texts({"Report", "Monthly"}), 0},
      {"procedure again", REQUEST_ADDPROC, Texts({"report", ""}), 11301},
      {"missing procedure", REQUEST_GETPROC, Texts({"Nope"}), 11300},
      {"procedure user", REQUEST_ADDPROCUSER, rights({"Report", "*"}, 1), 0},
      {"event", REQUEST_ADDEVENT, event, 0},
      {"event again", REQUEST_ADDEVENT, event, 11307},
      {"missing event", REQUEST_DELETEEVENT, Texts({"Nope"}), 11306},
  };
  for (const TCase& c : cases) EXPECT_EQ(admin.Call(c.Code, c.Fields).Code, c.Reply) << c.What;

  TReply user = admin.Call(REQUEST_GETUSER, Texts({"BOB"}));
  ASSERT_EQ(user.Code, 0);
  TFieldReader u = user.Fields();
  EXPECT_EQ(u.Text(), "");  // no request returns a password
  EXPECT_EQ(u.Text(), "Bob");
  EXPECT_FALSE(u.Boolean());
  EXPECT_EQ(u.Word(), 3);

  TReply names = admin.Call(REQUEST_GETUSERNAMES);
  // The names come sorted without regard to case; byte order or order of creation would put Tovel
  // first. The refused blank user left no entry.
  EXPECT_EQ(names.Fields().List(), (std::vector<std::string>{"bob", "Tovel"}));
  TReply rightsReply = admin.Call(REQUEST_GETDBUSER, Texts({"sales", "BOB"}));
  ASSERT_EQ(rightsReply.Code, 0);
  EXPECT_EQ(rightsReply.Fields().Int(), 15);
  TReply db = admin.Call(REQUEST_GETDB, Texts({"Sales"}));
  TFieldReader d = db.Fields();
  EXPECT_EQ(d.Text(), "Money");
  EXPECT_EQ(d.Text(), Folder / "sales");
  TReply ev = admin.Call(REQUEST_GETEVENT, Texts({"nightly"}));
  ASSERT_EQ(ev.Code, 0);
  TFieldReader e = ev.Fields();
  EXPECT_EQ(e.Text(), "d");
  EXPECT_EQ(e.Byte(), 2);

  // An error reply carries the eight texts and, for this version, line and
  // column.
  TReply missing = admin.Call(REQUEST_DELETEUSER, Texts({"nobody"}));
  TFieldReader m = missing.Fields();
  EXPECT_EQ(m.Text(), "nobody");
  // Skips texts two to five to reach the sixth, the message, which must name the user; two more
  // texts complete the eight.
  for (int i = 0; i < 4; ++i) m.Text();
  EXPECT_NE(m.Text().find("nobody"), std::string::npos);
  m.Text();
  m.Text();
  EXPECT_EQ(m.Int(), 0);
  EXPECT_EQ(m.Int(), 0);
  EXPECT_TRUE(m.AtEnd());
}

TEST_F(AdminRequests, SettingsServerStateAndLogAnswerAsTheServerHasThem) {
  TTestClient admin;
  LogIn(admin);
  // The five Word values all differ, so two settings swapped on the way in or out would show when
  // they are read back in the same order.
  TFieldWriter config;
  config.Boolean(false);
  config.Word(50);
  config.Word(30);  // raised to 60
  config.Word(10);
  config.Word(600);
  config.Word(5);
  config.Text(Folder / "tmp");
  config.List({"127.0.0.1", "10.*"});
  config.List({"10.9.*"});
  ASSERT_EQ(admin.Call(REQUEST_MODIFYCONFIG, config).Code, 0);
  TReply read = admin.Call(REQUEST_GETCONFIG);
  TFieldReader r = read.Fields();
  EXPECT_FALSE(r.Boolean());
  EXPECT_EQ(r.Word(), 50);
  EXPECT_EQ(r.Word(), 60);
  EXPECT_EQ(r.Word(), 10);
  EXPECT_EQ(r.Word(), 600);
  EXPECT_EQ(r.Word(), 5);
  EXPECT_EQ(r.Text(), Folder / "tmp");
  EXPECT_EQ(r.List(), (std::vector<std::string>{"127.0.0.1", "10.*"}));
  EXPECT_EQ(r.List(), std::vector<std::string>{"10.9.*"});

  EXPECT_EQ(admin.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  EXPECT_EQ(admin.Call(REQUEST_GETSERVERDESC).Fields().Text(), "Brisel Database Server");
  EXPECT_EQ(admin.Call(REQUEST_GETMAINPORT).Fields().Int(), Server.MainPort);
  EXPECT_EQ(admin.Call(REQUEST_GETADMINPORT).Fields().Int(), Server.AdminPort);
  EXPECT_GE(admin.Call(REQUEST_GETUPTIME).Fields().Int64(), 0);
  // Stops service on the main port only: the admin connection goes on answering, uptime reads -1
  // while stopped, and a connection to the main port fails.
  ASSERT_EQ(admin.Call(REQUEST_STOPSERVER).Code, 0);
  EXPECT_EQ(admin.Call(REQUEST_GETUPTIME).Fields().Int64(), -1);
  TTestClient refused;
  EXPECT_EQ(refused.Connect(Server.MainPort), -1);
  ASSERT_EQ(admin.Call(REQUEST_STARTSERVER).Code, 0);
  ASSERT_EQ(admin.Call(REQUEST_STARTSERVER).Code, 0);  // once started, started
  EXPECT_GE(admin.Call(REQUEST_GETUPTIME).Fields().Int64(), 0);

  TFieldWriter index0;
  index0.Int(0);
  TReply info = admin.Call(REQUEST_GETSESSIONINFO, index0);
  // A Boolean field is a four-byte length and one byte, five in all. False means no session at
  // index 0, so the logged-in administrator is not listed there.
  EXPECT_EQ(info.Payload.size(), 5u);  // only B False
  EXPECT_FALSE(info.Fields().Boolean());

  const std::int32_t count = admin.Call(REQUEST_GETLOGCOUNT).Fields().Int();
  ASSERT_GT(count, 3);
  TFieldWriter number;
  number.Int(1);
  TReply record = admin.Call(REQUEST_GETLOGRECORD, number);
  TFieldReader rr = record.Fields();
  const auto bytes = rr.Field(416);
  // The size must be proved before the copy, which does no bounds check of its own on log.
  ASSERT_EQ(bytes.size(), 416u);
  TLogRecord log;
  std::copy(bytes.begin(), bytes.end(), log.begin());
  const TLogEntry first = DecodeLogRecord(log);
  EXPECT_EQ(first.Category, 1);
  EXPECT_EQ(first.Message, "Starting admin server on address 127.0.0.1 and port 0");  // as configured
}

TEST_F(AdminRequests, ALoggedInAdministratorReconnectsOnlyWithItsProof) {
  TTestClient admin;
  LogIn(admin);
  const std::uint32_t id = admin.SessionId;
  const TProof proof = admin.Proof;
  // Breaks the connection without a logout, so the session stays on the server to be taken up
  // again.
  admin.Drop();

  TProof wrong = proof;
  // Flipping one bit gives a proof that surely differs from the real one, while the rest of it
  // still matches.
  wrong[0] ^= 1;
  struct TCase {
    const char* What;
    std::uint32_t Id;
    TProof Proof;
    TConnectOptions Options;
    int Code;
  };
  // Five different mismatches get the same 11280, so the reply does not tell which part was wrong.
  // The session's own row comes last: it succeeds only if the refused attempts before it left the
  // session and its proof valid.
  const TCase cases[] = {
      {"no proof", id, TProof{}, {.Encrypted = true}, 11280},
      {"wrong proof", id, wrong, {.Encrypted = true}, 11280},
      {"another process", id, proof, {.Encrypted = true, .Identity = "OTHER99"}, 11280},
      {"another thread", id, proof, {.Encrypted = true, .ThreadId = 8}, 11280},
      {"unknown session", id + 1, proof, {.Encrypted = true}, 11280},
      {"plain", id, proof, {.Encrypted = false}, 11277},
      {"its own", id, proof, {.Encrypted = true}, 0},
  };
  for (const TCase& c : cases) {
    TTestClient client;
    EXPECT_EQ(client.Reconnect(Server.AdminPort, c.Id, c.Proof, c.Options), c.Code) << c.What;
    if (c.Code == 0) {
      // No login precedes this request, so its success shows that the reconnected session is still
      // logged in.
      EXPECT_EQ(client.Call(REQUEST_GETSERVERNAME).Code, 0);
    }
  }
}

}  // namespace
}  // namespace brisel

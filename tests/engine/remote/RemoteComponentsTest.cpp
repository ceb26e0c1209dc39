// The components on a database of a server in a process of its own: a
// remote session component that logs in (or is refused), databases opened
// by their server names, and statements run through the query component.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/remote/components/RemoteSessionStarter.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char* const InvalidLogin =
    "A connection to the database server at '127.0.0.1' cannot be established, the login information provided is "
    "invalid";

class RemoteComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() / "sales");
    ASSERT_TRUE(Server.Started()) << Server.Errors();
    ASSERT_EQ(ServeFolderTo(Server.AdminPort, "Sales", (Root() / "sales").string(), "carol"), "");
    TBriselEngine::NewInstance();
    InstallRemoteSessionStarter();
  }
  void TearDown() override {
    Queries.clear();
    Sessions.clear();
    TBriselEngine::FreeInstance();
    TBriselSession::RemoteSessionStarter = nullptr;
  }

  // A remote session of this test's server, not started.
  TBriselSession& RemoteSession(const std::string& user = "carol", const std::string& password = "pw") {
    Sessions.push_back(std::make_unique<TBriselSession>());
    TBriselSession* session = Sessions.back().get();
    session->SetSessionName("Served");
    session->SetSessionType(TBriselSessionType::stRemote);
    session->SetRemotePort(Server.MainPort);
    session->SetRemoteTimeout(60);
    session->SetRemoteUser(user);
    session->SetRemotePassword(password);
    return *session;
  }

  TBriselQuery& NewQuery(const std::string& sql) {
    Queries.push_back(std::make_unique<TBriselQuery>());
    TBriselQuery& query = *Queries.back();
    query.SetSessionName("Served");
    query.SetDatabaseName("Sales");
    query.SetSQL(sql);
    return query;
  }

  // The rows of a SELECT on the server's folder, read by a local session
  // of this process beside the server.
  std::vector<std::string> LocalRows(const std::string& sql) {
    TDataEngine engine;
    engine.Activate("cartavelo.lck");
    TDataSession& session = engine.CreateSession();
    TDataDirectory& directory = session.OpenDirectory("Local", (Root() / "sales").string(), false);
    std::vector<std::string> rows = testing::SelectRows(directory, sql);
    session.CloseDirectory(directory, true);
    engine.FreeSession(&session);
    return rows;
  }

  fs::path Root() const { return fs::path(Folder.Path); }

  TTempFolder Folder;
  TServerProcess Server{Folder.Path, {"loginstep=10"}};
  std::vector<std::unique_ptr<TBriselSession>> Sessions;
  std::vector<std::unique_ptr<TBriselQuery>> Queries;
};

TEST_F(RemoteComponents, LogInOrAreRefusedAsTheLoginAsks) {
  struct TCase {
    const char* Name;
    std::string User;
    std::string Password;
    // What OnRemoteLogin answers; none: no event assigned.
    std::optional<std::pair<std::string, std::string>> Asked;
    const char* Refusal;  // nullptr: logged in
    int AskedTimes;
  };
  const TCase cases[] = {
      {"the session's own login", "carol", "pw", std::nullopt, nullptr, 0},
      {"a wrong password, nobody to ask", "carol", "nope", std::nullopt, InvalidLogin, 0},
      {"no password, asked", "carol", "", std::make_pair("carol", "pw"), nullptr, 1},
      {"a wrong password, asked again", "carol", "nope", std::make_pair("carol", "pw"), nullptr, 1},
      {"asked, and wrong every time", "carol", "nope", std::make_pair("carol", "bad"), InvalidLogin, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBriselSession& session = RemoteSession(c.User, c.Password);
    int asked = 0;
    if (c.Asked) {
      session.OnRemoteLogin = [&](TObject*, std::string& user, std::string& password, bool& continueLogin) {
        ++asked;
        user = c.Asked->first;
        password = c.Asked->second;
        continueLogin = true;
      };
    }
    if (c.Refusal == nullptr) {
      session.SetActive(true);
      ASSERT_TRUE(session.GetActive());
      EXPECT_TRUE(session.DataSession()->IsRemote());
      ASSERT_NE(session.DataSession()->RemoteLink(), nullptr);
      EXPECT_TRUE(session.DataSession()->RemoteLink()->LoggedIn());
    } else {
      const EBriselEngineError error = RaisedEngineError([&] { session.SetActive(true); });
      EXPECT_EQ(error.ErrorCode, BRISEL_REMOTEINVLOGIN);
      EXPECT_TRUE(std::string(error.what()).ends_with(c.Refusal)) << error.what();
      EXPECT_FALSE(session.GetActive());
    }
    EXPECT_EQ(asked, c.AskedTimes);
    Sessions.clear();
  }
}

TEST_F(RemoteComponents, WithoutTheStarterARemoteSessionDoesNotStart) {
  TBriselSession::RemoteSessionStarter = nullptr;
  TBriselSession& session = RemoteSession();
  EXPECT_EQ(RaisedMessage([&] { session.SetActive(true); }), "Remote sessions are not available");
  EXPECT_FALSE(session.GetActive());
}

// What a session may change at any time reaches its connection at once
// while it is active, and only then.
TEST_F(RemoteComponents, SettingsThatMayChangeAtAnyTimeReachAnActiveConnectionAtOnce) {
  TBriselSession& session = RemoteSession();
  session.SetActive(true);
  auto& link = dynamic_cast<TRemoteConnection&>(*session.DataSession()->RemoteLink());
  EXPECT_FALSE(link.Pinging());
  session.SetRemoteCompression(6);
  session.SetRemoteTrace(true);
  session.SetRemoteTimeout(120);
  session.SetRemotePingInterval(45);
  session.SetRemotePing(true);
  EXPECT_EQ(link.Settings().Compression, 6);
  EXPECT_TRUE(link.Settings().Trace);
  EXPECT_EQ(link.Settings().TimeoutMs, 120000);
  EXPECT_EQ(link.Settings().PingIntervalMs, 45000);
  EXPECT_TRUE(link.Pinging());
  session.SetRemotePing(false);
  EXPECT_FALSE(link.Pinging());
  // The trace switched on while connected records the next exchange, which
  // goes out compressed.
  std::vector<TTraceKind> traced;
  session.OnRemoteTrace = [&](TObject*, const TTraceRecord& record) {
    traced.push_back(record.Kind);
    EXPECT_EQ(record.Compression, 6);
  };
  session.AddPassword("secret");
  EXPECT_EQ(traced, (std::vector<TTraceKind>{TTraceKind::Request, TTraceKind::Reply}));
  session.OnRemoteTrace = nullptr;
}

TEST_F(RemoteComponents, OpenDatabasesByTheirServerNames) {
  TBriselSession& session = RemoteSession();
  // The session's settings reach the server's twin of the session.
  session.SetLockRetryCount(3);
  TBriselDatabase* sales = session.OpenDatabase("Sales");
  ASSERT_NE(sales->DataDirectory(), nullptr);
  EXPECT_TRUE(sales->DataDirectory()->IsRemote());
  EXPECT_NE(sales->DataDirectory()->RemoteHandle(), 0u);
  EXPECT_TRUE(sales->Temporary);

  // A database component of another name that names the server's.
  auto* named = new TBriselDatabase(&session);
  named->SetDatabaseName("Mine");
  named->SetRemoteDatabase("Sales");
  named->Open();
  EXPECT_TRUE(named->Connected());
  EXPECT_EQ(named->DataDirectory(), sales->DataDirectory());

  // A name the server does not serve opens nothing, and leaves no database.
  EXPECT_NE(EngineErrorCode([&] { session.OpenDatabase("Nowhere"); }), 0);
  EXPECT_EQ(session.FindDatabase("Nowhere"), nullptr);
  delete named;
  session.CloseDatabase(sales);
  session.SetActive(false);
  EXPECT_EQ(session.DataSession(), nullptr);
}

TEST_F(RemoteComponents, RunStatementsThroughTheQuery) {
  TBriselSession& session = RemoteSession();
  session.SetActive(true);
  struct TStep {
    const char* Sql;
    std::optional<std::int32_t> Param;
    std::int32_t Affected;
  };
  const TStep steps[] = {
      {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))", std::nullopt, 0},
      {"INSERT INTO Box VALUES (1, 'first')", std::nullopt, 1},
      {"INSERT INTO Box VALUES (2, 'second')", std::nullopt, 1},
      {"INSERT INTO Box VALUES (:ID, 'third')", 3, 1},
      {"UPDATE Box SET Name = 'moved' WHERE ID >= :ID", 2, 2},
      {"DELETE FROM Box WHERE ID = :ID", 1, 1},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Sql);
    TBriselQuery& query = NewQuery(step.Sql);
    if (step.Param) query.ParamByName("ID")->SetAsInteger(*step.Param);
    query.ExecuteStatement();
    EXPECT_EQ(query.RowsAffected(), step.Affected);
  }
  // The server's folder holds what the statements did.
  EXPECT_EQ(LocalRows("SELECT ID, Name FROM Box ORDER BY ID"),
            (std::vector<std::string>{"2 | 'moved'", "3 | 'moved'"}));

  // The server's refusal reaches the query as the engine's error.
  TBriselQuery& duplicate = NewQuery("INSERT INTO Box VALUES (2, 'again')");
  EXPECT_EQ(EngineErrorCode([&] { duplicate.ExecuteStatement(); }), BRISEL_KEYVIOL);
}

// A query's SELECT goes to the server as one request: made, prepared and
// run together, its rows with it. Its prepare's error reaches the query's
// open with the code and message a prepare alone raises, and the same
// query opens once the error's cause is gone.
TEST_F(RemoteComponents, AQuerysSelectTakesOneRequestAndItsPreparesErrorReachesItsOpen) {
  TBriselSession& session = RemoteSession();
  session.SetRemoteTrace(true);
  std::vector<std::uint16_t> requests;
  // An earlier statement's free may go in the same send as a request: it
  // waits for no reply, and is no request of the query's.
  session.OnRemoteTrace = [&](TObject*, const TTraceRecord& record) {
    if (record.Kind == TTraceKind::Request && record.RequestCode != REQUEST_FREESTMTNOREPLY)
      requests.push_back(record.RequestCode);
  };
  session.SetActive(true);
  NewQuery("CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))").ExecuteStatement();
  NewQuery("INSERT INTO Box VALUES (7, 'seventh')").ExecuteStatement();

  TBriselQuery& select = NewQuery("SELECT ID, Name FROM Box WHERE ID = :ID");
  select.ParamByName("ID")->SetAsInteger(7);
  requests.clear();
  select.Open();
  EXPECT_EQ(requests, std::vector<std::uint16_t>{REQUEST_PREPARERUNSTMT});
  ASSERT_FALSE(select.Eof());
  EXPECT_EQ(select.FieldByName("Name")->AsString(), "seventh");
  select.Close();

  const std::string sql = "SELECT ID FROM Shelf WHERE ID > 0";
  const EBriselEngineError prepared = RaisedEngineError([&] { NewQuery(sql).PrepareStatement(); });
  ASSERT_NE(prepared.ErrorCode, 0);
  TBriselQuery& missing = NewQuery(sql);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const EBriselEngineError opened = RaisedEngineError([&] { missing.Open(); });
    EXPECT_EQ(opened.ErrorCode, prepared.ErrorCode) << attempt;
    EXPECT_STREQ(opened.what(), prepared.what()) << attempt;
    EXPECT_FALSE(missing.Active());
  }
  NewQuery("CREATE TABLE Shelf (ID INTEGER)").ExecuteStatement();
  NewQuery("INSERT INTO Shelf VALUES (4)").ExecuteStatement();
  missing.Open();
  ASSERT_FALSE(missing.Eof());
  EXPECT_EQ(missing.FieldByName("ID")->AsInteger(), 4);
  missing.Close();
  session.OnRemoteTrace = {};
}

TEST_F(RemoteComponents, TheConnectionsEventsReachTheSessionComponent) {
  TBriselSession& session = RemoteSession();
  session.SetRemoteTrace(true);
  std::vector<TTraceKind> traced;
  session.OnRemoteTrace = [&](TObject* sender, const TTraceRecord& record) {
    EXPECT_EQ(sender, &session);
    traced.push_back(record.Kind);
  };
  int sentWhole = 0, receivedWhole = 0;
  session.OnRemoteSendProgress = [&](TObject*, std::int32_t, std::uint16_t percent) { sentWhole += percent == 100; };
  session.OnRemoteReceiveProgress = [&](TObject*, std::int32_t, std::uint16_t percent) {
    receivedWhole += percent == 100;
  };
  bool carryOn = true;
  int reconnects = 0;
  session.OnRemoteReconnect = [&](TObject*, bool& continueReconnecting, bool& stopAsking) {
    EXPECT_TRUE(continueReconnecting) << "preset";
    EXPECT_FALSE(stopAsking) << "preset";
    ++reconnects;
    continueReconnecting = carryOn;
  };
  session.SetActive(true);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.front(), TTraceKind::Connect);
  // Connect, login and the session's settings: three of each way.
  EXPECT_EQ(sentWhole, 3);
  EXPECT_EQ(receivedWhole, 3);

  auto& link = dynamic_cast<TRemoteConnection&>(*session.DataSession()->RemoteLink());
  // A lost connection the event answers "reconnect" is made again.
  link.DropConnection();
  traced.clear();
  session.AddPassword("secret");
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(traced, (std::vector<TTraceKind>{TTraceKind::Reconnect, TTraceKind::Request, TTraceKind::Reply,
                                             TTraceKind::Request, TTraceKind::Reply}));
  // One it answers "give up" ends the call.
  link.DropConnection();
  carryOn = false;
  EXPECT_EQ(EngineErrorCode([&] { session.AddPassword("other"); }), BRISEL_REMOTECOMMLOST);
  EXPECT_EQ(reconnects, 2);

  carryOn = true;
  // The data port answers no request for a database's description and
  // folder: those are the administrator's to see.
  std::string description, directory;
  EXPECT_EQ(EngineErrorCode([&] { session.GetRemoteDatabaseInfo("Sales", description, directory); }),
            BRISEL_REMOTEINVREQUEST);
  EXPECT_EQ(directory, "");
  session.AddPassword("other");  // and the session goes on

  traced.clear();
  session.SetActive(false);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.back(), TTraceKind::Disconnect) << "the logout is heard to its end";
}

// The server's procedures: "echo*" answers its parameters, "steps*" reports
// three steps and stops when told to abort, "sleep<ms>" answers as "echo*"
// after so many milliseconds (the test server process).
class RemoteProcedures : public RemoteComponents {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RemoteComponents::SetUp());
    TTestClient admin;
    ASSERT_EQ(admin.Connect(Server.AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
    ASSERT_EQ(admin.Call(REQUEST_ADDUSER, NewUser("dave")).Code, 0);
    for (const char* procedure : {"echoValues", "stepsReport", "sleep900"}) {
      ASSERT_EQ(admin.Call(REQUEST_ADDPROC, Texts({procedure, ""})).Code, 0);
      TFieldWriter grant = Texts({procedure, "carol"});
      grant.UInt(1);
      ASSERT_EQ(admin.Call(REQUEST_ADDPROCUSER, grant).Code, 0);
    }
    // dave is a user of the procedure without the right to run it.
    TFieldWriter without = Texts({"echoValues", "dave"});
    without.UInt(0);
    ASSERT_EQ(admin.Call(REQUEST_ADDPROCUSER, without).Code, 0);
  }

  static void SetValues(TBriselParams& params) {
    params.Clear();
    params.AddParam("Count")->SetAsInteger(7);
    params.AddParam("Name")->SetAsString("box 12");
    params.AddParam("Scan")->SetAsBlob(std::string("\x01\x00scan\xFF", 7));
    params.AddParam("Empty")->SetDataType(TFieldType::ftInteger);
  }
};

TEST_F(RemoteProcedures, AUserWithTheRightRunsOneAndGetsItsResults) {
  TBriselSession& session = RemoteSession();
  session.SetActive(true);
  SetValues(session.RemoteParams());
  session.CallRemoteProcedure("echoValues");
  TBriselParams& results = session.RemoteParams();
  ASSERT_EQ(results.Count(), 4);
  EXPECT_EQ(results.Item(0)->Name(), "Count");
  EXPECT_EQ(results.Item(0)->AsInteger(), 7);
  EXPECT_EQ(results.Item(1)->AsString(), "box 12");
  EXPECT_EQ(results.Item(2)->AsString(), std::string("\x01\x00scan\xFF", 7));
  EXPECT_TRUE(results.Item(3)->IsNull());
  // A procedure without parameters answers none.
  results.Clear();
  session.CallRemoteProcedure("echoValues");
  EXPECT_EQ(results.Count(), 0);
}

TEST_F(RemoteProcedures, OneTheUserMayNotRunIsRefusedAsIfItDidNotExist) {
  struct TCase {
    const char* What;
    const char* User;
    const char* Procedure;
  };
  const TCase cases[] = {
      {"a user of the procedure without the right", "dave", "echoValues"},
      {"a user the procedure does not name", "dave", "stepsReport"},
      {"a procedure the server does not have", "carol", "nope"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBriselSession& session = RemoteSession(c.User);
    session.SetSessionName(std::string("Served ") + c.What);
    session.SetActive(true);
    SetValues(session.RemoteParams());
    const EBriselEngineError error = RaisedEngineError([&] { session.CallRemoteProcedure(c.Procedure); });
    EXPECT_EQ(error.ErrorCode, 11300);
    EXPECT_EQ(error.ProcedureName, c.Procedure);
    // The session goes on: the refusal was an answer, not a lost connection.
    EXPECT_EQ(EngineErrorCode([&] { session.CallRemoteProcedure(c.Procedure); }), 11300);
  }
}

TEST_F(RemoteProcedures, ItsProgressReachesTheSessionWhichMayAbortIt) {
  TBriselSession& session = RemoteSession();
  session.SetActive(true);
  std::vector<std::string> seen;
  int abortAt = 0;
  session.OnRemoteProcedureProgress = [&](TObject* sender, std::string_view status, std::uint16_t percent,
                                          bool& abort) {
    EXPECT_EQ(sender, &session);
    EXPECT_FALSE(abort) << "preset";
    seen.push_back(std::string(status) + " " + std::to_string(percent));
    abort = static_cast<int>(seen.size()) == abortAt;
  };
  session.CallRemoteProcedure("stepsReport");
  EXPECT_EQ(seen, (std::vector<std::string>{"Step 1 33", "Step 2 66", "Step 3 100"}));

  seen.clear();
  abortAt = 2;
  const EBriselEngineError error = RaisedEngineError([&] { session.CallRemoteProcedure("stepsReport"); });
  EXPECT_NE(std::string(error.what()).find("Aborted after step 2"), std::string::npos) << error.what();
  EXPECT_EQ(seen.size(), 2u);

  // The connection is in order for the next call.
  SetValues(session.RemoteParams());
  session.CallRemoteProcedure("echoValues");
  EXPECT_EQ(session.RemoteParams().Count(), 4);
}

// A reply slower than the time-out: the session component's time-out event
// answers "stay" each time, and the call ends with the reply.
TEST_F(RemoteProcedures, AReplyLaterThanTheTimeoutComesWhileTheTimeoutEventSaysStay) {
  TBriselSession& session = RemoteSession();
  session.SetActive(true);
  auto& link = dynamic_cast<TRemoteConnection&>(*session.DataSession()->RemoteLink());
  // The component's time-out is a minute or more, and reaches the
  // connection of an active session at once; the connection's own setting
  // takes a shorter one.
  session.SetRemoteTimeout(90);
  EXPECT_EQ(link.Settings().TimeoutMs, 90000);
  link.SetTimeout(200);
  int asked = 0;
  session.OnRemoteTimeout = [&](TObject* sender, bool& stayConnected) {
    EXPECT_EQ(sender, &session);
    EXPECT_FALSE(stayConnected) << "preset";
    ++asked;
    stayConnected = true;
  };
  SetValues(session.RemoteParams());
  session.CallRemoteProcedure("sleep900");
  EXPECT_GE(asked, 2) << "a 900 ms answer outlasts several 200 ms waits";
  ASSERT_EQ(session.RemoteParams().Count(), 4);
  EXPECT_EQ(session.RemoteParams().Item(1)->AsString(), "box 12");

  // The connection carries on: no reconnect, the next call answered at once.
  session.OnRemoteReconnect = [&](TObject*, bool&, bool&) { ADD_FAILURE() << "no reconnect"; };
  asked = 0;
  session.CallRemoteProcedure("echoValues");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(session.RemoteParams().Count(), 4);
}

}  // namespace
}  // namespace brisel

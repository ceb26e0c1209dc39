// A remote engine session against the database server in a process of its
// own: connect and login, a database opened by its name, its tables,
// transactions, backups with the server's progress, and what happens when
// the login is wrong, the connection drops or the server dies.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SealedTraffic.h"
#include "engine/wire/SessionMessages.h"
#include "engine/wire/WireMessage.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class RemoteSession : public TServedSales {
 protected:
  RemoteSession() : TServedSales({"reconnectwait=500"}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    RunLocalSql(Root() / "sales",
                {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20))", "INSERT INTO Box (ID, Name) VALUES (1, 'first')",
                 "CREATE TABLE Folder (ID INTEGER)"});
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
  }
  void TearDown() override {
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
    TServedSales::TearDown();
  }

  TRemoteSettings Settings(const std::string& user = "carol", const std::string& password = "pw") const {
    return {.Port = Server.MainPort, .User = user, .Password = password, .TimeoutMs = 20000};
  }
  TDataSession& NewSession() {
    Session = &GetDataEngine().CreateSession();
    return *Session;
  }

  TDataSession* Session = nullptr;
};

TEST_F(RemoteSession, WorksOnADatabaseOfTheServer) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TDataSession& session = NewSession();
    TRemoteSettings settings = Settings();
    settings.Encryption = encrypted;
    settings.Compression = 6;
    TRemoteConnection& link = StartRemoteSession(session, settings);
    EXPECT_TRUE(link.LoggedIn());
    EXPECT_NE(link.ServerSessionId(), 0u);
    // The settings and passwords go to the server as they change.
    session.SetLockRetryCount(3);
    session.AddPassword("secret");
    session.RemovePassword("secret");

    TDataDirectory& db = session.OpenDirectory("Sales", "", false);
    EXPECT_TRUE(db.IsRemote());
    EXPECT_NE(db.RemoteHandle(), 0u);
    EXPECT_FALSE(db.ReadOnly());
    EXPECT_EQ(&session.OpenDirectory("Sales", "", false), &db) << "one object per database name";
    std::vector<std::string> names;
    db.GetTableNames(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Box", "Folder"}));

    db.StartTransaction(false, {});
    EXPECT_TRUE(db.InTransaction());
    db.Commit({.ForceFlush = true});
    EXPECT_FALSE(db.InTransaction());
    db.StartTransaction(false, {"Box"});
    db.Rollback(false);
    EXPECT_FALSE(db.InTransaction());

    // A backup in the server's transfer folder, with its progress told
    // back through the directory's events as it runs.
    std::vector<std::string> progress, log;
    db.SetOnProgress([&](std::string_view text, std::uint16_t) { progress.emplace_back(text); });
    db.SetOnLog([&](std::string_view message) { log.emplace_back(message); });
    EXPECT_TRUE(db.Backup("nightly.bkp", "every night", 6, {"Box", "Folder"}, true, true));
    EXPECT_TRUE(fs::exists(Root() / "transfer" / "nightly.bkp"));
    EXPECT_FALSE(progress.empty());
    std::string description;
    double when = 0;
    EXPECT_TRUE(db.GetBackupInfo("nightly.bkp", description, when, names));
    EXPECT_EQ(description, "every night");
    EXPECT_GT(when, 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Box", "Folder"}));
    progress.clear();
    EXPECT_TRUE(db.Restore("nightly.bkp", {"Box"}, true, false));
    EXPECT_FALSE(progress.empty());
    // A file outside the transfer folder is refused by the server, and the
    // session goes on.
    EXPECT_EQ(EngineErrorCode([&] { db.Backup("../outside.bkp", "", 1, {}, false, false); }), BRISEL_REMOTEINVREQUEST);
    EXPECT_FALSE(fs::exists(Root() / "outside.bkp"));

    session.CloseDirectory(db, false);
    session.CloseDirectory(db, false);
    EXPECT_EQ(session.DirectoryCount(), 0u);
    // A database the user may not open: the server's code, and no object.
    EXPECT_EQ(EngineErrorCode([&] { session.OpenDirectory("Nowhere", "", false); }), BRISEL_REMOTENODB);
    EXPECT_EQ(session.DirectoryCount(), 0u);
    GetDataEngine().FreeSession(Session);
    Session = nullptr;
  }
}

TEST_F(RemoteSession, AWrongLoginIsAskedAgainAtMostThreeTimes) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Answers;  // passwords the login event gives
    int Expected;                      // 0: logged in
    int Asked;
  };
  const TCase cases[] = {
      {"no login event", {}, BRISEL_REMOTEINVLOGIN, 0},
      {"right at the second try", {"pw"}, 0, 1},
      {"right at the third try", {"bad", "pw"}, 0, 2},
      {"wrong three times", {"bad", "worse", "pw"}, BRISEL_REMOTEINVLOGIN, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataSession& session = NewSession();
    int asked = 0;
    if (!c.Answers.empty())
      session.SetOnRemoteLogin([&](std::string& user, std::string& password) {
        EXPECT_TRUE(user.empty() && password.empty()) << "a refused login is forgotten";
        user = "carol";
        password = c.Answers.at(static_cast<std::size_t>(asked++));
        return true;
      });
    const int code = EngineErrorCode([&] { StartRemoteSession(session, Settings("carol", "wrong")); });
    EXPECT_EQ(code, c.Expected);
    EXPECT_EQ(asked, c.Asked);
    EXPECT_EQ(session.RemoteLink() != nullptr, c.Expected == 0);
    GetDataEngine().FreeSession(Session);
    Session = nullptr;
  }
}

TEST_F(RemoteSession, ADroppedConnectionIsTakenUpWithItsProof) {
  // An enciphered one seals its new connection under its login's keys.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TDataSession& session = NewSession();
    TRemoteSettings settings = Settings();
    settings.Encryption = encrypted;
    TRemoteConnection& link = StartRemoteSession(session, settings);
    TDataDirectory& db = session.OpenDirectory("Sales", "", false);
    db.StartTransaction(false, {});
    const std::uint32_t serverSession = link.ServerSessionId();
    link.DropConnection();
    EXPECT_FALSE(link.Connected());
    // The server kept the session, its database handle and its transaction.
    std::vector<std::string> names;
    db.GetTableNames(names);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(link.ServerSessionId(), serverSession);
    db.Commit({.ForceFlush = true});
    std::size_t reconnected = 0;
    for (const std::string& line : Server.LogLines())
      if (line.find("Re-connection accepted") != std::string::npos) ++reconnected;
    EXPECT_EQ(reconnected, encrypted ? 2u : 1u);
    GetDataEngine().FreeSession(Session);
    Session = nullptr;
  }
}

// An enciphered session asks the server to seal its traffic under its
// login's keys. A peer on the wire may take the asking out of the connect,
// or the agreement out of the reply, or say that the server agreed: a reply
// that does not agree, or whose agreement the login cannot prove (an older
// server's), ends the session's start unless its settings accept that; and
// the login's proof covers what the client sent and received, so that a
// connect changed on the way makes the login fail, and a login reply the
// server did not make is refused.
TEST_F(RemoteSession, AnEncipheredSessionGoesNoFurtherUnsealedUnlessItsSettingsAcceptThat) {
  const TMD5Digest siteKey = MD5DigestOfString("quorndimple");
  // The connect without the asking (and from an older client), the reply
  // from an older server (and agreeing).
  const auto connectAs = [&](std::vector<std::uint8_t>& message, std::optional<std::int64_t> version, bool asking) {
    RewriteHandshake(message, [&](TFieldReader& r, TFieldWriter& w) {
      TClientFields client = ReadMessage<TClientFields>(r, false);
      client.ClientVersion = version.value_or(client.ClientVersion);
      client.Write(w, false);
      while (asking && !r.AtEnd()) w.Boolean(r.Boolean());
    });
  };
  const auto replyAs = [&](std::vector<std::uint8_t>& message, std::int64_t version, bool agreeing) {
    RewriteHandshake(message, [&](TFieldReader& r, TFieldWriter& w) {
      TConnectReply reply = ReadMessage<TConnectReply>(r);
      reply.ServerVersion = version;
      reply.Write(w, version);
      while (!r.AtEnd()) r.Boolean();
      if (!agreeing) return;
      w.Boolean(true);
      w.Boolean(true);
    });
  };
  constexpr std::int64_t older = FirstWithBoundTranscript - 1;
  struct TCase {
    const char* What;
    bool AcceptUnsealed;
    // 0: the session works.
    int Error;
    std::size_t MessagesToServer;
    std::function<void(TWireRelay::TDirection, std::size_t, std::vector<std::uint8_t>&)> Change;
  };
  const auto withoutAsking = [&](TWireRelay::TDirection direction, std::size_t index,
                                 std::vector<std::uint8_t>& message) {
    if (direction == TWireRelay::ToServer && index == 0) connectAs(message, std::nullopt, false);
  };
  const auto asOlderPeers = [&](TWireRelay::TDirection direction, std::size_t index,
                                std::vector<std::uint8_t>& message) {
    if (direction == TWireRelay::ToServer && index == 0) connectAs(message, older, false);
    if (direction == TWireRelay::ToClient && index == 0) replyAs(message, older, false);
  };
  const auto asOlderServerAgreeing = [&](TWireRelay::TDirection direction, std::size_t index,
                                         std::vector<std::uint8_t>& message) {
    if (direction == TWireRelay::ToServer && index == 0) connectAs(message, older, true);
    if (direction == TWireRelay::ToClient && index == 0) replyAs(message, older, true);
  };
  // The agreement said in the server's place, the login opened with the keys
  // every holder of the encryption password makes of the challenge and
  // passed on enciphered only, and its refusal answered as an acceptance.
  std::unique_ptr<TSealedTraffic> towardClient;
  const std::unique_ptr<TCipherContext> cipher = GetDataEngine().CryptoInit(siteKey);
  const auto forged = [&](TWireRelay::TDirection direction, std::size_t index, std::vector<std::uint8_t>& message) {
    if (direction == TWireRelay::ToServer && index == 0) connectAs(message, std::nullopt, false);
    if (direction == TWireRelay::ToClient && index == 0) {
      TChallenge challenge{};
      RewriteHandshake(message, [&](TFieldReader& r, TFieldWriter& w) {
        const TConnectReply reply = ReadMessage<TConnectReply>(r);
        challenge = *reply.Challenge;
        reply.Write(w, ClientVersion);
        w.Boolean(true);
        w.Boolean(true);
      });
      towardClient = std::make_unique<TSealedTraffic>(GetDataEngine(), SealKeysOf(siteKey, challenge, std::nullopt),
                                                      TSealEnd::Server);
    }
    if (direction == TWireRelay::ToServer && index == 1) {
      const TDecodedMessage login = DecodeMessage(GetDataEngine(), towardClient->Open(message), nullptr);
      message = PackMessage(GetDataEngine(), {.Code = login.Header.Code}, login.Payload, cipher.get());
    }
    if (direction == TWireRelay::ToClient && index == 1)
      message = towardClient->Seal(PackMessage(GetDataEngine(), {.Code = ReplyOk, .ForReply = true}, {}, nullptr));
  };
  const TCase cases[] = {
      {"the asking taken out", false, BRISEL_REMOTECONNECT, 1, withoutAsking},
      {"the asking taken out, unsealed accepted", true, BRISEL_REMOTEINVLOGIN, 2, withoutAsking},
      {"an older server that does not seal", false, BRISEL_REMOTECONNECT, 1, asOlderPeers},
      {"an older server that does not seal, unsealed accepted", true, 0, 0, asOlderPeers},
      {"an older server's agreement", false, BRISEL_REMOTECONNECT, 1, asOlderServerAgreeing},
      {"the agreement and the login's reply forged", false, BRISEL_REMOTECONNECT, 2, forged},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TWireRelay relay(Server.MainPort, c.Change);
    TDataSession& session = NewSession();
    TRemoteSettings settings = Settings();
    settings.Port = relay.Port();
    settings.Encryption = true;
    settings.AcceptUnsealed = c.AcceptUnsealed;
    if (c.Error == 0) {
      StartRemoteSession(session, settings);
      std::vector<std::string> names;
      session.OpenDirectory("Sales", "", false).GetTableNames(names);
      EXPECT_EQ(names.size(), 2u);
    } else {
      EXPECT_EQ(EngineErrorCode([&] { StartRemoteSession(session, settings); }), c.Error);
      EXPECT_EQ(relay.Messages(TWireRelay::ToServer).size(), c.MessagesToServer);
    }
    GetDataEngine().FreeSession(Session);
    Session = nullptr;
  }
}

TEST_F(RemoteSession, AServerThatDiesGivesACleanError) {
  TDataSession& session = NewSession();
  StartRemoteSession(session, Settings());
  TDataDirectory& db = session.OpenDirectory("Sales", "", false);
  db.StartTransaction(false, {});
  Server.Kill();
  const int code = EngineErrorCode([&] { db.Commit({.ForceFlush = true}); });
  EXPECT_TRUE(code == BRISEL_REMOTECOMMLOST || code == BRISEL_REMOTECONNECT) << code;
  std::vector<std::string> names;
  const int readCode = EngineErrorCode([&] { db.GetTableNames(names); });
  EXPECT_TRUE(readCode == BRISEL_REMOTECOMMLOST || readCode == BRISEL_REMOTECONNECT) << readCode;
  // The session and its directory end without a server to tell.
  GetDataEngine().FreeSession(Session);
  Session = nullptr;
}

TEST_F(RemoteSession, TracesAndReportsTheProgressOfEveryExchange) {
  TDataSession& session = NewSession();
  std::vector<TTraceRecord> traces;
  session.SetOnRemoteTrace([&](const TTraceRecord& record) { traces.push_back(record); });
  using TReports = std::vector<std::pair<std::int32_t, int>>;
  TReports sent, received;
  session.SetOnRemoteSendProgress(
      [&](std::int32_t bytes, std::uint16_t percent) { sent.emplace_back(bytes, percent); });
  session.SetOnRemoteReceiveProgress(
      [&](std::int32_t bytes, std::uint16_t percent) { received.emplace_back(bytes, percent); });
  TRemoteSettings settings = Settings();
  settings.Trace = true;
  TRemoteConnection& link = StartRemoteSession(session, settings);
  TDataDirectory& db = session.OpenDirectory("Sales", "", false);
  std::vector<std::string> names;
  db.GetTableNames(names);
  link.DropConnection();

  std::vector<std::string> seen;
  for (const TTraceRecord& r : traces) {
    EXPECT_EQ(r.Port, Server.MainPort);
    EXPECT_EQ(r.User, "carol");
    EXPECT_GT(r.DateTime, 0);
    switch (r.Kind) {
      case TTraceKind::Connect: seen.push_back("connect"); break;
      case TTraceKind::Reconnect: seen.push_back("reconnect"); break;
      case TTraceKind::Disconnect: seen.push_back("disconnect"); break;
      case TTraceKind::Request: seen.push_back(r.RequestName); break;
      case TTraceKind::Reply: seen.push_back("reply " + std::to_string(r.ReplyCode)); break;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"connect", "REQUEST_CONNECTPARAMS", "reply 0", "REQUEST_LOGIN", "reply 0",
                                            "REQUEST_OPENDATADIR", "reply 0", "REQUEST_GETTABLENAMES", "reply 0",
                                            "disconnect"}));
  // Each small message: its start and its end, whose size the trace names.
  TReports sentEnds, receivedEnds;
  for (const TTraceRecord& r : traces) {
    if (r.Kind == TTraceKind::Request) sentEnds.insert(sentEnds.end(), {{0, 0}, {r.RequestSize, 100}});
    if (r.Kind == TTraceKind::Reply) receivedEnds.insert(receivedEnds.end(), {{0, 0}, {r.ReplySize, 100}});
  }
  EXPECT_EQ(sent, sentEnds);
  EXPECT_EQ(received, receivedEnds);

  // The dropped connection is made again with a trace of its own.
  traces.clear();
  link.Reconnect();
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.front().Kind, TTraceKind::Reconnect);

  // A message of several pieces reports its way in steps of 100 div the
  // session's progress steps (20: every 5 percent at least).
  sent.clear();
  TFieldWriter large;
  const std::vector<std::uint8_t> filler(300000, 7);
  large.Field(filler.data(), filler.size());  // the server reads no field of this request
  link.Request(REQUEST_GETSERVERNAME, large.Payload(), false, {});
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent.front(), (std::pair<std::int32_t, int>{0, 0}));
  EXPECT_EQ(sent.back().second, 100);
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_GE(sent[i].second, sent[i - 1].second + 5) << i;
    EXPECT_LT(sent[i].first, sent.back().first);
  }
  // The logout is the last exchange the handlers hear of.
  traces.clear();
  GetDataEngine().FreeSession(Session);
  Session = nullptr;
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.back().Kind, TTraceKind::Disconnect);
}

}  // namespace
}  // namespace brisel

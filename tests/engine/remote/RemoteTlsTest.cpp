// TLS on both ports of a server in a process of its own, with an authority
// and a server certificate made for the test: clients that trust the
// authority work as over plain sockets, the others are refused before a
// byte of the protocol, and a plain client of a TLS port gets nowhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/remote/components/RemoteSessionStarter.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/TlsStream.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs server processes with TLS switched on and meets them with clients that differ in the
// authority they trust. The fixture makes two unrelated sets of certificates, gives the server the
// first, and serves a folder to carol through the admin port before each test. Settings and
// NewSession then build sessions on the data port, while TTestClient speaks to either port
// directly. Refusals are judged by the error text, by how long the server waits before closing,
// and by its log. The constant below is the login wait, given to the server as a setting and used
// again as the bound in the timing checks.
constexpr int LoginWaitMs = 2000;

// Takes the first list by value, so the caller's settings stay as they were and the additions come
// last.
std::vector<std::string> With(std::vector<std::string> settings, const std::vector<std::string>& more) {
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

std::shared_ptr<TTlsContext> Trusting(const std::string& authorityFile) {
  std::string failure;
  std::shared_ptr<TTlsContext> context = TTlsContext::ForClient(authorityFile, failure);
  // Not a fatal check, because those can't be used in a function that returns a value. A failure
  // is recorded and the null context is handed back.
  EXPECT_NE(context, nullptr) << failure;
  return context;
}

class RemoteTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server.Started()) << Server.Errors();
    fs::create_directories(Root() / "sales");
    // Goes through the admin port over TLS, so a failure here already means that the trusted
    // connection doesn't work.
    ASSERT_EQ(ServeFolderTo(Server.AdminPort, "Sales", (Root() / "sales").string(), "carol",
                            {.Encrypted = true, .Tls = TrustsMine.get()}),
              "");
    // Activated once per process; an earlier test may have left it running.
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
  }
  void TearDown() override {
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
  }

  TRemoteSettings Settings(const std::string& authorityFile) const {
    return {.Port = Server.MainPort,
            .User = "carol",
            .Password = "pw",
            .TimeoutMs = 20000,
            .Tls = true,
            .TlsAuthorityFile = authorityFile};
  }
  // Holds one session at a time: a call frees the one before, so references into the earlier
  // session, its link and its directories end here.
  TDataSession& NewSession() {
    if (Session != nullptr) GetDataEngine().FreeSession(Session);
    Session = &GetDataEngine().CreateSession();
    return *Session;
  }
  fs::path Root() const { return fs::path(Folder.Path); }

  // The order of these members matters. The certificates are written into Folder, Server is
  // started with Mine, and the contexts read the authority files. Destruction runs backwards, so
  // the server process is gone before its folder.
  TTempFolder Folder;
  const TTestCertificates Mine = MakeTestCertificates(Folder.Path, "mine");
  const TTestCertificates Others = MakeTestCertificates(Folder.Path, "others");
  TServerProcess Server{Folder.Path,
                        With(TlsServerSettings(Mine), {"loginstep=10", "loginwait=" + std::to_string(LoginWaitMs)})};
  // The fixture owns the contexts; tests hand out raw pointers to them, which stay good for the
  // whole test.
  const std::shared_ptr<TTlsContext> TrustsMine = Trusting(Mine.Authority);
  const std::shared_ptr<TTlsContext> TrustsOthers = Trusting(Others.Authority);
  TDataSession* Session = nullptr;
};

TEST_F(RemoteTls, AClientTrustingTheAuthorityWorksOnBothPorts) {
  // The administrator's requests (the set-up served the folder through them).
  TTestClient admin;
  // Fatal, because the login and the request after it need this connection.
  ASSERT_EQ(admin.Connect(Server.AdminPort, {.Encrypted = true, .Tls = TrustsMine.get()}), 0) << admin.TlsFailure;
  ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
  EXPECT_EQ(admin.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");

  // A session on the data port, by the address and by the name the
  // certificate carries.
  for (const char* host : {"", "localhost"}) {
    SCOPED_TRACE(*host == '\0' ? "127.0.0.1" : host);
    TDataSession& session = NewSession();
    TRemoteSettings settings = Settings(Mine.Authority);
    settings.Host = host;
    TRemoteConnection& link = StartRemoteSession(session, settings);
    ASSERT_TRUE(link.LoggedIn());
    TDataDirectory& db = session.OpenDirectory("Sales", "", false);
    // Both rounds work in the same served folder, so each creates a table under a name of its own.
    const std::string table = *host == '\0' ? "ByAddress" : "ByName";
    testing::SelectRows(db, "CREATE TABLE " + table + " (ID INTEGER, Name VARCHAR(20))");
    testing::SelectRows(db, "INSERT INTO " + table + " (ID, Name) VALUES (7, 'sealed')");
    EXPECT_EQ(testing::SelectRows(db, "SELECT ID, Name FROM " + table), std::vector<std::string>{"7 | 'sealed'"});
    // A dropped connection is made again over TLS.
    link.DropConnection();
    // Sent on the same directory right after the drop. An answer of 1 shows that the link was made
    // and logged in again without help from the test, and that the row inserted before is still
    // there.
    EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{"1"});
  }
}

TEST_F(RemoteTls, ASessionComponentConnectsOverTlsOnlyToAServerItsAuthorityVouchesFor) {
  TBriselEngine::NewInstance();
  // Sets the hook through which a session component starts a remote session. It is taken out again
  // at the end, so later tests in the process don't inherit it.
  InstallRemoteSessionStarter();
  struct TCase {
    const char* What;
    std::string Authority;
    bool Connects;
  };
  const TCase cases[] = {{"the server's authority", Mine.Authority, true},
                         {"another authority", Others.Authority, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBriselSession component;
    component.SetSessionName("Sealed");
    component.SetSessionType(TBriselSessionType::stRemote);
    component.SetRemotePort(Server.MainPort);
    component.SetRemoteUser("carol");
    component.SetRemotePassword("pw");
    component.SetRemoteTls(true);
    component.SetRemoteTlsAuthorityFile(c.Authority);
    if (c.Connects) {
      // The connection is made here, so every property has to be set before this line.
      component.SetActive(true);
      ASSERT_NE(component.DataSession(), nullptr);
      ASSERT_NE(component.DataSession()->RemoteLink(), nullptr);
      EXPECT_TRUE(component.DataSession()->RemoteLink()->LoggedIn());
      component.SetActive(false);
    } else {
      // The same settings apart from the authority file, so trust is the one thing that can make
      // the difference.
      const EBriselEngineError error = RaisedEngineError([&] { component.SetActive(true); });
      EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT);
      EXPECT_NE(error.Detail.find("not trusted"), std::string::npos) << error.Detail;
      // A failed activation must leave the component inactive, not half open.
      EXPECT_FALSE(component.GetActive());
    }
  }
  TBriselSession::RemoteSessionStarter = nullptr;
  // Both components were destroyed at the end of their rounds, before the engine instance is
  // freed.
  TBriselEngine::FreeInstance();
}

TEST_F(RemoteTls, AServerTheClientDoesNotTrustIsRefusedWithTheReason) {
  // A second server whose certificate names another host only.
  TTempFolder elsewhereFolder;
  // Comes from an authority of its own, which the second case trusts. The host name is then the
  // sole reason left for a refusal.
  const TTestCertificates elsewhere = MakeTestCertificates(Folder.Path, "elsewhere", "DNS:db.example.org");
  TServerProcess wrongName(elsewhereFolder.Path, TlsServerSettings(elsewhere));
  ASSERT_TRUE(wrongName.Started()) << wrongName.Errors();

  struct TCase {
    const char* What;
    std::uint16_t Port;
    std::string Authority;
    const char* Reason;
  };
  const TCase cases[] = {
      {"a certificate of another authority", Server.MainPort, Others.Authority, "unable to get local issuer"},
      {"a certificate for another host", wrongName.MainPort, elsewhere.Authority, "mismatch"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDataSession& session = NewSession();
    TRemoteSettings settings = Settings(c.Authority);
    // Replaces the fixture server's port, since the second case goes to the other server.
    settings.Port = c.Port;
    const EBriselEngineError error = RaisedEngineError([&] { StartRemoteSession(session, settings); });
    EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT);
    EXPECT_NE(error.Detail.find("the server's certificate is not trusted: "), std::string::npos) << error.Detail;
    EXPECT_NE(error.Detail.find(c.Reason), std::string::npos) << error.Detail;
    // The failed start must not leave a link behind on the session.
    EXPECT_EQ(session.RemoteLink(), nullptr);
  }
  // The admin port likewise.
  TTestClient admin;
  EXPECT_EQ(admin.Connect(Server.AdminPort, {.Encrypted = true, .Tls = TrustsOthers.get()}), -1);
  EXPECT_NE(admin.TlsFailure.find("not trusted"), std::string::npos) << admin.TlsFailure;
}

TEST_F(RemoteTls, APlainClientOfATlsPortIsClosedWithinTheLoginWait) {
  for (const std::uint16_t port : {Server.MainPort, Server.AdminPort}) {
    SCOPED_TRACE(port == Server.MainPort ? "data port" : "admin port");
    const auto start = std::chrono::steady_clock::now();
    TTestClient plain;
    // Encrypted without a TLS context, so the first bytes the server gets are no TLS handshake.
    EXPECT_EQ(plain.Connect(port, {.Encrypted = true}), -1);
    EXPECT_TRUE(plain.ClosedByServer(LoginWaitMs + 5000));
    // The clock started before the connect, so connecting and waiting together must stay under
    // 7000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LoginWaitMs + 5000));
  }
  // One that says nothing at all is closed when the login wait is over.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TTcpSocket> silent = TTcpSocket::Connect("127.0.0.1", Server.MainPort, 5000);
  ASSERT_NE(silent, nullptr);
  // A closed connection counts as readable as well, so this wait ends when the server hangs up.
  ASSERT_TRUE(silent->WaitReadable(LoginWaitMs + 5000));
  char byte;
  // A result of 0 is the end of the stream and a negative one an error; a positive one would mean
  // the server had sent something to a client that said nothing.
  EXPECT_LE(silent->Receive(&byte, 1), 0);
  // The lower bound shows that the server really waited: at least 1900 ms, with 100 ms allowed for
  // differences between the two processes' clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LoginWaitMs - 100));

  // And a TLS client of a plain port gets no handshake.
  TTempFolder plainFolder;
  // A server of its own without TLS settings, whose log is separate from the one counted below.
  TServerProcess plainServer(plainFolder.Path, {"loginwait=" + std::to_string(LoginWaitMs)});
  ASSERT_TRUE(plainServer.Started()) << plainServer.Errors();
  TTestClient tls;
  EXPECT_EQ(tls.Connect(plainServer.MainPort, {.Tls = TrustsMine.get()}), -1);
  EXPECT_FALSE(tls.TlsFailure.empty());

  // The server refused the handshakes in its log and goes on serving.
  int refusals = 0;
  for (const std::string& line : Server.LogLines())
    refusals += line.find("Connection rejected, TLS handshake failed") != std::string::npos;
  // Two from the plain clients, one on each port, and one from the silent connection. The TLS
  // client went to the other server and adds nothing here.
  EXPECT_EQ(refusals, 3);
  TTestClient admin;
  // A good client still gets in after the three refusals.
  ASSERT_EQ(admin.Connect(Server.AdminPort, {.Encrypted = true, .Tls = TrustsMine.get()}), 0) << admin.TlsFailure;
}

TEST_F(RemoteTls, FailedHandshakesAreLoggedWithinThePerAddressLogLimit) {
  TTempFolder folder;
  // A fresh server, so its log holds nothing from the set-up and the lines can be counted exactly.
  TServerProcess server(folder.Path, With(TlsServerSettings(Mine), {"logperminute=2"}));
  ASSERT_TRUE(server.Started()) << server.Errors();
  for (int i = 0; i < 6; ++i) {
    TTestClient plain;
    // Three connections go to each port, all from the same address. The limit has to hold across
    // both ports together.
    EXPECT_EQ(plain.Connect(i % 2 == 0 ? server.MainPort : server.AdminPort), -1);
  }
  TTestClient admin;
  ASSERT_EQ(admin.Connect(server.AdminPort, {.Encrypted = true, .Tls = TrustsMine.get()}), 0) << admin.TlsFailure;
  // After the two ports' start: the first refusal and what else the
  // address's connections logged before login, up to the limit (the
  // admin's accepted connection is beyond it too).
  const std::vector<std::string> lines = server.LogLines();
  // Fatal, because the next check reads the third line.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[2].find("Connection rejected, TLS handshake failed [the TLS handshake failed: wrong version number]"),
            std::string::npos)
      << lines[2];
  // Two start lines plus the two that the limit allows make 4, although six handshakes failed and
  // the admin connected after them.
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(RemoteTls, AServerWhoseCertificateCannotBeUsedDoesNotStart) {
  struct TCase {
    const char* What;
    std::string Certificate;
    std::string Key;
    const char* Reason;
  };
  const TCase cases[] = {
      {"no certificate file", (Root() / "missing.pem").string(), Mine.Key, "certificate file"},
      {"the key of another certificate", Mine.Certificate, Others.Key, "key values mismatch"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempFolder folder;
    TServerProcess server(folder.Path, {"tlsdata=1", "tlscert=" + c.Certificate, "tlskey=" + c.Key});
    EXPECT_FALSE(server.Started());
    // The process has already given up by itself, and 2 is the result expected in both cases.
    EXPECT_EQ(server.Stop(), 2);
    // The reason must reach the server's error output, where whoever starts it can see it.
    EXPECT_NE(server.Errors().find(c.Reason), std::string::npos) << server.Errors();
  }
}

}  // namespace
}  // namespace brisel

// The server in a process of its own, and a small client that speaks the
// message format to it, for the server's tests.
//
//   TServerProcess server(folder.Path, {"wholemessage=500"});
//   TTestClient admin;
//   ASSERT_EQ(admin.Connect(server.AdminPort, {.Encrypted = true}), 0);
//   ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
//   TFieldWriter w;  w.Text("bob");
//   TReply r = admin.Call(REQUEST_GETUSER, w);    // r.Code, r.Fields
//
// A client belongs to one thread (or one forked process).
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/DataServer.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/wire/SealedTraffic.h"
#include "engine/wire/WireMessage.h"
#include "platform/net/TcpSocket.h"
#include "tests/support/TempFolder.h"

namespace brisel {
class TNetStream;
class TTlsContext;
}  // namespace brisel

namespace brisel::testing_support {

// The lock file name of a test server unless a "lockfile=" setting names
// another: the program's, under which the tests' own processes open the
// served folders too.
inline constexpr const char* TestServerLockFile = "cartavelo.lck";

class TServerProcess {
 public:
  // Starts the server with its settings ("name=value") and waits for its
  // ports; Started() says whether it came up. Its lock file is
  // TestServerLockFile unless a "lockfile=" setting names another: a server
  // and a workstation under two names refuse a folder the other holds.
  TServerProcess(const std::string& folder, const std::vector<std::string>& settings = {});
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  bool Started() const { return MainPort != 0; }
  // Whether it has been neither stopped nor killed.
  bool Running() const { return Pid > 0; }
  // Ends its standard input and waits: its exit status (-1 when it did
  // not end normally).
  int Stop();
  // Ends it at once, as a crash does, and waits for it.
  void Kill();
  // Resident memory in kB.
  long ResidentKb() const;
  // The most resident memory in kB since it started or since the last
  // ResetPeakResident (false when the system would not reset it).
  long PeakResidentKb() const;
  bool ResetPeakResident();
  // Lowers its limit of open descriptors.
  bool LimitDescriptors(long count);
  // Processor time it has used, user and system, in seconds.
  double CpuSeconds() const;
  // Bytes allocated and not yet freed, as the process itself counts them
  // (-1 when it does not answer).
  long LiveHeapBytes();
  // What it wrote to standard error.
  std::string Errors() const;
  // Log lines ("type category message").
  std::vector<std::string> LogLines() const;

  std::uint16_t MainPort = 0;
  std::uint16_t AdminPort = 0;

 private:
  // A figure of /proc/<pid>/status in kB ("VmRSS:"), 0 when absent.
  long StatusKb(const std::string& name) const;

  std::string Folder;
  pid_t Pid = -1;
  int Input = -1;
  int HeapAsks = 0;
};

struct TConnectOptions {
  std::int64_t Version = 42900;
  bool Encrypted = false;
  std::string Identity = "TESTHOST1234";
  std::uint32_t ThreadId = 7;
  std::uint8_t Level = 0;  // compression byte of requests
  std::string From{};      // the loopback address the connection comes from; empty: 127.0.0.1
  // Logs in with the password itself and reconnects with the proof as it
  // was handed out, as clients before the connection challenge did.
  bool Unbound = false;
  // An enciphered connection asks for sealed traffic as the first sealing
  // clients did: one key of the encryption password and the connection.
  bool SharedSealKey = false;
  // TLS trusting these authorities, verifying the certificate is for
  // 127.0.0.1; the handshake's failure leaves the client unconnected.
  const TTlsContext* Tls = nullptr;
};

struct TReply {
  std::uint16_t Code = 0;
  std::vector<std::uint8_t> Payload;
  bool Received = false;
  TFieldReader Fields() const { return TFieldReader(Payload); }
};

class TTestClient {
 public:
  TTestClient();
  ~TTestClient();

  // The connect request's reply code (-1: no connection or no reply).
  int Connect(std::uint16_t port, const TConnectOptions& options = {});
  // A reconnect with a session number and proof (the secret of a login with
  // the challenge, bound to a new number; with Unbound, as it is).
  int Reconnect(std::uint16_t port, std::uint32_t sessionId, const TProof& proof, const TConnectOptions& options = {});
  // A reconnect that shows exactly this proof and number.
  int ReconnectShowing(std::uint16_t port, std::uint32_t sessionId, const TProof& shown, std::int64_t counter,
                       const TConnectOptions& options = {});
  // The login's reply code; keeps the reconnect proof (the secret both ends
  // derive, or with Unbound the one the reply returns).
  int Login(const std::string& user, const std::string& password);
  // The login request's fields for this connection's challenge.
  TFieldWriter LoginFields(const std::string& user, const std::string& password) const;
  void Logout();
  void Ping();
  // A request that expects no reply.
  void Send(std::uint16_t code, const TFieldWriter& fields = {}) { Exchange(code, fields, false); }
  TReply Call(std::uint16_t code, const TFieldWriter& fields = {});
  // The next message from the server, a callback or a reply (Received is
  // false when none came in time).
  TReply Receive();
  // Sends raw bytes as they are.
  bool SendRaw(const std::vector<std::uint8_t>& bytes);
  // The bytes the next request would be sent as (a sealed connection counts
  // it as sent).
  std::vector<std::uint8_t> Pack(std::uint16_t code, const TFieldWriter& fields = {});
  // Whether the server agreed to seal this enciphered connection.
  bool IsSealed() const { return Sealed != nullptr; }
  // Whether the server has closed the connection (waits up to ms).
  bool ClosedByServer(int ms);
  void Drop();

  std::uint32_t SessionId = 0;
  TProof Proof{};
  // The connect reply's challenge (none from a reconnect).
  TChallenge Challenge{};
  bool HasChallenge = false;
  // The connect's request and reply as this client saw them; a login of a
  // client from FirstWithBoundTranscript on proves them, and its reply's
  // proof, when it holds, says the server saw the same (ServerProven).
  TProof Transcript{};
  bool ServerProven = false;
  // Why the last TLS handshake failed.
  std::string TlsFailure;
  // The number and proof the last bound reconnect showed.
  std::int64_t LastCounter = 0;
  TProof LastShown{};
  // The server callbacks that came before the last call's reply.
  std::vector<TReply> Callbacks;

 private:
  TReply Exchange(std::uint16_t code, const TFieldWriter& fields, bool expectReply);
  // Connects afresh and sends the first request (a connect or reconnect).
  TReply Greet(std::uint16_t port, const TConnectOptions& options, std::uint16_t code, const TFieldWriter& fields);
  std::unique_ptr<TNetStream> Socket;
  std::unique_ptr<class TCipherContext> Key;
  std::unique_ptr<TSealedTraffic> Sealed;
  bool SealedByLogin = false;
  void AskToSeal(TFieldWriter& w, const TConnectOptions& options) const;
  void SealIfAgreed(TFieldReader& reply, std::span<const std::uint8_t> binding, const std::optional<TProof>& secret);
  int ReconnectWith(std::uint16_t port, std::uint32_t sessionId, const TProof& shown, std::int64_t counter,
                    const std::optional<TProof>& secret, const TConnectOptions& options);
  TConnectOptions Options;
  bool First = true;
};

// A peer on the wire between a client and a server port on loopback: it
// passes every message on whole, keeps each direction's messages as they
// went, and may change one before it passes it on. It serves the client's
// connections one after another (a connect, then its reconnects).
//
//   TWireRelay relay(server.MainPort);
//   client.Connect(relay.Port(), ...);  ... relay.Messages(TWireRelay::ToServer)
class TWireRelay {
 public:
  enum TDirection { ToServer = 0, ToClient = 1 };
  // Called on the relay's thread for every message, in the order they
  // pass; index counts the direction's messages from 0, over all the
  // connections.
  using TChange = std::function<void(TDirection direction, std::size_t index, std::vector<std::uint8_t>& message)>;
  // What becomes of a message, and of its connection after it: passed on,
  // or dropped; the connection goes on, or ends at both sides (the next
  // connection the client makes is relayed afresh).
  enum class TFate { Pass, PassAndCut, DropAndCut };
  using TJudge = std::function<TFate(TDirection direction, const std::vector<std::uint8_t>& message)>;
  // How the bytes travel: each message in one send; in pieces of a few
  // bytes, sent apart, so that the other end reads parts of messages;
  // or the messages that follow each other closely gathered into one send,
  // so that the other end reads several at once.
  enum class TPacing { Whole, Pieces, Joined };
  explicit TWireRelay(std::uint16_t serverPort, TChange change = {});
  TWireRelay(std::uint16_t serverPort, TJudge judge, TPacing pacing);
  ~TWireRelay();
  TWireRelay(const TWireRelay&) = delete;
  TWireRelay& operator=(const TWireRelay&) = delete;

  std::uint16_t Port() const;
  // The messages passed so far, as they were passed on.
  std::vector<std::vector<std::uint8_t>> Messages(TDirection direction) const;
  // The connections relayed so far that have ended, both their ends closed.
  int Ended() const { return EndedConnections; }

 private:
  void Run(std::uint16_t serverPort);
  // One connection, until either end closes it.
  void Pass(TTcpSocket& client, TTcpSocket& server);
  // Sends bytes on as the pacing says; false when the end is gone.
  bool Forward(TTcpSocket& to, const std::vector<std::uint8_t>& bytes) const;
  TTcpListener Listener;
  TChange Change;
  TJudge Judge;
  TPacing Pacing = TPacing::Whole;
  mutable std::mutex Lock;
  std::vector<std::vector<std::uint8_t>> Passed[2];
  std::atomic<bool> Stopping{false};
  std::atomic<int> EndedConnections{0};
  std::thread Thread;
};

// A connection's first message (a connect or reconnect, which go plain)
// with its payload rewritten by edit, as a relay may.
void RewriteHandshake(std::vector<std::uint8_t>& message,
                      const std::function<void(TFieldReader&, TFieldWriter&)>& edit);

// A certificate authority made for a test and a server certificate it
// signed for the names given (as a certificate lists them), as PEM files in
// folder under names starting with prefix.
struct TTestCertificates {
  std::string Authority;    // the authority's certificate
  std::string Certificate;  // the server's
  std::string Key;          // the server's private key
};
TTestCertificates MakeTestCertificates(const std::string& folder, const std::string& prefix,
                                       const std::string& names = "DNS:localhost,IP:127.0.0.1");
// The server process settings that switch TLS on for both ports with them.
std::vector<std::string> TlsServerSettings(const TTestCertificates& certificates);

// Rights bits as the server's configuration grants them.
inline constexpr std::uint32_t ReadRight = 1;
inline constexpr std::uint32_t EveryRight = 0x7FF;

// Request fields: texts one after another; a handle.
TFieldWriter Texts(std::initializer_list<std::string> texts);
TFieldWriter Handle(std::uint32_t handle);
// The fields of an add-user request: a user who is no administrator, with
// up to 100 connections.
TFieldWriter NewUser(const std::string& name, const std::string& password = "pw");

// Through the administrator of the server at adminPort: adds user (password
// "pw") and serves folder to it as database with every right. The step the
// server refused, or empty.
std::string ServeFolderTo(std::uint16_t adminPort, const std::string& database, const std::string& folder,
                          const std::string& user, const TConnectOptions& adminOptions = {.Encrypted = true});

// Through the administrator at admin: the server's session limits become
// limits, its other settings stay.
void SetSessionLimits(TTestClient& admin, const TSessionLimits& limits);

// A row of a table of requests: what it shows, the client that sends it,
// and the reply code it must get.
struct TRequestCase {
  const char* What;
  TTestClient& Client;
  std::uint16_t Code;
  TFieldWriter Fields;
  int Reply;
};

// The fields of REQUEST_BACKUP (a description "nightly", compression 6,
// progress and log as progress says) and of REQUEST_RESTORE (with the log).
TFieldWriter BackupFields(std::uint32_t database, const std::string& file, bool progress,
                          const std::vector<std::string>& tables = {});
TFieldWriter RestoreFields(std::uint32_t database, const std::string& file, const std::vector<std::string>& tables);

// Runs SQL statements on a folder through a local session of this process
// (the engine is activated for them when it is not, and left as it was).
void RunLocalSql(const std::filesystem::path& folder, const std::vector<std::string>& statements);

// The data requests most tests start with. Each expects success unless it
// is given somewhere to put the reply code; 0 stands for a refused handle.
std::uint32_t OpenDatabase(TTestClient& client, const std::string& name, int* code = nullptr);
std::uint32_t NewCursor(TTestClient& client, std::uint32_t database);
std::uint32_t NewStatement(TTestClient& client, std::uint32_t database);
// REQUEST_OPENCURSOR on a made cursor: shared, not exclusive.
TReply OpenCursor(TTestClient& client, std::uint32_t cursor, const std::string& table);
// The fields of REQUEST_PREPARESTMT and REQUEST_EXECUTESTMT.
TFieldWriter PrepareFields(std::uint32_t statement, const std::string& sql, bool withPosition = true);
TFieldWriter ExecuteFields(std::uint32_t statement, std::span<const TFieldDefinition> descs = {},
                           std::span<const std::uint8_t> data = {}, bool progress = false, bool log = false);
// The fields of REQUEST_EXECUTESTMTROWS: a run without parameters whose
// reply brings rowBytes of the result's rows, for a client that says
// whether it wants them compact (from FirstWithCompactRows) or not.
TFieldWriter ExecuteWithRowsFields(std::uint32_t statement, std::int32_t rowBytes,
                                   std::optional<bool> compact = std::nullopt);
// Prepares and runs sql on a new statement of the database; the execute
// reply (the statement stays the session's).
TReply RunStatement(TTestClient& client, std::uint32_t database, const std::string& sql);

// An integer and a string parameter, as a client lays them out.
struct TTwoParams {
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;
  TTwoParams(std::int32_t id, const std::string& name);
};

// A server in this process, over an engine of its own, on loopback ports
// (any free ones), for tests that look at the server's own objects: the
// database Sales (a table Box of three rows) and Other (a table Crate) in
// the folders sales/ and other/ of folder, the user carol (password "pw")
// with every right in both. The data port is started.
class TServerInThisProcess {
 public:
  explicit TServerInThisProcess(const std::filesystem::path& folder);
  ~TServerInThisProcess();
  TServerInThisProcess(const TServerInThisProcess&) = delete;
  TServerInThisProcess& operator=(const TServerInThisProcess&) = delete;

  TDataEngine& Engine() { return *Owner; }
  TDataServer& Server() { return *Running; }
  std::uint16_t Port() const { return Running->MainPort(); }

 private:
  std::unique_ptr<TDataEngine> Owner;
  TDataServer* Running = nullptr;  // the engine's
};

// The fixture the request and remote tests start from: a server over a
// temporary folder with "loginstep=10", the transfer folder transfer/ and
// the settings given; its administrator logged in as Admin; the database
// "Sales" in folder sales/, which "bob" (password "pw") may read and
// "carol" (password "pw") may do everything with.
class TServedSales : public ::testing::Test {
 protected:
  explicit TServedSales(const std::vector<std::string>& settings = {});
  void SetUp() override;
  // Drops the administrator and stops a server still running, which must
  // end cleanly.
  void TearDown() override;

  // Adds a database for a folder under the test folder (made when missing).
  void AddDatabase(const std::string& name, const std::string& folder);
  void Grant(const std::string& database, const std::string& user, std::uint32_t rights);
  void LogIn(TTestClient& client, const std::string& user, const TConnectOptions& options = {});
  std::filesystem::path Root() const { return std::filesystem::path(Folder.Path); }

  TTempFolder Folder;
  TServerProcess Server;
  TTestClient Admin;
};

}  // namespace brisel::testing_support

// The remote client against a stand-in server on a socket of this process,
// which answers as a real one does except where a test asks it to keep a
// reply back: a request that changes data is never sent twice after its
// reply did not come, a read is, and a reply that comes after its wait has
// ended is never taken for the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"
#include "platform/net/TcpSocket.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr int ClientTimeoutMs = 300;
constexpr std::uint8_t Proof[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Serves each connection on a thread of its own. Holds back the reply to
// the first request of each code in HeldBack; a held-back reply is sent
// late (after the client's wait) with the text "late" where the names go.
class TStandInServer {
 public:
  explicit TStandInServer(std::vector<std::uint16_t> heldBack) : HeldBack(std::move(heldBack)) {
    EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
    Acceptor = std::thread([this] {
      while (auto socket = Listener.Accept()) {
        std::lock_guard guard(Lock);
        std::shared_ptr<TTcpSocket> shared(std::move(socket));
        Sockets.push_back(shared);
        Threads.emplace_back([this, shared] { Serve(*shared); });
      }
    });
  }
  ~TStandInServer() {
    Stopping = true;
    Listener.Close();
    Acceptor.join();
    // The serving threads take the lock to count what they receive: they
    // are joined without it.
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(Lock);
      for (const auto& s : Sockets) s->Shutdown();
      threads = std::move(Threads);
    }
    for (std::thread& t : threads) t.join();
  }

  std::uint16_t Port() const { return Listener.Port(); }
  // Asks the client for a table password (callback kind 0) before it
  // answers a request of that code; the answers it got.
  void AskPasswordBefore(std::uint16_t code) { PasswordBefore = code; }
  std::vector<std::uint8_t> PasswordAnswers() {
    std::lock_guard guard(Lock);
    return Answers;
  }
  int Count(std::uint16_t code) {
    std::lock_guard guard(Lock);
    return Received[code];
  }

 private:
  void Serve(TTcpSocket& socket) {
    TDataEngine& engine = GetDataEngine();
    while (!Stopping && socket.Connected()) {
      if (!socket.WaitReadable(50)) continue;
      std::uint8_t start[MessageCipherOffset];
      if (!socket.ReceiveAll(start, sizeof start, 1000, 1000)) return;
      const std::int32_t total = CheckMessageStart(engine, std::span<const std::uint8_t, 20>(start));
      if (total == 0) return;
      std::vector<std::uint8_t> bytes(start, start + sizeof start);
      bytes.resize(static_cast<std::size_t>(total));
      if (!socket.ReceiveAll(bytes.data() + sizeof start, bytes.size() - sizeof start, 1000, 1000)) return;
      const TDecodedMessage request = DecodeMessage(engine, std::move(bytes), nullptr);
      const std::uint16_t code = request.Header.Code;
      bool holdBack = false;
      {
        std::lock_guard guard(Lock);
        holdBack = ++Received[code] == 1 && std::find(HeldBack.begin(), HeldBack.end(), code) != HeldBack.end();
      }
      TFieldWriter w;
      std::uint16_t status = ReplyOk;
      switch (code) {
        case REQUEST_CONNECTPARAMS:
          w.UInt(5);
          w.Int64(42900);
          w.Int(2);
          w.Text("stand-in");
          break;
        case REQUEST_LOGIN: w.Field(Proof, sizeof Proof); break;
        case REQUEST_RECONNECT: {
          TFieldReader r(request.Payload);
          r.Int64();
          const std::uint32_t session = r.UInt();
          r.Boolean();
          r.Text();
          r.UInt();
          std::uint8_t proof[16];
          r.Fixed(proof, sizeof proof);
          if (session != 5 || !std::equal(proof, proof + 16, Proof)) status = BRISEL_REMOTECONNECT;
          break;
        }
        case REQUEST_PING: continue;
        case REQUEST_OPENDATADIR:
          w.UInt(1);
          w.Boolean(false);
          break;
        case REQUEST_GETTABLENAMES: w.List({holdBack ? "late" : "Box"}); break;
        // A statement as a server of this version describes and runs an
        // INSERT of two parameters: its prepare reply offers no runs
        // without a reply.
        case REQUEST_CREATESTMT: w.UInt(3); break;
        case REQUEST_PREPARESTMT:
          w.Byte(static_cast<std::uint8_t>(TStatementKind::Insert));
          w.Boolean(false);
          w.Boolean(false);
          w.Boolean(false);
          w.Int(2);
          w.Text("Box");
          break;
        case REQUEST_EXECUTESTMT:
          w.Double(0);
          w.Int(1);
          break;
        default: break;
      }
      if (code == PasswordBefore) {
        TFieldWriter callback;
        callback.Word(0);
        const std::vector<std::uint8_t> ask = PackMessage(
            engine, {.Code = ReplyCallback, .ForReply = true, .PeerVersion = 42900}, callback.Payload(), nullptr);
        if (!socket.SendAll(ask.data(), ask.size(), 1000)) return;
        if (!socket.WaitReadable(5000)) return;
        std::uint8_t head[MessageCipherOffset];
        if (!socket.ReceiveAll(head, sizeof head, 1000, 1000)) return;
        const std::int32_t length = CheckMessageStart(engine, std::span<const std::uint8_t, 20>(head));
        if (length == 0) return;
        std::vector<std::uint8_t> answer(head, head + sizeof head);
        answer.resize(static_cast<std::size_t>(length));
        if (!socket.ReceiveAll(answer.data() + sizeof head, answer.size() - sizeof head, 1000, 1000)) return;
        const TDecodedMessage response = DecodeMessage(engine, std::move(answer), nullptr);
        if (response.Header.Code != REQUEST_CALLBACKRESPONSE) return;
        std::lock_guard guard(Lock);
        Answers.push_back(TFieldReader(response.Payload).Byte());
      }
      if (holdBack) std::this_thread::sleep_for(std::chrono::milliseconds(ClientTimeoutMs * 3));
      const std::vector<std::uint8_t> reply =
          PackMessage(engine, {.Code = status, .ForReply = true, .PeerVersion = 42900}, w.Payload(), nullptr);
      if (!socket.SendAll(reply.data(), reply.size(), 1000)) return;
    }
  }

  std::vector<std::uint16_t> HeldBack;
  std::atomic<std::uint16_t> PasswordBefore{0xFFFF};
  std::vector<std::uint8_t> Answers;
  TTcpListener Listener;
  std::thread Acceptor;
  std::mutex Lock;
  std::vector<std::thread> Threads;
  std::vector<std::shared_ptr<TTcpSocket>> Sockets;
  std::map<std::uint16_t, int> Received;
  std::atomic<bool> Stopping{false};
};

class RemoteFailures : public testing::Test {
 protected:
  ~RemoteFailures() override { GetDataEngine().FreeSession(&Session); }

  TRemoteConnection& Start(TStandInServer& server) {
    return StartRemoteSession(Session,
                              {.Port = server.Port(), .User = "carol", .Password = "pw", .TimeoutMs = ClientTimeoutMs});
  }

  TDataSession& Session = GetDataEngine().CreateSession();
};

TEST_F(RemoteFailures, AChangeWhoseReplyDidNotComeIsNotSentAgain) {
  for (const std::uint16_t code : {REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS}) {
    SCOPED_TRACE(code);
    TStandInServer server({code});
    TDataSession& session = GetDataEngine().CreateSession();
    StartRemoteSession(session,
                       {.Port = server.Port(), .User = "carol", .Password = "pw", .TimeoutMs = ClientTimeoutMs});
    TDataDirectory& db = session.OpenDirectory("Sales", "", false);
    if (code != REQUEST_STARTTRANS) db.StartTransaction(false, {});
    const int raised = EngineErrorCode([&] {
      if (code == REQUEST_STARTTRANS) db.StartTransaction(false, {});
      if (code == REQUEST_COMMITTRANS) db.Commit({.ForceFlush = true});
      if (code == REQUEST_ROLLBACKTRANS) db.Rollback(false);
    });
    EXPECT_EQ(raised, BRISEL_REMOTECOMMLOST);
    EXPECT_EQ(server.Count(code), 1) << "sent once only";
    EXPECT_EQ(server.Count(REQUEST_RECONNECT), 1) << "the connection is taken up again at once";
    // The session goes on, on the new connection, and the late reply of
    // the old one is not taken for the next.
    std::vector<std::string> names;
    db.GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Box"});
    GetDataEngine().FreeSession(&session);
  }
}

// A server that does not offer them gets a transaction's inserts as it
// always did: each its own request, answered before the next.
TEST_F(RemoteFailures, AServerThatOffersNoRunsWithoutReplyHasEachInsertAnswered) {
  TStandInServer server({});
  Start(server);
  TDataDirectory& db = Session.OpenDirectory("Sales", "", false);
  TQueryStatement insert(db);
  insert.Prepare("INSERT INTO Box VALUES (?, ?)", 1, 1);
  db.StartTransaction(false, {});
  for (std::int32_t id = 1; id <= 5; ++id) {
    const TTwoParams params(id, "box");
    std::string plan;
    insert.Execute({params.Descs, params.Data}, false, plan);
    EXPECT_EQ(server.Count(REQUEST_EXECUTESTMT), id);
  }
  db.Commit({.ForceFlush = true});
  EXPECT_EQ(server.Count(REQUEST_EXECUTESTMTRUNS), 0);
  EXPECT_EQ(server.Count(REQUEST_COMMITTRANS), 1);
}

TEST_F(RemoteFailures, AReadWhoseReplyDidNotComeIsAskedOnceMore) {
  TStandInServer server({REQUEST_GETTABLENAMES});
  Start(server);
  TDataDirectory& db = Session.OpenDirectory("Sales", "", false);
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Box"}) << "the late reply is never the answer";
  EXPECT_EQ(server.Count(REQUEST_GETTABLENAMES), 2);
  EXPECT_EQ(server.Count(REQUEST_RECONNECT), 1);
}

TEST_F(RemoteFailures, AWaitTheTimeoutEventProlongsEndsWithTheReply) {
  TStandInServer server({REQUEST_COMMITTRANS});
  Start(server);
  int asked = 0;
  Session.SetOnRemoteTimeout([&](bool& stayConnected) {
    ++asked;
    stayConnected = true;
  });
  TDataDirectory& db = Session.OpenDirectory("Sales", "", false);
  db.StartTransaction(false, {});
  db.Commit({.ForceFlush = true});
  EXPECT_GE(asked, 1);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(server.Count(REQUEST_COMMITTRANS), 1);
  EXPECT_EQ(server.Count(REQUEST_RECONNECT), 0);
}

// The server asks for a table password in the middle of a request: the
// session's password event answers, and the request's own reply follows.
TEST_F(RemoteFailures, AServersPasswordQuestionIsAnsweredByThePasswordEvent) {
  TStandInServer server({});
  server.AskPasswordBefore(REQUEST_GETTABLENAMES);
  Start(server);
  TDataDirectory& db = Session.OpenDirectory("Sales", "", false);
  std::vector<std::string> names;
  db.GetTableNames(names);  // no password event: the answer is "give up"
  EXPECT_EQ(names, std::vector<std::string>{"Box"});
  int asked = 0;
  Session.SetOnPassword([&] {
    ++asked;
    return true;
  });
  db.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Box"});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.PasswordAnswers(), (std::vector<std::uint8_t>{0, 1}));
}

// Pings go out while the session is idle; a new interval leaves one ping
// thread; the end of the session logs out.
TEST_F(RemoteFailures, PingsKeepAnIdleSessionAliveAndTheEndLogsOut) {
  TStandInServer server({});
  TRemoteConnection& link = Start(server);
  EXPECT_FALSE(link.Pinging());
  link.SetPing(true, 20);
  link.SetPing(true, 10);
  EXPECT_TRUE(link.Pinging());
  for (int i = 0; i < 500 && server.Count(REQUEST_PING) < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(server.Count(REQUEST_PING), 3);
  link.SetPing(false, 10);
  EXPECT_FALSE(link.Pinging());
  link.Disconnect();
  for (int i = 0; i < 500 && server.Count(REQUEST_LOGOUT) < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.Count(REQUEST_LOGOUT), 1);
  EXPECT_FALSE(link.LoggedIn());
}

}  // namespace
}  // namespace brisel

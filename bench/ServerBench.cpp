// The database server on loopback: logins per second, and the round trip
// of the smallest request beside a raw TCP ping-pong of the same sizes in
// the same run, so that the figure is a ratio (the framing's, the
// dispatch's and the thread hand-offs' share of a round trip).
//
//   ServerBench --benchmark_filter=RoundTrip
//
// The server runs in this process (server mode of the engine), on its own
// threads, as it does in the program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsLayer.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/server/DataServer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "platform/net/TcpSocket.h"

namespace {

using namespace brisel;

struct TBenchServer {
  TBenchServer() {
    Folder = std::filesystem::temp_directory_path() / ("serverbench" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    TDataEngine& e = GetDataEngine();
    InstallDataServer(e);
    e.SetServerMode(true);
    TServerSettings s;
    s.ServerName = "DAROZI";
    s.MainAddress = s.AdminAddress = "127.0.0.1";
    s.MainThreadCacheSize = 10;
    s.AdminThreadCacheSize = 1;
    s.ConfigFileName = (Folder / "darozi.scf").string();
    e.Activate((Folder / "brisel.lck").string(), s);
    e.StartAdminServer();
    e.StartServer();
    auto& server = dynamic_cast<TDataServer&>(*e.Server());
    if (!server.Config().AddUser("bench", "pw", "", false, 100)) std::abort();
    Port = server.MainPort();
  }
  ~TBenchServer() {
    GetDataEngine().Deactivate();
    std::filesystem::remove_all(Folder);
  }
  std::filesystem::path Folder;
  std::uint16_t Port = 0;
};

TBenchServer& Server() {
  static TBenchServer server;
  return server;
}

// A client of the server as the program's remote sessions are: its own
// engine in this process, a session connected and logged in through the
// remote link (the login exchange, its proof and sealing as the program
// has them), and requests sent through that link.
TDataEngine& ClientEngine() {
  static TDataEngine engine;
  static const bool active = (engine.Activate("serverbench-client.lck"), true);
  (void)active;
  return engine;
}

class TClient {
 public:
  explicit TClient(std::uint16_t port) : Session(ClientEngine().CreateSession()) {
    try {
      Link = &StartRemoteSession(Session, {.Port = port, .User = "bench", .Password = "pw", .TimeoutMs = 10000});
    } catch (const EBriselEngineError&) {
      Link = nullptr;
    }
  }
  ~TClient() { ClientEngine().FreeSession(&Session); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  bool LoggedIn() const { return Link != nullptr; }
  std::size_t Call(std::uint16_t code) { return Link->Request(code, {}, false, {}).size(); }
  void Logout() {
    if (Link) Link->Logout();
  }

 private:
  TDataSession& Session;
  TRemoteConnection* Link = nullptr;
};

// The smallest request with a reply: REQUEST_GETUTCDATETIME, an empty
// request (32 bytes on the wire) answered by one 8-byte field (40 bytes).
void BM_ServerRoundTrip(benchmark::State& state) {
  TClient client(Server().Port);
  if (!client.LoggedIn()) {
    state.SkipWithError("login failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(client.Call(REQUEST_GETUTCDATETIME));
  client.Logout();
}
BENCHMARK(BM_ServerRoundTrip);

// The same sizes over a bare socket: 32 bytes out, 40 back, one thread per
// connection on the far side as the server has it.
void BM_RawTcpRoundTrip(benchmark::State& state) {
  TTcpListener listener;
  listener.Listen("127.0.0.1", 0);
  std::thread echo([&] {
    auto peer = listener.Accept();
    std::uint8_t in[32], out[40] = {};
    while (peer && peer->ReceiveAll(in, sizeof in, 10000, 10000)) peer->SendAll(out, sizeof out, 10000);
  });
  auto socket = TTcpSocket::Connect("127.0.0.1", listener.Port(), 5000);
  std::uint8_t out[32] = {}, in[40];
  for (auto _ : state) {
    socket->SendAll(out, sizeof out, 10000);
    socket->ReceiveAll(in, sizeof in, 10000, 10000);
  }
  socket.reset();
  listener.Close();
  echo.join();
}
BENCHMARK(BM_RawTcpRoundTrip);

// A whole visit: connect, log in, log out.
void BM_ServerLogin(benchmark::State& state) {
  const std::uint16_t port = Server().Port;
  for (auto _ : state) {
    TClient client(port);
    if (!client.LoggedIn()) {
      state.SkipWithError("login failed");
      break;
    }
    client.Logout();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerLogin);

}  // namespace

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
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/OsLayer.h"
#include "engine/server/DataServer.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"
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
    Port = dynamic_cast<TDataServer*>(e.Server())->MainPort();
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

class TClient {
 public:
  explicit TClient(std::uint16_t port)
      : Socket(TTcpSocket::Connect("127.0.0.1", port, 5000)),
        Key(GetDataEngine().CryptoInit(MD5DigestOfString("quorndimple"))) {}
  TDecodedMessage Call(std::uint16_t code, const TFieldWriter& fields = {}) {
    const auto bytes = PackMessage(GetDataEngine(), {.Code = code}, fields.Payload(), nullptr);
    Socket->SendAll(bytes.data(), bytes.size(), 10000);
    std::uint8_t start[20];
    Socket->ReceiveAll(start, 20, 10000, 10000);
    std::vector<std::uint8_t> message(start, start + 20);
    message.resize(
        static_cast<std::size_t>(CheckMessageStart(GetDataEngine(), std::span<const std::uint8_t, 20>(start))));
    Socket->ReceiveAll(message.data() + 20, message.size() - 20, 10000, 10000);
    return DecodeMessage(GetDataEngine(), std::move(message), nullptr);
  }
  bool ConnectAndLogin() {
    TFieldWriter c;
    c.Int64(42900);
    c.Boolean(false);
    c.Text("BENCH1");
    c.UInt(1);
    if (Call(REQUEST_CONNECTPARAMS, c).Header.Code != 0) return false;
    std::vector<std::uint8_t> block = {5, 'T', 'o', 'v', 'e', 'l', 7, 'P', 'V', 'O', 'r', 'b', 'e', 'k'};
    block.resize(16, 0);
    GetDataEngine().EncryptBuffer(*Key, block);
    TFieldWriter l;
    l.Int(16);
    l.Field(block);
    return Call(REQUEST_LOGIN, l).Header.Code == 0;
  }
  void Logout() {
    const auto bytes = PackMessage(GetDataEngine(), {.Code = REQUEST_LOGOUT}, {}, nullptr);
    Socket->SendAll(bytes.data(), bytes.size(), 10000);
    std::uint8_t b[64];
    while (Socket->WaitReadable(10000) && Socket->Receive(b, sizeof b) > 0) {}
  }

 private:
  std::unique_ptr<TTcpSocket> Socket;
  std::unique_ptr<TCipherContext> Key;
};

// The smallest request with a reply: REQUEST_GETUTCDATETIME, an empty
// request (32 bytes on the wire) answered by one 8-byte field (40 bytes).
void BM_ServerRoundTrip(benchmark::State& state) {
  TClient client(Server().Port);
  if (!client.ConnectAndLogin()) state.SkipWithError("login failed");
  for (auto _ : state) benchmark::DoNotOptimize(client.Call(REQUEST_GETUTCDATETIME).Payload.size());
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
    if (!client.ConnectAndLogin()) state.SkipWithError("login failed");
    client.Logout();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerLogin);

}  // namespace

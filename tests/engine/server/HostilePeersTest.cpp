// Peers that do not speak the format, or speak it to harm: each is
// disconnected while a well-behaved client keeps being served by the same
// server process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SessionMessages.h"
#include "platform/net/TcpSocket.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

std::vector<std::uint8_t> StartOfMessage(std::int32_t total) {
  std::vector<std::uint8_t> bytes(27, 0);
  const TMD5Digest digest = MD5DigestOfString("PYXGKR_LSL");
  std::copy(digest.begin(), digest.end(), bytes.begin());
  StoreInt32(&bytes[16], total);
  return bytes;
}

std::vector<std::uint8_t> ZipBomb() {
  // 64 MB of zeros deflate to some 64 KB: far beyond the message cap once
  // inflated.
  const std::vector<std::uint8_t> zeros(64u << 20, 0);
  const std::vector<std::uint8_t> packed = GetDataEngine().CompressBuffer(zeros, 9);
  std::vector<std::uint8_t> bytes = PackMessage(GetDataEngine(), {.Code = REQUEST_CONNECTPARAMS}, packed, nullptr);
  bytes[20] = 9;  // says: compressed
  return bytes;
}

TEST(HostilePeers, AreDisconnectedWhileTheServerKeepsServingOthers) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"wholemessage=500"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient good;
  ASSERT_EQ(good.Connect(server.MainPort), 0);
  ASSERT_EQ(good.Login("Tovel", "PVOrbek"), 0);

  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Bytes;
  };
  std::vector<std::uint8_t> garbage(300);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const TCase cases[] = {
      {"garbage", garbage},
      {"a huge length", StartOfMessage(0x7FFFFFF8)},
      {"a length below the header", StartOfMessage(8)},
      {"a length and then silence", StartOfMessage(4096)},
      {"a zip bomb", ZipBomb()},
  };
  for (const TCase& c : cases) {
    TTestClient peer;
    ASSERT_EQ(peer.Connect(server.MainPort), 0) << c.What;
    peer.SendRaw(c.Bytes);
    EXPECT_TRUE(peer.ClosedByServer(10000)) << c.What;
    EXPECT_EQ(good.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI") << c.What;
  }

  // A trickle: one byte at a time, each in time, the whole far too slow.
  TTestClient trickle;
  ASSERT_EQ(trickle.Connect(server.MainPort), 0);
  TFieldWriter w;
  w.Text("DAROZI");
  const auto request = PackMessage(GetDataEngine(), {.Code = REQUEST_GETSERVERNAME}, w.Payload(), nullptr);
  bool cut = false;
  for (std::size_t i = 0; i < request.size() && !cut; ++i) {
    trickle.SendRaw({request[i]});
    usleep(50000);
    cut = trickle.ClosedByServer(0);
  }
  EXPECT_TRUE(cut || trickle.ClosedByServer(5000));
  EXPECT_EQ(good.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");

  // A message that arrives in many pieces, each soon after the last, is read
  // to its end.
  TTestClient pieces;
  ASSERT_EQ(pieces.Connect(server.MainPort), 0);
  ASSERT_EQ(pieces.Login("Tovel", "PVOrbek"), 0);
  const auto ping = PackMessage(GetDataEngine(), {.Code = REQUEST_GETSERVERNAME}, {}, nullptr);
  for (std::size_t i = 0; i < ping.size(); i += 5)
    pieces.SendRaw(std::vector<std::uint8_t>(ping.begin() + static_cast<std::ptrdiff_t>(i),
                                             ping.begin() + static_cast<std::ptrdiff_t>(std::min(i + 5, ping.size()))));
  EXPECT_FALSE(pieces.ClosedByServer(300));
  good.Drop();
  pieces.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

TEST(HostilePeers, OneAddressHoldsNoMoreThanItsShareOfConnections) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"perAddress=3"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  std::vector<std::unique_ptr<TTestClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TTestClient>());
    ASSERT_EQ(held.back()->Connect(server.MainPort), 0) << i;
  }
  // The fourth is closed before a thread is spent on it, on either port.
  TTestClient fourth;
  EXPECT_EQ(fourth.Connect(server.MainPort), -1);
  TTestClient admin;
  EXPECT_EQ(admin.Connect(server.AdminPort, {.Encrypted = true}), -1);
  // One gone, one more comes in.
  held.front()->Drop();
  int code = -1;
  for (int attempt = 0; attempt < 100 && code != 0; ++attempt) {
    TTestClient next;
    code = next.Connect(server.MainPort);
    if (code != 0) usleep(20000);
  }
  EXPECT_EQ(code, 0);
  held.clear();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// Sockets that connect and say nothing, spread over loopback addresses
// 127.0.0.2 onwards.
std::vector<std::unique_ptr<TTcpSocket>> SilentSockets(std::uint16_t port, int addresses, int perAddress) {
  std::vector<std::unique_ptr<TTcpSocket>> sockets;
  for (int i = 0; i < perAddress; ++i)
    for (int a = 0; a < addresses; ++a)
      if (auto socket = TTcpSocket::Connect("127.0.0.1", port, 5000, "127.0.0." + std::to_string(2 + a)))
        sockets.push_back(std::move(socket));
  return sockets;
}

// A client of the server's administrator, connected and logged in, trying
// for a while when the server is busy shedding.
bool AdminGetsIn(TTestClient& admin, std::uint16_t adminPort) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (admin.Connect(adminPort, {.Encrypted = true}) == 0 && admin.Login("Tovel", "PVOrbek") == 0) return true;
    usleep(100000);
  }
  return false;
}

std::size_t LinesWith(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST(HostilePeers, ConnectionsThatDoNotLogInAreClosedAndLeaveTheRoomOfThoseThatDo) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginwait=1500", "unauthenticated=16", "unauthenticatedPerAddress=4"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient admin;
  ASSERT_TRUE(AdminGetsIn(admin, server.AdminPort));
  ASSERT_EQ(admin.Call(REQUEST_ADDUSER, NewUser("bob")).Code, 0);
  // Room for three logged-in sessions.
  TFieldWriter config;
  config.Boolean(false);
  config.Word(3);
  config.Word(300);
  config.Word(30);
  config.Word(0);
  config.Word(64);
  config.Text(folder.Path);
  config.List({"*"});
  config.List({});
  ASSERT_EQ(admin.Call(REQUEST_MODIFYCONFIG, config).Code, 0);

  // Handshakes that never log in, from other addresses, pinging all the
  // while: more than the room of three.
  std::vector<std::unique_ptr<TTestClient>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<TTestClient>());
    ASSERT_EQ(idle.back()->Connect(server.MainPort, {.From = "127.0.0." + std::to_string(2 + i % 3)}), 0) << i;
  }
  std::vector<std::unique_ptr<TTestClient>> users;
  for (int i = 0; i < 3; ++i) {
    users.push_back(std::make_unique<TTestClient>());
    ASSERT_EQ(users.back()->Connect(server.MainPort, {.ThreadId = static_cast<std::uint32_t>(i)}), 0) << i;
    EXPECT_EQ(users.back()->Login("bob", "pw"), 0) << i;
  }
  // A fourth login finds the room taken by the three logged in.
  TTestClient fourth;
  EXPECT_EQ(fourth.Connect(server.MainPort), 11282);

  // Pinging does not keep a connection that has not logged in: within the
  // login wait, all are closed.
  const auto start = std::chrono::steady_clock::now();
  bool allClosed = false;
  for (int round = 0; round < 40 && !allClosed; ++round) {
    allClosed = true;
    for (auto& client : idle) {
      if (client->ClosedByServer(0)) continue;
      client->Ping();
      allClosed = false;
    }
    usleep(100000);
  }
  EXPECT_TRUE(allClosed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  for (auto& user : users) EXPECT_EQ(user->Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");

  // Silent sockets beyond the limits of those not logged in: each address
  // keeps its four at most, the oldest go for new ones, and a user and the
  // administrator still get in.
  users.pop_back();
  auto silent = SilentSockets(server.MainPort, 8, 6);
  auto silentAdmin = SilentSockets(server.AdminPort, 8, 6);
  TTestClient late;
  EXPECT_EQ(late.Connect(server.MainPort, {.ThreadId = 9}), 0);
  EXPECT_EQ(late.Login("bob", "pw"), 0);
  TTestClient secondAdmin;
  EXPECT_TRUE(AdminGetsIn(secondAdmin, server.AdminPort));
  std::size_t open = 0;
  for (auto& socket : silent)
    if (!socket->WaitReadable(0)) ++open;
  for (auto& socket : silentAdmin)
    if (!socket->WaitReadable(0)) ++open;
  EXPECT_LE(open, 16u);
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

TEST(HostilePeers, ADeclaredLengthCostsNoMemoryBeforeItsBytesArrive) {
  TTempFolder folder;
  TServerProcess server(folder.Path);
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient good;
  ASSERT_EQ(good.Connect(server.MainPort), 0);
  ASSERT_EQ(good.Login("Tovel", "PVOrbek"), 0);
  const long before = server.ResidentKb();

  // Before login a message is no larger than a login needs: a start that
  // declares 16 MiB ends the connection.
  constexpr long MiB = 1024;  // in kB
  std::vector<std::unique_ptr<TTestClient>> peers;
  for (int i = 0; i < 24; ++i) {
    peers.push_back(std::make_unique<TTestClient>());
    ASSERT_EQ(peers.back()->Connect(server.MainPort), 0);
    peers.back()->SendRaw(StartOfMessage(16 << 20));
  }
  for (auto& peer : peers) EXPECT_TRUE(peer->ClosedByServer(5000));
  // Logged in, a declared length is held only as its bytes come.
  std::vector<std::unique_ptr<TTestClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<TTestClient>());
    ASSERT_EQ(slow.back()->Connect(server.MainPort, {.ThreadId = static_cast<std::uint32_t>(i)}), 0);
    ASSERT_EQ(slow.back()->Login("Tovel", "PVOrbek"), 0);
    std::vector<std::uint8_t> part = StartOfMessage(16 << 20);
    part.resize(4096);
    slow.back()->SendRaw(part);
  }
  usleep(300000);
  EXPECT_LT(server.ResidentKb() - before, 24 * MiB);  // 4 x 16 MiB if declared lengths were taken at their word
  for (auto& client : slow) EXPECT_FALSE(client->ClosedByServer(0));
  EXPECT_EQ(good.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  slow.clear();
  good.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// Logged-in connections that each hold a long message back short of its
// end: the buffers they fill count against their user's memory budget, so
// that a connection whose buffer would take it past the budget is closed,
// the server's heap stays within the budget, and what the others held goes
// back when they go.
TEST(HostilePeers, MessagesHeldBackShortOfTheirEndTakeNoMoreThanTheUsersMemory) {
  constexpr int UserMB = 8;
  constexpr int Peers = 6;
  constexpr long HeldBytes = 3 << 20;  // of each 16 MiB message
  TTempFolder folder;
  TServerProcess server(folder.Path, {"usermemory=" + std::to_string(UserMB)});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient good;
  ASSERT_EQ(good.Connect(server.MainPort), 0);
  ASSERT_EQ(good.Login("Tovel", "PVOrbek"), 0);
  const long start = server.LiveHeapBytes();
  ASSERT_GE(start, 0);
  std::vector<std::unique_ptr<TTestClient>> peers;
  for (int i = 0; i < Peers; ++i) {
    peers.push_back(std::make_unique<TTestClient>());
    ASSERT_EQ(peers.back()->Connect(server.MainPort, {.ThreadId = static_cast<std::uint32_t>(100 + i)}), 0);
    ASSERT_EQ(peers.back()->Login("Tovel", "PVOrbek"), 0);
    std::vector<std::uint8_t> part = StartOfMessage(16 << 20);
    part.resize(HeldBytes);
    peers.back()->SendRaw(part);
  }
  int closed = 0;
  for (auto& peer : peers) closed += peer->ClosedByServer(500) ? 1 : 0;
  EXPECT_GE(closed, Peers - UserMB * (1 << 20) / HeldBytes);
  EXPECT_LT(closed, Peers);
  const long held = server.LiveHeapBytes() - start;
  EXPECT_LE(held, long{UserMB} << 20);
  EXPECT_EQ(good.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  peers.clear();
  usleep(300000);
  EXPECT_LT(server.LiveHeapBytes() - start, 1 << 20) << "held " << held << " bytes before the peers went";
  const std::vector<std::string> log = server.LogLines();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("a message refused [the user's sessions would hold more than 8 MB of memory") != std::string::npos;
  }));
  good.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// A server with few descriptors: sockets beyond its room close the oldest
// connections not logged in, and the descriptors left keep the server
// serving (before, accept failed and was retried at once, serving no one).
TEST(HostilePeers, ShortOfDescriptorsTheServerShedsConnectionsNotLoggedInAndServesTheRest) {
  TTempFolder folder;
  TServerProcess server(folder.Path);
  ASSERT_TRUE(server.Started()) << server.Errors();
  ASSERT_TRUE(server.LimitDescriptors(128));
  auto silent = SilentSockets(server.MainPort, 4, 40);
  auto silentAdmin = SilentSockets(server.AdminPort, 4, 10);
  usleep(500000);
  const double cpu = server.CpuSeconds();
  usleep(1000000);
  EXPECT_LT(server.CpuSeconds() - cpu, 0.5);  // no spinning
  TTestClient admin;
  EXPECT_TRUE(AdminGetsIn(admin, server.AdminPort));
  TTestClient user;
  EXPECT_EQ(user.Connect(server.MainPort), 0);
  EXPECT_EQ(user.Login("Tovel", "PVOrbek"), 0);
  std::size_t open = 0;
  for (auto* sockets : {&silent, &silentAdmin})
    for (auto& socket : *sockets)
      if (!socket->WaitReadable(0)) ++open;
  EXPECT_LT(open, 64u);
  silent.clear();
  silentAdmin.clear();
  EXPECT_EQ(user.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  admin.Drop();
  user.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

TEST(HostilePeers, APeerNotLoggedInWritesOnlySoManyLogEntriesAMinute) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"logperminute=10"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  // Messages whose payload length points past their end: each fails to
  // decode, which the server logs, and ends its connection.
  std::vector<std::uint8_t> bad = StartOfMessage(32);
  bad.resize(32);
  StoreInt32(&bad[23], 1000);
  for (int i = 0; i < 60; ++i) {
    TTestClient peer;
    ASSERT_EQ(peer.Connect(server.MainPort, {.From = "127.0.0.2"}), 0);
    peer.SendRaw(bad);
    EXPECT_TRUE(peer.ClosedByServer(5000));
  }
  auto lines = server.LogLines();
  EXPECT_GE(LinesWith(lines, "Internal error processing request"), 1u);
  EXPECT_LE(lines.size(), 15u);
  // Another address, and a login, are heard.
  TTestClient good;
  ASSERT_EQ(good.Connect(server.MainPort), 0);
  ASSERT_EQ(good.Login("Tovel", "PVOrbek"), 0);
  good.Drop();
  lines = server.LogLines();
  EXPECT_GE(LinesWith(lines, "Login"), 1u);
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

TEST(HostilePeers, GuessedPasswordsWaitTheirTurnAndLockTheirAddressOutWhileTheUserGetsInFromElsewhere) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginstep=100", "loginmax=400", "lockoutrefusals=12", "lockout=60000"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient admin;
  ASSERT_TRUE(AdminGetsIn(admin, server.AdminPort));
  ASSERT_EQ(admin.Call(REQUEST_ADDUSER, NewUser("bob")).Code, 0);

  // Eight guesses at once from one address are answered one after another
  // (100 + 200 + 6 x 400 ms), and so are those of four more addresses.
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 16; ++i)
    guessers.emplace_back([&, i] {
      const std::string from = "127.0.0." + std::to_string(i < 8 ? 2 : 6 + i % 4);
      TTestClient guesser;
      if (guesser.Connect(server.MainPort, {.ThreadId = static_cast<std::uint32_t>(i), .From = from}) == 0 &&
          guesser.Login("bob", "guess" + std::to_string(i)) == 11287)
        ++refused;
    });
  // Meanwhile the user, from the usual address, mistypes: the answer comes
  // within the first step, not behind the strangers' guesses at the name;
  // then the user gets in.
  usleep(300000);
  TTestClient bob;
  ASSERT_EQ(bob.Connect(server.MainPort, {.From = "127.0.0.3"}), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(bob.Login("bob", "wrnog"), 11287);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_EQ(bob.Login("bob", "pw"), 0);
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(refused, 16);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

  // Twelve refusals lock the guessing address out, even with the right
  // password; elsewhere the user still gets in.
  TTestClient guesser;
  ASSERT_EQ(guesser.Connect(server.MainPort, {.From = "127.0.0.2"}), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guesser.Login("nobody", "wrong"), 11287) << i;
  TTestClient locked;
  ASSERT_EQ(locked.Connect(server.MainPort, {.From = "127.0.0.2"}), 0);
  EXPECT_EQ(locked.Login("bob", "pw"), 11281);
  TTestClient again;
  ASSERT_EQ(again.Connect(server.MainPort, {.ThreadId = 3, .From = "127.0.0.5"}), 0);
  EXPECT_EQ(again.Login("bob", "pw"), 0);
  EXPECT_GE(LinesWith(server.LogLines(), "Logins from this address refused"), 1u);
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// How many of a flood's sockets the server has closed, once it has taken
// the flood in: when the sockets beyond its room (beyond) are closed, or
// after some five seconds.
std::size_t ClosedOnceTakenIn(const std::vector<std::unique_ptr<TTcpSocket>>& flood, std::size_t beyond) {
  std::size_t closed = 0;
  for (int round = 0; round < 100 && closed < beyond; ++round) {
    closed = static_cast<std::size_t>(
        std::count_if(flood.begin(), flood.end(), [](const auto& socket) { return socket->WaitReadable(0); }));
    if (closed < beyond) usleep(50000);
  }
  return closed;
}

// A flood of silent sockets from forty addresses, far beyond the room of
// those not logged in, does not take the place of a client from a quiet
// address that connected before it and is slow to log in: the addresses
// holding most of those places give theirs up first.
TEST(HostilePeers, AFloodFromManyAddressesLeavesAQuietClientItsPlaceUntilItLogsIn) {
  const TNetworkLimits defaults;
  TTempFolder folder;
  TServerProcess server(folder.Path,
                        {"unauthenticated=" + std::to_string(defaults.MaxUnauthenticated),
                         "unauthenticatedPerAddress=" + std::to_string(defaults.MaxUnauthenticatedPerAddress)});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient quiet;
  ASSERT_EQ(quiet.Connect(server.MainPort, {.From = "127.0.0.100"}), 0);
  auto flood = SilentSockets(server.MainPort, 40, 6);
  ASSERT_GT(flood.size(), static_cast<std::size_t>(defaults.MaxUnauthenticated));
  const std::size_t beyond = flood.size() + 1 - static_cast<std::size_t>(defaults.MaxUnauthenticated);
  EXPECT_GE(ClosedOnceTakenIn(flood, beyond), beyond);
  ASSERT_EQ(quiet.Login("Tovel", "PVOrbek"), 0);
  EXPECT_EQ(quiet.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  flood.clear();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// Silent sockets, one from each of more addresses than there is room for
// connections not logged in, tie every address at one place: the clients
// that have spoken keep theirs (before, the oldest place went first, which
// was the waiting client's), the one that connected before the flood and
// the one that connected in its midst, and both log in after it.
TEST(HostilePeers, SilentSocketsFromMoreAddressesThanTheRoomGoBeforeClientsThatHaveSpoken) {
  constexpr int Room = 16;
  constexpr int Addresses = 24;
  TTempFolder folder;
  TServerProcess server(folder.Path, {"unauthenticated=" + std::to_string(Room), "unauthenticatedPerAddress=4"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient before;
  ASSERT_EQ(before.Connect(server.MainPort, {.ThreadId = 1}), 0);
  auto flood = SilentSockets(server.MainPort, Addresses, 1);
  TTestClient during;
  ASSERT_EQ(during.Connect(server.MainPort, {.ThreadId = 2}), 0);
  for (auto& socket : SilentSockets(server.MainPort, Addresses, 1)) flood.push_back(std::move(socket));
  ASSERT_EQ(flood.size(), static_cast<std::size_t>(2 * Addresses));
  const std::size_t beyond = flood.size() + 2 - Room;
  EXPECT_EQ(ClosedOnceTakenIn(flood, beyond), beyond);
  EXPECT_EQ(before.Login("Tovel", "PVOrbek"), 0);
  EXPECT_EQ(during.Login("Tovel", "PVOrbek"), 0);
  EXPECT_EQ(during.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  flood.clear();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

int CountFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : fallback;
}

// The server's own limits (not the test process's relaxed ones) against
// many silent sockets over eight addresses and many starts that declare
// 16 MiB: a user still logs in, and the server's memory stays where it was.
// The counts are small by default; the figures of a run by hand, e.g.
//   CARTAVELO_HOSTILE_SOCKETS=2000 CARTAVELO_HOSTILE_DECLARERS=160 test_engine_server
//     --gtest_filter='HostilePeers.Many*'
// are in the test's recorded properties (--gtest_output=xml).
TEST(HostilePeers, ManyHostileSocketsLeaveAUserRoomToLogInAndDeclaredLengthsHoldNoMemory) {
  const int sockets = CountFromEnvironment("CARTAVELO_HOSTILE_SOCKETS", 200);
  const int declarers = CountFromEnvironment("CARTAVELO_HOSTILE_DECLARERS", 16);
  const TNetworkLimits defaults;
  TTempFolder folder;
  TServerProcess server(folder.Path,
                        {"unauthenticated=" + std::to_string(defaults.MaxUnauthenticated),
                         "unauthenticatedPerAddress=" + std::to_string(defaults.MaxUnauthenticatedPerAddress),
                         "logperminute=" + std::to_string(defaults.LogEntriesPerMinute)});
  ASSERT_TRUE(server.Started()) << server.Errors();
  const long residentAtStart = server.ResidentKb();

  auto silent = SilentSockets(server.MainPort, 8, sockets / 16);
  auto silentAdmin = SilentSockets(server.AdminPort, 8, sockets / 16);
  double slowestMs = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    TTestClient user;
    ASSERT_EQ(user.Connect(server.MainPort, {.ThreadId = static_cast<std::uint32_t>(i)}), 0) << i;
    ASSERT_EQ(user.Login("Tovel", "PVOrbek"), 0) << i;
    slowestMs = std::max(slowestMs,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    user.Drop();
  }
  TTestClient admin;
  EXPECT_TRUE(AdminGetsIn(admin, server.AdminPort));
  RecordProperty("HostileSockets", std::to_string(silent.size() + silentAdmin.size()));
  RecordProperty("SlowestLoginMs", std::to_string(static_cast<int>(slowestMs)));
  silent.clear();
  silentAdmin.clear();

  std::vector<std::unique_ptr<TTcpSocket>> declaring;
  for (int i = 0; i < declarers; ++i) {
    auto socket = TTcpSocket::Connect("127.0.0.1", server.MainPort, 5000, "127.0.0." + std::to_string(2 + i % 8));
    if (!socket) continue;
    const auto start = StartOfMessage(16 << 20);
    socket->SendAll(start.data(), start.size(), 5000);
    declaring.push_back(std::move(socket));
  }
  usleep(500000);
  const long resident = server.ResidentKb();
  RecordProperty("Declarers", std::to_string(declaring.size()));
  RecordProperty("ResidentAtStartKb", std::to_string(residentAtStart));
  RecordProperty("ResidentWithDeclarersKb", std::to_string(resident));
  EXPECT_LT(resident - residentAtStart, 64l * 1024);
  declaring.clear();
  admin.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// What a peer on the wire sees of a login and a reconnect does not log in
// again: the login is bound to its connection's challenge, the reconnect to
// a number above the last one taken.
TEST(HostilePeers, ARecordedLoginOrReconnectReplayedOnANewConnectionIsRefused) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginstep=10"});
  ASSERT_TRUE(server.Started()) << server.Errors();
  TTestClient admin;
  ASSERT_TRUE(AdminGetsIn(admin, server.AdminPort));
  ASSERT_EQ(admin.Call(REQUEST_ADDUSER, NewUser("bob")).Code, 0);

  TTestClient first;
  ASSERT_EQ(first.Connect(server.MainPort), 0);
  ASSERT_TRUE(first.HasChallenge);
  const TFieldWriter recorded = first.LoginFields("bob", "pw");
  ASSERT_EQ(first.Call(REQUEST_LOGIN, recorded).Code, 0);
  TTestClient replay;
  ASSERT_EQ(replay.Connect(server.MainPort), 0);
  EXPECT_NE(replay.Challenge, first.Challenge);
  EXPECT_EQ(replay.Call(REQUEST_LOGIN, recorded).Code, 11287);
  // A login that sends the password itself is refused unless the
  // configuration accepts such logins.
  TTestClient unbound;
  ASSERT_EQ(unbound.Connect(server.MainPort, {.Unbound = true}), 0);
  EXPECT_EQ(unbound.Login("bob", "pw"), 11287);

  // A recorded reconnect, shown again once its connection is gone.
  TTestClient bob;
  ASSERT_EQ(bob.Connect(server.MainPort, {.ThreadId = 3}), 0);
  ASSERT_EQ(bob.Login("bob", "pw"), 0);
  bob.Drop();
  TTestClient back;
  ASSERT_EQ(back.Reconnect(server.MainPort, bob.SessionId, bob.Proof, {.ThreadId = 3}), 0);
  back.Drop();
  TTestClient thief;
  int code = 0;
  for (int attempt = 0; attempt < 50 && (code = thief.ReconnectShowing(server.MainPort, bob.SessionId, back.LastShown,
                                                                       back.LastCounter, {.ThreadId = 3})) == 11282;
       ++attempt)
    usleep(100000);
  EXPECT_EQ(code, 11280);
  // Its owner still takes it up with a new number.
  TTestClient again;
  EXPECT_EQ(again.Reconnect(server.MainPort, bob.SessionId, bob.Proof, {.ThreadId = 3}), 0);
  again.Drop();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();

  // Configured to, the server still logs in clients without the challenge
  // and takes their sessions up with the proof as handed out; such a proof
  // does not take up a session logged in with the challenge.
  TServerProcess older(folder.Path, {"loginstep=10", "acceptunbound=1"});
  ASSERT_TRUE(older.Started()) << older.Errors();
  TTestClient old;
  ASSERT_EQ(old.Connect(older.MainPort, {.ThreadId = 4, .Unbound = true}), 0);
  ASSERT_EQ(old.Login("bob", "pw"), 0);
  old.Drop();
  TTestClient oldBack;
  EXPECT_EQ(oldBack.Reconnect(older.MainPort, old.SessionId, old.Proof, {.ThreadId = 4, .Unbound = true}), 0);
  TTestClient current;
  ASSERT_EQ(current.Connect(older.MainPort, {.ThreadId = 5}), 0);
  ASSERT_EQ(current.Login("bob", "pw"), 0);
  current.Drop();
  TTestClient raw;
  EXPECT_EQ(raw.Reconnect(older.MainPort, current.SessionId, current.Proof, {.ThreadId = 5, .Unbound = true}), 11280);
  oldBack.Drop();
  EXPECT_EQ(older.Stop(), 0) << older.Errors();
}

// An enciphered connection seals its traffic: its frames are its own, each
// once, and a frame changed on the way is refused.
TEST(HostilePeers, AnEncipheredFrameChangedRepeatedOrMovedToAnotherConnectionIsRefused) {
  TTempFolder folder;
  TServerProcess server(folder.Path);
  ASSERT_TRUE(server.Started()) << server.Errors();
  auto sealed = [&](TTestClient& client) {
    ASSERT_EQ(client.Connect(server.MainPort, {.Encrypted = true}), 0);
    ASSERT_TRUE(client.IsSealed());
    ASSERT_EQ(client.Login("Tovel", "PVOrbek"), 0);
    ASSERT_EQ(client.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  };
  struct TCase {
    const char* What;
    std::function<std::vector<std::uint8_t>(TTestClient& victim)> Frame;
  };
  TTestClient other;
  ASSERT_NO_FATAL_FAILURE(sealed(other));
  const TCase cases[] = {
      {"a flipped byte",
       [](TTestClient& victim) {
         auto bytes = victim.Pack(REQUEST_GETSERVERNAME);
         bytes[bytes.size() / 2] ^= 0x01;
         return bytes;
       }},
      {"a frame sent again",
       [](TTestClient& victim) {
         const auto bytes = victim.Pack(REQUEST_GETSERVERNAME);
         victim.SendRaw(bytes);
         EXPECT_EQ(victim.Receive().Code, 0);
         return bytes;
       }},
      {"another connection's frame", [&](TTestClient&) { return other.Pack(REQUEST_GETSERVERNAME); }},
      {"a frame cut short",
       [](TTestClient& victim) {
         auto bytes = victim.Pack(REQUEST_GETSERVERNAME);
         bytes.resize(bytes.size() - 8);
         StoreInt32(&bytes[16], static_cast<std::int32_t>(bytes.size()));
         return bytes;
       }},
  };
  for (const TCase& c : cases) {
    TTestClient victim;
    ASSERT_NO_FATAL_FAILURE(sealed(victim));
    victim.SendRaw(c.Frame(victim));
    EXPECT_TRUE(victim.ClosedByServer(5000)) << c.What;
  }
  // The same request twice is two different frames.
  TTestClient twice;
  ASSERT_NO_FATAL_FAILURE(sealed(twice));
  EXPECT_NE(twice.Pack(REQUEST_GETSERVERNAME), twice.Pack(REQUEST_GETSERVERNAME));
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// Another user of the server holds the encryption password, as every client
// does, and reads the connect reply's challenge on the wire: with a recorded
// session and that, such a user neither opens a frame after the login nor
// puts one of its own in place of the client's. A client that asks for the
// first sealed form, one key of the password and the challenge, still gets
// in.
TEST(HostilePeers, ASealedSessionIsNeitherReadNorForgedByAnotherUserWhoHoldsTheEncryptionPassword) {
  TTempFolder folder;
  TServerProcess server(folder.Path);
  ASSERT_TRUE(server.Started()) << server.Errors();
  const TMD5Digest siteKey = MD5DigestOfString("quorndimple");
  auto challengeOf = [](const std::vector<std::uint8_t>& connectReply) {
    const TDecodedMessage decoded = DecodeMessage(GetDataEngine(), connectReply, nullptr);
    TFieldReader r(decoded.Payload);
    return ReadMessage<TConnectReply>(r).Challenge.value_or(TChallenge{});
  };
  // Everything an observer who holds the password can make keys of.
  struct TGuess {
    const char* What;
    std::function<TSealKeys(const TChallenge&)> Keys;
  };
  const TGuess guesses[] = {
      {"the login's keys without its secret",
       [&](const TChallenge& challenge) { return SealKeysOf(siteKey, challenge, std::nullopt); }},
      {"one key of the password and the challenge",
       [&](const TChallenge& challenge) { return SharedSealKeys(siteKey, challenge); }},
  };

  // A session recorded on the wire: a database name sent and the server's
  // name received after the login.
  const std::string sent = "Ledger of box 4711";
  std::vector<std::vector<std::uint8_t>> toServer, toClient;
  TProof secret{};
  {
    TWireRelay relay(server.MainPort);
    TTestClient user;
    ASSERT_EQ(user.Connect(relay.Port(), {.Encrypted = true}), 0);
    ASSERT_TRUE(user.IsSealed());
    ASSERT_EQ(user.Login("Tovel", "PVOrbek"), 0);
    secret = user.Proof;
    int code = 0;
    OpenDatabase(user, sent, &code);
    EXPECT_NE(code, 0);
    EXPECT_EQ(user.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
    toServer = relay.Messages(TWireRelay::ToServer);
    toClient = relay.Messages(TWireRelay::ToClient);
  }
  ASSERT_EQ(toServer.size(), 4u);
  ASSERT_EQ(toClient.size(), 4u);
  const TChallenge challenge = challengeOf(toClient[0]);
  // The frames after the connect, opened in order as far as keys reach:
  // those of the login's exchange, then those of afterKeys.
  auto opened = [&](const std::vector<std::vector<std::uint8_t>>& frames, TSealEnd reader, const TSealKeys& loginKeys,
                    const std::optional<TSealKeys>& afterKeys) {
    std::string texts;
    TSealedTraffic login(GetDataEngine(), loginKeys, reader);
    std::optional<TSealedTraffic> after;
    if (afterKeys) after.emplace(GetDataEngine(), *afterKeys, reader);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      try {
        TSealedTraffic& opener = i == 1 || !after ? login : *after;
        const TDecodedMessage m = DecodeMessage(GetDataEngine(), opener.Open(frames[i]), nullptr);
        texts.append(m.Payload.begin(), m.Payload.end());
      } catch (const EBriselEngineError&) {
        return std::make_pair(i - 1, texts);
      }
    }
    return std::make_pair(frames.size() - 1, texts);
  };
  for (const auto& [frames, reader] : {std::pair(toServer, TSealEnd::Server), std::pair(toClient, TSealEnd::Client)}) {
    const bool requests = reader == TSealEnd::Server;
    SCOPED_TRACE(requests ? "requests" : "replies");
    for (const auto& frame : frames)
      EXPECT_EQ(std::search(frame.begin(), frame.end(), sent.begin(), sent.end()), frame.end());
    // The session's own ends open every frame, and find what was sent.
    const auto [all, plain] =
        opened(frames, reader, SealKeysOf(siteKey, challenge, std::nullopt), SealKeysOf(siteKey, challenge, secret));
    EXPECT_EQ(all, 3u);
    EXPECT_NE(plain.find(requests ? sent : "DAROZI"), std::string::npos);
    // The observer opens the login's exchange at most, and nothing after,
    // whether it counts on from the login or afresh.
    for (const TGuess& guess : guesses) {
      for (const bool afresh : {false, true}) {
        const TSealKeys keys = guess.Keys(challenge);
        const auto [count, text] = opened(frames, reader, keys, afresh ? std::optional(keys) : std::nullopt);
        EXPECT_LE(count, 1u) << guess.What;
        EXPECT_EQ(text.find(requests ? sent : "DAROZI"), std::string::npos) << guess.What;
      }
    }
  }

  // In the middle, the observer puts a request of its own sealed under each
  // guess, at either place in the order, in place of the client's first
  // message after its login (a ping, which has no reply): the server ends
  // the connection without answering it.
  for (const TGuess& guess : guesses) {
    for (const std::uint64_t number : {0u, 1u}) {
      SCOPED_TRACE(std::string(guess.What) + ", number " + std::to_string(number));
      TChallenge seen{};
      const auto forge = [&](TWireRelay::TDirection direction, std::size_t index, std::vector<std::uint8_t>& message) {
        if (direction == TWireRelay::ToClient && index == 0) seen = challengeOf(message);
        if (direction != TWireRelay::ToServer || index != 2) return;
        TSealedTraffic forger(GetDataEngine(), guess.Keys(seen), TSealEnd::Client);
        const auto request = PackMessage(GetDataEngine(), {.Code = REQUEST_GETSERVERNAME}, {}, nullptr);
        for (std::uint64_t i = 0; i < number; ++i) forger.Seal(request);
        message = forger.Seal(request);
      };
      TWireRelay relay(server.MainPort, forge);
      TTestClient victim;
      ASSERT_EQ(victim.Connect(relay.Port(), {.Encrypted = true}), 0);
      ASSERT_EQ(victim.Login("Tovel", "PVOrbek"), 0);
      victim.Ping();
      EXPECT_TRUE(victim.ClosedByServer(5000));
      EXPECT_EQ(relay.Messages(TWireRelay::ToClient).size(), 2u);
    }
  }

  TTestClient first;
  ASSERT_EQ(first.Connect(server.MainPort, {.Encrypted = true, .SharedSealKey = true}), 0);
  ASSERT_TRUE(first.IsSealed());
  ASSERT_EQ(first.Login("Tovel", "PVOrbek"), 0);
  EXPECT_EQ(first.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

TEST(HostilePeers, ACorruptConfigurationOrAnotherPasswordStopsTheServerWithAReason) {
  TTempFolder folder;
  {
    TServerProcess first(folder.Path);
    ASSERT_TRUE(first.Started()) << first.Errors();
    TTestClient admin;
    ASSERT_EQ(admin.Connect(first.AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
    TFieldWriter add;
    add.Text("bob");
    add.Text("pw");
    add.Text("");
    add.Boolean(false);
    add.Word(1);
    ASSERT_EQ(admin.Call(REQUEST_ADDUSER, add).Code, 0);
    admin.Drop();
    ASSERT_EQ(first.Stop(), 0);
  }
  TServerProcess wrongPassword(folder.Path, {"configpassword=another"});
  EXPECT_FALSE(wrongPassword.Started());
  EXPECT_EQ(wrongPassword.Stop(), 2);
  EXPECT_NE(wrongPassword.Errors().find("darozi.scf is damaged or was written with another configuration password"),
            std::string::npos)
      << wrongPassword.Errors();

  TServerProcess right(folder.Path);
  ASSERT_TRUE(right.Started()) << right.Errors();
  TTestClient bob;
  ASSERT_EQ(bob.Connect(right.MainPort), 0);
  EXPECT_EQ(bob.Login("bob", "pw"), 0);
  bob.Drop();
  EXPECT_EQ(right.Stop(), 0);
}

}  // namespace
}  // namespace brisel

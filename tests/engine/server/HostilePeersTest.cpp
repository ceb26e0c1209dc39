// Peers that do not speak the format, or speak it to harm: each is
// disconnected while a well-behaved client keeps being served by the same
// server process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/RemoteRequests.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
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

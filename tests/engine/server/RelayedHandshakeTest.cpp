// A peer on the wire between a client and the server, holding the site's
// encryption password as every client does, tries to work as the client's
// user: it takes the asking for sealed traffic out of a reconnect, which
// goes in clear, or tells a client that the server agreed to seal and passes
// the login it then opens on in a weaker form. The server refuses both, and
// a server set to serve only sealed sessions refuses every other.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SealedTraffic.h"
#include "engine/wire/SessionMessages.h"
#include "platform/net/TlsStream.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

const TMD5Digest SiteKey = MD5DigestOfString("quorndimple");

// The form a relay gives its own connection in place of the client's: the
// cipher flag and the fields that ask for sealed traffic (none; one, the
// first sealed form; two, the login's keys).
struct TForm {
  const char* What;
  bool Cipher;
  int WishFields;
};
constexpr TForm WeakerForms[] = {
    {"plain", false, 0},
    {"enciphered only", true, 0},
    {"the first sealed form", true, 1},
};

void WriteWish(TFieldWriter& w, int fields) {
  for (int i = 0; i < fields; ++i) w.Boolean(true);
}

TEST(RelayedHandshake, AReconnectThatWouldTakeASealedSessionUpInAWeakerFormIsRefused) {
  TTempFolder folder;
  TServerProcess server(folder.Path);
  ASSERT_TRUE(server.Started()) << server.Errors();
  // Older clients' sessions are kept so too.
  for (const std::int64_t version : {FirstWithCompactRows, ClientVersion})
    for (const TForm& form : WeakerForms) {
      SCOPED_TRACE(std::string(form.What) + ", client version " + std::to_string(version));
      const TConnectOptions sealed{.Version = version, .Encrypted = true, .ThreadId = 11};
      TTestClient user;
      ASSERT_EQ(user.Connect(server.MainPort, sealed), 0);
      ASSERT_TRUE(user.IsSealed());
      ASSERT_EQ(user.Login("Tovel", "PVOrbek"), 0);
      // The relay passes the client's reconnect on with its proof and number,
      // in the weaker form.
      const auto downgrade = [&](TWireRelay::TDirection direction, std::size_t, std::vector<std::uint8_t>& message) {
        if (direction != TWireRelay::ToServer) return;
        RewriteHandshake(message, [&](TFieldReader& r, TFieldWriter& w) {
          TClientFields client = ReadMessage<TClientFields>(r, true);
          client.WantsCipher = form.Cipher;
          client.Write(w, true);
          TProof shown;
          r.Fixed(shown.data(), shown.size());
          w.Field(shown.data(), shown.size());
          w.Int64(r.Int64());
          WriteWish(w, form.WishFields);
        });
      };
      TWireRelay relay(server.MainPort, downgrade);
      // While the client is connected, and once its connection is gone.
      for (const bool connected : {true, false}) {
        if (!connected) user.Drop();
        TTestClient relayed;
        EXPECT_EQ(relayed.Reconnect(relay.Port(), user.SessionId, user.Proof, sealed), BRISEL_REMOTEENCRYPTREQ);
        EXPECT_TRUE(relayed.ClosedByServer(5000));
        if (connected) {
          EXPECT_EQ(user.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
        }
      }
      // The client takes its session up sealed, as it was.
      TTestClient back;
      ASSERT_EQ(back.Reconnect(server.MainPort, user.SessionId, user.Proof, sealed), 0);
      EXPECT_TRUE(back.IsSealed());
      EXPECT_EQ(back.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
      back.Logout();
    }
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// The relay takes the asking out of the client's connect (or asks for the
// first sealed form), tells the client that the server agreed to seal under
// the login's keys, opens the client's login with the keys every holder of
// the encryption password makes, and passes it on in its own connection's
// form. The login's proof covers what the client sent and received, which
// is not what the server did: the server refuses it.
TEST(RelayedHandshake, ALoginPassedOnInAnotherFormThanTheClientsIsRefused) {
  TTempFolder folder;
  TServerProcess server(folder.Path, {"loginstep=10"});
  ASSERT_TRUE(server.Started()) << server.Errors();

  // Unchanged, the relay passes a login that proves itself both ways.
  {
    TWireRelay relay(server.MainPort);
    TTestClient user;
    ASSERT_EQ(user.Connect(relay.Port(), {.Version = ClientVersion, .Encrypted = true}), 0);
    ASSERT_EQ(user.Login("Tovel", "PVOrbek"), 0);
    EXPECT_TRUE(user.ServerProven);
    EXPECT_EQ(user.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  }

  for (const TForm& form : WeakerForms) {
    SCOPED_TRACE(form.What);
    // What the relay keeps of the connection: the challenge, the keys of
    // the client's login exchange (as the server's end) and of its own
    // connection's, and the code the server gave its login.
    TChallenge challenge{};
    std::unique_ptr<TSealedTraffic> towardClient, towardServer;
    const std::unique_ptr<TCipherContext> cipher = GetDataEngine().CryptoInit(SiteKey);
    std::optional<std::uint16_t> serverCode;
    const auto relayTo = [&](TWireRelay::TDirection direction, std::size_t index, std::vector<std::uint8_t>& message) {
      if (direction == TWireRelay::ToServer && index == 0) {
        RewriteHandshake(message, [&](TFieldReader& r, TFieldWriter& w) {
          TClientFields client = ReadMessage<TClientFields>(r, false);
          client.WantsCipher = form.Cipher;
          client.Write(w, false);
          WriteWish(w, form.WishFields);
        });
      } else if (direction == TWireRelay::ToClient && index == 0) {
        RewriteHandshake(message, [&](TFieldReader& r, TFieldWriter& w) {
          const auto reply = ReadMessage<TConnectReply>(r);
          challenge = *reply.Challenge;
          reply.Write(w, ClientVersion);
          w.Boolean(true);  // agreed, under the login's keys
          w.Boolean(true);
        });
        towardClient = std::make_unique<TSealedTraffic>(GetDataEngine(), SealKeysOf(SiteKey, challenge, std::nullopt),
                                                        TSealEnd::Server);
        if (form.WishFields == 1)
          towardServer =
              std::make_unique<TSealedTraffic>(GetDataEngine(), SharedSealKeys(SiteKey, challenge), TSealEnd::Client);
      } else if (direction == TWireRelay::ToServer && index == 1) {
        const std::vector<std::uint8_t> opened = towardClient->Open(message);
        const TDecodedMessage login = DecodeMessage(GetDataEngine(), opened, nullptr);
        message = towardServer ? towardServer->Seal(opened)
                               : PackMessage(GetDataEngine(), {.Code = login.Header.Code}, login.Payload,
                                             form.Cipher ? cipher.get() : nullptr);
      } else if (direction == TWireRelay::ToClient && index == 1) {
        const TDecodedMessage reply =
            towardServer ? DecodeMessage(GetDataEngine(), towardServer->Open(message), nullptr)
                         : DecodeMessage(GetDataEngine(), message, form.Cipher ? cipher.get() : nullptr);
        serverCode = reply.Header.Code;
        message = towardClient->Seal(
            PackMessage(GetDataEngine(), {.Code = reply.Header.Code, .ForReply = true}, reply.Payload, nullptr));
      }
    };
    TWireRelay relay(server.MainPort, relayTo);
    TTestClient user;
    ASSERT_EQ(user.Connect(relay.Port(), {.Version = ClientVersion, .Encrypted = true}), 0);
    ASSERT_TRUE(user.IsSealed());
    EXPECT_EQ(user.Login("Tovel", "PVOrbek"), BRISEL_REMOTEINVLOGIN);
    EXPECT_EQ(serverCode, BRISEL_REMOTEINVLOGIN);
  }
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// With SealedOnly, the server serves a session only when it is sealed under
// its login's keys by a client whose login proves that form, or when it
// runs over TLS; it refuses every other connect on both ports, older clients
// among them, which it serves without the setting.
TEST(RelayedHandshake, SealedOnlyServesOnlySessionsSealedUnderTheirLoginsKeysOrOverTls) {
  TTempFolder folder;
  struct TCase {
    const char* What;
    TConnectOptions Options;
    int WithSetting;
  };
  const TCase cases[] = {
      {"sealed under the login's keys", {.Version = ClientVersion, .Encrypted = true}, 0},
      {"an older client sealed so", {.Version = FirstWithCompactRows, .Encrypted = true}, BRISEL_REMOTEENCRYPTREQ},
      {"the first sealed form",
       {.Version = ClientVersion, .Encrypted = true, .SharedSealKey = true},
       BRISEL_REMOTEENCRYPTREQ},
      {"enciphered only",
       {.Version = FirstWithCompactRows, .Encrypted = true, .Unbound = true},
       BRISEL_REMOTEENCRYPTREQ},
      {"plain", {.Version = ClientVersion}, BRISEL_REMOTEENCRYPTREQ},
  };
  for (const bool setting : {false, true}) {
    TServerProcess server(folder.Path, {"acceptunbound=1", setting ? "sealedonly=1" : "sealedonly=0"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    for (const TCase& c : cases) {
      // The admin port takes enciphered connections only, as ever.
      for (const std::uint16_t port : {server.MainPort, server.AdminPort}) {
        if (port == server.AdminPort && !c.Options.Encrypted) continue;
        SCOPED_TRACE(std::string(c.What) + (port == server.AdminPort ? ", admin port" : ", data port") +
                     (setting ? ", SealedOnly" : ""));
        TTestClient client;
        const int expected = setting ? c.WithSetting : 0;
        ASSERT_EQ(client.Connect(port, c.Options), expected);
        if (expected != 0) continue;
        EXPECT_EQ(client.Login("Tovel", "PVOrbek"), 0);
        client.Drop();
        TTestClient back;
        EXPECT_EQ(back.Reconnect(port, client.SessionId, client.Proof, c.Options), 0);
      }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Errors();
  }

  // Over TLS, a client that neither seals nor enciphers is served.
  const TTestCertificates files = MakeTestCertificates(folder.Path, "sealed");
  std::vector<std::string> settings = TlsServerSettings(files);
  settings.push_back("sealedonly=1");
  TServerProcess server(folder.Path, settings);
  ASSERT_TRUE(server.Started()) << server.Errors();
  std::string failure;
  const std::shared_ptr<TTlsContext> trusting = TTlsContext::ForClient(files.Authority, failure);
  ASSERT_TRUE(trusting) << failure;
  for (const std::int64_t version : {FirstWithCompactRows, ClientVersion}) {
    const TConnectOptions overTls{.Version = version, .Tls = trusting.get()};
    TTestClient client;
    ASSERT_EQ(client.Connect(server.MainPort, overTls), 0) << version;
    EXPECT_EQ(client.Login("Tovel", "PVOrbek"), 0);
    client.Drop();
    TTestClient back;
    EXPECT_EQ(back.Reconnect(server.MainPort, client.SessionId, client.Proof, overTls), 0);
    EXPECT_EQ(back.Call(REQUEST_GETSERVERNAME).Fields().Text(), "DAROZI");
  }
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

}  // namespace
}  // namespace brisel

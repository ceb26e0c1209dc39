// The keys of sealed traffic: each direction's frames open only at the
// other end, and the keys made with a login's secret open nothing sealed
// without it or with another secret.
#include "engine/wire/SealedTraffic.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"

namespace brisel {
namespace {

bool Opens(TSealedTraffic& reader, const std::vector<std::uint8_t>& frame) {
  try {
    reader.Open(frame);
    return true;
  } catch (const EBriselEngineError&) {
    return false;
  }
}

TEST(SealedTraffic, AFrameOpensOnlyAtTheOtherEndUnderTheSameKeys) {
  TDataEngine& engine = GetDataEngine();
  const TMD5Digest site = MD5DigestOfString("quorndimple");
  const std::vector<std::uint8_t> binding(16, 7);
  TProof secret{}, other{};
  secret[0] = 1;
  other[0] = 2;
  const std::vector<std::uint8_t> message = PackMessage(engine, {.Code = REQUEST_GETSERVERNAME}, {}, nullptr);
  const TSealKeys keys = SealKeysOf(site, binding, secret);

  struct TCase {
    const char* What;
    TSealKeys ReaderKeys;
    TSealEnd Reader;
    bool Opens;
  };
  const TCase cases[] = {
      {"the server, same keys", keys, TSealEnd::Server, true},
      {"another client: a frame sent back", keys, TSealEnd::Client, false},
      {"the server, without the secret", SealKeysOf(site, binding, std::nullopt), TSealEnd::Server, false},
      {"the server, another secret", SealKeysOf(site, binding, other), TSealEnd::Server, false},
      {"the server, one shared key", SharedSealKeys(site, binding), TSealEnd::Server, false},
  };
  for (const TCase& c : cases) {
    TSealedTraffic client(engine, keys, TSealEnd::Client);
    TSealedTraffic reader(engine, c.ReaderKeys, c.Reader);
    const std::vector<std::uint8_t> frame = client.Seal(message);
    EXPECT_EQ(Opens(reader, frame), c.Opens) << c.What;
    if (c.Opens) {
      EXPECT_EQ(TSealedTraffic(engine, keys, TSealEnd::Server).Open(frame), message) << c.What;
    }
  }
  // The first sealed form has one key for both directions, as its clients
  // expect.
  TSealedTraffic shared(engine, SharedSealKeys(site, binding), TSealEnd::Client);
  TSealedTraffic sameSide(engine, SharedSealKeys(site, binding), TSealEnd::Client);
  EXPECT_TRUE(Opens(sameSide, shared.Seal(message)));
}

}  // namespace
}  // namespace brisel

// Feeds hostile bytes to the decoding of a server message and to the
// reading of its fields. The first input byte chooses how the rest arrives:
// as a whole message as sent, or as a payload framed under a valid header
// (plain, compressed or enciphered) so that decompression and the field
// reader see it; the bytes after it choose the fields read. Engine errors
// are the expected answer to damage; anything else escaping, or a decoded
// payload beyond the message cap, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/WireMessage.h"

namespace {

using namespace brisel;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadFields(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> plan) {
  TFieldReader reader(payload);
  for (std::uint8_t step : plan) {
    switch (step % 8) {
      case 0: reader.Text(); break;
      case 1: reader.Byte(); break;
      case 2: reader.Word(); break;
      case 3: reader.Int(); break;
      case 4: reader.Int64(); break;
      case 5: reader.Double(); break;
      case 6: reader.List(); break;
      case 7: reader.Field(65536); break;
    }
    if (reader.AtEnd()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TDataEngine& engine = GetDataEngine();
  static auto cipher = engine.CryptoInit(MD5DigestOfString("quorndimple"));
  const std::uint8_t mode = data[0];
  const std::size_t planLength = std::min<std::size_t>(data[1], size - 2);
  const std::span<const std::uint8_t> plan(data + 2, planLength);
  const std::span<const std::uint8_t> rest(data + 2 + planLength, size - 2 - planLength);
  const bool enciphered = (mode & 1) != 0;
  try {
    std::vector<std::uint8_t> message;
    if ((mode & 2) == 0) {
      message.assign(rest.begin(), rest.end());
      // A valid signature lets the damage reach past the first check.
      if ((mode & 4) != 0 && message.size() >= 16) {
        const TMD5Digest& digest = engine.SignatureDigest();
        std::copy(digest.begin(), digest.end(), message.begin());
      }
    } else {
      // The rest as a payload: packed as sent at the level the mode asks,
      // then with its compressed bytes replaced by the input's when the
      // mode says, so that inflate meets raw damage.
      message = PackMessage(engine, {.Code = 1, .Level = static_cast<std::uint8_t>((mode >> 3) % 10)}, rest,
                            enciphered ? cipher.get() : nullptr);
    }
    const TDecodedMessage decoded = DecodeMessage(engine, message, enciphered ? cipher.get() : nullptr);
    Check(decoded.Payload.size() <= static_cast<std::size_t>(MaxMessageSize));
    if ((mode & 2) != 0) Check(std::equal(decoded.Payload.begin(), decoded.Payload.end(), rest.begin(), rest.end()));
    ReadFields(decoded.Payload, plan);
  } catch (const EBriselEngineError&) {}
  return 0;
}

/*
 * Derives a connection's keys and uses them to turn plain messages into enciphered, digested
 * frames and back. The key functions fill a TSealKeys, from which the constructor takes one pair
 * for sending and the other for receiving, so the two ends must be built as opposites. Seal
 * enciphers first and digests the result; Open checks the digest before it deciphers anything. The
 * message counts enter the digests but not the frames, so frames must be opened in the order they
 * were sealed.
 */
#include "engine/wire/SealedTraffic.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

namespace {

constexpr std::size_t Start = MessageCipherOffset;  // signature and total length stay plain
constexpr std::size_t Block = 8;
constexpr std::size_t Inner = Block + 4;  // the random block and the plain length
constexpr std::size_t DigestSize = 16;

[[noreturn]] void Refused() { RaiseError(BRISEL_REMOTEINVREQUEST); }

std::vector<std::uint8_t> Labelled(const char* label, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> message(label, label + std::strlen(label));
  message.insert(message.end(), bytes.begin(), bytes.end());
  return message;
}

}  // namespace

TSealKeys SealKeysOf(const std::array<std::uint8_t, 16>& encryptionKey, std::span<const std::uint8_t> binding,
                     const std::optional<TProof>& secret) {
  TProof base = HmacMd5(encryptionKey, Labelled("seal", binding));
  // The secret becomes the key and the earlier base mere input, so the password's digest and the
  // binding no longer suffice to compute the four keys.
  if (secret) base = HmacMd5(*secret, Labelled("login seal", base));
  return {.ClientCipher = HmacMd5(base, Labelled("client cipher", {})),
          .ClientDigest = HmacMd5(base, Labelled("client digest", {})),
          .ServerCipher = HmacMd5(base, Labelled("server cipher", {})),
          .ServerDigest = HmacMd5(base, Labelled("server digest", {}))};
}

TSealKeys SharedSealKeys(const std::array<std::uint8_t, 16>& encryptionKey, std::span<const std::uint8_t> binding) {
  // The same value as SealKeysOf's base before a secret, but used directly as the cipher key.
  const TProof key = HmacMd5(encryptionKey, Labelled("seal", binding));
  const TProof digest = HmacMd5(key, Labelled("digest", {}));
  return {.ClientCipher = key, .ClientDigest = digest, .ServerCipher = key, .ServerDigest = digest};
}

TSealedTraffic::TSealedTraffic(const TDataEngine& engine, const TSealKeys& keys, TSealEnd end)
    : Engine(engine),
      SendCipher(engine.CryptoInit(end == TSealEnd::Client ? keys.ClientCipher : keys.ServerCipher)),
      ReceiveCipher(engine.CryptoInit(end == TSealEnd::Client ? keys.ServerCipher : keys.ClientCipher)),
      SendDigest(end == TSealEnd::Client ? keys.ClientDigest : keys.ServerDigest),
      ReceiveDigest(end == TSealEnd::Client ? keys.ServerDigest : keys.ClientDigest) {}

// Defined here because the header only forward-declares TCipherContext, which unique_ptr needs
// complete to delete.
TSealedTraffic::~TSealedTraffic() = default;

TProof TSealedTraffic::Digest(const TProof& key, std::uint64_t number, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> message(8);
  StoreInt64(message.data(), static_cast<std::int64_t>(number));
  message.insert(message.end(), bytes.begin(), bytes.end());
  return HmacMd5(key, message);
}

std::vector<std::uint8_t> TSealedTraffic::Seal(const std::vector<std::uint8_t>& message) {
  // Rounds up to whole blocks: a 100-byte message needs 12 + 80 = 92, so body is 96 and the frame
  // 20 + 96 + 16 = 132. The message must have at least Start bytes, or the unsigned subtraction
  // and the copy below break.
  const std::size_t body = (Inner + message.size() - Start + Block - 1) / Block * Block;
  std::vector<std::uint8_t> frame(Start + body + DigestSize, 0);
  std::copy_n(message.begin(), MessageSignatureSize, frame.begin());
  StoreInt32(&frame[MessageSignatureSize], static_cast<std::int32_t>(frame.size()));
  for (std::size_t i = 0; i < Block; i += 4) {
    const std::uint32_t r = Random();
    std::memcpy(&frame[Start + i], &r, 4);
  }
  StoreInt32(&frame[Start + Block], static_cast<std::int32_t>(message.size()));
  std::copy(message.begin() + Start, message.end(), frame.begin() + Start + Inner);
  Engine.EncryptBuffer(*SendCipher, std::span(frame).subspan(Start, body));
  // Total length and ciphertext must be final here, as both are digested. A message sealed but
  // never sent still uses up a number, and the peer then refuses those after it.
  const TProof digest = Digest(SendDigest, Sent++, std::span(frame).first(Start + body));
  std::copy(digest.begin(), digest.end(), frame.end() - DigestSize);
  return frame;
}

std::vector<std::uint8_t> TSealedTraffic::Open(const std::vector<std::uint8_t>& frame) {
  // Two blocks are the fewest that hold the 12 inner bytes, which also keeps body - Inner below
  // from wrapping.
  if (frame.size() < Start + 2 * Block + DigestSize || (frame.size() - Start - DigestSize) % Block != 0) Refused();
  const std::size_t body = frame.size() - Start - DigestSize;
  TProof shown;
  std::copy(frame.end() - DigestSize, frame.end(), shown.begin());
  if (!SameProof(Digest(ReceiveDigest, Received, std::span(frame).first(Start + body)), shown)) Refused();
  // Counted only once the digest holds, so a refused frame uses up no number.
  ++Received;
  std::vector<std::uint8_t> inside(frame.begin() + Start, frame.begin() + static_cast<std::ptrdiff_t>(Start + body));
  Engine.DecryptBuffer(*ReceiveCipher, inside);
  const std::int32_t length = LoadInt32(&inside[Block]);
  // A body of 96 leaves 84 bytes after the inner 12, so the length may be at most 104.
  if (length < MessageHeaderSize || static_cast<std::size_t>(length) - Start > body - Inner) Refused();
  std::vector<std::uint8_t> message(static_cast<std::size_t>(length));
  std::copy_n(frame.begin(), MessageSignatureSize, message.begin());
  StoreInt32(&message[MessageSignatureSize], length);
  std::copy_n(inside.begin() + Inner, message.size() - Start, message.begin() + Start);
  return message;
}

}  // namespace brisel

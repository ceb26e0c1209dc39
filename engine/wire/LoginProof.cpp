/*
 * Derives the digests that login and reconnect exchange, all through one keyed hash. The password
 * keys the login proofs and the reconnect secret; that secret in turn keys the server's proof and
 * each reconnect proof. Both ends must feed in identical bytes in the same order, so a change to a
 * label or to the order breaks logins between differing peers.
 */
#include "engine/wire/LoginProof.h"

#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/crypto/Md5.h"

namespace brisel {

namespace {

constexpr std::size_t BlockSize = 64;

// Challenge and transcript have fixed sizes and the user name comes last, so the inputs cannot run
// into each other. The three labels passed in begin with different letters, which keeps a digest
// made for one use from serving another.
TProof Bound(std::string_view label, std::string_view password, const TChallenge& challenge, std::string_view user,
             std::span<const std::uint8_t> transcript = {}) {
  std::vector<std::uint8_t> message(label.begin(), label.end());
  message.insert(message.end(), challenge.begin(), challenge.end());
  message.insert(message.end(), transcript.begin(), transcript.end());
  message.insert(message.end(), user.begin(), user.end());
  return HmacMd5(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), message);
}

}  // namespace

TProof HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, BlockSize> block{};
  if (key.size() > BlockSize) {
    // A key over 64 bytes is replaced by its 16-byte digest; a shorter one is filled up with
    // zeros.
    const TMD5Digest digest = MD5DigestOfBuffer(key.data(), key.size());
    std::copy(digest.begin(), digest.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, BlockSize> pad;
  for (std::size_t i = 0; i < BlockSize; ++i) pad[i] = block[i] ^ 0x36;
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, pad.data(), pad.size());
  MD5Update(context, message.data(), message.size());
  TMD5Digest inner;
  MD5Final(context, inner);
  for (std::size_t i = 0; i < BlockSize; ++i) pad[i] = block[i] ^ 0x5C;
  MD5Init(context);
  MD5Update(context, pad.data(), pad.size());
  MD5Update(context, inner.data(), inner.size());
  TMD5Digest outer;
  MD5Final(context, outer);
  return outer;
}

TProof LoginProofOf(std::string_view password, const TChallenge& challenge, std::string_view user) {
  return Bound("login", password, challenge, user);
}

TProof TranscriptOf(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) {
  // The request's length keeps a byte from passing from one to the other.
  std::vector<std::uint8_t> message(4);
  // Request "AB" with reply "C" and request "A" with reply "BC" join to the same bytes, but their
  // prefixes 2 and 1 tell them apart.
  StoreInt32(message.data(), static_cast<std::int32_t>(request.size()));
  message.insert(message.end(), request.begin(), request.end());
  message.insert(message.end(), reply.begin(), reply.end());
  constexpr std::string_view label = "connect transcript";
  return HmacMd5(std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), message);
}

TProof LoginProofOf(std::string_view password, const TChallenge& challenge, std::string_view user,
                    const TProof& transcript) {
  return Bound("transcript login", password, challenge, user, transcript);
}

TProof ServerLoginProofOf(const TProof& secret, const TProof& transcript) {
  std::vector<std::uint8_t> message{'s', 'e', 'r', 'v', 'e', 'r'};
  message.insert(message.end(), transcript.begin(), transcript.end());
  // This message is 22 bytes and a reconnect's is 8, so the two proofs under the same secret never
  // cover the same input.
  return HmacMd5(secret, message);
}

TProof ReconnectSecretOf(std::string_view password, const TChallenge& challenge, std::string_view user) {
  return Bound("reconnect", password, challenge, user);
}

TProof ReconnectProofOf(const TProof& secret, std::int64_t counter) {
  std::uint8_t message[8];
  StoreInt64(message, counter);
  return HmacMd5(secret, message);
}

bool SameProof(const TProof& a, const TProof& b) {
  std::uint8_t difference = 0;
  // Differing bits pile up over all bytes with no early exit, so one mismatch anywhere leaves the
  // result nonzero.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace brisel

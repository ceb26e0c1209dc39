// The sealed traffic of an enciphered connection whose two ends agreed on
// it in the handshake. Each message has its own random first block and
// carries a digest over its bytes and its place in the connection's order,
// so that a message changed, cut, replayed or moved to another connection is
// refused. Each direction has a cipher key and a digest key of its own, all
// four made from the encryption password's digest, what binds the
// connection (the connect reply's challenge, or the number and proof of the
// reconnect that began it) and, once known, the session's reconnect secret,
// which both ends derive from the login and which never travels. Until the
// login, a connect's traffic can be sealed only under what every client
// holds (the encryption password) and what travels in clear (the
// challenge): it carries nothing but the login's challenge-bound proof and
// its reply. From the message after an accepted login on, and from the start
// of a reconnect's traffic, the keys hold the secret as well, so that no one
// else who knows the encryption password reads or forges the session's
// frames.
//
//   frame: 16 signature | 4 total length | CBC(8 random | 4 length of the
//          plain message | the plain message from byte 20 on | zeros to a
//          whole block) | 16 HMAC-MD5(order number | all before it)
//
//   TSealedTraffic seal(engine, SealKeysOf(encryptionKey, challenge, secret), TSealEnd::Client);
//   socket.Send(seal.Seal(PackMessage(engine, options, payload, nullptr)));
//   TDecodedMessage m = DecodeMessage(engine, seal.Open(received), nullptr);
//
// The first clients that sealed their traffic asked for one key of the
// encryption password and the binding for both directions and the whole
// connection (SharedSealKeys); the server still agrees to that with them.
//
// One object per connection and end; it counts the messages each way, so
// every message must pass through it in order. Not safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "engine/wire/LoginProof.h"

namespace brisel {

class TDataEngine;
class TCipherContext;

// The keys of one connection's sealed traffic, a cipher key and a digest
// key for each direction.
struct TSealKeys {
  TProof ClientCipher, ClientDigest, ServerCipher, ServerDigest;
};

// The keys of a connection bound by binding: with the session's reconnect
// secret once both ends hold it, without it for a connect's login.
TSealKeys SealKeysOf(const std::array<std::uint8_t, 16>& encryptionKey, std::span<const std::uint8_t> binding,
                     const std::optional<TProof>& secret);
// The one key of the first sealed form, for both directions.
TSealKeys SharedSealKeys(const std::array<std::uint8_t, 16>& encryptionKey, std::span<const std::uint8_t> binding);

// Which end of the connection an object seals for: it seals with its own
// direction's keys and opens with the other's.
enum class TSealEnd { Client, Server };

class TSealedTraffic {
 public:
  TSealedTraffic(const TDataEngine& engine, const TSealKeys& keys, TSealEnd end);
  ~TSealedTraffic();
  TSealedTraffic(const TSealedTraffic&) = delete;
  TSealedTraffic& operator=(const TSealedTraffic&) = delete;

  // A whole plain message (as PackMessage makes it without a cipher)
  // sealed as the next message sent.
  std::vector<std::uint8_t> Seal(const std::vector<std::uint8_t>& message);
  // The plain message of the next frame received; raises 11308 for a frame
  // whose digest does not hold or whose inside does not add up.
  std::vector<std::uint8_t> Open(const std::vector<std::uint8_t>& frame);

 private:
  static TProof Digest(const TProof& key, std::uint64_t number, std::span<const std::uint8_t> bytes);

  const TDataEngine& Engine;
  std::unique_ptr<TCipherContext> SendCipher, ReceiveCipher;
  TProof SendDigest, ReceiveDigest;
  std::uint64_t Sent = 0;
  std::uint64_t Received = 0;
  std::random_device Random;
};

}  // namespace brisel

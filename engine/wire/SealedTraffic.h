// The sealed traffic of an enciphered connection whose two ends agreed on
// it in the handshake: each connection has its own key (made from the
// encryption password's digest and what binds the connection: the connect
// reply's challenge, or the number and proof of the reconnect that began
// it), each message its own random first block, and each carries a digest
// over its bytes and its place in the connection's order, so that a message
// changed, cut, replayed or moved to another connection is refused.
//
//   frame: 16 signature | 4 total length | CBC(8 random | 4 length of the
//          plain message | the plain message from byte 20 on | zeros to a
//          whole block) | 16 HMAC-MD5(order number | all before it)
//
//   TSealedTraffic seal(engine, SealKeyOf(encryptionKey, challenge));
//   socket.Send(seal.Seal(PackMessage(engine, options, payload, nullptr)));
//   TDecodedMessage m = DecodeMessage(engine, seal.Open(received), nullptr);
//
// One object per connection and end; it counts the messages each way, so
// every message must pass through it in order. Not safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "engine/wire/LoginProof.h"

namespace brisel {

class TDataEngine;
class TCipherContext;

// The key of a connection: a digest of the encryption key and what binds
// the connection.
TProof SealKeyOf(const std::array<std::uint8_t, 16>& encryptionKey, std::span<const std::uint8_t> binding);

class TSealedTraffic {
 public:
  TSealedTraffic(const TDataEngine& engine, const TProof& key);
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
  TProof Digest(std::uint64_t number, std::span<const std::uint8_t> bytes) const;

  const TDataEngine& Engine;
  std::unique_ptr<TCipherContext> Cipher;
  TProof MacKey;
  std::uint64_t Sent = 0;
  std::uint64_t Received = 0;
  std::random_device Random;
};

}  // namespace brisel

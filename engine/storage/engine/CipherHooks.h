// The engine's cipher and compression: the application's handlers when it
// installs them, otherwise Blowfish in CBC mode (Blowfish.h) and a zlib
// stream (Compression.h).
//
// TCipherHooks is the part of the engine object that holds the handlers;
// every unit enciphers and compresses through the engine (TDataEngine's
// CryptoInit, EncryptBuffer, CompressBuffer ...), never through the built-in
// routines directly, so that a replacement reaches every table:
//
//   auto context = e.CryptoInit(MD5DigestOfString(password));
//   e.EncryptBuffer(*context, record);      // whole 8-byte blocks, chained
//   auto packed = e.CompressBuffer(bytes, 6);
//   auto bytes2 = e.DecompressBuffer(packed, bytes.size());
//
// Handlers change only while the engine is inactive and are then read by
// every thread without locks. A cipher context carries the chaining value,
// so one context serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/storage/engine/EngineState.h"

namespace brisel {

// Cipher state made by CryptoInit. Only the cipher that made it knows what is
// inside; everything else passes it on.
class TCipherContext {
 public:
  virtual ~TCipherContext() = default;
};

using TCipherBlock = std::span<std::uint8_t, 8>;
using TCryptoInitHandler = std::function<std::unique_ptr<TCipherContext>(std::span<const std::uint8_t> key)>;
using TCipherBlockHandler = std::function<void(TCipherContext& context, TCipherBlock block)>;
using TCryptoResetHandler = std::function<void(TCipherContext& context)>;
using TCompressHandler =
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> source, std::uint8_t level)>;
// Must not return more than maxLength bytes. For a BLOB value maxLength is
// 1032 times its stored length (deflate's ceiling), so a replacement
// compression of BLOB fields must not expand a value further than that.
using TDecompressHandler =
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> source, std::size_t maxLength)>;

class TCipherHooks : private TEnginePart {
 public:
  explicit TCipherHooks(const TEngineState& state) : TEnginePart(state) {}

  void SetCryptoInitHandler(TCryptoInitHandler handler);
  void SetEncryptBlockHandler(TCipherBlockHandler handler);
  void SetDecryptBlockHandler(TCipherBlockHandler handler);
  void SetCryptoResetHandler(TCryptoResetHandler handler);
  void SetCompressHandler(TCompressHandler handler);
  void SetDecompressHandler(TDecompressHandler handler);

  // A new cipher context for the key; built in: Blowfish keyed with it, zero
  // initial chaining value. The engine passes 16-byte MD5 digests as keys.
  std::unique_ptr<TCipherContext> CryptoInit(std::span<const std::uint8_t> key) const;
  // One 8-byte block in place, chained (built in: Blowfish CBC).
  void EncryptBlock(TCipherContext& context, TCipherBlock block) const;
  void DecryptBlock(TCipherContext& context, TCipherBlock block) const;
  // Back to the initial chaining value.
  void CryptoReset(TCipherContext& context) const;
  // Every whole 8-byte block of the buffer in place, chained across the
  // buffer; a tail of 1 to 7 bytes stays as it is. The chain is reset
  // afterwards, also on failure, so each buffer is an independent message.
  void EncryptBuffer(TCipherContext& context, std::span<std::uint8_t> buffer) const;
  void DecryptBuffer(TCipherContext& context, std::span<std::uint8_t> buffer) const;

  // A new buffer with the source compressed at the level (built in: a zlib
  // stream). Every failure raises 15001.
  std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> source, std::uint8_t level) const;
  // A new buffer with the source decompressed. Every failure, including
  // output beyond maxLength (the most the caller can expect), raises 15002.
  std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> source, std::size_t maxLength) const;

 private:
  TCryptoInitHandler OnCryptoInit;
  TCipherBlockHandler OnEncryptBlock;
  TCipherBlockHandler OnDecryptBlock;
  TCryptoResetHandler OnCryptoReset;
  TCompressHandler OnCompress;
  TDecompressHandler OnDecompress;
};

}  // namespace brisel

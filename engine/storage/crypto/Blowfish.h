// The Blowfish block cipher in cipher block chaining mode: the engine's
// built-in cipher for encrypted tables and remote traffic.
//
// Ciphertext is stored in table files and travels on the wire, so this is the
// published algorithm unchanged: a block is two 32-bit halves read and written
// big-endian, and the standard test vectors hold byte for byte.
//
//   TBlowfishContext c;
//   BlowfishInit(c, key, keyLength);          // zero initial chaining value
//   BlowfishEncryptCBC(c, block, block);      // 8 bytes, in place
//   BlowfishResetChain(c);                    // next buffer starts afresh
//
// The engine reaches the cipher only through its replaceable hooks
// (TDataEngine::CryptoInit and friends). Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {

inline constexpr std::size_t BlowfishBlockSize = 8;

struct TBlowfishContext {
  std::uint8_t InitialChain[BlowfishBlockSize];
  std::uint8_t Chain[BlowfishBlockSize];
  std::uint32_t S[4][256];
  std::uint32_t P[18];
};

// The standard key schedule over keyLength bytes of key, cycled as needed.
// initialChain (8 bytes) sets both chaining values; nullptr means zero.
// Throws std::invalid_argument for an empty key, which has no schedule.
void BlowfishInit(TBlowfishContext& context, const void* key, std::size_t keyLength,
                  const void* initialChain = nullptr);

// One raw 16-round block operation; input and output may be the same bytes.
void BlowfishEncryptBlock(const TBlowfishContext& context, const void* input, void* output);
void BlowfishDecryptBlock(const TBlowfishContext& context, const void* input, void* output);

// output = encrypt(input xor chain); chain = output.
void BlowfishEncryptCBC(TBlowfishContext& context, const void* input, void* output);
// output = decrypt(input) xor chain; chain = input. In place is allowed.
void BlowfishDecryptCBC(TBlowfishContext& context, const void* input, void* output);

// Chain = the initial chaining value.
void BlowfishResetChain(TBlowfishContext& context);

// destination[i] = source[i] xor mask[i] for i < count.
void XorBlock(const void* source, const void* mask, void* destination, std::size_t count);

}  // namespace brisel

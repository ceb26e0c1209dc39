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

// The standard key schedule over KeyLength bytes of Key, cycled as needed.
// InitialChain (8 bytes) sets both chaining values; nullptr means zero.
// Throws std::invalid_argument for an empty key, which has no schedule.
void BlowfishInit(TBlowfishContext& Context, const void* Key, std::size_t KeyLength,
                  const void* InitialChain = nullptr);

// One raw 16-round block operation; Input and Output may be the same bytes.
void BlowfishEncryptBlock(const TBlowfishContext& Context, const void* Input, void* Output);
void BlowfishDecryptBlock(const TBlowfishContext& Context, const void* Input, void* Output);

// Output = encrypt(Input xor chain); chain = Output.
void BlowfishEncryptCBC(TBlowfishContext& Context, const void* Input, void* Output);
// Output = decrypt(Input) xor chain; chain = Input. In place is allowed.
void BlowfishDecryptCBC(TBlowfishContext& Context, const void* Input, void* Output);

// Chain = the initial chaining value.
void BlowfishResetChain(TBlowfishContext& Context);

// Destination[i] = Source[i] xor Mask[i] for i < Count.
void XorBlock(const void* Source, const void* Mask, void* Destination, std::size_t Count);

}  // namespace brisel

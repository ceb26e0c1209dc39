#include "engine/storage/crypto/Crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BRISEL_CRC_FOLDING 1
#endif

namespace brisel {
namespace {

std::uint32_t TableCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, part));
    bytes += part;
    count -= part;
  }
  return crc;
}

#ifdef BRISEL_CRC_FOLDING

// Folding a message modulo the reflected polynomial 0x1DB710641: four
// lanes of 16 bytes folded 64 bytes ahead, then into one lane, reduced to
// 64 and 32 bits, and a Barrett reduction to the remainder. The constants
// are x^k mod P for the fold distances (bit-reflected), and P with its
// Barrett quotient.
constexpr long long Fold64Low = 0x0000000154442bd4;   // x^(4*128+32) mod P
constexpr long long Fold64High = 0x00000001c6e41596;  // x^(4*128-32) mod P
constexpr long long Fold16Low = 0x00000001751997d0;   // x^(128+32) mod P
constexpr long long Fold16High = 0x00000000ccaa009e;  // x^(128-32) mod P
constexpr long long Fold32 = 0x0000000163cd6124;      // x^64 mod P
constexpr long long Polynomial = 0x00000001db710641;
constexpr long long Quotient = 0x00000001f7011641;  // x^64 / P

#define BRISEL_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

BRISEL_CRC_TARGET inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The lane's low word times the constants' low one, xor its high word
// times their high one.
BRISEL_CRC_TARGET inline __m128i Fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

// The state (zlib's crc conditioned, that is inverted) after count bytes,
// count at least 64 and a multiple of 16.
BRISEL_CRC_TARGET std::uint32_t FoldedCrc(std::uint32_t state, const std::uint8_t* bytes, std::size_t count) {
  __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = Load(bytes + 16);
  __m128i x3 = Load(bytes + 32);
  __m128i x4 = Load(bytes + 48);
  bytes += 64;
  count -= 64;
  const __m128i by64 = _mm_set_epi64x(Fold64High, Fold64Low);
  for (; count >= 64; bytes += 64, count -= 64) {
    x1 = _mm_xor_si128(Fold(x1, by64), Load(bytes));
    x2 = _mm_xor_si128(Fold(x2, by64), Load(bytes + 16));
    x3 = _mm_xor_si128(Fold(x3, by64), Load(bytes + 32));
    x4 = _mm_xor_si128(Fold(x4, by64), Load(bytes + 48));
  }
  const __m128i by16 = _mm_set_epi64x(Fold16High, Fold16Low);
  x1 = _mm_xor_si128(Fold(x1, by16), x2);
  x1 = _mm_xor_si128(Fold(x1, by16), x3);
  x1 = _mm_xor_si128(Fold(x1, by16), x4);
  for (; count >= 16; bytes += 16, count -= 16) x1 = _mm_xor_si128(Fold(x1, by16), Load(bytes));
  // 128 bits to 64: the low word times x^(128-32) mod P onto the high one.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(by16, x1, 0x01));
  // 64 bits to 32.
  const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), _mm_set_epi64x(0, Fold32), 0x00));
  // Barrett reduction.
  const __m128i barrett = _mm_set_epi64x(Quotient, Polynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
#ifdef BRISEL_CRC_FOLDING
  // Short runs cost more to set up than the table spends on them.
  constexpr std::size_t FoldFrom = 256;
  if (count >= FoldFrom && CanFold()) {
    const std::size_t folded = count & ~std::size_t{15};
    crc = ~FoldedCrc(~crc, bytes, folded);
    bytes += folded;
    count -= folded;
  }
#endif
  return TableCrc(crc, bytes, count);
}

}  // namespace brisel

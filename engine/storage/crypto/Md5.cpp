#include "engine/storage/crypto/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/lib/SecureWipe.h"

namespace brisel {
namespace {

constexpr std::size_t BlockSize = 64;
// The length field takes the last 8 bytes of the final block.
constexpr std::size_t LengthOffset = 56;

constexpr std::uint32_t InitialState[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// floor(abs(sin(i + 1)) * 2^32), one per step.
constexpr std::uint32_t RoundConstants[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

constexpr int Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t LoadLE32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
}

void StoreLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// One step: a takes b plus the rotated sum of a, the message word, the
// step's constant and the round's function of b, c and d. The 64 steps are
// written out so that the word index, constant and shift of each are
// constants and no state words are shuffled: a record's checksum is taken
// on every write and verified for every record of a table.
//
// Each step waits for b, the word the step before made; the sums are
// grouped so that as little as possible comes after it. a, the word and
// the constant are added before b is known, and each round's function is
// split into a part without b, added early, and the part with b, added
// last. The rounds' functions choose bits (b ? c : d and d ? b : c),
// whose two parts share no bit, so adding them is the same as or-ing them.
struct TRound1 {
  static std::uint32_t Sum(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a + (d & ~b)) + (b & c);
  }
};
struct TRound2 {
  static std::uint32_t Sum(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a + (c & ~d)) + (b & d);
  }
};
struct TRound3 {
  static std::uint32_t Sum(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a + (b ^ (c ^ d));
  }
};
struct TRound4 {
  static std::uint32_t Sum(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a + (c ^ (b | ~d));
  }
};

template <typename TRound>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
                 std::uint32_t constant, int shift) {
  a = b + RotateLeft(TRound::Sum(a + (word + constant), b, c, d), shift);
}

// Steps I to I + 3, of one round: the state words turn one place a step.
template <int I, typename TRound>
inline void Steps4(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, const std::uint32_t* x) {
  constexpr int round = I / 16;
  constexpr auto word = [](int i) {
    switch (i / 16) {
      case 0: return i;
      case 1: return (5 * i + 1) % 16;
      case 2: return (3 * i + 5) % 16;
      default: return (7 * i) % 16;
    }
  };
  Step<TRound>(a, b, c, d, x[word(I)], RoundConstants[I], Shifts[round][0]);
  Step<TRound>(d, a, b, c, x[word(I + 1)], RoundConstants[I + 1], Shifts[round][1]);
  Step<TRound>(c, d, a, b, x[word(I + 2)], RoundConstants[I + 2], Shifts[round][2]);
  Step<TRound>(b, c, d, a, x[word(I + 3)], RoundConstants[I + 3], Shifts[round][3]);
}

void Transform(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Steps4<0, TRound1>(a, b, c, d, x);
  Steps4<4, TRound1>(a, b, c, d, x);
  Steps4<8, TRound1>(a, b, c, d, x);
  Steps4<12, TRound1>(a, b, c, d, x);
  Steps4<16, TRound2>(a, b, c, d, x);
  Steps4<20, TRound2>(a, b, c, d, x);
  Steps4<24, TRound2>(a, b, c, d, x);
  Steps4<28, TRound2>(a, b, c, d, x);
  Steps4<32, TRound3>(a, b, c, d, x);
  Steps4<36, TRound3>(a, b, c, d, x);
  Steps4<40, TRound3>(a, b, c, d, x);
  Steps4<44, TRound3>(a, b, c, d, x);
  Steps4<48, TRound4>(a, b, c, d, x);
  Steps4<52, TRound4>(a, b, c, d, x);
  Steps4<56, TRound4>(a, b, c, d, x);
  Steps4<60, TRound4>(a, b, c, d, x);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.State, InitialState, sizeof InitialState);
}

void MD5Update(TMD5Context& context, const void* data, std::size_t count) {
  if (count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::size_t used = (context.Count[0] >> 3) % BlockSize;

  const std::uint64_t bits = (std::uint64_t{context.Count[1]} << 32 | context.Count[0]) + std::uint64_t{count} * 8;
  context.Count[0] = static_cast<std::uint32_t>(bits);
  context.Count[1] = static_cast<std::uint32_t>(bits >> 32);

  if (used != 0) {
    const std::size_t take = std::min(count, BlockSize - used);
    std::memcpy(context.Buffer + used, in, take);
    in += take;
    count -= take;
    used += take;
    if (used < BlockSize) return;
    Transform(context.State, context.Buffer);
  }
  for (; count >= BlockSize; in += BlockSize, count -= BlockSize) Transform(context.State, in);
  if (count != 0) std::memcpy(context.Buffer, in, count);
}

void MD5Final(TMD5Context& context, TMD5Digest& digest) {
  std::uint8_t length[8];
  StoreLE32(length, context.Count[0]);
  StoreLE32(length + 4, context.Count[1]);

  const std::size_t used = (context.Count[0] >> 3) % BlockSize;
  const std::size_t padLength = used < LengthOffset ? LengthOffset - used : BlockSize + LengthOffset - used;
  static constexpr std::uint8_t padding[BlockSize] = {0x80};
  MD5Update(context, padding, padLength);
  MD5Update(context, length, sizeof length);

  for (int i = 0; i < 4; ++i) StoreLE32(digest.data() + 4 * i, context.State[i]);
  // The context held message bytes (a password, say): leave nothing behind.
  std::memset(&context, 0, sizeof context);
}

TMD5Digest MD5DigestOfBuffer(const void* data, std::size_t count) {
  // The whole blocks straight from the data, then the rest with its
  // padding and length in one or two blocks: no context to copy through.
  std::uint32_t state[4];
  std::memcpy(state, InitialState, sizeof state);
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::size_t left = count;
  for (; left >= BlockSize; in += BlockSize, left -= BlockSize) Transform(state, in);
  std::uint8_t tail[2 * BlockSize] = {};
  if (left != 0) std::memcpy(tail, in, left);
  tail[left] = 0x80;
  const std::size_t tailSize = left < LengthOffset ? BlockSize : 2 * BlockSize;
  const std::uint64_t bits = std::uint64_t{count} * 8;
  StoreLE32(tail + tailSize - 8, static_cast<std::uint32_t>(bits));
  StoreLE32(tail + tailSize - 4, static_cast<std::uint32_t>(bits >> 32));
  Transform(state, tail);
  if (tailSize > BlockSize) Transform(state, tail + BlockSize);
  // The tail held message bytes (a password, say): leave nothing behind.
  SecureWipe(tail, sizeof tail);
  TMD5Digest digest;
  for (int i = 0; i < 4; ++i) StoreLE32(digest.data() + 4 * i, state[i]);
  return digest;
}

TMD5Digest MD5DigestOfString(std::string_view text) { return MD5DigestOfBuffer(text.data(), text.size()); }

bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b) { return a == b; }

}  // namespace brisel

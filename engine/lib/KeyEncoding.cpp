#include "engine/lib/KeyEncoding.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/lib/CaseMap.h"

namespace brisel {
namespace {

template <typename U>
void PutBigEndian(U value, void* dest) noexcept {
  auto* d = static_cast<unsigned char*>(dest);
  for (std::size_t i = sizeof(U); i-- > 0;) {
    d[i] = static_cast<unsigned char>(value & 0xFF);
    value = static_cast<U>(value >> 8);
  }
}

}  // namespace

void IntegerToKey(std::int32_t value, void* dest) noexcept {
  PutBigEndian(static_cast<std::uint32_t>(value) ^ 0x80000000u, dest);
}

void SmallIntToKey(std::int16_t value, void* dest) noexcept {
  PutBigEndian(static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u), dest);
}

void WordToKey(std::uint16_t value, void* dest) noexcept { PutBigEndian(value, dest); }

void Int64ToKey(void* dest, std::int64_t value) noexcept {
  PutBigEndian(static_cast<std::uint64_t>(value) ^ 0x8000000000000000ull, dest);
}

void Int64ToKey(void* dest, std::uint32_t low, std::int32_t high) noexcept {
  Int64ToKey(dest,
             static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low));
}

void FloatToKey(void* dest, double value) noexcept {
  std::uint64_t bits;
  if (std::isnan(value)) {
    bits = 0xFFF8000000000000ull;
  } else {
    // Both zeros take the key of positive zero. Then, without a branch on
    // the sign: a negative value has every bit inverted, any other value
    // only its sign bit set.
    const std::uint64_t pattern = value == 0 ? 0 : std::bit_cast<std::uint64_t>(value);
    const std::uint64_t negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(pattern) >> 63);
    bits = pattern ^ (negative | 0x8000000000000000ull);
  }
  PutBigEndian(bits, dest);
}

void StringToKey(void* dest, std::size_t keySize, std::string_view text, bool caseInsensitive) noexcept {
  auto* d = static_cast<char*>(dest);
  const std::size_t n = text.size() < keySize ? text.size() : keySize;
  if (n > 0) std::memcpy(d, text.data(), n);
  if (keySize > n) std::memset(d + n, 0, keySize - n);
  if (!caseInsensitive) return;
  // The key is the cut of the upper-cased text; a character split by the cut
  // is mapped whole and its first bytes kept.
  const std::size_t whole = Utf8CutLength(text, n);
  Utf8UpperCase(d, whole);
  if (whole < n) {
    char upper[4];
    UpperCaseCharTo(text.data() + whole, Utf8CharLength(text, whole), upper);
    std::memcpy(d + whole, upper, n - whole);
  }
}

}  // namespace brisel

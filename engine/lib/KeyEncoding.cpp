#include "engine/lib/KeyEncoding.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/lib/CaseMap.h"

namespace brisel {
namespace {

template <typename U>
void PutBigEndian(U Value, void* Dest) noexcept {
  auto* d = static_cast<unsigned char*>(Dest);
  for (std::size_t i = sizeof(U); i-- > 0;) {
    d[i] = static_cast<unsigned char>(Value & 0xFF);
    Value = static_cast<U>(Value >> 8);
  }
}

}  // namespace

void IntegerToKey(std::int32_t Value, void* Dest) noexcept {
  PutBigEndian(static_cast<std::uint32_t>(Value) ^ 0x80000000u, Dest);
}

void SmallIntToKey(std::int16_t Value, void* Dest) noexcept {
  PutBigEndian(static_cast<std::uint16_t>(static_cast<std::uint16_t>(Value) ^ 0x8000u), Dest);
}

void WordToKey(std::uint16_t Value, void* Dest) noexcept { PutBigEndian(Value, Dest); }

void Int64ToKey(void* Dest, std::int64_t Value) noexcept {
  PutBigEndian(static_cast<std::uint64_t>(Value) ^ 0x8000000000000000ull, Dest);
}

void Int64ToKey(void* Dest, std::uint32_t Low, std::int32_t High) noexcept {
  Int64ToKey(Dest, static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(High)) << 32) | Low));
}

void FloatToKey(void* Dest, double Value) noexcept {
  std::uint64_t bits;
  if (std::isnan(Value)) {
    bits = 0xFFF8000000000000ull;
  } else {
    // Both zeros take the key of positive zero. Then, without a branch on
    // the sign: a negative value has every bit inverted, any other value
    // only its sign bit set.
    const std::uint64_t pattern = Value == 0 ? 0 : std::bit_cast<std::uint64_t>(Value);
    const std::uint64_t negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(pattern) >> 63);
    bits = pattern ^ (negative | 0x8000000000000000ull);
  }
  PutBigEndian(bits, Dest);
}

void StringToKey(void* Dest, std::size_t KeySize, std::string_view Text, bool CaseInsensitive) noexcept {
  auto* d = static_cast<char*>(Dest);
  const std::size_t n = Text.size() < KeySize ? Text.size() : KeySize;
  if (n > 0) std::memcpy(d, Text.data(), n);
  if (KeySize > n) std::memset(d + n, 0, KeySize - n);
  if (!CaseInsensitive) return;
  // The key is the cut of the upper-cased text; a character split by the cut
  // is mapped whole and its first bytes kept.
  const std::size_t whole = Utf8CutLength(Text, n);
  Utf8UpperCase(d, whole);
  if (whole < n) {
    char upper[4];
    UpperCaseCharTo(Text.data() + whole, Utf8CharLength(Text, whole), upper);
    std::memcpy(d + whole, upper, n - whole);
  }
}

}  // namespace brisel

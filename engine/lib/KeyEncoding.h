// Sortable index keys.
//
// Index keys are compared byte by byte, unsigned, from the first byte on.
// The encoders turn a field value into bytes whose byte order is the value's
// order, so every index page of every table file depends on them: never
// change an encoding. Each encoder writes exactly its key length into dest
// and writes every byte of it.
//
// Which encoder serves which data type: dates, integers and times
// IntegerToKey; small integers SmallIntToKey; Booleans and words WordToKey;
// floats and time stamps FloatToKey; large integers Int64ToKey; BCD values
// Int64ToKey of their 64-bit currency count (ten-thousandths); strings
// StringToKey, upper-cased for case-insensitive indexes; anything else the
// field's bytes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisel {

inline constexpr std::size_t IntegerKeySize = 4;
inline constexpr std::size_t SmallIntKeySize = 2;
inline constexpr std::size_t WordKeySize = 2;
inline constexpr std::size_t Int64KeySize = 8;
inline constexpr std::size_t FloatKeySize = 8;

// Big-endian two's complement with the sign bit inverted.
void IntegerToKey(std::int32_t value, void* dest) noexcept;
void SmallIntToKey(std::int16_t value, void* dest) noexcept;
void Int64ToKey(void* dest, std::int64_t value) noexcept;
// The same bytes from the value's low and high 32-bit halves.
void Int64ToKey(void* dest, std::uint32_t low, std::int32_t high) noexcept;

// Big-endian, unchanged.
void WordToKey(std::uint16_t value, void* dest) noexcept;

// A value >= 0 (negative zero included): its IEEE 754 bit pattern big-endian
// with the sign bit set; a value < 0: the bit pattern big-endian with every
// bit inverted. Every NaN encodes as FF F8 00 00 00 00 00 00, one key after
// positive infinity, so that NaNs sort together at the end instead of among
// the positive numbers.
void FloatToKey(void* dest, double value) noexcept;

// The key of a string field of keySize bytes: the text's bytes, cut to
// keySize, then zeros to the end of the key; upper-cased by the engine's case
// mapping when caseInsensitive. Shorter texts sort before their extensions.
void StringToKey(void* dest, std::size_t keySize, std::string_view text, bool caseInsensitive) noexcept;

// value + 1, except that the largest 32-bit value is followed by 1: a
// counter that starts positive never becomes 0 or negative.
constexpr std::int32_t NextCounterValue(std::int32_t value) noexcept { return value == INT32_MAX ? 1 : value + 1; }

// -value; the smallest 32-bit value, which has no negation, stays as it is.
constexpr std::int32_t NegateInteger(std::int32_t value) noexcept {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
}

}  // namespace brisel

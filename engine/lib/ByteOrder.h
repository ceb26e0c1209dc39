// Little-endian loads and stores of the engine's stored integers and floats.
// Table files, record buffers, expression values, streams and messages all
// keep numbers little-endian whatever the processor; every such access goes
// through these. Callers pass a pointer to at least the value's width of
// bytes (bounds are the caller's to check).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brisel {

namespace byteorder_detail {
template <typename T>
inline T Load(const std::uint8_t* p) noexcept {
  T value;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, sizeof value);
  } else {
    value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) value = static_cast<T>(value | (T{p[i]} << (8 * i)));
  }
  return value;
}
template <typename T>
inline void Store(std::uint8_t* p, T value) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof value; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}
}  // namespace byteorder_detail

inline std::uint16_t LoadUInt16(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint16_t>(p); }
inline std::int16_t LoadInt16(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(LoadUInt16(p)); }
inline std::uint32_t LoadUInt32(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint32_t>(p); }
inline std::int32_t LoadInt32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(LoadUInt32(p)); }
inline std::uint64_t LoadUInt64(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint64_t>(p); }
inline std::int64_t LoadInt64(const std::uint8_t* p) noexcept { return static_cast<std::int64_t>(LoadUInt64(p)); }
inline double LoadDouble(const std::uint8_t* p) noexcept { return std::bit_cast<double>(LoadUInt64(p)); }

// An unsigned integer of width bytes (1 to 8).
inline std::uint64_t LoadUIntN(const std::uint8_t* p, std::size_t width) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

inline void StoreUInt16(std::uint8_t* p, std::uint16_t value) noexcept { byteorder_detail::Store(p, value); }
inline void StoreInt16(std::uint8_t* p, std::int16_t value) noexcept {
  StoreUInt16(p, static_cast<std::uint16_t>(value));
}
inline void StoreUInt32(std::uint8_t* p, std::uint32_t value) noexcept { byteorder_detail::Store(p, value); }
inline void StoreInt32(std::uint8_t* p, std::int32_t value) noexcept {
  StoreUInt32(p, static_cast<std::uint32_t>(value));
}
inline void StoreUInt64(std::uint8_t* p, std::uint64_t value) noexcept { byteorder_detail::Store(p, value); }
inline void StoreInt64(std::uint8_t* p, std::int64_t value) noexcept {
  StoreUInt64(p, static_cast<std::uint64_t>(value));
}
inline void StoreDouble(std::uint8_t* p, double value) noexcept { StoreUInt64(p, std::bit_cast<std::uint64_t>(value)); }
// The low width bytes (1 to 8) of value.
inline void StoreUIntN(std::uint8_t* p, std::uint64_t value, std::size_t width) noexcept {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace brisel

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
inline T Load(const std::uint8_t* P) noexcept {
  T Value;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&Value, P, sizeof Value);
  } else {
    Value = 0;
    for (std::size_t i = 0; i < sizeof Value; ++i) Value = static_cast<T>(Value | (T{P[i]} << (8 * i)));
  }
  return Value;
}
template <typename T>
inline void Store(std::uint8_t* P, T Value) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(P, &Value, sizeof Value);
  } else {
    for (std::size_t i = 0; i < sizeof Value; ++i) P[i] = static_cast<std::uint8_t>(Value >> (8 * i));
  }
}
}  // namespace byteorder_detail

inline std::uint16_t LoadUInt16(const std::uint8_t* P) noexcept { return byteorder_detail::Load<std::uint16_t>(P); }
inline std::int16_t LoadInt16(const std::uint8_t* P) noexcept { return static_cast<std::int16_t>(LoadUInt16(P)); }
inline std::uint32_t LoadUInt32(const std::uint8_t* P) noexcept { return byteorder_detail::Load<std::uint32_t>(P); }
inline std::int32_t LoadInt32(const std::uint8_t* P) noexcept { return static_cast<std::int32_t>(LoadUInt32(P)); }
inline std::uint64_t LoadUInt64(const std::uint8_t* P) noexcept { return byteorder_detail::Load<std::uint64_t>(P); }
inline std::int64_t LoadInt64(const std::uint8_t* P) noexcept { return static_cast<std::int64_t>(LoadUInt64(P)); }
inline double LoadDouble(const std::uint8_t* P) noexcept { return std::bit_cast<double>(LoadUInt64(P)); }

// An unsigned integer of Width bytes (1 to 8).
inline std::uint64_t LoadUIntN(const std::uint8_t* P, std::size_t Width) noexcept {
  std::uint64_t Value = 0;
  for (std::size_t i = 0; i < Width; ++i) Value |= std::uint64_t{P[i]} << (8 * i);
  return Value;
}

inline void StoreUInt16(std::uint8_t* P, std::uint16_t Value) noexcept { byteorder_detail::Store(P, Value); }
inline void StoreInt16(std::uint8_t* P, std::int16_t Value) noexcept { StoreUInt16(P, static_cast<std::uint16_t>(Value)); }
inline void StoreUInt32(std::uint8_t* P, std::uint32_t Value) noexcept { byteorder_detail::Store(P, Value); }
inline void StoreInt32(std::uint8_t* P, std::int32_t Value) noexcept { StoreUInt32(P, static_cast<std::uint32_t>(Value)); }
inline void StoreUInt64(std::uint8_t* P, std::uint64_t Value) noexcept { byteorder_detail::Store(P, Value); }
inline void StoreInt64(std::uint8_t* P, std::int64_t Value) noexcept { StoreUInt64(P, static_cast<std::uint64_t>(Value)); }
inline void StoreDouble(std::uint8_t* P, double Value) noexcept { StoreUInt64(P, std::bit_cast<std::uint64_t>(Value)); }
// The low Width bytes (1 to 8) of Value.
inline void StoreUIntN(std::uint8_t* P, std::uint64_t Value, std::size_t Width) noexcept {
  for (std::size_t i = 0; i < Width; ++i) P[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

}  // namespace brisel

// CRC-32 with zlib's polynomial, bit order and conditioning: Crc32(crc,
// bytes, count) answers what zlib's crc32 answers, so that checksums
// already on disk check the same. On processors with carry-less
// multiplication a long run is folded sixteen bytes at a time, several
// times faster than a table; the rest goes through zlib.
//
//   std::uint32_t crc = Crc32(0, bytes, count);
//   crc = Crc32(crc, more, moreCount);   // the same as one call over both
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace brisel

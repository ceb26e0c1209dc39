// The engine's built-in whole-buffer compression: a zlib stream (zlib header,
// deflate data, Adler-32 check) at the level the caller asks for.
//
// These are what TDataEngine::CompressBuffer and DecompressBuffer run when the
// application has installed no compression handler of its own; the engine's
// other units call the engine object, not these. Failures raise engine error
// 15001 (compression) or 15002 (decompression).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brisel {

// Deflates source at level (0 to 9) into a new buffer of exactly the
// compressed size.
std::vector<std::uint8_t> ZlibCompress(std::span<const std::uint8_t> source, std::uint8_t level);

// Inflates one complete zlib stream. A damaged or truncated stream, bytes
// after its end, or more than maxLength bytes of output raise 15002; output
// memory grows with the data actually produced, never ahead to maxLength.
std::vector<std::uint8_t> ZlibDecompress(std::span<const std::uint8_t> source, std::size_t maxLength);

}  // namespace brisel

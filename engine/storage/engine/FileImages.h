// Compressed file images: a whole file as a stream of compressed chunks,
// stand-alone in a file of its own or inside a container (a backup).
//
// TFileImages is the part of the engine object that writes and reads them,
// through the file registry, the engine's compression and its marker
// digest; TEngineFile's compressed-copy operations are its callers:
//
//   source.CompressToFile(folder + "Box.cmp", 6);      // TEngineFile
//   target.DecompressFromFile(folder + "Box.cmp");
//
// Image: the 16-byte digest of CompressionMarker, the level byte (1 to 9),
// then per 64 KB of the source a 32-bit little-endian length and the chunk
// compressed by CompressBuffer. Level 0 is the plain copy of the bytes.
// Results are 0 or a negative code (-9217 and -9218 for failed transfers,
// registry codes); compression failures raise 15001, damaged or truncated
// images 15002. Progress may be empty; the step is in percent.
//
// Safe for concurrent use: an image copy holds the access sections of both
// files throughout, so that no other thread moves their positions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brisel {

class TBaseFile;
class TCipherHooks;
class TEngineConfig;
class TFileRegistry;

// Compressed file image layout.
inline constexpr std::int32_t ImageMarkerSize = 16;    // MD5 digest of the marker text
inline constexpr std::int32_t ImageHeaderSize = 17;    // digest and level byte
inline constexpr std::int32_t ImageChunkSize = 65536;  // source bytes per chunk
inline constexpr std::int32_t ImageLengthSize = 4;     // signed 32-bit little-endian chunk length
// The largest stored chunk a reader accepts (its read buffer).
inline constexpr std::int32_t ImageMaxStoredChunk = 131072;
inline constexpr std::uint8_t ImageMaxLevel = 9;

// Progress of a compressed-image copy: the file copied from or rebuilt and
// the percentage done (0 to 100).
using TFileProgress = std::function<void(std::string_view fileName, std::uint16_t percent)>;

class TFileImages {
 public:
  TFileImages(TFileRegistry& registry, const TCipherHooks& cipher, const TEngineConfig& config)
      : Registry(registry), Cipher(cipher), Config(config) {}
  TFileImages(const TFileImages&) = delete;
  TFileImages& operator=(const TFileImages&) = delete;

  // Writes the image of the whole source into a new file targetName. The
  // image is written under a name of its own in the same folder (or list)
  // and takes the place of an earlier file of that name only when complete,
  // on disk flushed and in one rename: a failure, or a crash, leaves the
  // earlier file as it was. -11013 when the target is open.
  std::int32_t CompressToFile(TBaseFile& source, std::int32_t sourceHandle, bool targetInMemory,
                              std::string_view targetName, std::uint8_t level, const TFileProgress& progress,
                              std::uint16_t step);
  // Rebuilds the target (from offset 0, cut at the end) from the image file.
  std::int32_t DecompressFromFile(TBaseFile& target, std::int32_t targetHandle, bool sourceInMemory,
                                  std::string_view sourceName, const TFileProgress& progress, std::uint16_t step);
  // Appends the image of the whole source at the target handle's position.
  std::int32_t CompressInto(TBaseFile& source, std::int32_t sourceHandle, TBaseFile& target, std::int32_t targetHandle,
                            std::uint8_t level, const TFileProgress& progress, std::uint16_t step);
  // Rebuilds the target from the image at the source handle's position that
  // restores exactly size bytes.
  std::int32_t DecompressFrom(TBaseFile& target, std::int32_t targetHandle, TBaseFile& source,
                              std::int32_t sourceHandle, std::int64_t size, const TFileProgress& progress,
                              std::uint16_t step);
  // Moves the source handle past such an image.
  std::int32_t SkipCompressed(TBaseFile& source, std::int32_t sourceHandle, std::int64_t size);

 private:
  TFileRegistry& Registry;
  const TCipherHooks& Cipher;
  const TEngineConfig& Config;
};

}  // namespace brisel

#include "engine/storage/crypto/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/lib/EngineError.h"

namespace brisel {
namespace {

constexpr int MaxLevel = 9;
// First output guess as a multiple of the input; text and records usually
// inflate by less than this.
constexpr std::size_t InitialExpansion = 4;
constexpr std::size_t MinInitialOutput = 65536;
// zlib counts in unsigned int; larger buffers go through in chunks of this size.
constexpr std::size_t MaxChunk = std::numeric_limits<uInt>::max();

// Ends the inflate state on every way out.
struct TInflateStream {
  z_stream Stream{};
  bool Open = false;
  ~TInflateStream() {
    if (Open) inflateEnd(&Stream);
  }
};

}  // namespace

std::vector<std::uint8_t> ZlibCompress(std::span<const std::uint8_t> source, std::uint8_t level) {
  if (level > MaxLevel) RaiseError(BRISEL_COMPRESS);
  static const Bytef noInput = 0;
  const Bytef* input = source.empty() ? &noInput : source.data();

  uLongf length = compressBound(source.size());
  std::vector<std::uint8_t> out(length);
  if (compress2(out.data(), &length, input, source.size(), level) != Z_OK) RaiseError(BRISEL_COMPRESS);
  out.resize(length);
  out.shrink_to_fit();
  return out;
}

std::vector<std::uint8_t> ZlibDecompress(std::span<const std::uint8_t> source, std::size_t maxLength) {
  TInflateStream z;
  if (inflateInit(&z.Stream) != Z_OK) RaiseError(BRISEL_UNCOMPRESS);
  z.Open = true;

  // One byte of room beyond the cap tells "ends exactly at the cap" apart
  // from "goes on past it".
  const std::size_t room = maxLength == std::numeric_limits<std::size_t>::max() ? maxLength : maxLength + 1;
  const std::size_t guess = source.size() > room / InitialExpansion ? room : source.size() * InitialExpansion;
  std::size_t capacity = std::min(room, std::max(guess, MinInitialOutput));
  // Work space is left uninitialised: inflate writes every byte that is kept.
  auto work = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);

  const std::uint8_t* next = source.data();
  std::size_t inputLeft = source.size();
  std::size_t produced = 0;
  for (;;) {
    if (z.Stream.avail_in == 0 && inputLeft != 0) {
      const std::size_t chunk = std::min(inputLeft, MaxChunk);
      z.Stream.next_in = const_cast<Bytef*>(next);
      z.Stream.avail_in = static_cast<uInt>(chunk);
      next += chunk;
      inputLeft -= chunk;
    }
    if (produced == capacity) {
      if (capacity == room) RaiseError(BRISEL_UNCOMPRESS);
      capacity = capacity > room / 2 ? room : capacity * 2;
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      std::memcpy(larger.get(), work.get(), produced);
      work = std::move(larger);
    }
    const std::size_t space = std::min(capacity - produced, MaxChunk);
    z.Stream.next_out = work.get() + produced;
    z.Stream.avail_out = static_cast<uInt>(space);

    const int rc = inflate(&z.Stream, Z_NO_FLUSH);
    produced += space - z.Stream.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with output room left means the input ran out: truncated.
    if (rc != Z_OK) RaiseError(BRISEL_UNCOMPRESS);
  }
  if (z.Stream.avail_in != 0 || inputLeft != 0 || produced > maxLength) RaiseError(BRISEL_UNCOMPRESS);
  return std::vector<std::uint8_t>(work.get(), work.get() + produced);
}

}  // namespace brisel

/*
 * Draws bytes and texts from a Mersenne Twister generator, seeded here or handed in by the caller.
 */
#include "tests/support/RandomData.h"

namespace brisel::testing_support {

std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::string RandomText(std::mt19937& rng, std::span<const std::string> alphabet, std::size_t maxChars) {
  // Both bounds are inclusive, so alphabet must hold at least one piece.
  std::uniform_int_distribution<std::size_t> length(0, maxChars), pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
  return text;
}

}  // namespace brisel::testing_support

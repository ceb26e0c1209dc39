// Seeded random data for tests: the same seed gives the same data on every
// run, so a failing case comes up again. A test that draws
// several kinds of values keeps one generator and passes it along.
//
//   const auto payload = RandomBytes(4096, 7);
//   const std::vector<std::string> alphabet = {"a", "B", "%", "\xC3\xA9"};
//   std::mt19937 rng(20240611);
//   const std::string text = RandomText(rng, alphabet, 6);
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace brisel::testing_support {

// count bytes drawn from a generator seeded with seed.
std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed);

// Up to maxChars pieces of alphabet in a row (each a character, or any
// string of bytes): first the number, then each piece drawn from rng. The
// empty text comes up too.
std::string RandomText(std::mt19937& rng, std::span<const std::string> alphabet, std::size_t maxChars);

}  // namespace brisel::testing_support

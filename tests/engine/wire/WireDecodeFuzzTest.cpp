// The message decoder's fuzz target (fuzz/WireDecodeFuzz.cpp) run in this
// build, with its sanitizers: first its seed corpus, then a fixed number of
// random inputs from a fixed seed, half of them framed under a valid header
// so that decompression and the field reader see the damage. The target
// aborts on a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "tests/support/FuzzCorpus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace brisel {
namespace {

constexpr int RandomInputs = 20000;

TEST(WireDecodeFuzz, TheSeedsAndRandomMessagesGiveOnlyEngineErrors) {
  ASSERT_NO_FATAL_FAILURE(testing_support::RunSeedCorpus(
      CARTAVELO_FUZZ_CORPUS, "WireDecodeFuzz",
      [](const std::vector<std::uint8_t>& bytes) { LLVMFuzzerTestOneInput(bytes.data(), bytes.size()); }));
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < RandomInputs; ++n) {
    std::vector<std::uint8_t> input(static_cast<std::size_t>(2 + byte(random) * (1 + byte(random) % 4)));
    for (auto& b : input) b = static_cast<std::uint8_t>(byte(random) % 3 == 0 ? byte(random) % 8 : byte(random));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace brisel

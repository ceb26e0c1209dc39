// The table-files fuzz target (fuzz/TableFilesFuzz.cpp) run in this build,
// with its sanitizers: first its seed corpus, which holds the damages that
// once broke verify or repair, then a fixed number of random mutation
// lists from a fixed seed. The target aborts on a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/FuzzCorpus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace brisel {
namespace {

using testing_support::TBytes;

constexpr int RandomInputs = 1000;

void RunInput(const TBytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

// One to four mutations; their bytes lean to the values damage likes.
TBytes RandomInput(std::mt19937& random) {
  static constexpr std::uint8_t telling[] = {0, 1, 2, 5, 6, 7, 8, 0x7F, 0x80, 0xFE, 0xFF};
  std::uniform_int_distribution<int> byte(0, 255);
  TBytes input;
  const int mutations = 1 + byte(random) % 4;
  for (int m = 0; m < mutations; ++m) {
    const int count = 1 + byte(random) % 6;
    input.push_back(static_cast<std::uint8_t>(byte(random)));
    input.push_back(static_cast<std::uint8_t>(byte(random)));
    input.push_back(static_cast<std::uint8_t>(byte(random)));
    input.push_back(static_cast<std::uint8_t>(count));
    for (int i = 0; i < count; ++i)
      input.push_back(byte(random) % 2 ? telling[static_cast<std::size_t>(byte(random)) % std::size(telling)]
                                       : static_cast<std::uint8_t>(byte(random)));
  }
  return input;
}

TEST(TableFilesFuzz, TheSeedsAndRandomDamageGiveOnlyEngineErrors) {
  ASSERT_NO_FATAL_FAILURE(testing_support::RunSeedCorpus(
      CARTAVELO_FUZZ_CORPUS, "TableFilesFuzz", [](const std::vector<std::uint8_t>& bytes) { RunInput(bytes); }));
  std::mt19937 random(20260314);
  for (int n = 0; n < RandomInputs; ++n) RunInput(RandomInput(random));
}

}  // namespace
}  // namespace brisel

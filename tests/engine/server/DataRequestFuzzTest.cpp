// The data requests' fuzz target (fuzz/DataRequestFuzz.cpp) run in this
// build, with its sanitizers, against the server it starts in this
// process: first its seed corpus, then a fixed number of random inputs from
// a fixed seed, most of them shaped as the target reads them (a known
// request code, fields of the kinds it builds), the rest plain noise. The
// target aborts when the server stops answering.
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

constexpr int RandomInputs = 1000;

TEST(DataRequestFuzz, TheServerAnswersAfterEverySeedAndRandomRequest) {
  ASSERT_NO_FATAL_FAILURE(testing_support::RunSeedCorpus(
      CARTAVELO_FUZZ_CORPUS, "DataRequestFuzz",
      [](const std::vector<std::uint8_t>& bytes) { LLVMFuzzerTestOneInput(bytes.data(), bytes.size()); }));
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < RandomInputs; ++n) {
    std::vector<std::uint8_t> input;
    // Flags: mostly logged in with handles; now and then a damaged frame.
    input.push_back(static_cast<std::uint8_t>(byte(random) % 16 == 0 ? byte(random) : (byte(random) % 8 == 0 ? 4 : 0)));
    const int requests = 1 + byte(random) % 4;
    for (int r = 0; r < requests; ++r) {
      input.push_back(static_cast<std::uint8_t>(byte(random) % 240));  // a known code
      const int fields = byte(random) % 10;
      input.push_back(static_cast<std::uint8_t>(fields));
      for (int f = 0; f < fields; ++f) {
        input.push_back(static_cast<std::uint8_t>(byte(random) % 14));
        const int extra = byte(random) % 6;
        for (int b = 0; b < extra; ++b) input.push_back(static_cast<std::uint8_t>(byte(random)));
      }
    }
    if (n % 10 == 9) {
      // Plain noise.
      input.resize(static_cast<std::size_t>(1 + byte(random)));
      for (auto& b : input) b = static_cast<std::uint8_t>(byte(random));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace brisel
